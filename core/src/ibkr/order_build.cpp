/*
 * Translates between order requests and the records TWS takes. tws_order fills one tws::Order,
 * choosing the price fields by order type, and tws_contract builds the contract that goes with it;
 * neither keeps any state. apply_changes and request_of hand the work to the orders namespace, and
 * request_of then puts the listed order's client reference on the result.
 */
#include "ibkr/order_build.h"

#include <utility>

#include <charconv>

#include "orders/working_order.h"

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
            // The request's limit_price is an offset for this type, not a price: 0.10 goes to
            // lmt_price_offset and lmt_price is left alone.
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
        // The id counts only when the whole text is a positive int: "4711" sets con_id, while
        // "4711x", "0" or a number too large for int leave the contract as us_stock made it.
        if (ec == std::errc{} && end == text.data() + text.size() && id > 0) contract.con_id = id;
    }
    return contract;
}

orders::OrderRequest apply_changes(orders::OrderRequest r, const orders::OrderChanges& c) {
    return orders::apply_changes(std::move(r), c);
}

std::optional<orders::OrderRequest> request_of(const Order& order) {
    // An order without an account gives a request with an empty one, and a missing clientOrderId
    // likewise gives an empty client_ref.
    auto r = orders::request_of(order, order.account.value_or(""));
    if (r) r->client_ref = order.clientOrderId.value_or("");
    return r;
}

}  // namespace corvane::ibkr
