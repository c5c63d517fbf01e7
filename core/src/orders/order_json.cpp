#include "orders/order_json.h"

namespace corvane::orders {

namespace {

void text_or_null(util::JsonWriter& w, const std::string& text) {
    if (text.empty()) {
        w.null();
    } else {
        w.string(text);
    }
}

}  // namespace

void write_request(util::JsonWriter& w, const OrderRequest& r) {
    w.begin_object();
    w.key("accountId").string(r.account_id);
    w.key("symbol").string(r.symbol);
    w.key("instrumentId").opt_string(r.instrument_id);
    w.key("side").string(side_text(r.side));
    w.key("type").string(order_type_text(r.type));
    w.key("timeInForce").string(time_in_force_text(r.time_in_force));
    w.key("quantity").number(r.quantity);
    w.key("limitPrice").opt_number(r.limit_price);
    w.key("stopPrice").opt_number(r.stop_price);
    w.key("trailAmount").opt_number(r.trail_amount);
    w.key("trailPercent").opt_number(r.trail_percent);
    w.key("outsideRth").boolean(r.outside_rth);
    w.key("goodTill").opt_string(r.good_till);
    w.key("positionEffect").opt_string(r.position_effect);
    w.key("clientRef");
    text_or_null(w, r.client_ref);
    w.key("takeProfit").opt_number(r.attached.take_profit);
    w.key("stopLoss").opt_number(r.attached.stop_loss);
    w.end_object();
}

void write_changes(util::JsonWriter& w, const OrderChanges& c) {
    w.begin_object();
    w.key("limitPrice").opt_number(c.limit_price);
    w.key("stopPrice").opt_number(c.stop_price);
    w.key("quantity").opt_number(c.quantity);
    w.key("timeInForce");
    if (c.time_in_force) {
        w.string(time_in_force_text(*c.time_in_force));
    } else {
        w.null();
    }
    w.key("trailAmount").opt_number(c.trail_amount);
    w.key("trailPercent").opt_number(c.trail_percent);
    w.end_object();
}

}  // namespace corvane::orders
