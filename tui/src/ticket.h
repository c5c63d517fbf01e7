#pragma once
// The order ticket (b / s): the fields as typed, and their check before anything is sent.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "order_request.h"

namespace corvane::tui {

inline constexpr std::array<std::string_view, 4> kOrderTypes = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"};
inline constexpr std::array<std::string_view, 4> kTimesInForce = {"DAY", "GTC", "IOC", "FOK"};

struct Ticket {
    std::string side;  // "BUY" or "SELL"
    std::string symbol;
    std::string quantity;
    std::string order_type = "LIMIT";
    std::string price;
    std::string time_in_force = "DAY";
};

// The order the ticket describes, or the first thing wrong with it, in words for the trader.
std::expected<OrderRequest, std::string> validate_ticket(const Ticket& ticket);

// A whole decimal number (blanks around it allowed), or nothing.
std::optional<double> parse_number(std::string_view text);

}  // namespace corvane::tui
