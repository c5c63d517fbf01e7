/*
 * Decides whether an order may go out, given the current account, instrument, quote, position and
 * working orders. judge runs the checks in a fixed order and returns the first objection, with
 * every refusal tried before the two questions; a check without an objection returns nullopt. The
 * checks keep no state of their own: they read only the request, GuardState and GuardSettings. The
 * order matters, since step_and_tick relies on instrument_guard having found an instrument. The
 * price, step and working-order helpers at the end are used by the checks and are open to other
 * callers too.
 */
#include "orders/guards.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "types.h"

namespace corvane::orders {

namespace {

Verdict refuse(std::string guard, std::string text) {
    return {VerdictKind::Refuse, std::move(guard), std::move(text)};
}

// Whole units, rounded down, with a switch at two of the next unit: 119 s stays "119 s", 120 s
// becomes "2 min" and 7200 s "2 h". A negative age counts as 0.
std::string age_text(std::int64_t ms) {
    const std::int64_t s = ms < 0 ? 0 : ms / 1000;
    if (s < 120) return fmt::format("{} s", s);
    if (s < 2 * 3600) return fmt::format("{} min", s / 60);
    return fmt::format("{} h", s / 3600);
}

// A missing, non-finite, zero, negative or vanishingly small increment means there is no step to
// check, not that the order is wrong.
bool usable_step(const std::optional<double>& step) {
    return step && std::isfinite(*step) && *step >= 1e-12;
}

// stale_view alone decides whether to refuse and with what text; link_down only picks the guard's
// name. A stream that ended is not by itself a link fault, so it is reported as a stale view
// unless the link phase is down too.
std::optional<Verdict> link_or_view(const Freshness& view, bool on_rows) {
    const bool link_down = (view.link && view.link->phase != events::LinkPhase::Connected &&
                            view.link->phase != events::LinkPhase::Restored) ||
                           (!view.connected && !view.stream_ended);
    const auto why = stale_view(view, on_rows);
    if (!why) return std::nullopt;
    return refuse(link_down ? "link" : "stale view", *why);
}

std::optional<Verdict> account_guard(const OrderRequest& request, const GuardState& state) {
    if (!state.account) return refuse("account", "no account is current");
    // Refused on its own, so that a request without an account is never taken to mean the current
    // one.
    if (request.account_id.empty()) return refuse("account", "the request names no account");
    if (request.account_id != state.account->id)
        return refuse("account", fmt::format("the request is for account {}, the current account is {}",
                                             request.account_id, state.account->id));
    return std::nullopt;
}

// Passing guarantees that state.instrument is set, which judge needs for its next step. Symbol and
// id are compared only where the broker's record has them, and a request without an instrument id
// passes the id test.
std::optional<Verdict> instrument_guard(const OrderRequest& request, const GuardState& state) {
    if (!state.instrument)
        return refuse("instrument", fmt::format("the broker lists no instrument {}", request.symbol));
    const Instrument& i = *state.instrument;
    if (i.symbol && *i.symbol != request.symbol)
        return refuse("instrument", fmt::format("{} is not the broker's spelling ({})", request.symbol, *i.symbol));
    if (i.id && request.instrument_id && *request.instrument_id != *i.id)
        return refuse("instrument", fmt::format("instrument id {} is not {}'s ({})", *request.instrument_id,
                                                request.symbol, *i.id));
    return std::nullopt;
}

std::optional<Verdict> step_and_tick(const OrderRequest& request, const Instrument& i) {
    if (usable_step(i.quantityIncrement) && !on_step(request.quantity, *i.quantityIncrement))
        return refuse("quantity step", fmt::format("quantity {} is not a multiple of {}'s quantity step {}",
                                                   request.quantity, request.symbol, *i.quantityIncrement));
    // Without a usable tick none of the prices is checked. With one, distances such as the
    // trailing amount must be multiples of it as well: at a tick of 0.25, 1.50 passes and 1.30 is
    // refused.
    if (!usable_step(i.priceIncrement)) return std::nullopt;
    const std::pair<std::string_view, std::optional<double>> prices[] = {
        {"limit price", request.limit_price},
        {"stop price", request.stop_price},
        {"trailing amount", request.trail_amount},
        {"take-profit price", request.attached.take_profit},
        {"stop-loss price", request.attached.stop_loss}};
    for (const auto& [name, price] : prices) {
        if (price && !on_step(*price, *i.priceIncrement))
            return refuse("price tick", fmt::format("{} {} is not a multiple of {}'s tick {}", name, *price,
                                                    request.symbol, *i.priceIncrement));
    }
    return std::nullopt;
}

std::optional<Verdict> stale_quote(const OrderRequest& request, const GuardState& state,
                                   const GuardSettings& settings) {
    // An order whose price did not come from a quote is not held to the quote's age.
    if (!state.priced_from_quote) return std::nullopt;
    const std::string_view side = request.side == Side::Buy ? "ask" : "bid";
    if (!state.quote_age_ms) return refuse("stale quote", fmt::format("no {} for {} yet", side, request.symbol));
    // An age equal to the limit still passes.
    if (*state.quote_age_ms > settings.quote_max_age_ms)
        return refuse("stale quote", fmt::format("the {} {} is {} old (limit {})", request.symbol, side,
                                                 age_text(*state.quote_age_ms), age_text(settings.quote_max_age_ms)));
    return std::nullopt;
}

std::optional<Verdict> fat_finger(const OrderRequest& request, const GuardState& state,
                                  const GuardSettings& settings) {
    // The limit tests here are written as a negated "<=" so that a NaN, which fails every
    // comparison, is refused rather than let through.
    if (!(request.quantity <= settings.max_order_quantity))
        return refuse("quantity", fmt::format("quantity {} is above the limit of {}", request.quantity,
                                              settings.max_order_quantity));
    const std::optional<MarketPrice> market = market_price(request.side, state.quote);
    // An attached exit is a limit or stop price too: a take-profit far below a buy's market
    // would sell the moment the entry fills.
    const std::pair<std::string_view, std::optional<double>> prices[] = {
        {"limit price", request.limit_price},
        {"stop price", request.stop_price},
        {"take-profit price", request.attached.take_profit},
        {"stop-loss price", request.attached.stop_loss}};
    // A trailing stop limit's limit_price is an offset, not a price.
    const bool limit_is_offset = request.type == OrderType::TrailingStopLimit;
    for (const auto& [name, price] : prices) {
        // Without a usable market price the band cannot be measured and is skipped; the quantity
        // and notional limits do not depend on it.
        if (!price || !market || (limit_is_offset && name == "limit price")) continue;
        // market_price returns only finite prices above zero, so the division is sound. With the
        // market at 200, a limit of 225 is 12.5 % off and refused under a 10 % band, while 190 is
        // 5 % off and passes.
        const double off = std::fabs(*price - market->price) / market->price * 100;
        if (!(off <= settings.price_band_pct))
            return refuse("price band", fmt::format("{} {} is {:.3g} % away from the {} {} (band {} %)", name, *price,
                                                    off, market->name, market->price, settings.price_band_pct));
    }
    // The notional uses the order's own limit price, then its stop price, then the market. An
    // offset would give a tiny notional, so it is left out. With none of the three the notional
    // check is skipped.
    std::optional<double> price = limit_is_offset ? std::nullopt : request.limit_price;
    if (!price) price = request.stop_price;
    if (!price && market) price = market->price;
    if (!price) return std::nullopt;
    const std::optional<double> multiplier = state.instrument ? state.instrument->multiplier : std::nullopt;
    // A missing or unusable multiplier counts as 1. With a multiplier of 50, 2 units at 4000 come
    // to 400000, well over a limit of 100000.
    const double each = multiplier && std::isfinite(*multiplier) && *multiplier > 0 ? *multiplier : 1.0;
    const double notional = request.quantity * *price * each;
    if (!(notional <= settings.max_order_notional))
        return refuse("notional", fmt::format("notional {:.2f} is above the limit of {}", notional,
                                              settings.max_order_notional));
    return std::nullopt;
}

// `guard` must match the name in the Ask verdict letter for letter; if the two drift apart, the
// question comes back however often it is answered.
bool answered(const GuardState& state, std::string_view guard) {
    return std::ranges::find(state.answered, guard) != state.answered.end();
}

// An order on the side that reduces the position, while working orders already reduce it so far
// that both filling would go past flat.
std::optional<Verdict> doubles_a_close(const OrderRequest& request, const GuardState& state) {
    if (!state.position || !state.position->quantity || *state.position->quantity == 0) return std::nullopt;
    const double held = *state.position->quantity;
    // A sell reduces a long position and a buy a short one. Orders that add to the position are no
    // concern of this check.
    const bool reduces = (held > 0) == (request.side == Side::Sell);
    if (!reduces) return std::nullopt;
    // state.modifies leaves out the order being changed, which would otherwise count against its
    // own replacement.
    const Reducing working = reducing_orders(*state.position, state.working, state.modifies);
    // Long 100 with 60 already being sold, a sell of 40 passes and one of 50 asks. The small
    // tolerance absorbs binary noise in sums such as 0.1 + 0.2 against 0.3. With nothing working
    // there is no question, whatever the new order's size.
    if (working.quantity <= 0 || working.quantity + request.quantity <= std::fabs(held) * (1 + 1e-9))
        return std::nullopt;
    const std::string list = fmt::format("{}", fmt::join(working.orders, " and "));
    return Verdict{VerdictKind::Ask, "working orders",
                   fmt::format("{} {} already working", list, working.orders.size() == 1 ? "is" : "are")};
}

std::string order_text(const Order& o) {
    std::string text = o.type ? *o.type + " " : std::string();
    text += fmt::format("{} {} {}", o.side.value_or("?"), open_quantity(o), o.instrument.value_or("?"));
    return text;
}

}  // namespace

std::string Verdict::reason() const {
    if (kind == VerdictKind::Go) return {};
    return fmt::format("{}: {}", guard, text);
}

Verdict judge(const OrderRequest& request, const GuardState& state, const GuardSettings& settings) {
    if (auto v = link_or_view(state.freshness, state.on_rows)) return *v;
    if (auto v = account_guard(request, state)) return *v;
    if (auto v = instrument_guard(request, state)) return *v;
    // The dereference holds only because instrument_guard has just refused a missing instrument;
    // keep these two in this order.
    if (auto v = step_and_tick(request, *state.instrument)) return *v;
    if (auto v = stale_quote(request, state, settings)) return *v;
    // A close reduces a holding by at most its size: never held to the fat-finger limits.
    if (!state.is_close) {
        if (auto v = fat_finger(request, state, settings)) return *v;
    }
    // Answering a question waives only that question: a new call with "repeat" in state.answered
    // runs every refusal again and may still ask about working orders. A window of 0 turns the
    // repeat question off.
    if (state.repeated && settings.repeat_window_ms > 0 && !answered(state, "repeat"))
        return {VerdictKind::Ask, "repeat", "again so soon"};
    if (!answered(state, "working orders")) {
        if (auto v = doubles_a_close(request, state)) return *v;
    }
    return {};
}

std::optional<Verdict> judge_view(const Freshness& view, bool on_rows) { return link_or_view(view, on_rows); }

// The first match gives the reason, so the order sets which cause is named when several hold. An
// absent link leaves the decision to `connected` and the flags after it, and loading matters only
// to a caller that acts on rows.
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

// A buy is measured against the ask and a sell against the bid, the side it would trade at. A
// missing, zero, negative or non-finite price falls through to the last price: an ask of 0 with a
// last of 101.5 gives 101.5, named "last price".
std::optional<MarketPrice> market_price(Side side, const std::optional<PriceQuote>& quote) {
    if (!quote) return std::nullopt;
    const bool buy = side == Side::Buy;
    const std::pair<std::optional<double>, std::string_view> candidates[] = {
        {buy ? quote->ask : quote->bid, buy ? "ask" : "bid"}, {quote->last, "last price"}};
    for (const auto& [price, name] : candidates) {
        if (price && std::isfinite(*price) && *price > 0) return MarketPrice{*price, name};
    }
    return std::nullopt;
}

double open_quantity(const Order& order) {
    // Unsigned: DXtrade signs its quantities by side.
    if (order.remainingQuantity) return std::fabs(*order.remainingQuantity);
    // A quantity of -100 with -40 filled leaves 60 open. The result drops below zero if more is
    // filled than was ordered, so callers test for > 0.
    return std::fabs(order.quantity.value_or(0)) - std::fabs(order.filledQuantity.value_or(0));
}

Reducing reducing_orders(const Position& position, const std::vector<Order>& working,
                         const std::optional<std::string>& except_id) {
    Reducing out;
    if (!position.symbol || !position.quantity || *position.quantity == 0) return out;
    // The sign of the holding gives the closing side, which must match the order's side text
    // exactly; an order without a side is passed over.
    const std::string_view side = *position.quantity > 0 ? "SELL" : "BUY";
    for (const Order& o : working) {
        if (!types::is_pending(o) || o.instrument != position.symbol || o.side != side) continue;
        // The excepted id may be an order id or a chain id, so both are compared.
        if (except_id && (o.orderId == except_id || o.orderChainId == except_id)) continue;
        // A stop or trailing order closes only if the market gets there: a protective stop is no
        // close under way, and what it would leave is pointed out once the position is flat.
        if (o.type && (o.type->find("STOP") != std::string::npos || o.type->find("TRAIL") != std::string::npos))
            continue;
        const double open = open_quantity(o);
        if (!(open > 0)) continue;
        out.quantity += open;
        out.orders.push_back(order_text(o));
    }
    return out;
}

// Meant for a symbol taken as flat: either side and any type counts, including the stops that
// reducing_orders leaves out, because any fill would open a position again.
std::vector<std::string> reopening_orders(std::string_view symbol, const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const Order& o : orders) {
        if (!types::is_pending(o) || o.instrument != symbol || !(open_quantity(o) > 0)) continue;
        out.push_back(fmt::format("{} (order {})", order_text(o), o.orderChainId.value_or(o.orderId.value_or("?"))));
    }
    return out;
}

