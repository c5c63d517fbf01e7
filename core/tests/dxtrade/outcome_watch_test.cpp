// The outcome watch: which pushed order and position lists settle which unknown order requests,
// the "[order]" line each settled one gets, and the line of one nothing settles in time.

#include "dxtrade/outcome_watch.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/diag.h"

namespace corvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Order order(std::string id, std::optional<std::string> client_id, std::string status) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(id);
    o.clientOrderId = std::move(client_id);
    o.status = std::move(status);
    return o;
}

class OutcomeWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        util::set_diag_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override { util::set_diag_sink({}); }

    // The lines one push writes.
    std::vector<std::string> push(std::string_view account, std::vector<Order> orders) {
        lines_.clear();
        watch_.observe(account, orders);
        return lines_;
    }
    std::vector<std::string> push_positions(std::string_view account, std::vector<Position> positions) {
        lines_.clear();
        watch_.observe_positions(account, positions);
        return lines_;
    }

    OutcomeWatch watch_;
    std::vector<std::string> lines_;
};

TEST_F(OutcomeWatchTest, AnUnknownOrderIsSettledByTheFirstListCarryingItsRequestId) {
    watch_.finish(watch_.watch_order("gwt-uid-4000-t"), true);
    EXPECT_THAT(push("1001", {order("88123", "web-1", "WORKING")}), IsEmpty());
    EXPECT_THAT(push("", {order("88123", std::nullopt, "WORKING"), order("500001", "gwt-uid-4000-t", "WORKING")}),
                ElementsAre("[order] gwt-uid-4000-t reached the site: order 500001 WORKING"));
    EXPECT_EQ(watch_.size(), 0u);
    EXPECT_THAT(push("", {order("500001", "gwt-uid-4000-t", "WORKING")}), IsEmpty()) << "settled once";
}

// The site may push the order before its answer is lost: the list is kept until the request
// ends, and tells only when the outcome turns out unknown.
TEST_F(OutcomeWatchTest, AListWhileTheRequestIsOutCountsOnceItsOutcomeIsUnknown) {
    const auto lost = watch_.watch_order("gwt-uid-4001-t");
    const auto answered = watch_.watch_order("gwt-uid-4002-t");
    EXPECT_THAT(push("", {order("500001", "gwt-uid-4001-t", "WORKING"), order("500002", "gwt-uid-4002-t", "WORKING")}),
                IsEmpty());
    lines_.clear();
    watch_.finish(answered, false);
    EXPECT_THAT(lines_, IsEmpty());
    watch_.finish(lost, true);
    EXPECT_THAT(lines_, ElementsAre("[order] gwt-uid-4001-t reached the site: order 500001 WORKING"));
    EXPECT_EQ(watch_.size(), 0u);
}

// A cancel is settled by its account's list only: once the order is final there, or gone.
TEST_F(OutcomeWatchTest, ACancelIsSettledWhenItsAccountsListShowsTheOrderFinalOrGone) {
    watch_.finish(watch_.watch_cancel("1001", "500001"), true);
    watch_.finish(watch_.watch_cancel("1001", "500002"), true);
    EXPECT_THAT(push("1002", {}), IsEmpty()) << "another account's list";
    EXPECT_THAT(push("", {}), IsEmpty()) << "a list of no account";
    EXPECT_THAT(push("1001", {order("500001", std::nullopt, "WORKING"), order("500002", std::nullopt, "WORKING")}),
                IsEmpty());
    EXPECT_THAT(push("1001", {order("500001", std::nullopt, "CANCELED"), order("500002", std::nullopt, "WORKING")}),
                ElementsAre("[order] cancel of order 500001: the site reports it CANCELED"));
    EXPECT_THAT(push("1001", {}),
                ElementsAre("[order] cancel of order 500002: the order is no longer among the account's orders"));
    EXPECT_EQ(watch_.size(), 0u);
}

TEST_F(OutcomeWatchTest, KeepsOnlyTheNewestRequests) {
    for (int i = 0; i < 70; ++i) watch_.finish(watch_.watch_order("gwt-uid-" + std::to_string(1000 + i) + "-t"), true);
    EXPECT_EQ(watch_.size(), 64u);
    EXPECT_THAT(push("", {order("1", "gwt-uid-1000-t", "WORKING")}), IsEmpty()) << "the oldest was dropped";
    EXPECT_THAT(push("", {order("2", "gwt-uid-1069-t", "FILLED")}),
                ElementsAre("[order] gwt-uid-1069-t reached the site: order 2 FILLED"));
}

Position position(std::optional<std::string> instrument_id, std::optional<std::string> symbol, double quantity) {
    Position p;
    p.positionKey = PositionKey{std::move(instrument_id), "code"};
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    return p;
}

