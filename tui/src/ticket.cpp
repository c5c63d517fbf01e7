#include "ticket.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/ascii.h"

namespace corvane::tui {

std::optional<double> parse_number(std::string_view text) {
    text = util::trim(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::expected<OrderRequest, std::string> validate_ticket(const Ticket& ticket) {
    if (ticket.side != "BUY" && ticket.side != "SELL") return std::unexpected("side must be BUY or SELL");
    const std::string_view symbol = util::trim(ticket.symbol);
    if (symbol.empty()) return std::unexpected("symbol is empty");
    const auto quantity = parse_number(ticket.quantity);
    if (!quantity) return std::unexpected("quantity is not a number");
    if (*quantity <= 0) return std::unexpected("quantity must be above 0");
    if (std::ranges::find(kOrderTypes, ticket.order_type) == kOrderTypes.end())
        return std::unexpected("order type must be MARKET, LIMIT, STOP or STOP_LIMIT");
    if (std::ranges::find(kTimesInForce, ticket.time_in_force) == kTimesInForce.end())
        return std::unexpected("time in force must be DAY, GTC, IOC or FOK");

    OrderRequest order;
    order.symbol = std::string(symbol);
    order.side = ticket.side;
    order.quantity = *quantity;
    order.order_type = ticket.order_type;
    order.time_in_force = ticket.time_in_force;
    const bool priced = ticket.order_type != "MARKET";
    const bool typed_price = !util::trim(ticket.price).empty();
    if (!priced) {
        if (typed_price) return std::unexpected("a MARKET order takes no price");
        return order;
    }
    const auto price = parse_number(ticket.price);
    if (!typed_price) return std::unexpected(ticket.order_type + " needs a price");
    if (!price) return std::unexpected("price is not a number");
    if (*price <= 0) return std::unexpected("price must be above 0");
    order.price = *price;
    return order;
}

}  // namespace corvane::tui
