#include "journal/request_json.h"

#include "util/json_writer.h"

namespace corvane::journal {

namespace {

using util::JsonWriter;

void opt_text(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key).opt_string(v);
}

}  // namespace

std::string request_json(const orders::OrderRequest& r) {
    JsonWriter w;
    w.begin_object();
    w.key("account_id").string(r.account_id);
    w.key("symbol").string(r.symbol);
    opt_text(w, "instrument_id", r.instrument_id);
    w.key("side").string(orders::side_text(r.side));
    w.key("type").string(orders::order_type_text(r.type));
    w.key("time_in_force").string(orders::time_in_force_text(r.time_in_force));
    w.key("quantity").number(r.quantity);
    w.key("limit_price").opt_number(r.limit_price);
    w.key("stop_price").opt_number(r.stop_price);
    w.key("trail_amount").opt_number(r.trail_amount);
    w.key("trail_percent").opt_number(r.trail_percent);
    w.key("outside_rth").boolean(r.outside_rth);
    opt_text(w, "good_till", r.good_till);
    opt_text(w, "position_effect", r.position_effect);
    w.key("client_ref").string(r.client_ref);
    w.key("take_profit").opt_number(r.attached.take_profit);
    w.key("stop_loss").opt_number(r.attached.stop_loss);
    w.end_object();
    return w.take();
}

std::string leg_json(const orders::OrderRequest& entry, orders::LegRole role) {
    const bool take_profit = role == orders::LegRole::TakeProfit;
    JsonWriter w;
    w.begin_object();
    w.key("role").string(orders::leg_role_text(role));
    w.key("entry_client_ref").string(entry.client_ref);
    w.key("account_id").string(entry.account_id);
    w.key("symbol").string(entry.symbol);
    w.key("side").string(orders::side_text(orders::opposite(entry.side)));
    w.key("type").string(take_profit ? "LIMIT" : "STOP");
    w.key("quantity").number(entry.quantity);
    w.key(take_profit ? "limit_price" : "stop_price")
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
    w.key("changes").begin_object();
    w.key("limit_price").opt_number(c.limit_price);
    w.key("stop_price").opt_number(c.stop_price);
    w.key("quantity").opt_number(c.quantity);
    w.key("time_in_force");
    if (c.time_in_force) w.string(orders::time_in_force_text(*c.time_in_force));
    else w.null();
    w.key("trail_amount").opt_number(c.trail_amount);
    w.key("trail_percent").opt_number(c.trail_percent);
    w.end_object();
    w.end_object();
    return w.take();
}

std::string cancel_json(std::string_view account_id, std::string_view order_id) {
    JsonWriter w;
    w.begin_object().key("account_id").string(account_id).key("order_id").string(order_id).end_object();
    return w.take();
}

std::string close_json(const Position& p, std::optional<double> quantity) {
    JsonWriter w;
    w.begin_object();
    w.key("account_id").opt_string(p.accountId);
    w.key("symbol").opt_string(p.symbol);
    w.key("position_code").opt_string(p.positionKey ? p.positionKey->positionCode : std::nullopt);
    w.key("instrument_id").opt_string(p.positionKey ? p.positionKey->instrumentId : std::nullopt);
    w.key("position_quantity").opt_number(p.quantity);
    w.key("quantity").opt_number(quantity);
    w.end_object();
    return w.take();
}

std::string cancel_all_json(std::string_view account_id) {
    JsonWriter w;
    w.begin_object().key("account_id").string(account_id).end_object();
    return w.take();
}

}  // namespace corvane::journal
