/*
 * Converts the option texts of the order commands into typed requests and changes, without any
 * state of its own. Both builders fill a local result and return at the first problem, so a caller
 * gets either a complete result or one error text. Prices go through optional_positive, which
 * keeps "not given" apart from "not valid", and parse_positive holds the number rules for all of
 * them. The order type is not typed by the user but follows in type_for from which price options
 * are present.
 */
#include "order_args.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvane::cli {

namespace {

// Changes ASCII letters only and ignores the locale; other bytes pass through untouched.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

using Parsed = std::expected<std::optional<double>, std::string>;

// Two layers in the result: the outer one fails on bad text, while an empty inner optional means
// the option was not given, which is no error.
Parsed optional_positive(std::string_view option, const std::optional<std::string>& text) {
    if (!text) return std::optional<double>();
    auto value = parse_positive(option, *text);
    if (!value) return std::unexpected(value.error());
    return std::optional<double>(*value);
}

std::expected<orders::TimeInForce, std::string> parse_tif(const std::optional<std::string>& text) {
    if (!text) return orders::TimeInForce::Day;
    // Upper-casing first lets "gtc" pass as GTC; the error below still quotes the text as typed.
    const auto tif = orders::parse_time_in_force(upper(*text));
    // GTD needs a date the command line does not take.
    if (!tif || *tif == orders::TimeInForce::Gtd)
        return std::unexpected(fmt::format("--tif must be DAY, GTC, IOC or FOK, not '{}'", *text));
    return *tif;
}

// The order of the tests matters: limit with stop must be tried before stop alone, or a stop-limit
// order would lose its limit. A trail is decided without looking at stop, since build_request has
// already refused that pair.
orders::OrderType type_for(bool limit, bool stop, bool trail) {
    using orders::OrderType;
    if (trail) return limit ? OrderType::TrailingStopLimit : OrderType::TrailingStop;
    if (limit && stop) return OrderType::StopLimit;
    if (stop) return OrderType::Stop;
    return limit ? OrderType::Limit : OrderType::Market;
}

}  // namespace

std::expected<double, std::string> parse_positive(std::string_view option, std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // Parsing stops at the first character that does not fit, so "10x" leaves stop short of end
    // and is refused, while "1e3" gives 1000. Text such as "inf" or "nan" does parse, hence the
    // separate finite check.
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(value) || !(value > 0))
        return std::unexpected(fmt::format("{} must be a number greater than 0, not '{}'", option, text));
    return value;
}

std::expected<orders::OrderRequest, std::string> build_request(const PlaceArgs& args) {
    orders::OrderRequest request;
    request.side = args.side;
    request.symbol = args.symbol;
    if (args.symbol.empty()) return std::unexpected(std::string("SYMBOL must not be empty"));
    const auto quantity = parse_positive("QTY", args.quantity);
    if (!quantity) return std::unexpected(quantity.error());
    request.quantity = *quantity;

    if (args.trail && args.trail_pct) return std::unexpected(std::string("--trail and --trail-pct exclude each other"));
    const bool trail = args.trail || args.trail_pct;
    if (trail && args.stop) return std::unexpected(std::string("--stop and a trail exclude each other"));
    // Pairs each option name with the request field it fills; entry i here belongs to entry i of
    // texts, so both lists must be changed together.
    const std::pair<std::string_view, std::optional<double>*> prices[] = {
        {"--limit", &request.limit_price},          {"--stop", &request.stop_price},
        {"--trail", &request.trail_amount},         {"--trail-pct", &request.trail_percent},
        {"--take-profit", &request.attached.take_profit}, {"--stop-loss", &request.attached.stop_loss},
    };
    const std::optional<std::string>* texts[] = {&args.limit, &args.stop,        &args.trail,
                                                 &args.trail_pct, &args.take_profit, &args.stop_loss};
    // Errors come in table order: with both --limit and --stop malformed, the message names
    // --limit. An option not given leaves its field empty.
    for (std::size_t i = 0; i < std::size(prices); ++i) {
        auto value = optional_positive(prices[i].first, *texts[i]);
        if (!value) return std::unexpected(value.error());
        *prices[i].second = *value;
    }
    // 99.9 passes and 100 does not. The field is only set when args.trail_pct was given, so
    // quoting that text in the error is sound.
    if (request.trail_percent && *request.trail_percent >= 100)
        return std::unexpected(fmt::format("--trail-pct must be below 100, not '{}'", *args.trail_pct));

    const auto tif = parse_tif(args.tif);
    if (!tif) return std::unexpected(tif.error());
    request.time_in_force = *tif;
    // Presence of the text is enough here, because each price given has been parsed by now.
    request.type = type_for(args.limit.has_value(), args.stop.has_value(), trail);
    request.outside_rth = args.outside_rth;
    return request;
}

std::expected<orders::OrderChanges, std::string> build_changes(const ModifyArgs& args) {
    if (args.order_id.empty()) return std::unexpected(std::string("ORDER_ID must not be empty"));
    orders::OrderChanges changes;
    // As in build_request, entry i must match entry i of texts.
    const std::pair<std::string_view, std::optional<double>*> fields[] = {
        {"--limit", &changes.limit_price}, {"--stop", &changes.stop_price}, {"--quantity", &changes.quantity}};
    const std::optional<std::string>* texts[] = {&args.limit, &args.stop, &args.quantity};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        auto value = optional_positive(fields[i].first, *texts[i]);
        if (!value) return std::unexpected(value.error());
        *fields[i].second = *value;
    }
    // Checked after the loop, when options not given have left their fields empty; this catches a
    // line with nothing but an ORDER_ID.
    if (changes.empty())
        return std::unexpected(std::string("modify needs at least one of --limit, --stop, --quantity"));
    return changes;
}

}  // namespace corvane::cli