double round_price(double value, const Instrument* instrument) {
    // Ticks below 1e-8 go to the decimal rounding below, since clearing the noise at eight
    // decimals would wipe them out.
    if (instrument && usable_step(instrument->priceIncrement) && *instrument->priceIncrement >= 1e-8) {
        const double tick = *instrument->priceIncrement;
        // The nearest multiple of the tick, then cleared of the binary noise of the product.
        const double ticks = std::round(value / tick);
        // With a tick of 0.25, 100.30 is 401.2 ticks, rounds to 401 and gives 100.25. With a tick
        // of 0.1, three ticks multiply to 0.30000000000000004, which this step brings back to 0.3.
        return std::round(ticks * tick * 1e8) / 1e8;
    }
    // Eight decimals apply when the instrument is unknown or its precision lies outside 0 to 12.
    int decimals = 8;
    if (instrument && instrument->precision && *instrument->precision >= 0 && *instrument->precision <= 12)
        decimals = *instrument->precision;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

bool on_step(double value, double step) {
    if (!std::isfinite(value) || !(step > 0) || !std::isfinite(step)) return false;
    const double steps = value / step;
    // The quotient is rarely exact: 0.3 / 0.1 comes out just under 3 and must pass, while 0.35 /
    // 0.1 is 3.5 and fails. The second term widens the tolerance with the number of steps, as the
    // rounding error of the division grows with it.
    return std::fabs(steps - std::round(steps)) <= 1e-6 + 1e-12 * std::fabs(steps);
}

// An account that does not say whether it is paper counts as live, so the doubt falls on the side
// of real money.
bool is_live(const Account& account) { return !account.paperMoney.value_or(false); }

std::string account_label(const Account& account) {
    return fmt::format("{} ({}) {}", account.id, account.accountCode.value_or("?"), is_live(account) ? "LIVE" : "PAPER");
}

}  // namespace corvane::orders
