#pragma once
// The one check every back end runs on an order request before anything goes on the wire.
// A refused order names the field and the value; nothing is sent.

#include <optional>
#include <string_view>

#include "broker.h"
#include "error.h"
#include "orders/order_request.h"

namespace corvane::orders {

// Far above any real order, low enough that no back end's number formats overflow.
inline constexpr double kMaxQuantity = 1e9;  // named as "1e9" in the refusal text
// Longer symbols are typing accidents or garbage, not listings.
inline constexpr std::size_t kMaxSymbolBytes = 64;
// Ids and codes a broker hands out (accounts, orders, positions) are longer at most by this.
inline constexpr std::size_t kMaxIdBytes = 256;

// Success, or a Refused error naming the first field that is wrong: the texts, the type and
// time in force against `capabilities`, the quantity, the prices the type takes (and none it
// does not), a trail as amount or percent (never both), GTD with its date, and attached legs
// on the right side of the entry.
Status check_order(const OrderRequest& request, const BrokerCapabilities& capabilities);

// The new values of a modify, checked as the changed order: `changed` is the order with the
// changes applied; refused when nothing changes.
Status check_changes(const OrderChanges& changes, const OrderRequest& changed,
                     const BrokerCapabilities& capabilities);

// The text checks used for the symbol, also for other texts an order request carries:
// non-empty, valid UTF-8, no control characters, no blank at either end, at most
// `max_bytes` bytes. Returns the reason when the text is refused.
std::optional<std::string_view> text_problem(std::string_view text,
                                             std::size_t max_bytes = kMaxSymbolBytes);

// The same as a check: a Refused error "Invalid {field} {text}: it {reason}" when refused.
Status check_text(std::string_view field, std::string_view text,
                  std::size_t max_bytes = kMaxSymbolBytes);

}  // namespace corvane::orders
