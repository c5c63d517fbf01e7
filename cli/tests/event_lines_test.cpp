// watch's lines: each event as one JSON object per line (parsed back member by member) or one
// line of text, quotes of the watched symbols only, nothing for what a reader does not follow.

#include <gtest/gtest.h>

#include "event_lines.h"
#include "json_doc.h"

namespace {

using namespace corvane;
using corvane::testing::JsonDoc;

// Serves as both the time handed to event_lines and the time_ms and since_ms of the events built
// below, so the expected lines can hold one literal timestamp whichever of the two they print.
constexpr std::int64_t kNow = 1797345000123;  // 2026-12-15T14:30:00.123Z

// Renders one event with a fixed context: AAPL is the only watched symbol and the only known
// instrument, and json picks the format.
std::vector<std::string> lines(const BrokerEvent& event, bool json) {
    static const std::unordered_set<std::string> symbols = {"AAPL"};
    // Its USD is the currency the orders line of JsonLinesOnePerEvent expects, although the order
    // built there sets none.
    static const std::vector<Instrument> instruments = {
        Instrument{.id = "3001", .symbol = "AAPL", .description = {}, .type = {}, .subtype = {}, .currency = "USD",
                   .currencyPrecision = {}, .precision = {}, .pipsSize = {}, .quantityIncrement = {},
                   .quantityPrecision = {}, .priceIncrement = {}, .lotSize = {}, .multiplier = {}, .open = {},
                   .tradingHours = {}, .additionalFields = {}}};
    return cli::event_lines(event, {symbols, instruments, json, kNow});
}

// Leaves the last price unset, which the tests expect as null in JSON and as "-" in text.
PriceQuote quote(std::string symbol) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    q.bid = 191.42;
    q.ask = 191.45;
    return q;
}

// Fills from here differ only in their execution id, so a test that sees one dropped knows the id
// decided it.
Fill fill(std::string id) {
    Fill f;
    f.execution_id = std::move(id);
    f.order_id = "41";
    f.account_id = "DU1";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = 10;
    f.price = 191.45;
    f.time_ms = kNow;
    f.commission = 1.0;
    return f;
}

// One fill line per execution: the snapshot's fills are not told again when a reconnect's
// snapshot repeats them, nor an execution IBKR tells a second time with its commission.
TEST(EventLines, EachExecutionIsToldOnce) {
    // Seeded with e0, as if the first snapshot had already been told. The object lives across all
    // the cases, so each one starts from what the earlier ones left in it.
    cli::ToldFills told({fill("e0")});
    struct Case {
        const char* name;
        BrokerEvent event;
        std::vector<std::string> executions;  // of the fill lines written
    };
    Fill with_commission = fill("e1");
    with_commission.commission = 1.25;
    // The order matters. After the first three cases e0, e1 and e2 have been told, so the last
    // event's four fills shrink to e3 alone. Run by itself, that case would also give e1 and e2.
    const std::vector<Case> cases = {
        {"a new execution", events::Fills{{fill("e1")}}, {"e1"}},
        {"the same with its commission", events::Fills{{with_commission}}, {}},
        {"twice in one event", events::Fills{{fill("e2"), fill("e2")}}, {"e2"}},
        {"a reconnect's snapshot with one fill from while the link was down",
         events::Fills{{fill("e0"), fill("e1"), fill("e2"), fill("e3")}}, {"e3"}},
    };
    // Taken by value because drop_told removes fills from the event in place, and the table is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        told.drop_told(c.event);
        std::vector<std::string> executions;
        // A Fills event that drop_told has emptied gives no lines at all, so the second case
        // compares an empty list with an empty list.
        for (const std::string& line : lines(c.event, true)) executions.push_back(JsonDoc(line).str("/fill/executionId"));
        EXPECT_EQ(executions, c.executions);
    }
}

