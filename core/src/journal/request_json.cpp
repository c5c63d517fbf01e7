/*
 * Writes each kind of order request as a JSON text, and brings stored place requests with older
 * keys into the same form. The writers are independent of one another and keep nothing between
 * calls. Reading back goes the other way round: the stored text is parsed, its members are turned
 * into an order request, and that request goes through the same writer as a new one, so both come
 * out alike.
 */
#include "journal/request_json.h"

#include <simdjson.h>

#include "orders/order_json.h"
#include "orders/place_args.h"
#include "util/json_writer.h"

namespace corvane::journal {

using util::JsonWriter;

std::string request_json(const orders::OrderRequest& r) {
    JsonWriter w;
    orders::write_request(w, r);
    return w.take();
}

std::string leg_json(const orders::OrderRequest& entry, orders::LegRole role) {
    // This one test picks both the order type and the price member; any role other than TakeProfit
    // is written as a stop. For an entry with take profit 110 and stop loss 95, the legs carry
    // LIMIT with limitPrice 110 and STOP with stopPrice 95, both on the side opposite to the
    // entry's.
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
    // The key is optional, so it is tested before its members are read; without it both members
    // get an empty value.
    w.key("positionCode").opt_string(p.positionKey ? p.positionKey->positionCode : std::nullopt);
    w.key("instrumentId").opt_string(p.positionKey ? p.positionKey->instrumentId : std::nullopt);
    // The size of the position and the size asked to be closed are kept apart, under separate
    // names.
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

namespace {

// A missing key and a value that is not a string both give nullopt. The view points into the
// parser's memory, so it must not outlive the parser.
std::optional<std::string_view> text_at(simdjson::dom::object o, std::string_view key) {
    std::string_view v;
    if (o[key].get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

std::optional<double> number_at(simdjson::dom::object o, std::string_view key) {
    double v = 0;
    // Whole numbers are accepted too: 100 reads as 100.0.
    if (o[key].get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

// The form place_order's entries had: symbol, side, quantity, type, price, time_in_force,
// position_effect, instrument_id, stop_price.
std::optional<std::string> legacy_place(const Intent& in) {
    // Owns the parsed text that the views below point into, so it has to live until the request is
    // built.
    simdjson::dom::parser parser;
    simdjson::dom::object o;
    if (parser.parse(in.request_json).get(o) != simdjson::SUCCESS) return std::nullopt;
    const auto tif = text_at(o, "time_in_force");
    const auto symbol = text_at(o, "symbol");
    const auto side = text_at(o, "side");
    const auto type = text_at(o, "type");
    const auto quantity = number_at(o, "quantity");
    // These five mark the older form. A document lacking one of them gives nullopt, and the caller
    // keeps the stored text.
    if (!tif || !symbol || !side || !type || !quantity) return std::nullopt;
    auto request = orders::request_from_args({.account_id = in.account_id,
                                              .symbol = *symbol,
                                              .side = *side,
                                              .quantity = *quantity,
                                              .order_type = *type,
                                              .price = number_at(o, "price"),
                                              .time_in_force = *tif,
                                              .position_effect = text_at(o, "position_effect"),
                                              .instrument_id = text_at(o, "instrument_id"),
                                              .stop_price = number_at(o, "stop_price")});
    if (!request) return std::nullopt;
    // The arguments carry no client reference, so it is set from the entry before writing.
    request->client_ref = in.client_ref;
    return request_json(*request);
}

}  // namespace

std::string request_document(const Intent& intent) {
    // Whatever stops the conversion, be it a parse failure, a missing member or refused arguments,
    // ends in the stored text and not in an error.
    if (intent.kind == EntryKind::Place)
        if (auto read = legacy_place(intent)) return std::move(*read);
    return intent.request_json;
}

}  // namespace corvane::journal
