#include "guards.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "clock.h"

namespace corvane::tui {

GuardSettings guard_settings(const TuiConfig& tui) {
    const auto ms = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
    return {ms(tui.quote_max_age_ms), tui.max_order_quantity, tui.max_order_notional, tui.price_band_pct,
            ms(tui.repeat_window_ms)};
}

std::optional<std::string> stale_view(const Freshness& view, bool on_rows) {
    if (view.stream_ended) return "the event stream ended: the screen no longer updates";
    if (view.link && view.link->phase != events::LinkPhase::Connected &&
        view.link->phase != events::LinkPhase::Restored) {
        const std::string_view phase = link_phase_text(view.link->phase);
        if (view.link->cause.empty()) return fmt::format("the link is down ({})", phase);
        return fmt::format("the link is down ({}: {})", phase, view.link->cause);
    }
    if (!view.connected) return "the connection is lost: the screen shows the last known state";
    if (view.switching) return "an account switch is under way";
    if (on_rows && view.account_loading) return "the account's positions and orders are still loading";
    return std::nullopt;
}

std::optional<std::string> stale_quote(std::string_view symbol, std::string_view side_name,
                                       std::optional<std::int64_t> age_ms, std::int64_t max_age_ms) {
    if (!age_ms) return fmt::format("no {} for {} yet", side_name, symbol);
    if (*age_ms > max_age_ms)
        return fmt::format("the {} {} is {} old (limit {})", symbol, side_name, age_text(*age_ms), age_text(max_age_ms));
    return std::nullopt;
}

std::optional<MarketPrice> market_price(std::string_view side, const std::optional<PriceQuote>& quote) {
    if (!quote) return std::nullopt;
    const bool buy = side == "BUY";
    const std::pair<std::optional<double>, std::string_view> candidates[] = {
        {buy ? quote->ask : quote->bid, buy ? "ask" : "bid"}, {quote->last, "last price"}};
    for (const auto& [price, name] : candidates) {
        if (price && std::isfinite(*price) && *price > 0) return MarketPrice{*price, name};
    }
    return std::nullopt;
}

std::optional<std::string> fat_finger(const OrderRequest& order, const std::optional<PriceQuote>& quote,
                                      std::optional<double> multiplier, const GuardSettings& settings) {
    if (!(order.quantity <= settings.max_order_quantity))
        return fmt::format("quantity {} is above the limit of {}", order.quantity, settings.max_order_quantity);
    const std::optional<MarketPrice> market = market_price(order.side, quote);
    const std::pair<std::string_view, std::optional<double>> prices[] = {{"limit price", order.limit_price},
                                                                          {"stop price", order.stop_price}};
    for (const auto& [name, price] : prices) {
        if (!price || !market) continue;
        const double off = std::fabs(*price - market->price) / market->price * 100;
        if (!(off <= settings.price_band_pct))
            return fmt::format("{} {} is {:.3g} % away from the {} {} (band {} %)", name, *price, off, market->name,
                               market->price, settings.price_band_pct);
    }
    std::optional<double> price = order.limit_price ? order.limit_price : order.stop_price;
    if (!price && market) price = market->price;
    if (!price) return std::nullopt;
    const double each = multiplier && std::isfinite(*multiplier) && *multiplier > 0 ? *multiplier : 1.0;
    const double notional = order.quantity * *price * each;
    if (!(notional <= settings.max_order_notional))
        return fmt::format("notional {:.2f} is above the limit of {}", notional, settings.max_order_notional);
    return std::nullopt;
}

bool repeats(const std::optional<HotkeyFiring>& previous, const HotkeyFiring& next, std::int64_t window_ms) {
    if (!previous || window_ms <= 0) return false;
    return previous->chord == next.chord && previous->symbol == next.symbol &&
           next.at_ms - previous->at_ms < window_ms;
}

bool is_live(const Account& account) { return !account.paperMoney.value_or(false); }

std::string account_label(const Account& account) {
    return fmt::format("{} ({}) {}", account.id, account.accountCode.value_or("?"), is_live(account) ? "LIVE" : "PAPER");
}

SwitchVerdict switch_verdict(const Account& target, bool allow_live) {
    if (!is_live(target)) return SwitchVerdict::Go;
    return allow_live ? SwitchVerdict::AskFirst : SwitchVerdict::Refuse;
}

}  // namespace corvane::tui