// The session began holding 100 AAPL (instrument 3001) on account 1001.
AppState snapshot() {
    AppState state;
    Account account;
    account.id = "1001";
    state.current_account = account;
    Instrument aapl;
    aapl.id = "3001";
    aapl.symbol = "AAPL";
    state.instruments = {aapl};
    state.positions = {position("3001", "AAPL", 100)};
    return state;
}

OutcomeWatch::OrderTerms terms(std::string account, std::string symbol, bool buy, double quantity) {
    return {.account_id = std::move(account), .symbol = std::move(symbol), .instrument_id = std::nullopt,
            .buy = buy, .quantity = quantity};
}

// A filled order leaves the working list at once; its position moving its way since it went out
// settles it. A move the other way, another account's, or an account without a known position
// does not.
TEST_F(OutcomeWatchTest, AnUnknownOrderIsSettledByItsPositionMovingItsWay) {
    watch_.seed(snapshot());
    watch_.finish(watch_.watch_order("gwt-1", terms("1001", "AAPL", true, 5)), true);
    watch_.finish(watch_.watch_order("gwt-2", terms("1001", "XYZ", false, 3)), true);   // no position yet
    watch_.finish(watch_.watch_order("gwt-3", terms("2002", "AAPL", true, 1)), true);   // account not known
    EXPECT_THAT(push("1001", {}), IsEmpty()) << "the working list does not list them";
    EXPECT_THAT(push_positions("1001", {position("3001", std::nullopt, 99)}), IsEmpty()) << "the other way";
    EXPECT_THAT(push_positions("2002", {position("3001", std::nullopt, 50)}), IsEmpty()) << "no position to compare";
    EXPECT_THAT(push_positions("1001", {position("3001", std::nullopt, 104), position(std::nullopt, "XYZ", -3)}),
                ElementsAre("[order] gwt-1 (BUY 5 AAPL) filled 4: the position in AAPL moved 100 → 104 since it went out",
                            "[order] gwt-2 (SELL 3 XYZ) filled 3: the position in XYZ moved 0 → -3 since it went out"));
    EXPECT_EQ(watch_.size(), 1u);
}

// A final order update (a filled order listed once) settles with its fill.
TEST_F(OutcomeWatchTest, AFinalUpdateSettlesWithTheFill) {
    watch_.finish(watch_.watch_order("gwt-uid-7-t"), true);
    Order done = order("500001", "gwt-uid-7-t", "COMPLETED");
    done.finalStatus = true;
    done.filledQuantity = -4;
    done.averagePrice = 191.42;
    EXPECT_THAT(push("1001", {done}),
                ElementsAre("[order] gwt-uid-7-t reached the site: order 500001 COMPLETED, filled 4 @ 191.42"));
}

// Orders the site accepted that filled at once and are never listed (no final update): the
// position moving the whole quantity their way tells the fill, at the price its cost moved by
// when the position opened or grew. A listed order is left to the lists; a smaller move, a
// move of another account or a move the other way tells nothing.
TEST_F(OutcomeWatchTest, AnAcceptedOrderNeverListedIsToldFilledByItsPosition) {
    struct Case {
        const char* what;
        bool buy;
        bool listed;
        std::string account;  // whose positions move
        double held, cost;    // the AAPL position afterwards
        bool filled;
        double price;  // 0: not told
    };
    const Case cases[] = {
        {"a buy adding to the position", true, false, "1001", 105, 19000 + 5 * 191, true, 191},
        {"a cost rounded by the site", true, false, "1001", 105, 19955.41999989983, true, 191.084},
        {"a sell reducing it: its cost tells no price", false, false, "1001", 95, 95 * 190, true, 0},
        {"a listed order: the lists tell its fills", true, true, "1001", 105, 19955, false, 0},
        {"a move smaller than the order", true, false, "1001", 103, 19000 + 3 * 191, false, 0},
        {"another account's position", true, false, "2002", 105, 19955, false, 0},
        {"a move the other way", true, false, "1001", 95, 95 * 190, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutcomeWatch watch;
        AppState start = snapshot();
        start.positions.front().costBasis = 190;
        watch.seed(start);
        watch.finish(watch.watch_order("cv-1", terms("1001", "AAPL", c.buy, 5)), false, "500001");
        watch.observe("1001", c.listed ? std::vector<Order>{order("500001", "cv-1", "WORKING")} : std::vector<Order>{});
        Position after = position("3001", "AAPL", c.held);
        after.cost = c.cost;
        watch.observe_positions(c.account, {after});
        const auto fills = watch.take_fills();
        if (!c.filled) {
            EXPECT_THAT(fills, IsEmpty());
            continue;
        }
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].execution_id, "500001:5") << "the id a later final update of the order gets";
        EXPECT_EQ(fills[0].order_id, "500001");
        EXPECT_EQ(fills[0].order_ref, "cv-1");
        EXPECT_EQ(fills[0].side, c.buy ? "BUY" : "SELL");
        EXPECT_EQ(fills[0].quantity, 5);
        EXPECT_NEAR(fills[0].price, c.price, 1e-9);
        EXPECT_THAT(watch.take_fills(), IsEmpty()) << "told once";
        EXPECT_EQ(watch.size(), 0u);
    }
    EXPECT_THAT(lines_, IsEmpty()) << "an accepted order's outcome was known: no [order] line";
}

