#include "fill_remainder.h"

#include <cmath>
#include <utility>

namespace corvane {

namespace {
// Quantities are decimal fractions read as doubles: a rest this small is rounding, not a fill.
constexpr double kQuantityEpsilon = 1e-9;
}  // namespace

void OrderFilled::add(const Fill& fill) {
    quantity += fill.quantity;
    value += fill.quantity * fill.price;
}

std::optional<Fill> fill_remainder(Fill total, const OrderFilled& known) {
    if (!(known.quantity > 0)) return total;
    const double rest = total.quantity - known.quantity;
    if (!(rest > kQuantityEpsilon)) return std::nullopt;
    const double price = (total.quantity * total.price - known.value) / rest;
    // A total without a price (0), or one the known part does not fit, keeps its own price.
    if (total.price > 0 && std::isfinite(price) && price > 0) total.price = price;
    total.quantity = rest;
    total.cumulative = false;
    return total;
}

std::unordered_map<std::string, OrderFilled> filled_by_order(const std::vector<Fill>& fills) {
    std::unordered_map<std::string, OrderFilled> out;
    for (const Fill& f : fills)
        if (f.order_id) out[*f.order_id].add(f);
    return out;
}

}  // namespace corvane
