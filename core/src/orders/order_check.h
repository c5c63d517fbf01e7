#pragma once
// The one check every back end runs on an order's arguments before anything goes on the wire.
// A refused order names the field and the value; nothing is sent.

#include <optional>
#include <string_view>

#include "broker.h"
#include "error.h"

namespace corvane::orders {

struct OrderArgs {
    std::string_view symbol;
    std::string_view side;
    double quantity = 0;
    std::string_view order_type;
    std::optional<double> price;  // limit price; the stop price of a STOP order
    std::string_view time_in_force;
    std::optional<double> stop_price = std::nullopt;  // STOP_LIMIT only
    std::optional<std::string_view> position_effect = std::nullopt;
    std::optional<std::string_view> instrument_id = std::nullopt;
};

// Far above any real order, low enough that no back end's number formats overflow.
inline constexpr double kMaxQuantity = 1e9;  // named as "1e9" in the refusal text
// Longer symbols are typing accidents or garbage, not listings.
inline constexpr std::size_t kMaxSymbolBytes = 64;
// Ids and codes a broker hands out (accounts, orders, positions) are longer at most by this.
inline constexpr std::size_t kMaxIdBytes = 256;

// Success, or a Config error naming the first field that is wrong.
Status check_order(const OrderArgs& args, const BrokerCapabilities& capabilities);

// The text checks used for the symbol, also for other texts an order request carries:
// non-empty, valid UTF-8, no control characters, no blank at either end, at most
// `max_bytes` bytes. Returns the reason when the text is refused.
std::optional<std::string_view> text_problem(std::string_view text,
                                             std::size_t max_bytes = kMaxSymbolBytes);

// The same as a check: a Config error "Invalid {field} {text}: it {reason}" when refused.
Status check_text(std::string_view field, std::string_view text,
                  std::size_t max_bytes = kMaxSymbolBytes);

}  // namespace corvane::orders
