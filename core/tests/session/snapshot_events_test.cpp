// After a reconnect the front end's state must equal the fresh session's: whole lists, empty
// ones included, so that what closed or filled while the link was down leaves the screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.h"
#include "session/snapshot_events.h"

namespace corvane::session {
namespace {

using testing::position;

Account account(std::string id) { return testing::paper_account(std::move(id)); }

Order order(std::string id) {
    Order o;
    o.orderId = std::move(id);
    o.status = "WORKING";
    return o;
}

PriceQuote quote(std::string symbol, double bid) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    q.bid = bid;
    return q;
}

AccountMetrics equity(double value) {
    AccountMetrics m;
    m.equity = value;
    return m;
}

// What the front end held before the link went down.
AppState stale() {
    AppState s;
    s.apply(events::Accounts{{account("A1"), account("A2")}, account("A1")});
    s.apply(events::AccountMetrics{"A1", equity(1000)});
    s.apply(events::Positions{"A1", {position("AAPL", 100), position("SPY", -20)}});
    s.apply(events::Orders{"A1", {order("1"), order("2")}});
    s.apply(events::PriceUpdate{quote("AAPL", 190.0)});
    return s;
}

void expect_same_view(const AppState& got, const AppState& fresh) {
    EXPECT_EQ(got.current_account, fresh.current_account);
    EXPECT_EQ(got.accounts, fresh.accounts);
    // No event takes metrics away: a fresh session without them yet leaves the last ones shown
    // until its own arrive.
    if (fresh.metrics) {
        EXPECT_EQ(got.metrics, fresh.metrics);
    }
    EXPECT_EQ(got.positions, fresh.positions);
    EXPECT_EQ(got.orders, fresh.orders);
    EXPECT_EQ(got.instruments, fresh.instruments);
    for (const auto& [symbol, q] : fresh.quotes) {
        ASSERT_TRUE(got.quotes.contains(symbol)) << symbol;
        EXPECT_EQ(got.quotes.at(symbol), q) << symbol;
    }
}

TEST(SnapshotEvents, TheFrontEndTakesTheFreshSessionsViewWhole) {
    struct Case {
        const char* name;
        AppState fresh;
    };
    std::vector<Case> cases;
    {
        AppState f;  // the position closed and both orders filled while away
        f.apply(events::Accounts{{account("A1"), account("A2")}, account("A1")});
        f.apply(events::AccountMetrics{"A1", equity(1250)});
        f.apply(events::Positions{"A1", {position("AAPL", 150)}});
        f.apply(events::Orders{"A1", {}});
        f.apply(events::PriceUpdate{quote("AAPL", 191.5)});
        cases.push_back({"lists shrank", std::move(f)});
    }
    {
        AppState f;  // nothing left at all, and no metrics yet
        f.apply(events::Accounts{{account("A1"), account("A2")}, account("A1")});
        cases.push_back({"everything gone", std::move(f)});
    }
    {
        AppState f;  // the session came back on the other account
        f.apply(events::Accounts{{account("A1"), account("A2")}, account("A2")});
        f.apply(events::Positions{"A2", {position("MSFT", 5)}});
        f.apply(events::Orders{"A2", {order("9")}});
        Instrument msft;
        msft.symbol = "MSFT";
        msft.id = "3002";
        f.apply(events::Instruments{{msft}});
        cases.push_back({"another account", std::move(f)});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState got = stale();
        for (auto& event : snapshot_events(c.fresh)) got.apply(std::move(event));
        expect_same_view(got, c.fresh);
    }
}

}  // namespace
}  // namespace corvane::session
