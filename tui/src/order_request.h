#pragma once
// The arguments of one BrokerHandle::place_order call, built by the ticket and the hotkeys.

#include <optional>
#include <string>

#include "types.h"

namespace corvane::tui {

struct OrderRequest {
    std::string symbol;
    std::string side;        // "BUY" or "SELL"
    double quantity = 0;
    std::string order_type;  // "MARKET", "LIMIT", "STOP", "STOP_LIMIT"
    std::optional<double> limit_price;  // LIMIT and STOP_LIMIT
    std::optional<double> stop_price;   // STOP and STOP_LIMIT
    std::string time_in_force = "DAY";
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    bool operator==(const OrderRequest&) const = default;
};

// "LIMIT BUY 2 AAPL @ 189.52 DAY", "STOP_LIMIT SELL 1 SPY @ 599 stop 600 GTC", for the
// confirmation prompt and the message pane.
std::string describe(const OrderRequest& order);

// `value` rounded to the nearest multiple of the instrument's price increment (its minimum
// tick), else to its price precision, else to eight decimals, so that an offset added to a quote
// sends 189.52 rather than 189.51999999999998 and a price TWS takes (off-tick prices are refused).
double round_price(double value, const Instrument* instrument);

}  // namespace corvane::tui
