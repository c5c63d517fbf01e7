#pragma once
// The specified place_order's positional text arguments as a typed order request, so the
// plain call goes the same way as submit_order. Also the client reference a sender makes when
// a request carries none.

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "orders/order_request.h"

namespace corvane::orders {

// Every member defaulted, so that arguments written with designated initializers name only
// what they set.
struct PlaceArgs {
    std::string_view account_id = {};
    std::string_view symbol = {};
    std::string_view side = {};
    double quantity = 0;
    std::string_view order_type = {};
    std::optional<double> price = std::nullopt;  // the limit price; a STOP order's stop price
    std::string_view time_in_force = {};
    std::optional<std::string_view> position_effect = std::nullopt;
    std::optional<std::string_view> instrument_id = std::nullopt;
    std::optional<double> stop_price = std::nullopt;  // a STOP_LIMIT order's stop price
};

// A Refused error naming the side, type or time in force that is no word of ours; prices are
// placed as the type reads them (and left to check_order otherwise).
Result<OrderRequest> request_from_args(const PlaceArgs& args);

// "cv-{milliseconds since the epoch}-{process id}-{counter}": unique across processes and runs.
std::string make_client_ref();

}  // namespace corvane::orders
