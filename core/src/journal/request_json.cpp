#include "journal/request_json.h"

#include "orders/order_json.h"
#include "util/json_writer.h"

namespace corvane::journal {

using util::JsonWriter;

std::string request_json(const orders::OrderRequest& r) {
    JsonWriter w;
    orders::write_request(w, r);
    return w.take();
}

std::string leg_json(const orders::OrderRequest& entry, orders::LegRole role) {
    const bool take_profit = role == orders::LegRole::TakeProfit;
    JsonWriter w;
    w.begin_object();
    w.key("role").string(orders::leg_role_text(role));
    w.key("entryClientRef").string(entry.client_ref);
    w.key("accountId").string(entry.account_id);
    w.key("symbol").string(entry.symbol);
    w.key("side").string(orders::side_text(orders::opposite(entry.side)));
    w.key("type").string(take_profit ? "LIMIT" : "STOP");
    w.key("quantity").number(entry.quantity);
    w.key(take_profit ? "limitPrice" : "stopPrice")
        .opt_number(take_profit ? entry.attached.take_profit : entry.attached.stop_loss);
    w.end_object();
    return w.take();
}

std::string modify_json(const Order& order, const orders::OrderChanges& c) {
    JsonWriter w;
    w.begin_object();
    w.key("order");
    w.begin_object();
    types::write_order_members(w, order);
    w.end_object();
    w.key("changes");
    orders::write_changes(w, c);
    w.end_object();
    return w.take();
}

std::string cancel_json(std::string_view account_id, std::string_view order_id) {
    JsonWriter w;
    w.begin_object().key("accountId").string(account_id).key("orderId").string(order_id).end_object();
    return w.take();
}

std::string close_json(const Position& p, std::optional<double> quantity) {
    JsonWriter w;
    w.begin_object();
    w.key("accountId").opt_string(p.accountId);
    w.key("symbol").opt_string(p.symbol);
    w.key("positionCode").opt_string(p.positionKey ? p.positionKey->positionCode : std::nullopt);
    w.key("instrumentId").opt_string(p.positionKey ? p.positionKey->instrumentId : std::nullopt);
    w.key("positionQuantity").opt_number(p.quantity);
    w.key("quantity").opt_number(quantity);
    w.end_object();
    return w.take();
}

std::string cancel_all_json(std::string_view account_id) {
    JsonWriter w;
    w.begin_object().key("accountId").string(account_id).end_object();
    return w.take();
}

}  // namespace corvane::journal
