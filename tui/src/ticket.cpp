#include "ticket.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/ascii.h"

namespace corvane::tui {

namespace {

// The capabilities' types and times in force as the ticket's words; only the types whose
// prices this ticket has fields for.
std::vector<std::string> type_words(const BrokerCapabilities& capabilities) {
    std::vector<std::string> words;
    for (const auto type : capabilities.order_types)
        if (type != orders::OrderType::TrailingStop && type != orders::OrderType::TrailingStopLimit)
            words.emplace_back(orders::order_type_text(type));
    return words;
}

std::vector<std::string> tif_words(const BrokerCapabilities& capabilities) {
    std::vector<std::string> words;
    for (const auto tif : capabilities.time_in_force)
        if (tif != orders::TimeInForce::Gtd) words.emplace_back(orders::time_in_force_text(tif));
    return words;
}

bool takes_limit(std::string_view type) { return type == "LIMIT" || type == "STOP_LIMIT"; }
bool takes_stop(std::string_view type) { return type == "STOP" || type == "STOP_LIMIT"; }

bool offered(const std::vector<std::string>& choices, std::string_view value) {
    return std::ranges::find(choices, value) != choices.end();
}

// A price field of the ticket: absent when the type takes none, else a number above 0.
std::expected<std::optional<double>, std::string> read_price(std::string_view label, std::string_view text,
                                                             std::string_view type, bool taken) {
    const bool typed = !util::trim(text).empty();
    if (!taken) {
        if (typed) return std::unexpected(fmt::format("a {} order takes no {}", type, label));
        return std::nullopt;
    }
    if (!typed) return std::unexpected(fmt::format("{} needs a {}", type, label));
    const auto price = parse_number(text);
    if (!price) return std::unexpected(fmt::format("{} is not a number", label));
    if (*price <= 0) return std::unexpected(fmt::format("{} must be above 0", label));
    return price;
}

}  // namespace

std::string_view field_label(TicketField field) {
    switch (field) {
        case TicketField::Side: return "Side";
        case TicketField::Symbol: return "Symbol";
        case TicketField::Quantity: return "Quantity";
        case TicketField::Type: return "Type";
        case TicketField::LimitPrice: return "Limit price";
        case TicketField::StopPrice: return "Stop price";
        case TicketField::TimeInForce: return "Time in force";
    }
    return "";
}

bool is_choice(TicketField field) {
    return field == TicketField::Side || field == TicketField::Type || field == TicketField::TimeInForce;
}

TicketForm::TicketForm(std::string side, BrokerCapabilities capabilities) : capabilities_(std::move(capabilities)) {
    ticket.side = std::move(side);
    const auto types = type_words(capabilities_);
    if (!types.empty() && !offered(types, ticket.order_type)) ticket.order_type = types.front();
    const auto tifs = tif_words(capabilities_);
    if (!tifs.empty() && !offered(tifs, ticket.time_in_force)) ticket.time_in_force = tifs.front();
}

std::vector<TicketField> TicketForm::fields() const {
    std::vector<TicketField> out = {TicketField::Side, TicketField::Symbol, TicketField::Quantity, TicketField::Type};
    if (takes_limit(ticket.order_type)) out.push_back(TicketField::LimitPrice);
    if (takes_stop(ticket.order_type)) out.push_back(TicketField::StopPrice);
    out.push_back(TicketField::TimeInForce);
    return out;
}

void TicketForm::next_field(int step) {
    const auto shown = fields();
    const auto it = std::ranges::find(shown, field_);
    const int n = static_cast<int>(shown.size());
    const int at = it == shown.end() ? 0 : static_cast<int>(it - shown.begin());
    field_ = shown[static_cast<std::size_t>(((at + step) % n + n) % n)];
}

void TicketForm::cycle(int step) {
    const auto turn = [step](std::string& value, const std::vector<std::string>& choices) {
        if (choices.empty()) return;
        const auto it = std::ranges::find(choices, value);
        const int n = static_cast<int>(choices.size());
        const int at = it == choices.end() ? -step : static_cast<int>(it - choices.begin());
        value = choices[static_cast<std::size_t>(((at + step) % n + n) % n)];
    };
    switch (field_) {
        case TicketField::Side: ticket.side = ticket.side == "BUY" ? "SELL" : "BUY"; break;
        case TicketField::Type:
            turn(ticket.order_type, type_words(capabilities_));
            if (!takes_limit(ticket.order_type)) ticket.limit_price.clear();
            if (!takes_stop(ticket.order_type)) ticket.stop_price.clear();
            break;
        case TicketField::TimeInForce: turn(ticket.time_in_force, tif_words(capabilities_)); break;
        default: return;
    }
    error.clear();
}

std::string* TicketForm::text() {
    switch (field_) {
        case TicketField::Symbol: return &ticket.symbol;
        case TicketField::Quantity: return &ticket.quantity;
        case TicketField::LimitPrice: return &ticket.limit_price;
        case TicketField::StopPrice: return &ticket.stop_price;
        default: return nullptr;
    }
}

std::optional<double> parse_number(std::string_view text) {
    text = util::trim(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::expected<OrderRequest, std::string> validate_ticket(const Ticket& ticket,
                                                         const BrokerCapabilities& capabilities) {
    if (ticket.side != "BUY" && ticket.side != "SELL") return std::unexpected("side must be BUY or SELL");
    const std::string_view symbol = util::trim(ticket.symbol);
    if (symbol.empty()) return std::unexpected("symbol is empty");
    const auto quantity = parse_number(ticket.quantity);
    if (!quantity) return std::unexpected("quantity is not a number");
    if (*quantity <= 0) return std::unexpected("quantity must be above 0");
    if (!offered(type_words(capabilities), ticket.order_type))
        return std::unexpected(fmt::format("order type must be one of {}", fmt::join(type_words(capabilities), ", ")));
    if (!offered(tif_words(capabilities), ticket.time_in_force))
        return std::unexpected(
            fmt::format("time in force must be one of {}", fmt::join(tif_words(capabilities), ", ")));

    OrderRequest order;
    order.symbol = std::string(symbol);
    order.side = ticket.side;
    order.quantity = *quantity;
    order.order_type = ticket.order_type;
    order.time_in_force = ticket.time_in_force;
    auto limit = read_price("limit price", ticket.limit_price, ticket.order_type, takes_limit(ticket.order_type));
    if (!limit) return std::unexpected(limit.error());
    auto stop = read_price("stop price", ticket.stop_price, ticket.order_type, takes_stop(ticket.order_type));
    if (!stop) return std::unexpected(stop.error());
    order.limit_price = *limit;
    order.stop_price = *stop;
    return order;
}

}  // namespace corvane::tui
