#pragma once
// The order commands' arguments as typed on the command line, turned into the typed request or
// change they ask for. Everything here is checked before anything connects: a wrong line is a
// usage error naming the option, and nothing is sent.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orders/order_request.h"

namespace corvane::cli {

// buy / sell QTY SYMBOL [options]
struct PlaceArgs {
    orders::Side side = orders::Side::Buy;
    std::string quantity;
    std::string symbol;
    std::optional<std::string> limit;
    std::optional<std::string> stop;
    std::optional<std::string> trail;      // a price distance ...
    std::optional<std::string> trail_pct;  // ... or a percent, never both
    std::optional<std::string> tif;
    std::optional<std::string> take_profit;
    std::optional<std::string> stop_loss;
    bool outside_rth = false;
};

// The request, without its account (the session names that). The order type follows from the
// prices given: none MARKET, --limit LIMIT, --stop STOP, both STOP_LIMIT, a trail TRAIL, a trail
// with --limit TRAIL_LIMIT.
std::expected<orders::OrderRequest, std::string> build_request(const PlaceArgs& args);

// modify ORDER_ID [--limit P] [--stop P] [--quantity Q]
struct ModifyArgs {
    std::string order_id;
    std::optional<std::string> limit;
    std::optional<std::string> stop;
    std::optional<std::string> quantity;
};

// At least one change; each a number above 0.
std::expected<orders::OrderChanges, std::string> build_changes(const ModifyArgs& args);

// A positive finite number for `option` ("--limit", "QTY"), or the usage error naming it.
std::expected<double, std::string> parse_positive(std::string_view option, std::string_view text);

}  // namespace corvane::cli