TEST(EventLines, JsonLinesOnePerEvent) {
    Order o;
    o.orderId = "41";
    o.instrument = "AAPL";
    o.status = "WORKING";
    Position p;
    p.symbol = "AAPL";
    p.quantity = 100;
    AccountMetrics m;
    m.equity = 99000.25;
    events::LinkStatus lost;
    lost.phase = events::LinkPhase::Lost;
    lost.cause = "connection closed";
    lost.since_ms = kNow;

    // Checks that an event gives exactly one line whose only newline is its last character. These
    // are EXPECTs because an ASSERT cannot be used in a function that returns a value, so the
    // empty() tests keep a failed run from indexing out[0].
    const auto one = [](const BrokerEvent& e) {
        auto out = lines(e, true);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out.empty() ? '?' : out[0].back(), '\n');
        EXPECT_EQ(out.empty() ? 0 : std::count(out[0].begin(), out[0].end(), '\n'), 1);
        return std::make_unique<JsonDoc>(out.empty() ? "" : out[0]);
    };
    const auto q = one(events::PriceUpdate{quote("AAPL")});
    EXPECT_EQ(q->str("/type"), "quote");
    EXPECT_EQ(q->str("/time"), "2026-12-15T14:30:00.123Z");
    EXPECT_EQ(q->str("/symbol"), "AAPL");
    EXPECT_EQ(q->num("/bid"), 191.42);
    EXPECT_EQ(q->num("/ask"), 191.45);
    EXPECT_TRUE(q->null("/last"));

    const auto orders = one(events::Orders{"DU1", {o}});
    EXPECT_EQ(orders->str("/type"), "orders");
    EXPECT_EQ(orders->str("/accountId"), "DU1");
    EXPECT_EQ(orders->str("/orders/0/orderId"), "41");
    EXPECT_EQ(orders->str("/orders/0/currency"), "USD");

    const auto positions = one(events::Positions{"DU1", {p}});
    EXPECT_EQ(positions->str("/type"), "positions");
    EXPECT_EQ(positions->num("/positions/0/quantity"), 100);

    const auto metrics = one(events::AccountMetrics{"DU1", m});
    EXPECT_EQ(metrics->str("/type"), "metrics");
    EXPECT_EQ(metrics->num("/metrics/equity"), 99000.25);

    const auto link = one(events::LinkStatus{lost});
    EXPECT_EQ(link->str("/type"), "link");
    EXPECT_EQ(link->str("/phase"), "Lost");
    EXPECT_EQ(link->str("/cause"), "connection closed");

    // A Fills event: one line per fill.
    const auto fills = lines(events::Fills{{fill("e1"), fill("e2")}}, true);
    // Must stop the test on a wrong count, since fills[1] is read next.
    ASSERT_EQ(fills.size(), 2u);
    const JsonDoc second(fills[1]);
    EXPECT_EQ(second.str("/type"), "fill");
    EXPECT_EQ(second.str("/fill/executionId"), "e2");
    EXPECT_EQ(second.str("/fill/orderId"), "41");
    EXPECT_EQ(second.num("/fill/commission"), 1.0);
}

TEST(EventLines, QuotesOfWatchedSymbolsOnlyAndNothingForTheCatalogue) {
    // The filter has to hold in both formats. The AAPL quote at the end is the counterpart: the
    // same call does write a line once the symbol is watched.
    for (bool json : {true, false}) {
        EXPECT_TRUE(lines(events::PriceUpdate{quote("MSFT")}, json).empty());
        EXPECT_TRUE(lines(events::Instruments{}, json).empty());
        EXPECT_TRUE(lines(events::Tick{}, json).empty());
        EXPECT_TRUE(lines(events::Accounts{}, json).empty());
        EXPECT_EQ(lines(events::PriceUpdate{quote("AAPL")}, json).size(), 1u);
    }
}

TEST(EventLines, TextLinesWithControlCharactersEscaped) {
    Order o;
    o.orderId = "41";
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.quantity = 10;
    o.limitPrice = 190;
    o.tif = "DAY";
    // A real escape byte followed by "[2J", the terminal sequence that clears the screen. The
    // expected text has a backslash, an x and two hex digits instead, so a status sent by the
    // broker cannot drive the reader's terminal.
    o.status = "WORK\x1b[2J";
    events::LinkStatus again;
    again.phase = events::LinkPhase::Reconnecting;
    again.attempt = 2;
    again.cause = "refused";
    // The quote and the link event carry no time of their own here, yet their lines start with
    // kNow, so that stamp comes from the time passed in. Prices get two decimals (190 becomes
    // 190.00) while whole quantities stay bare (10).
    const std::pair<BrokerEvent, std::string> cases[] = {
        {events::PriceUpdate{quote("AAPL")}, "2026-12-15T14:30:00.123Z quote AAPL bid 191.42 ask 191.45 last -\n"},
        {events::Orders{"DU1", {o}},
         "2026-12-15T14:30:00.123Z orders DU1 1; 41 LIMIT BUY 10 AAPL @ 190.00 DAY WORK\\x1b[2J\n"},
        {events::Fills{{fill("e1")}}, "2026-12-15T14:30:00.123Z fill DU1 BUY 10 AAPL @ 191.45 order 41 execution e1\n"},
        {events::LinkStatus{again}, "2026-12-15T14:30:00.123Z link Reconnecting (attempt 2): refused\n"},
    };
    for (const auto& [event, text] : cases) {
        const auto out = lines(event, false);
        ASSERT_EQ(out.size(), 1u) << text;
        EXPECT_EQ(out[0], text);
    }
}

}  // namespace
