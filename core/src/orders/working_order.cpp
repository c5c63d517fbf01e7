/*
 * Rebuilds a typed request from a listed order's loosely filled row and overlays changes on a
 * request. Reading a row gives up when an essential term is missing or unreadable, but a missing
 * price only leaves that member empty. The result can then be passed on to the overlay, which
 * works on its own copy.
 */
#include "orders/working_order.h"

#include <cmath>

namespace corvane::orders {

namespace {

std::optional<double> finite(std::optional<double> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

}  // namespace

std::optional<OrderRequest> request_of(const Order& order, std::string account_id) {
    // Points into the order's own legs, null when there are none; only the first leg is ever
    // consulted as a fallback.
    const OrderLeg* leg = order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
    const std::optional<std::string> symbol = order.instrument ? order.instrument : leg ? leg->instrument : std::nullopt;
    // The source is chosen before the finite check: a NaN quantity on the order itself gives
    // nothing, even when the leg has a usable one.
    const std::optional<double> quantity = finite(order.quantity ? order.quantity : leg ? leg->quantity : std::nullopt);
    const std::optional<Side> side = parse_side(order.side.value_or(""));
    const std::optional<OrderType> type = parse_order_type(order.type.value_or(""));
    // The first field present wins, so an unknown word in tif is not rescued by a valid
    // timeInForce.
    const std::string tif_text = order.tif.value_or(order.timeInForce.value_or("DAY"));
    const auto tif = parse_time_in_force(tif_text);
    if (!symbol || !quantity || !side || !type || !tif) return std::nullopt;
    OrderRequest r;
    r.account_id = std::move(account_id);
    r.symbol = *symbol;
    r.side = *side;
    r.type = *type;
    r.time_in_force = *tif;
    r.quantity = std::fabs(*quantity);
    const std::optional<double> limit = finite(order.limitPrice ? order.limitPrice : leg ? leg->price : std::nullopt);
    // Only the prices the type takes are copied, so a stray limit price on a STOP row does not
    // reach the request.
    switch (*type) {
        case OrderType::Market: break;
        case OrderType::Limit: r.limit_price = limit; break;
        case OrderType::Stop: r.stop_price = finite(order.stopPrice); break;
        case OrderType::StopLimit:
            r.limit_price = limit;
            r.stop_price = finite(order.stopPrice);
            break;
        case OrderType::TrailingStop:
        case OrderType::TrailingStopLimit:
            r.trail_amount = finite(order.trailAmount);
            r.trail_percent = finite(order.trailPercent);
            r.stop_price = finite(order.stopPrice);  // the initial stop, when the row tells one
            // Here the limit price is an offset, so the leg's price is no substitute for it.
            if (*type == OrderType::TrailingStopLimit) r.limit_price = finite(order.limitPrice);
            break;
    }
    if (leg && leg->positionEffect) r.position_effect = leg->positionEffect;
    return r;
}

OrderRequest apply_changes(OrderRequest r, const OrderChanges& c) {
    if (c.limit_price) r.limit_price = c.limit_price;
    if (c.stop_price) r.stop_price = c.stop_price;
    if (c.quantity) r.quantity = *c.quantity;
    if (c.time_in_force) r.time_in_force = *c.time_in_force;
    // With a request trailing by 1.5 percent, a change to amount 2 leaves amount 2 and no percent.
    // If a change carries both, the percent is applied last and wins.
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

}  // namespace corvane::orders
