#include "ticket.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/ascii.h"

namespace corvane::tui {

namespace {

bool takes_limit(std::string_view type) { return type == "LIMIT" || type == "STOP_LIMIT" || type == "TRAIL_LIMIT"; }
bool takes_stop(std::string_view type) { return type == "STOP" || type == "STOP_LIMIT"; }
bool takes_trail(std::string_view type) { return type == "TRAIL" || type == "TRAIL_LIMIT"; }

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

std::string_view field_label(TicketField field, std::string_view order_type) {
    switch (field) {
        case TicketField::Side: return "Side";
        case TicketField::Symbol: return "Symbol";
        case TicketField::Quantity: return "Quantity";
        case TicketField::Type: return "Type";
        case TicketField::LimitPrice: return order_type == "TRAIL_LIMIT" ? "Limit offset" : "Limit price";
        case TicketField::StopPrice: return "Stop price";
        case TicketField::TrailAmount: return "Trail amount";
        case TicketField::TrailPercent: return "Trail percent";
        case TicketField::TimeInForce: return "Time in force";
        case TicketField::TakeProfit: return "Take profit";
        case TicketField::StopLoss: return "Stop loss";
    }
    return "";
}

std::vector<std::string> offered_types(const BrokerCapabilities& capabilities) {
    std::vector<std::string> out;
    for (const orders::OrderType type : capabilities.order_types) out.emplace_back(orders::order_type_text(type));
    return out;
}

// GTD needs a date the ticket has no field for.
std::vector<std::string> offered_times(const BrokerCapabilities& capabilities) {
    std::vector<std::string> out;
    for (const orders::TimeInForce tif : capabilities.time_in_force) {
        if (tif != orders::TimeInForce::Gtd) out.emplace_back(orders::time_in_force_text(tif));
    }
    return out;
}

bool is_choice(TicketField field) {
    return field == TicketField::Side || field == TicketField::Type || field == TicketField::TimeInForce;
}

TicketForm::TicketForm(std::string side, BrokerCapabilities capabilities) : capabilities_(std::move(capabilities)) {
    ticket.side = std::move(side);
    const auto types = offered_types(capabilities_);
    if (!types.empty() && !offered(types, ticket.order_type)) ticket.order_type = types.front();
    const auto tifs = offered_times(capabilities_);
    if (!tifs.empty() && !offered(tifs, ticket.time_in_force)) ticket.time_in_force = tifs.front();
}

std::vector<TicketField> TicketForm::fields() const {
    std::vector<TicketField> out = {TicketField::Side, TicketField::Symbol, TicketField::Quantity, TicketField::Type};
    if (modifies) out = {TicketField::Quantity};
    if (takes_limit(ticket.order_type)) out.push_back(TicketField::LimitPrice);
    if (takes_stop(ticket.order_type)) out.push_back(TicketField::StopPrice);
    if (takes_trail(ticket.order_type)) {
        out.push_back(TicketField::TrailAmount);
        out.push_back(TicketField::TrailPercent);
    }
    out.push_back(TicketField::TimeInForce);
    if (capabilities_.brackets && !modifies) {
        out.push_back(TicketField::TakeProfit);
        out.push_back(TicketField::StopLoss);
    }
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
            turn(ticket.order_type, offered_types(capabilities_));
            if (!takes_limit(ticket.order_type)) ticket.limit_price.clear();
            if (!takes_stop(ticket.order_type)) ticket.stop_price.clear();
            if (!takes_trail(ticket.order_type)) {
                ticket.trail_amount.clear();
                ticket.trail_percent.clear();
            }
            break;
        case TicketField::TimeInForce: turn(ticket.time_in_force, offered_times(capabilities_)); break;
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
        case TicketField::TrailAmount: return &ticket.trail_amount;
        case TicketField::TrailPercent: return &ticket.trail_percent;
        case TicketField::TakeProfit: return &ticket.take_profit;
        case TicketField::StopLoss: return &ticket.stop_loss;
        default: return nullptr;
    }
}

const std::string& TicketForm::value(TicketField field) const {
    switch (field) {
        case TicketField::Side: return ticket.side;
        case TicketField::Symbol: return ticket.symbol;
        case TicketField::Quantity: return ticket.quantity;
        case TicketField::Type: return ticket.order_type;
        case TicketField::LimitPrice: return ticket.limit_price;
        case TicketField::StopPrice: return ticket.stop_price;
        case TicketField::TrailAmount: return ticket.trail_amount;
        case TicketField::TrailPercent: return ticket.trail_percent;
        case TicketField::TimeInForce: return ticket.time_in_force;
        case TicketField::TakeProfit: return ticket.take_profit;
        case TicketField::StopLoss: return ticket.stop_loss;
    }
    return ticket.symbol;
}

std::optional<double> parse_number(std::string_view text) {
    text = util::trim(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::expected<orders::OrderRequest, std::string> validate_ticket(const Ticket& ticket,
                                                                 const BrokerCapabilities& capabilities) {
    const auto side = orders::parse_side(ticket.side);
    if (!side) return std::unexpected("side must be BUY or SELL");
    const std::string_view symbol = util::trim(ticket.symbol);
    if (symbol.empty()) return std::unexpected("symbol is empty");
    const auto quantity = parse_number(ticket.quantity);
    if (!quantity) return std::unexpected("quantity is not a number");
    if (*quantity <= 0) return std::unexpected("quantity must be above 0");
    const auto types = offered_types(capabilities);
    const auto type = orders::parse_order_type(ticket.order_type);
    if (!type || !offered(types, ticket.order_type))
        return std::unexpected(fmt::format("order type must be one of {}", fmt::join(types, ", ")));
    const auto tifs = offered_times(capabilities);
    const auto tif = orders::parse_time_in_force(ticket.time_in_force);
    if (!tif || !offered(tifs, ticket.time_in_force))
        return std::unexpected(fmt::format("time in force must be one of {}", fmt::join(tifs, ", ")));

    orders::OrderRequest order;
    order.symbol = std::string(symbol);
    order.side = *side;
    order.quantity = *quantity;
    order.type = *type;
    order.time_in_force = *tif;
    const std::string_view t = ticket.order_type;
    const std::string_view limit_label = t == "TRAIL_LIMIT" ? "limit offset" : "limit price";
    auto limit = read_price(limit_label, ticket.limit_price, t, takes_limit(t));
    if (!limit) return std::unexpected(limit.error());
    auto stop = read_price("stop price", ticket.stop_price, t, takes_stop(t));
    if (!stop) return std::unexpected(stop.error());
    order.limit_price = *limit;
    order.stop_price = *stop;
    if (takes_trail(t)) {
        const bool amount = !util::trim(ticket.trail_amount).empty();
        const bool percent = !util::trim(ticket.trail_percent).empty();
        if (amount == percent) return std::unexpected(fmt::format("{} needs a trail amount or a trail percent, not both", t));
        auto trail = amount ? read_price("trail amount", ticket.trail_amount, t, true)
                            : read_price("trail percent", ticket.trail_percent, t, true);
        if (!trail) return std::unexpected(trail.error());
        (amount ? order.trail_amount : order.trail_percent) = *trail;
    }
    const bool attached = !util::trim(ticket.take_profit).empty() || !util::trim(ticket.stop_loss).empty();
    if (attached && !capabilities.brackets) return std::unexpected("this back end takes no take-profit or stop-loss");
    if (capabilities.brackets) {
        // A leg written "+2.5" is that far from the entry's price, on the side the leg is for.
        const std::optional<double> entry = order.limit_price && order.type != orders::OrderType::TrailingStopLimit
                                                ? order.limit_price
                                                : order.stop_price;
        const bool buy = order.side == orders::Side::Buy;
        const auto leg = [&](std::string_view label, std::string_view text,
                             int away) -> std::expected<std::optional<double>, std::string> {
            text = util::trim(text);
            if (!text.starts_with('+')) return read_price(label, text, t, !text.empty());
            auto offset = read_price(label, text.substr(1), t, true);
            if (!offset) return offset;
            if (!entry) return std::unexpected(fmt::format("a {} offset needs an entry price (LIMIT or STOP)", label));
            const double price = *entry + away * (buy ? 1 : -1) * **offset;
            if (!(price > 0)) return std::unexpected(fmt::format("{} {} is not above 0", label, price));
            return price;
        };
        auto tp = leg("take-profit price", ticket.take_profit, 1);
        if (!tp) return std::unexpected(tp.error());
        auto sl = leg("stop-loss price", ticket.stop_loss, -1);
        if (!sl) return std::unexpected(sl.error());
        order.attached.take_profit = *tp;
        order.attached.stop_loss = *sl;
    }
    return order;
}

TicketForm modify_form(const Order& order, BrokerCapabilities capabilities) {
    TicketForm form(order.side.value_or("BUY"), std::move(capabilities));
    form.modifies = order;
    const auto text = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string(); };
    form.ticket.symbol = order.instrument.value_or("");
    form.ticket.order_type = order.type.value_or("LIMIT");
    form.ticket.quantity = text(types::shown_quantity(order.quantity));
    // Only the prices the type takes: a trailing order's row may tell its current stop too.
    const std::string_view type = form.ticket.order_type;
    if (takes_limit(type)) form.ticket.limit_price = text(order.limitPrice);
    if (takes_stop(type)) form.ticket.stop_price = text(order.stopPrice);
    if (takes_trail(type)) {
        form.ticket.trail_amount = text(order.trailAmount);
        form.ticket.trail_percent = text(order.trailPercent);
    }
    form.ticket.time_in_force = order.tif.value_or(order.timeInForce.value_or("DAY"));
    form.focus(form.fields().front());
    return form;
}

orders::OrderChanges modify_changes(const Order& order, const orders::OrderRequest& edited) {
    orders::OrderChanges changes;
    if (edited.limit_price != order.limitPrice) changes.limit_price = edited.limit_price;
    if (edited.stop_price != order.stopPrice) changes.stop_price = edited.stop_price;
    if (types::shown_quantity(order.quantity) != edited.quantity) changes.quantity = edited.quantity;
    // A trail changes as a whole: the one the ticket holds, when it differs.
    if (edited.trail_amount && edited.trail_amount != order.trailAmount) changes.trail_amount = edited.trail_amount;
    if (edited.trail_percent && edited.trail_percent != order.trailPercent) changes.trail_percent = edited.trail_percent;
    const std::string tif = order.tif.value_or(order.timeInForce.value_or("DAY"));
    if (orders::time_in_force_text(edited.time_in_force) != tif) changes.time_in_force = edited.time_in_force;
    return changes;
}

}  // namespace corvane::tui
