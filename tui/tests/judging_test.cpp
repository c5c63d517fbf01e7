// What the terminal hands the core's guards: the typed symbol resolved to the broker's
// instrument, the row a question is about and what changed in it, auto-repeats, live switches.

#include <gtest/gtest.h>

#include "judging.h"
#include "kept_state.h"

namespace corvane::tui {
namespace {

// Checks four decisions made on the terminal's side: which instrument a typed symbol means,
// whether a row has changed since a question was asked about it, whether a hotkey press repeats
// the one before, and whether an account switch goes ahead, asks first or is refused. Small
// builders make the state in memory, so no broker or screen takes part. Each test then walks a
// table of inputs and expected answers. The row test needs its snapshots taken first, since the
// later data is judged against them.
Instrument instrument(std::string symbol) {
    Instrument i;
    // The id has to be built before the next line moves the symbol away.
    i.id = "id-" + symbol;
    i.symbol = std::move(symbol);
    return i;
}

TEST(ResolveInstrument, TheBrokersSpellingOrNothing) {
    AppState state;
    // "ab" and "AB" are both listed so that ignoring case leaves two candidates for "Ab", while
    // "aapl" and "brk.b" still have just one each.
    state.apply(events::Instruments{{instrument("AAPL"), instrument("BRK.B"), instrument("ab"), instrument("AB")}});
    const struct {
        const char* typed;
        std::optional<std::string> found;
    } cases[] = {
        {"AAPL", "AAPL"},
        {"aapl", "AAPL"},
        {" aapl ", "AAPL"},
        {"brk.b", "BRK.B"},
        {"AA PL", std::nullopt},
        {"\xc3\x84PPL\xe2\x82\xac", std::nullopt},  // ÄPPL€
        {"ZZZZ", std::nullopt},
        {"ab", "ab"},      // the exact spelling first
        {"Ab", std::nullopt},  // two listings differ only in case: not guessed
    };
    for (const auto& c : cases) {
        const Instrument* i = resolve_instrument(state, c.typed);
        // A null result and an instrument without a symbol both become nullopt here, so a case
        // that expects nothing accepts either.
        EXPECT_EQ(i && i->symbol ? std::optional(*i->symbol) : std::nullopt, c.found) << c.typed;
    }
}

Order order(std::string id, std::string status, double filled) {
    Order o;
    // Assignment runs right to left: the chain id takes the moved string and the order id is then
    // copied from it, so both hold the same value.
    o.orderId = o.orderChainId = std::move(id);
    o.instrument = "AAPL";
    o.status = std::move(status);
    o.quantity = 10;
    o.filledQuantity = filled;
    o.limitPrice = 190;
    return o;
}

// No position key is set, so the snapshot below has only the symbol to find this row by.
Position position(double quantity) {
    Position p;
    p.symbol = "AAPL";
    p.quantity = quantity;
    return p;
}

TEST(RowChange, AQuestionsRowThatChangedSaysHow) {
    const auto data = [](std::vector<Order> orders, std::vector<Position> positions) {
        KeptData d;
        d.state.orders = std::move(orders);
        d.state.positions = std::move(positions);
        return d;
    };
    // The state at the moment of asking: order 7 with nothing filled and 100 AAPL held. The
    // expected texts count from here, so 4 filled later reads as "filled 4", and a quantity of 104
    // as "moved from 100 to 104".
    const KeptData asked = data({order("7", "WORKING", 0)}, {position(100)});
    const RowSnapshot order_row = snapshot_order(asked, "7");
    const RowSnapshot position_row = snapshot_position(asked, "AAPL");
    const struct {
        const char* name;
        KeptData now;
        std::optional<std::string> order_change;
        std::optional<std::string> position_change;
    } cases[] = {
        {"nothing moved", data({order("7", "WORKING", 0)}, {position(100)}), std::nullopt, std::nullopt},
        {"order filled", data({order("7", "FILLED", 10)}, {position(110)}),
         "order 7 is no longer working (FILLED)", "the AAPL position moved from 100 to 110"},
        {"order cancelled and gone", data({}, {position(100)}), "order 7 is no longer working (gone)", std::nullopt},
        {"part fill", data({order("7", "WORKING", 4)}, {position(104)}), "order 7 filled 4 since you were asked",
         "the AAPL position moved from 100 to 104"},
        {"position closed", data({order("7", "WORKING", 0)}, {}), std::nullopt, "the AAPL position closed (100 before)"},
    };
    // Both snapshots meet the same later data, which also shows that they are judged apart: a
    // closed position leaves the order's answer empty, and a cancelled order leaves the position's
    // empty.
    for (const auto& c : cases) {
        EXPECT_EQ(row_change(c.now, order_row), c.order_change) << c.name;
        EXPECT_EQ(row_change(c.now, position_row), c.position_change) << c.name;
    }
}

TEST(Repeats, TheSameHotkeyOnTheSameSymbolWithinTheWindowAsks) {
    // The times in the table count from this press at 10000. With a window of 2000, a press at
    // 11999 is 1999 later and asks; one at 12000 is exactly 2000 later and does not, so the
    // window's end is exclusive.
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
    // The six rows pair each state of the paper flag (true, false, unset) with live accounts
    // allowed and not allowed.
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
        EXPECT_EQ(orders::account_label(account(c.paper)), c.label);
        // The label alone does not tell the cases apart, so the failure message adds allow_live,
        // printed as 0 or 1.
        EXPECT_EQ(switch_verdict(account(c.paper), c.allow_live), c.verdict) << c.label << c.allow_live;
    }
}

}  // namespace
}  // namespace corvane::tui
