// The order guards, each a table: stale view, stale quote, fat finger, auto-repeat, live account.

#include <gtest/gtest.h>

#include "guards.h"

namespace corvane::tui {
namespace {

events::LinkStatus link(events::LinkPhase phase, std::string cause = "") {
    events::LinkStatus s;
    s.phase = phase;
    s.cause = std::move(cause);
    return s;
}

Freshness fresh(bool ended, bool connected, std::optional<events::LinkStatus> link, bool switching, bool loading) {
    Freshness f;
    f.stream_ended = ended;
    f.connected = connected;
    f.link = std::move(link);
    f.switching = switching;
    f.account_loading = loading;
    return f;
}

TEST(StaleView, RefusesOnAViewThatIsNotCurrent) {
    using P = events::LinkPhase;
    const auto none = std::nullopt;
    const struct {
        const char* name;
        Freshness view;
        bool on_rows;
        std::optional<std::string> refusal;
    } cases[] = {
        {"plain session, all well", fresh(false, true, none, false, false), true, std::nullopt},
        {"stream ended", fresh(true, true, none, false, false), false,
         "the event stream ended: the screen no longer updates"},
        {"connection lost", fresh(false, false, none, false, false), false,
         "the connection is lost: the screen shows the last known state"},
        {"link lost", fresh(false, true, link(P::Lost, "reset by peer"), false, false), false,
         "the link is down (Lost: reset by peer)"},
        {"link being restored", fresh(false, true, link(P::Reconnecting, "timeout"), false, false), false,
         "the link is down (Reconnecting: timeout)"},
        {"link restored", fresh(false, true, link(P::Restored), false, false), true, std::nullopt},
        {"link connected", fresh(false, true, link(P::Connected), false, false), true, std::nullopt},
        {"switching", fresh(false, true, none, true, false), false, "an account switch is under way"},
        {"loading, acting on rows", fresh(false, true, none, false, true), true,
         "the account's positions and orders are still loading"},
        {"loading, a new order", fresh(false, true, none, false, true), false, std::nullopt},
        {"the stream's end is said first", fresh(true, false, none, false, false), false,
         "the event stream ended: the screen no longer updates"},
    };
    for (const auto& c : cases) EXPECT_EQ(stale_view(c.view, c.on_rows), c.refusal) << c.name;
}

TEST(StaleQuote, ALimitHotkeyNeedsAFreshQuote) {
    const struct {
        std::optional<std::int64_t> age;
        std::optional<std::string> refusal;
    } cases[] = {
        {0, std::nullopt},
        {5000, std::nullopt},
        {5001, "the AAPL ask is 5 s old (limit 5 s)"},
        {20000, "the AAPL ask is 20 s old (limit 5 s)"},
        {600000, "the AAPL ask is 10 min old (limit 5 s)"},
        {std::nullopt, "no ask for AAPL yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(stale_quote("AAPL", "ask", c.age, 5000), c.refusal) << c.age.value_or(-1);
}

OrderRequest order(std::string side, double quantity, std::string type, std::optional<double> limit,
                   std::optional<double> stop = std::nullopt) {
    return {"AAPL", std::move(side), quantity, std::move(type), limit, stop, "DAY", {}, {}};
}

TEST(FatFinger, QuantityNotionalAndPriceBand) {
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 190;
    q.ask = 200;
    q.last = 195;
    PriceQuote last_only;
    last_only.last = 100;
    const GuardSettings limits{5000, 1000, 100000, 10, 2000};
    const struct {
        const char* name;
        OrderRequest order;
        std::optional<PriceQuote> quote;
        std::optional<double> multiplier;
        std::optional<std::string> refusal;
    } cases[] = {
        {"within every limit", order("BUY", 100, "LIMIT", 201), q, {}, std::nullopt},
        {"quantity at the limit", order("BUY", 1000, "MARKET", {}), std::nullopt, {}, std::nullopt},
        {"quantity above", order("BUY", 1001, "LIMIT", 200), q, {}, "quantity 1001 is above the limit of 1000"},
        {"notional from the limit price", order("BUY", 600, "LIMIT", 199), q, {},
         "notional 119400.00 is above the limit of 100000"},
        {"notional of a market order from the ask", order("BUY", 501, "MARKET", {}), q, {},
         "notional 100200.00 is above the limit of 100000"},
        // 526 at the ask would be 105200: a sell is measured against the bid.
        {"a sell is measured against the bid", order("SELL", 526, "MARKET", {}), q, {}, std::nullopt},
        {"a sell above the limit at the bid", order("SELL", 527, "MARKET", {}), q, {},
         "notional 100130.00 is above the limit of 100000"},
        {"notional with the multiplier", order("BUY", 10, "LIMIT", 200), q, 100.0,
         "notional 200000.00 is above the limit of 100000"},
        {"no price anywhere: only the quantity counts", order("BUY", 900, "MARKET", {}), std::nullopt, {},
         std::nullopt},
        {"limit buy far above the ask", order("BUY", 1, "LIMIT", 1e308), q, {},
         "limit price 1e+308 is 5e+307 % away from the ask 200 (band 10 %)"},
        {"limit sell far below the bid", order("SELL", 1, "LIMIT", 19), q, {},
         "limit price 19 is 90 % away from the bid 190 (band 10 %)"},
        {"limit at the band's edge", order("BUY", 1, "LIMIT", 220), q, {}, std::nullopt},
        {"stop outside the band", order("SELL", 1, "STOP", {}, 150), q, {},
         "stop price 150 is 21.1 % away from the bid 190 (band 10 %)"},
        {"stop limit: both checked", order("BUY", 1, "STOP_LIMIT", 201, 300), q, {},
         "stop price 300 is 50 % away from the ask 200 (band 10 %)"},
        {"no bid: the last price is the market", order("SELL", 1, "LIMIT", 50), last_only, {},
         "limit price 50 is 50 % away from the last price 100 (band 10 %)"},
        {"no quote: no band, but the notional", order("BUY", 2, "LIMIT", 1e6), std::nullopt, {},
         "notional 2000000.00 is above the limit of 100000"},
    };
    for (const auto& c : cases) EXPECT_EQ(fat_finger(c.order, c.quote, c.multiplier, limits), c.refusal) << c.name;
}

TEST(Repeats, TheSameHotkeyOnTheSameSymbolWithinTheWindowAsks) {
    const HotkeyFiring first{"Shift+X", "AAPL", 10000};
    const struct {
        const char* name;
        std::optional<HotkeyFiring> previous;
        HotkeyFiring next;
        std::int64_t window;
        bool asks;
    } cases[] = {
        {"first press", std::nullopt, first, 2000, false},
        {"auto-repeat", first, {"Shift+X", "AAPL", 10100}, 2000, true},
        {"just inside", first, {"Shift+X", "AAPL", 11999}, 2000, true},
        {"after the window", first, {"Shift+X", "AAPL", 12000}, 2000, false},
        {"another symbol", first, {"Shift+X", "MSFT", 10100}, 2000, false},
        {"another hotkey", first, {"Shift+C", "AAPL", 10100}, 2000, false},
        {"window 0: never", first, {"Shift+X", "AAPL", 10000}, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(repeats(c.previous, c.next, c.window), c.asks) << c.name;
}

TEST(LiveAccount, LabelsAndSwitching) {
    const auto account = [](std::optional<bool> paper) {
        Account a;
        a.id = "U1";
        a.accountCode = "C1";
        a.paperMoney = paper;
        return a;
    };
    const struct {
        std::optional<bool> paper;
        bool allow_live;
        std::string label;
        SwitchVerdict verdict;
    } cases[] = {
        {true, false, "U1 (C1) PAPER", SwitchVerdict::Go},
        {true, true, "U1 (C1) PAPER", SwitchVerdict::Go},
        {false, true, "U1 (C1) LIVE", SwitchVerdict::AskFirst},
        {false, false, "U1 (C1) LIVE", SwitchVerdict::Refuse},
        {std::nullopt, true, "U1 (C1) LIVE", SwitchVerdict::AskFirst},  // unknown counts as live
        {std::nullopt, false, "U1 (C1) LIVE", SwitchVerdict::Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(account_label(account(c.paper)), c.label);
        EXPECT_EQ(switch_verdict(account(c.paper), c.allow_live), c.verdict) << c.label << c.allow_live;
    }
}

TEST(GuardSettings, ComeFromTheTuiTable) {
    TuiConfig tui;
    tui.quote_max_age_ms = 750;
    tui.repeat_window_ms = 18446744073709551615ull;  // beyond the signed range: clamped, not negative
    const GuardSettings g = guard_settings(tui);
    EXPECT_EQ(g.quote_max_age_ms, 750);
    EXPECT_GT(g.repeat_window_ms, 0);
    EXPECT_EQ(g.max_order_quantity, 1000.0);
}

}  // namespace
}  // namespace corvane::tui
