/*
 * Supplies the behaviour a back end gets when it overrides nothing beyond the required operations,
 * by building the richer calls out of the basic ones. Closing a holding ends in close_position or
 * place_order, a typed order ends in place_order, and cancelling everything lists the orders and
 * sends one cancel for each that qualifies. Requests that cannot be carried out are refused before
 * anything is sent. In the typed order path a request of unclear fate comes back as an outcome
 * with its reason, not as an error.
 */
#include "broker.h"

#include <cmath>


#include <fmt/format.h>

namespace corvane {

// These defaults succeed with nothing, so a back end that keeps get_orders gets an empty list from
// cancel_all, not an error.
Status BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }
Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }
Status BrokerHandle::request_order_history(std::int64_t, std::int64_t) { return {}; }
void BrokerHandle::disconnect() {}
Status BrokerHandle::keep_alive() { return {}; }
void BrokerStreamer::watch_link(LinkWatch) {}

BrokerCapabilities BrokerHandle::capabilities() const {
    BrokerCapabilities capabilities;
    capabilities.order_types = {orders::OrderType::Market, orders::OrderType::Limit};
    capabilities.time_in_force = {orders::TimeInForce::Day, orders::TimeInForce::Gtc};
    return capabilities;
}

Status BrokerHandle::watch_quotes(const std::vector<std::string>& symbols) {
    return subscribe_quotes(symbols);
}

// The side comes from the sign of the position and the size from `quantity`: a position of -3 with
// quantity 2 gives Buy 2, and quantity 4 is refused because it would turn the position round.
Result<orders::OrderRequest> part_close_request(const Position& position, double quantity) {
    if (!position.symbol) return std::unexpected(Error::config("The position has no symbol"));
    const std::string& symbol = *position.symbol;
    if (!position.quantity || *position.quantity == 0 || !std::isfinite(*position.quantity)) {
        return std::unexpected(
            Error::config(fmt::format("The position in {} has no quantity", symbol)));
    }
    // Written as !(quantity > 0) so that NaN is refused too; infinity fails the second test.
    if (!(quantity > 0) || quantity > std::fabs(*position.quantity)) {
        return std::unexpected(Error::config(fmt::format(
            "Invalid quantity to close: {} (the position in {} is {})", quantity, symbol,
            std::fabs(*position.quantity))));
    }
    orders::OrderRequest r;
    r.account_id = position.accountId.value_or("");
    r.symbol = symbol;
    r.side = *position.quantity > 0 ? orders::Side::Sell : orders::Side::Buy;
    r.type = orders::OrderType::Market;
    r.time_in_force = orders::TimeInForce::Day;
    r.quantity = quantity;
    r.position_effect = "CLOSING";
    if (position.positionKey && position.positionKey->instrumentId)
        r.instrument_id = *position.positionKey->instrumentId;
    return r;
}

Result<std::string> BrokerHandle::close_holding(const Position& position,
                                                std::optional<double> quantity, std::string_view) {
    if (!position.symbol) return std::unexpected(Error::config("The position has no symbol"));
    const std::string& symbol = *position.symbol;
    // No quantity means the whole position, which is closed by its position code. A part needs no
    // code, only the symbol and the size.
    if (!quantity) {
        const auto& key = position.positionKey;
        if (!key || !key->positionCode) {
            return std::unexpected(
                Error::config(fmt::format("The position in {} has no position code", symbol)));
        }
        return close_position(*key->positionCode, symbol);
    }
    auto part = part_close_request(position, *quantity);
    if (!part) return std::unexpected(part.error());
    // The views taken here point into `part`, which lives until place_order returns.
    std::optional<std::string_view> instrument_id;
    if (part->instrument_id) instrument_id = *part->instrument_id;
    return place_order(symbol, orders::side_text(part->side), part->quantity, "MARKET",
                       std::nullopt, "DAY", "CLOSING", instrument_id);
}

Result<orders::OrderOutcome> BrokerHandle::submit_order(const orders::OrderRequest& request) {
    if (!request.attached.empty()) {
        return std::unexpected(Error::refused(
            fmt::format("{} takes no attached take-profit or stop-loss orders", broker_name())));
    }
    std::optional<std::string_view> position_effect;
    if (request.position_effect) position_effect = *request.position_effect;
    std::optional<std::string_view> instrument_id;
    if (request.instrument_id) instrument_id = *request.instrument_id;
    // place_order's `price` is the limit price, or a STOP order's stop price.
    const bool stop_only = request.type == orders::OrderType::Stop;
    // A STOP order with stop 10 sends price 10 and no stop; a STOP_LIMIT order with limit 10.5 and
    // stop 10 sends price 10.5 and stop 10.
    const std::optional<double> price = stop_only ? request.stop_price : request.limit_price;
    const std::optional<double> stop = stop_only ? std::nullopt : request.stop_price;
    auto placed = place_order(request.symbol, orders::side_text(request.side), request.quantity,
                              orders::order_type_text(request.type), price,
                              orders::time_in_force_text(request.time_in_force), position_effect,
                              instrument_id, stop);
    orders::LegOutcome leg;
    leg.client_ref = request.client_ref;
    if (placed) {
        leg.kind = orders::OutcomeKind::Accepted;
        leg.order_id = std::move(*placed);
    } else if (placed.error().kind() == ErrorKind::OutcomeUnknown) {
        // The order may have reached the broker, so this is an outcome with its reason; an error
        // would say that nothing was sent and invite a second order.
        leg.reason = placed.error().message();
    } else {
        return std::unexpected(placed.error());
    }
    return orders::OrderOutcome{.legs = {std::move(leg)}};
}

Result<orders::LegOutcome> BrokerHandle::modify_order(const Order&, const orders::OrderChanges&) {
    return std::unexpected(
        Error::refused(fmt::format("{} does not offer changing a working order", broker_name())));
}

Result<orders::WhatIf> BrokerHandle::what_if(const orders::OrderRequest&) {
    return std::unexpected(
        Error::refused(fmt::format("{} does not answer what-if questions", broker_name())));
}

Result<std::vector<orders::LegOutcome>> BrokerHandle::cancel_all(std::string_view account_id) {
    auto listed = get_orders();
    if (!listed) return std::unexpected(listed.error());
    std::vector<orders::LegOutcome> outcomes;
    for (const Order& order : *listed) {
        // An order without a foreign mark counts as this client's, and below, one that names no
        // account is taken as belonging to `account_id`.
        if (!types::is_pending(order) || order.foreign.value_or(false)) continue;
        if (order.account && *order.account != account_id) continue;
        // The chain id is preferred and the order id stands in for it; an order with neither
        // cannot be named in a request and is passed over.
        const std::string id = order.orderChainId.value_or(order.orderId.value_or(""));
        if (id.empty()) continue;
        orders::LegOutcome leg;
        leg.order_id = id;
        // A failed cancel does not end the loop: it becomes a leg with its reason, so the caller
        // gets one leg for each request made.
        auto cancelled = cancel_order(account_id, id);
        if (cancelled) {
            leg.kind = orders::OutcomeKind::Accepted;
        } else {
            const ErrorKind kind = cancelled.error().kind();
            leg.kind = kind == ErrorKind::OutcomeUnknown ? orders::OutcomeKind::Unknown
                                                         : orders::OutcomeKind::Rejected;
            leg.reason = cancelled.error().message();
        }
        outcomes.push_back(std::move(leg));
    }
    return outcomes;
}

}  // namespace corvane
