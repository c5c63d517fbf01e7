#include "ibkr/order_build.h"

#include <charconv>

namespace corvane::ibkr {

using orders::OrderType;
using orders::TimeInForce;

std::string_view tws_order_type(OrderType type) {
    switch (type) {
        case OrderType::Market: return "MKT";
        case OrderType::Limit: return "LMT";
        case OrderType::Stop: return "STP";
        case OrderType::StopLimit: return "STP LMT";
        case OrderType::TrailingStop: return "TRAIL";
        case OrderType::TrailingStopLimit: return "TRAIL LIMIT";
    }
    return "MKT";
}

tws::Order tws_order(const orders::OrderRequest& r) {
    tws::Order o;
    o.action = std::string(orders::side_text(r.side));
    o.total_quantity = r.quantity;
    o.order_type = std::string(tws_order_type(r.type));
    o.tif = std::string(orders::time_in_force_text(r.time_in_force));
    o.account = r.account_id;
    o.order_ref = r.client_ref;
    o.outside_rth = r.outside_rth;
    if (r.good_till) o.good_till_date = *r.good_till;
    switch (r.type) {
        case OrderType::Market: break;
        case OrderType::Limit: o.lmt_price = r.limit_price; break;
        case OrderType::Stop: o.aux_price = r.stop_price; break;
        case OrderType::StopLimit:
            o.lmt_price = r.limit_price;
            o.aux_price = r.stop_price;
            break;
        case OrderType::TrailingStop:
        case OrderType::TrailingStopLimit:
            // The trail is the aux price as an amount, or trailingPercent.
            o.aux_price = r.trail_amount;
            o.trailing_percent = r.trail_percent;
            o.trail_stop_price = r.stop_price;
            if (r.type == OrderType::TrailingStopLimit) o.lmt_price_offset = r.limit_price;
            break;
    }
    return o;
}

tws::Contract tws_contract(const orders::OrderRequest& r) {
    tws::Contract contract = tws::Contract::us_stock(r.symbol);
    if (r.instrument_id) {
        int id = 0;
        const std::string& text = *r.instrument_id;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec == std::errc{} && end == text.data() + text.size() && id > 0) contract.con_id = id;
    }
    return contract;
}

orders::OrderRequest apply_changes(orders::OrderRequest r, const orders::OrderChanges& c) {
    if (c.limit_price) r.limit_price = c.limit_price;
    if (c.stop_price) r.stop_price = c.stop_price;
    if (c.quantity) r.quantity = *c.quantity;
    if (c.time_in_force) r.time_in_force = *c.time_in_force;
    // A trail changes as a whole: an amount replaces a percent and the other way round.
    if (c.trail_amount) {
        r.trail_amount = c.trail_amount;
        r.trail_percent.reset();
    }
    if (c.trail_percent) {
        r.trail_percent = c.trail_percent;
        r.trail_amount.reset();
    }
    return r;
}

std::optional<orders::OrderRequest> request_of(const Order& order) {
    if (!order.side || !order.type || !order.quantity || !order.instrument) return std::nullopt;
    const auto side = orders::parse_side(*order.side);
    const auto type = orders::parse_order_type(*order.type);
    if (!side || !type) return std::nullopt;
    orders::OrderRequest r;
    r.account_id = order.account.value_or("");
    r.symbol = *order.instrument;
    r.side = *side;
    r.type = *type;
    r.quantity = *order.quantity;
    r.time_in_force = orders::parse_time_in_force(order.tif.value_or("DAY")).value_or(TimeInForce::Day);
    r.client_ref = order.clientOrderId.value_or("");
    switch (*type) {
        case OrderType::Market: break;
        case OrderType::Limit: r.limit_price = order.limitPrice; break;
        case OrderType::Stop: r.stop_price = order.stopPrice; break;
        case OrderType::StopLimit:
            r.limit_price = order.limitPrice;
            r.stop_price = order.stopPrice;
            break;
        case OrderType::TrailingStop:
        case OrderType::TrailingStopLimit:
            r.trail_amount = order.trailAmount;
            r.trail_percent = order.trailPercent;
            r.stop_price = order.stopPrice;
            if (*type == OrderType::TrailingStopLimit) r.limit_price = order.limitPrice;
            break;
    }
    return r;
}

}  // namespace corvane::ibkr
