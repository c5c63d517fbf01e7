/*
 * Converts loose text arguments into a typed order request, stopping at the first word that does
 * not parse, and makes process-wide unique references for orders.
 */
#include "orders/place_args.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "util/debug.h"

namespace corvane::orders {

Result<OrderRequest> request_from_args(const PlaceArgs& a) {
    const auto side = parse_side(a.side);
    if (!side)
        return std::unexpected(Error::refused(
            fmt::format("Invalid side: {} (expected BUY or SELL)", util::debug_text(a.side))));
    const auto type = parse_order_type(a.order_type);
    if (!type)
        return std::unexpected(
            Error::refused(fmt::format("Unsupported order type: {}", util::debug_text(a.order_type))));
    const auto tif = parse_time_in_force(a.time_in_force);
    if (!tif)
        return std::unexpected(Error::refused(
            fmt::format("Unsupported time in force: {}", util::debug_text(a.time_in_force))));
    OrderRequest r;
    // The arguments are views into the caller's text; the request takes copies and so may outlive
    // them.
    r.account_id = std::string(a.account_id);
    r.symbol = std::string(a.symbol);
    if (a.instrument_id) r.instrument_id = std::string(*a.instrument_id);
    if (a.position_effect) r.position_effect = std::string(*a.position_effect);
    r.side = *side;
    r.type = *type;
    r.time_in_force = *tif;
    r.quantity = a.quantity;
    // The single price of a STOP is its trigger, so price 600 becomes stop_price 600. A STOP_LIMIT
    // with price 599 and stop_price 600 keeps both under their own names.
    if (*type == OrderType::Stop) {
        r.stop_price = a.price;
        if (a.stop_price) r.limit_price = a.stop_price;  // refused by the check: STOP takes one price
    } else {
        r.limit_price = a.price;
        r.stop_price = a.stop_price;
    }
    return r;
}

std::string make_client_ref() {
    // Shared by all threads of the process; fetch_add returns the old value, so the first
    // reference ends in 1 and two made in the same millisecond still differ.
    static std::atomic<unsigned> counter{0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The process id keeps a terminal and a CLI run that send in the same millisecond apart.
    return fmt::format("cv-{}-{}-{}", ms, static_cast<long>(::getpid()), counter.fetch_add(1) + 1);
}

}  // namespace corvane::orders
