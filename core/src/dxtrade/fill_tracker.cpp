#include "dxtrade/fill_tracker.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace corvane::dxtrade {

namespace {

double finite_or_zero(std::optional<double> value) {
    return value && std::isfinite(*value) ? *value : 0.0;
}

double filled_of(const Order& order) { return std::fabs(finite_or_zero(order.filledQuantity)); }

std::string symbol_of(const Order& order) {
    if (order.instrument) return *order.instrument;
    if (order.legs && !order.legs->empty() && order.legs->front().instrument) return *order.legs->front().instrument;
    return {};
}

// The price of the quantity filled since `before`: what the average price says the new part
// cost, else the average itself.
double last_fill_price(double before_filled, double before_average, double filled, double average) {
    const double rise = filled - before_filled;
    if (before_filled > 0 && before_average > 0 && average > 0) {
        const double price = (average * filled - before_average * before_filled) / rise;
        if (std::isfinite(price) && price > 0) return price;
    }
    return average;
}

}  // namespace

Fill cumulative_fill(const Order& order, std::string_view account_id, std::int64_t now_ms) {
    const double filled = filled_of(order);
    Fill fill;
    // One execution per cumulative quantity: the same list seen twice, or the history after the
    // stream, tells it once.
    fill.execution_id = fmt::format("{}:{}", order.orderId.value_or(""), filled);
    fill.order_id = order.orderId;
    fill.account_id = order.account.value_or(std::string(account_id));
    fill.symbol = symbol_of(order);
    fill.side = order.side.value_or("");
    fill.quantity = filled;
    fill.price = finite_or_zero(order.averagePrice);
    fill.time_ms = order.lastFillTime.value_or(order.modifiedTime.value_or(now_ms));
    fill.order_ref = order.clientOrderId;
    return fill;
}

void FillTracker::remember(const Order& order) {
    if (order.orderId) seen_[*order.orderId] = {filled_of(order), finite_or_zero(order.averagePrice)};
}

void FillTracker::seed(const AppState& snapshot, std::int64_t since_ms) {
    since_ms_ = since_ms;
    for (const Order& order : snapshot.orders) remember(order);
    for (const auto& [account, orders] : snapshot.buffered_orders)
        for (const Order& order : orders) remember(order);
}

std::vector<Fill> FillTracker::observe(std::string_view account_id, const std::vector<Order>& orders,
                                       std::int64_t now_ms) {
    std::vector<Fill> fills;
    for (const Order& order : orders) {
        if (!order.orderId) continue;
        const auto known = seen_.find(*order.orderId);
        const Seen before = known == seen_.end() ? Seen{} : known->second;
        const double filled = filled_of(order);
        const bool news = known != seen_.end() || order.lastFillTime.value_or(since_ms_ - 1) >= since_ms_;
        if (filled > before.filled && news) {
            Fill fill = cumulative_fill(order, account_id, now_ms);
            fill.quantity = filled - before.filled;
            fill.price = last_fill_price(before.filled, before.average, filled, finite_or_zero(order.averagePrice));
            fills.push_back(std::move(fill));
        }
        remember(order);
    }
    return fills;
}

}  // namespace corvane::dxtrade
