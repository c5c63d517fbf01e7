// FillTracker: the fills DXtrade's pushed order lists imply.

#include "dxtrade/fill_tracker.h"
#include "dxtrade/connect_history.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane::dxtrade {
namespace {

// Start of the session in milliseconds, as given to seed(). Times in these tests are offsets from
// it, so a negative offset marks a fill from before the session.
constexpr std::int64_t kSince = 1'800'000'000'000;

// Builds an AAPL order. Any status but "WORKING" makes it final, and lastFillTime stays unset, so
// a fill expected from such an order carries the time passed as `now`.
Order order(std::string id, std::string side, std::optional<double> filled, std::optional<double> average,
            std::string status = "WORKING") {
    Order o;
    o.orderId = std::move(id);
    // Reads the id back from o.orderId because `id` has been moved from by now. Order "1" gets the
    // reference "gwt-1", which brief() prints last.
    o.clientOrderId = "gwt-" + *o.orderId;
    o.instrument = "AAPL";
    o.side = std::move(side);
    o.filledQuantity = filled;
    o.averagePrice = average;
    o.status = std::move(status);
    // Has to follow the move into o.status, since the parameter no longer holds the text.
    o.finalStatus = o.status != "WORKING";
    return o;
}

Order filled_at(Order o, std::int64_t time) {
    o.lastFillTime = time;
    return o;
}

// "id qty@price side time" per fill.
std::vector<std::string> brief(const std::vector<Fill>& fills) {
    std::vector<std::string> out;
    for (const Fill& f : fills)
        out.push_back(fmt::format("{} {}@{} {} {} {}", f.execution_id, f.quantity, f.price, f.side, f.time_ms,
                                  f.order_ref.value_or("-")));
    return out;
}

TEST(FillTracker, TellsEachRiseOfTheFilledQuantityOnce) {
    AppState snapshot;
    // Seeding makes 2 the baseline of order 1, so a later total of 5 is told as 3 new units and
    // not as 5.
    snapshot.orders = {order("1", "BUY", 2, 10)};                      // part filled before the session
    // Buffered orders count as a baseline too. Going from -1 @ 50 to -3 @ 51 leaves 2 units
    // costing (153 - 50) / 2 = 51.5.
    snapshot.buffered_orders["other"] = {order("9", "SELL", -1, 50)};  // another account's
    FillTracker tracker;
    tracker.seed(snapshot, kSince);

    // Differs from the fill times used below, so the expected text shows whether a fill took the
    // order's own lastFillTime or fell back to `now`.
    const std::int64_t now = kSince + 5000;
    // The steps share one tracker and depend on their order: order 1 goes from 2 to 5 to 6 filled,
    // and a repeated list must follow the step it repeats. Order 4 is final on first sight and has
    // no fill time, and no fill is expected for it.
    struct Step {
        const char* name;
        std::vector<Order> list;
        std::vector<std::string> fills;
    } steps[] = {
        {"the snapshot again: nothing new", {order("1", "BUY", 2, 10), order("9", "SELL", -1, 50)}, {}},
        // 2 @ 10 then 5 @ 11 on average: the 3 new ones cost 11.666...
        {"a part fill: the rise, priced from the averages",
         {filled_at(order("1", "BUY", 5, 11), kSince + 100)},
         {fmt::format("1:5 3@{} BUY {} gwt-1", (55.0 - 20.0) / 3, kSince + 100)}},
        {"the same list twice", {filled_at(order("1", "BUY", 5, 11), kSince + 100)}, {}},
        // DXtrade signs a SELL's quantities; the fill is unsigned.
        {"a signed SELL of another account", {order("9", "SELL", -3, 51)}, {fmt::format("9:3 2@51.5 SELL {} gwt-9", now)}},
        {"an order that filled at once, final on first sight",
         {filled_at(order("2", "SELL", -4, 191.42, "COMPLETED"), kSince + 200)},
         {fmt::format("2:4 4@191.42 SELL {} gwt-2", kSince + 200)}},
        {"told again, as a history answer would", {filled_at(order("2", "SELL", -4, 191.42, "COMPLETED"), kSince + 200)},
         {}},
        {"a history answer's fill from before the session",
         {filled_at(order("3", "BUY", 10, 100, "COMPLETED"), kSince - 60'000), order("4", "BUY", 1, 7, "COMPLETED")},
         {}},
        {"no average price known", {order("1", "BUY", 6, std::numeric_limits<double>::quiet_NaN())},
         {fmt::format("1:6 1@0 BUY {} gwt-1", now)}},
        {"no fill", {order("5", "BUY", 0, std::nullopt), order("6", "BUY", std::nullopt, std::nullopt)}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(brief(tracker.observe("acc", step.list, now)), step.fills);
    }
}

TEST(FillTracker, AFillNamesTheOrderAndItsAccount) {
    FillTracker tracker;
    tracker.seed(AppState{}, kSince);
    // A fill time equal to the session start still counts as part of the session.
    Order o = filled_at(order("7", "BUY", 2, 3), kSince);
    // Without an instrument of its own, the order's symbol has to come from its first leg.
    o.instrument.reset();
    o.legs = std::vector<OrderLeg>{OrderLeg{}};
    o.legs->front().instrument = "MSFT";
    auto fills = tracker.observe("1029384", {o}, kSince);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].order_id, "7");
    EXPECT_EQ(fills[0].account_id, "1029384");
    EXPECT_EQ(fills[0].symbol, "MSFT");
    // An account named by the order wins over the one passed to observe(). The total must rise as
    // well, from 2 to 3, or there would be no second fill to look at.
    o.account = "555";
    o.filledQuantity = 3;
    EXPECT_EQ(tracker.observe("1029384", {o}, kSince).at(0).account_id, "555");
}

// The history's fill of an order the stream watched fill is the same execution (so the journal
// and the state keep one); orders without a fill or an id give none.
TEST(HistoryFills, NameTheExecutionAsTheTrackerDoes) {
    FillTracker tracker;
    tracker.seed({}, kSince);
    (void)tracker.observe("1029384", {order("7", "BUY", 0, std::nullopt)}, kSince);
    // The order was first seen with nothing filled, so its whole 5 units are one rise, and the
    // fill gives the same "7:5" that the history derives from the total alone.
    const auto streamed = tracker.observe("1029384", {filled_at(order("7", "BUY", 5, 10.5, "COMPLETED"), kSince + 5)},
                                          kSince + 9);
    Order no_id = order("8", "BUY", 3, 11.0, "COMPLETED");
    no_id.orderId.reset();
    // Four orders go in and two fills are expected, in list order. Order 10 has no fill time, so
    // it takes the time passed in, kSince + 20.
    const auto history = history_fills({filled_at(order("7", "BUY", 5, 10.5, "COMPLETED"), kSince + 5),
                                        order("9", "SELL", 0, std::nullopt, "CANCELLED"), no_id,
                                        order("10", "SELL", -2, 12.25, "COMPLETED")},
                                       "1029384", kSince + 20);
    EXPECT_EQ(brief(streamed), brief({history.at(0)}));
    EXPECT_EQ(brief(history), (std::vector<std::string>{
                                  fmt::format("7:5 5@10.5 BUY {} gwt-7", kSince + 5),
                                  fmt::format("10:2 2@12.25 SELL {} gwt-10", kSince + 20),
                              }));
}

}  // namespace
}  // namespace corvane::dxtrade
