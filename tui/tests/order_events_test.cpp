// What a new list of orders or positions tells the trader: fills, part fills, rejections with
// their reason, cancels, orders that left the list, positions that moved.

#include <gtest/gtest.h>

#include "order_events.h"

namespace corvane::tui {
namespace {

Order order(std::string id, std::string status, double filled = 0) {
    Order o;
    o.orderId = id;
    o.orderChainId = id;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.quantity = 10;
    o.limitPrice = 191.47;
    o.status = std::move(status);
    o.filledQuantity = filled;
    return o;
}

std::vector<std::string> texts(const std::vector<Notice>& notices) {
    std::vector<std::string> out;
    for (const Notice& n : notices) out.push_back(n.text + (n.alert ? " [!]" : "") + " #" + n.row_id);
    return out;
}

TEST(OrderNotices, SaysWhatChanged) {
    Order rejected = order("5", "REJECTED");
    rejected.statusReason = "insufficient buying power";
    Order filled_avg = order("6", "FILLED", 10);
    filled_avg.averagePrice = 191.45;
    Order unknown = order("7", "UNKNOWN");
    unknown.statusReason = "outcome unknown: the broker had not acknowledged it when the link was lost";
    const struct {
        const char* name;
        std::vector<Order> before, after;
        std::vector<std::string> said;
    } cases[] = {
        {"nothing changed", {order("1", "WORKING")}, {order("1", "WORKING")}, {}},
        {"a new working order is the request's own news", {}, {order("1", "WORKING")}, {}},
        {"filled", {order("1", "WORKING")}, {order("1", "FILLED", 10)},
         {"order 1 filled: LIMIT BUY 10 AAPL @ 191.47 [!] #1"}},
        {"filled at once, with its price", {}, {filled_avg},
         {"order 6 filled: LIMIT BUY 10 AAPL @ 191.47 at 191.45 [!] #6"}},
        {"part filled", {order("1", "WORKING", 2)}, {order("1", "WORKING", 5)},
         {"order 1 part filled: 5 of 10 LIMIT BUY 10 AAPL @ 191.47 [!] #1"}},
        // DXtrade signs a SELL's filled quantity: a rise from -2 to -5 is a part fill of 5.
        {"part filled, signed", {order("1", "WORKING", -2)}, {order("1", "WORKING", -5)},
         {"order 1 part filled: 5 of 10 LIMIT BUY 10 AAPL @ 191.47 [!] #1"}},
        {"rejected with its reason", {order("5", "PENDING")}, {rejected},
         {"order 5 REJECTED: LIMIT BUY 10 AAPL @ 191.47 \u2014 insufficient buying power [!] #5"}},
        {"rejected before it was ever seen working", {}, {rejected},
         {"order 5 REJECTED: LIMIT BUY 10 AAPL @ 191.47 \u2014 insufficient buying power [!] #5"}},
        {"cancelled", {order("1", "WORKING")}, {order("1", "CANCELLED")},
         {"order 1 CANCELLED: LIMIT BUY 10 AAPL @ 191.47 #1"}},
        {"left the list", {order("1", "WORKING"), order("2", "WORKING")}, {order("2", "WORKING")},
         {"order 1 left the working list: LIMIT BUY 10 AAPL @ 191.47 — filled or cancelled is not known yet #1"}},
        {"its outcome left unknown by a lost link", {order("7", "PENDING")}, {unknown},
         {"order 7 outcome unknown: the broker had not acknowledged it when the link was lost: "
          "LIMIT BUY 10 AAPL @ 191.47 [!] #7"}},
        {"still unknown is no news", {unknown}, {unknown}, {}},
        {"settled from unknown", {unknown}, {order("7", "FILLED", 10)},
         {"order 7 filled: LIMIT BUY 10 AAPL @ 191.47 [!] #7"}},
        {"an order said final once is not said again", {order("1", "FILLED", 10)}, {order("1", "FILLED", 10)}, {}},
        {"a finished order leaving the list is no news", {order("1", "FILLED", 10)}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(order_notices(c.before, c.after)), c.said) << c.name;
}

// An order that left the list reads filled or cancelled when the finished orders known (the
// day's history) say which; else it is marked as not yet known, for the history to tell later.
TEST(OrderNotices, AnOrderThatLeftIsToldByWhatIsKnownOfIt) {
    const std::vector<Order> finished = {order("1", "FILLED", 10), order("2", "CANCELED")};
    const FinishedLookup lookup = [&](const std::string& id) -> const Order* {
        for (const Order& o : finished)
            if (o.orderId == id) return &o;
        return nullptr;
    };
    const auto said = order_notices({order("1", "WORKING"), order("2", "WORKING"), order("3", "WORKING")}, {}, lookup);
    EXPECT_EQ(texts(said), (std::vector<std::string>{
                               "order 1 filled: LIMIT BUY 10 AAPL @ 191.47 [!] #1",
                               "order 2 CANCELED: LIMIT BUY 10 AAPL @ 191.47 #2",
                               "order 3 left the working list: LIMIT BUY 10 AAPL @ 191.47 — filled or cancelled is not "
                               "known yet #3"}));
    ASSERT_EQ(said.size(), 3u);
    EXPECT_FALSE(said[0].outcome_unknown);
    EXPECT_TRUE(said[2].outcome_unknown);
    EXPECT_EQ(texts({*history_notice(order("3", "CANCELED"))}),
              std::vector<std::string>{"order 3 CANCELED: LIMIT BUY 10 AAPL @ 191.47 (the day's history) #3"});
}

TEST(FillNotices, TellQuantityAndPrice) {
    Fill fill;
    fill.execution_id = "500001:2";
    fill.order_id = "500001";
    fill.symbol = "AAPL";
    fill.side = "SELL";
    fill.quantity = 2;
    fill.price = 191.42;
    Fill unpriced = fill;
    unpriced.price = 0;
    unpriced.order_id.reset();
    EXPECT_EQ(texts(fill_notices({fill, unpriced})),
              (std::vector<std::string>{"AAPL SELL filled 2 @ 191.42 (order 500001) [!] #500001",
                                        "AAPL SELL filled 2 (price not told) [!] #"}));
}

Position position(std::optional<std::string> code, std::string symbol, double quantity) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    if (code) p.positionKey = PositionKey{"3001", std::move(code)};
    return p;
}

TEST(PositionNotices, SaysWhichPositionsMoved) {
    const struct {
        const char* name;
        std::vector<Position> before, after;
        std::vector<std::string> said;
    } cases[] = {
        {"unchanged", {position("1", "AAPL", 100)}, {position("1", "AAPL", 100)}, {}},
        {"grew", {position("1", "AAPL", 100)}, {position("1", "AAPL", 103)},
         {"AAPL: position 100 \u2192 103 #code:1"}},
        {"opened", {}, {position(std::nullopt, "MSFT", -5)}, {"MSFT: position 0 \u2192 -5 #sym:MSFT|"}},
        {"closed", {position("1", "AAPL", 100), position("2", "SPY", -20)}, {position("2", "SPY", -20)},
         {"AAPL: position 100 \u2192 0 #code:1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(position_notices(c.before, c.after)), c.said) << c.name;
}

TEST(ReopenNotices, AStopLeftBehindAFlatPositionIsPointedOut) {
    const auto held = [](std::string symbol, double quantity) {
        Position p;
        p.symbol = std::move(symbol);
        p.quantity = quantity;
        return p;
    };
    Order stop;
    stop.orderId = stop.orderChainId = "88150";
    stop.instrument = "SPY";
    stop.type = "STOP";
    stop.side = "BUY";
    stop.quantity = 20;
    stop.status = "WORKING";
    Order done = stop;
    done.status = "CANCELED";
    const auto notices = reopen_notices({held("SPY", -20), held("AAPL", 100)}, {held("AAPL", 100)}, {stop});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "SPY is flat, but STOP BUY 20 SPY (order 88150) is still working and would open it again");
    EXPECT_TRUE(reopen_notices({held("SPY", -20)}, {held("SPY", -10)}, {stop}).empty()) << "not flat";
    EXPECT_TRUE(reopen_notices({held("SPY", -20)}, {}, {done}).empty()) << "nothing working";
}

}  // namespace
}  // namespace corvane::tui
