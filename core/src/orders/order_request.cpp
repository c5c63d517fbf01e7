/*
 * Turns the order enums into words and back, and an order request into one line of text. Side,
 * type and time in force have one table each that is read in both directions, so a word written by
 * a text function is read back by its parser as the same value. The one-line description is put
 * together from those words and from prices padded to two decimals.
 */
#include "orders/order_request.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/float_text.h"

namespace corvane::orders {

namespace {

constexpr std::array<std::pair<Side, std::string_view>, 2> kSides{{
    {Side::Buy, "BUY"},
    {Side::Sell, "SELL"},
}};
constexpr std::array<std::pair<OrderType, std::string_view>, 6> kTypes{{
    {OrderType::Market, "MARKET"},
    {OrderType::Limit, "LIMIT"},
    {OrderType::Stop, "STOP"},
    {OrderType::StopLimit, "STOP_LIMIT"},
    {OrderType::TrailingStop, "TRAIL"},
    {OrderType::TrailingStopLimit, "TRAIL_LIMIT"},
}};
constexpr std::array<std::pair<TimeInForce, std::string_view>, 5> kTifs{{
    {TimeInForce::Day, "DAY"},
    {TimeInForce::Gtc, "GTC"},
    {TimeInForce::Ioc, "IOC"},
    {TimeInForce::Fok, "FOK"},
    {TimeInForce::Gtd, "GTD"},
}};

// Linear search by value; a value outside the table gives "?" instead of failing, and "?" is no
// word that value_of reads back.
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, text] : table)
        if (e == value) return text;
    return "?";
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, N>& table,
                          std::string_view text) {
    for (const auto& [e, t] : table)
        if (t == text) return e;
    return std::nullopt;
}

// Prices read as a trader writes them: at least two decimals, more only when the price has them.
std::string price_text(double price) {
    std::string plain = util::f64_plain_text(price);
    const auto dot = plain.find('.');
    if (dot == std::string::npos) return plain + ".00";
    // Pads, never rounds: "190.5" has one digit after the dot, gets one zero and reads "190.50",
    // while "0.1234" keeps its four digits.
    if (plain.size() - dot - 1 < 2) plain.append(2 - (plain.size() - dot - 1), '0');
    return plain;
}

}  // namespace

std::string_view side_text(Side side) { return text_of(kSides, side); }
std::string_view order_type_text(OrderType type) { return text_of(kTypes, type); }
std::string_view time_in_force_text(TimeInForce tif) { return text_of(kTifs, tif); }
std::optional<Side> parse_side(std::string_view text) { return value_of(kSides, text); }
std::optional<OrderType> parse_order_type(std::string_view text) { return value_of(kTypes, text); }
std::optional<TimeInForce> parse_time_in_force(std::string_view text) { return value_of(kTifs, text); }

Side opposite(Side side) { return side == Side::Buy ? Side::Sell : Side::Buy; }

// No default case, so a compiler can warn when an enumerator is added without a word; the return
// after the switch serves values outside the enum.
std::string_view outcome_kind_text(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Accepted: return "accepted";
        case OutcomeKind::Refused: return "refused";
        case OutcomeKind::Rejected: return "rejected";
        case OutcomeKind::Unknown: return "unknown";
    }
    return "unknown";
}

std::string_view leg_role_text(LegRole role) {
    switch (role) {
        case LegRole::Entry: return "entry";
        case LegRole::TakeProfit: return "take-profit";
        case LegRole::StopLoss: return "stop-loss";
    }
    return "entry";
}

bool OrderOutcome::all_accepted() const {
    // all_of is true for an empty range, so the emptiness check keeps an outcome without legs from
    // counting as accepted.
    return !legs.empty() && std::all_of(legs.begin(), legs.end(), [](const LegOutcome& leg) {
        return leg.kind == OutcomeKind::Accepted;
    });
}

// Optional parts are appended in a fixed order and only when set, so a LIMIT with both exits reads
// "LIMIT BUY 10 AAPL @ 190.00 DAY +TP 200.00 +SL 180.00". The account, instrument id, position
// effect and client reference do not appear in the text.
std::string describe(const OrderRequest& r) {
    std::string text = fmt::format("{} {} {} {}", order_type_text(r.type), side_text(r.side),
                                   util::f64_plain_text(r.quantity), r.symbol);
    if (r.limit_price) text += fmt::format(" @ {}", price_text(*r.limit_price));
    if (r.stop_price) text += fmt::format(" stop {}", price_text(*r.stop_price));
    if (r.trail_amount) text += fmt::format(" trail {}", price_text(*r.trail_amount));
    if (r.trail_percent) text += fmt::format(" trail {}%", util::f64_plain_text(*r.trail_percent));
    text += fmt::format(" {}", time_in_force_text(r.time_in_force));
    if (r.good_till) text += fmt::format(" till {}", *r.good_till);
    if (r.outside_rth) text += " outside RTH";
    if (r.attached.take_profit) text += fmt::format(" +TP {}", price_text(*r.attached.take_profit));
    if (r.attached.stop_loss) text += fmt::format(" +SL {}", price_text(*r.attached.stop_loss));
    return text;
}

}  // namespace corvane::orders