// The position can move before the order's answer comes: the fill is told once the answer
// names the order; an answer that did not come tells none. An accepted order nothing fills is
// let go after the settle time, silently.
TEST_F(OutcomeWatchTest, AFillToldBeforeTheAnswerWaitsForTheOrderId) {
    OutcomeWatch watch(std::chrono::seconds(10));
    watch.seed(snapshot());
    const auto answered = watch.watch_order("cv-2", terms("1001", "AAPL", true, 5));
    const auto lost = watch.watch_order("cv-3", terms("1001", "AAPL", true, 5));
    watch.observe_positions("1001", {position("3001", "AAPL", 110)});
    EXPECT_THAT(watch.take_fills(), IsEmpty()) << "no order id yet";
    watch.finish(lost, true);
    watch.finish(answered, false, "500002");
    const auto fills = watch.take_fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].order_id, "500002");
    EXPECT_EQ(fills[0].execution_id, "500002:5");

    EXPECT_THAT(lines_, ElementsAre(::testing::HasSubstr("[order] cv-3 (BUY 5 AAPL) filled 5")))
        << "the lost answer's outcome is told by its line, as before";

    lines_.clear();
    watch.finish(watch.watch_order("cv-4", terms("1001", "AAPL", false, 1)), false, "500003");
    EXPECT_EQ(watch.size(), 1u);
    watch.expire(OutcomeWatch::Clock::now() + std::chrono::seconds(11));
    EXPECT_EQ(watch.size(), 0u);
    EXPECT_THAT(watch.take_fills(), IsEmpty());
    EXPECT_THAT(lines_, IsEmpty());
}

// Accepted orders waiting for their position make room before any unknown outcome does.
TEST_F(OutcomeWatchTest, AcceptedOrdersMakeRoomFirst) {
    watch_.seed(snapshot());
    watch_.finish(watch_.watch_order("gwt-lost", terms("1001", "AAPL", true, 1)), true);
    for (int i = 0; i < 70; ++i)
        watch_.finish(watch_.watch_order("cv-" + std::to_string(i), terms("1001", "AAPL", true, 1)), false,
                      std::to_string(500000 + i));
    EXPECT_EQ(watch_.size(), 64u);
    EXPECT_THAT(push("", {order("9", "gwt-lost", "WORKING")}),
                ElementsAre("[order] gwt-lost reached the site: order 9 WORKING"));
}

// Nothing settles it within the settle time: the trader is told, and the watch lets it go.
TEST_F(OutcomeWatchTest, AnOutcomeNothingSettlesIsSaidStillUnknownAfterTheSettleTime) {
    OutcomeWatch watch(std::chrono::seconds(10));
    watch.seed(snapshot());
    const auto start = OutcomeWatch::Clock::now();
    const auto out = watch.watch_order("gwt-9", terms("1001", "AAPL", true, 2));
    watch.expire(start + std::chrono::seconds(60));
    EXPECT_THAT(lines_, IsEmpty()) << "a request still out has no outcome to give up on";
    watch.finish(out, true);
    watch.finish(watch.watch_cancel("1001", "88123"), true);
    watch.expire(start + std::chrono::seconds(9));
    EXPECT_THAT(lines_, IsEmpty());
    watch.expire(OutcomeWatch::Clock::now() + std::chrono::seconds(10));
    EXPECT_THAT(lines_, ElementsAre("[order] gwt-9 (BUY 2 AAPL): outcome still unknown after 10 s — nothing the "
                                    "site sent settles it; check the orders list and the day's history",
                                    "[order] cancel of order 88123: outcome still unknown after 10 s — nothing "
                                    "the site sent settles it; check the orders list and the day's history"));
    EXPECT_EQ(watch.size(), 0u);

    // The session's stream ends: nothing can settle them any more.
    lines_.clear();
    watch.finish(watch.watch_order("gwt-10"), true);
    const auto still_out = watch.watch_order("gwt-11");
    watch.end();
    EXPECT_THAT(lines_, ElementsAre("[order] gwt-10: outcome still unknown \u2014 the session ended before the site "
                                    "told it; check the orders list and the day's history"));
    lines_.clear();
    watch.finish(still_out, true);
    EXPECT_THAT(lines_, ElementsAre("[order] gwt-11: outcome still unknown \u2014 the session ended before the site "
                                    "told it; check the orders list and the day's history"));
    EXPECT_EQ(watch.size(), 0u);
}

}  // namespace
}  // namespace corvane::dxtrade
