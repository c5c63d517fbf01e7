#include "order_request.h"

#include <cmath>

#include <fmt/format.h>

namespace corvane::tui {

std::string describe(const OrderRequest& order) {
    std::string text = fmt::format("{} {} {} {}", order.order_type, order.side, order.quantity, order.symbol);
    if (order.limit_price) text += fmt::format(" @ {}", *order.limit_price);
    if (order.stop_price) text += fmt::format(" stop {}", *order.stop_price);
    text += " " + order.time_in_force;
    return text;
}

double round_price(double value, const Instrument* instrument) {
    if (instrument && instrument->priceIncrement && std::isfinite(*instrument->priceIncrement) &&
        *instrument->priceIncrement >= 1e-8) {
        const double tick = *instrument->priceIncrement;
        // The nearest multiple of the tick, then cleared of the binary noise of the product.
        const double ticks = std::round(value / tick);
        return std::round(ticks * tick * 1e8) / 1e8;
    }
    int decimals = 8;
    if (instrument && instrument->precision && *instrument->precision >= 0 && *instrument->precision <= 12)
        decimals = *instrument->precision;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace corvane::tui
