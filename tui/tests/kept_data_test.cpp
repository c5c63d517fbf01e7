// The live data the screen draws from: the history answer beside the working orders, nothing
// taken while the link is down, accounts loading and restored across a switch, fills told.

#include <gtest/gtest.h>

#include "kept_state.h"

namespace corvane::tui {
namespace {

constexpr Now kT0{1000, 1797339600000};
constexpr Now kT1{2000, 1797339601000};

Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = true;
    return a;
}

Order order(std::string id, std::string status) {
    Order o;
    o.orderId = id;
    o.orderChainId = id;
    o.instrument = "MSFT";
    o.status = std::move(status);
    return o;
}

Position position(std::string code, std::string symbol, double quantity) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    p.positionKey = PositionKey{"1", std::move(code)};
    return p;
}

KeptData on_account_a() {
    KeptData d;
    d.state.apply(events::Accounts{{account("A"), account("B")}, account("A")});
    d.apply(events::Orders{"A", {order("88123", "WORKING")}}, kT0);
    d.apply(events::Positions{"A", {position("1", "AAPL", 100)}}, kT0);
    d.notices.clear();
    return d;
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const Order& o : orders) out.push_back(*o.orderId);
    return out;
}

TEST(KeptData, TheHistoryAnswerNeverWipesTheWorkingOrders) {
    KeptData d = on_account_a();
    d.await_history(kT0.steady_ms + 15000);
    d.apply(events::Orders{"A", {order("88001", "COMPLETED"), order("88002", "CANCELED")}}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"88123"});
    EXPECT_EQ(order_ids(d.history), (std::vector<std::string>{"88001", "88002"}));
    EXPECT_FALSE(d.history_awaited_until);
    EXPECT_TRUE(d.notices.empty());

    // Outside an awaited answer a list replaces the working orders as the back end says, and
    // its finished orders join the history (once each).
    d.apply(events::Orders{"A", {order("88001", "COMPLETED"), order("88124", "WORKING")}}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), (std::vector<std::string>{"88001", "88124"}));
    EXPECT_EQ(order_ids(d.history), (std::vector<std::string>{"88001", "88002"}));

    // An answer arriving after its window is an ordinary list.
    d.await_history(kT0.steady_ms);
    d.apply(events::Orders{"A", {order("88003", "COMPLETED")}}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"88003"});
}

TEST(KeptData, NothingIsTakenWhileTheLinkIsDown) {
    using P = events::LinkPhase;
    const struct {
        const char* name;
        bool link_down;
        std::optional<P> phase;
        bool taken;
    } cases[] = {
        {"plain session up", false, std::nullopt, true},
        {"plain session down", true, std::nullopt, false},
        {"link lost", false, P::Lost, false},
        {"link being restored", false, P::Reconnecting, false},
        {"link restored", false, P::Restored, true},
    };
    for (const auto& c : cases) {
        KeptData d = on_account_a();
        d.link_down = c.link_down;
        if (c.phase) {
            events::LinkStatus s;
            s.phase = *c.phase;
            d.apply(s, kT1);
        }
        // What a failed poll returns: no positions, no orders, empty metrics.
        d.apply(events::Positions{"A", {}}, kT1);
        d.apply(events::Orders{"A", {}}, kT1);
        d.apply(events::AccountMetrics{"A", {}}, kT1);
        EXPECT_EQ(d.state.positions.empty(), c.taken) << c.name;
        EXPECT_EQ(d.state.orders.empty(), c.taken) << c.name;
        EXPECT_EQ(d.frozen(), !c.taken) << c.name;
        EXPECT_EQ(d.updated_wall_ms, c.taken ? std::optional(kT1.wall_ms) : std::optional(kT0.wall_ms)) << c.name;
    }
}

TEST(KeptData, ASwitchShowsLoadingAndSwitchingBackRestores) {
    KeptData d = on_account_a();
    d.apply(events::AccountSwitched{"B"}, kT1);
    EXPECT_TRUE(d.state.positions.empty());
    EXPECT_TRUE(d.positions_loading && d.orders_loading);
    // A's late events are not B's.
    d.apply(events::Positions{"A", {position("1", "AAPL", 90)}}, kT1);
    EXPECT_TRUE(d.state.positions.empty());
    // B's lists arrive: loaded, and no fills are told for what was merely loaded.
    d.apply(events::Positions{"B", {position("7", "MSFT", 25)}}, kT1);
    EXPECT_FALSE(d.positions_loading);
    EXPECT_TRUE(d.orders_loading);
    d.apply_lists("B", std::nullopt, std::vector<Order>{order("9", "WORKING")}, kT1);
    EXPECT_FALSE(d.account_loading());
    EXPECT_TRUE(d.notices.empty());

    // Back to A: its last known lists at once, as loading until its own arrive.
    d.apply(events::AccountSwitched{"A"}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"88123"});
    ASSERT_EQ(d.state.positions.size(), 1u);
    EXPECT_EQ(d.state.positions[0].quantity, 100.0);
    EXPECT_TRUE(d.account_loading());
    // And B's are kept for the way back.
    EXPECT_EQ(d.saved.at("B").positions.size(), 1u);
}

// An order that left the working list while the link was down reads filled or cancelled once
// the day's history says which; the history is asked for it.
TEST(KeptData, AnOrderThatLeftUnsaidIsToldWhenTheHistorySaysWhich) {
    KeptData d = on_account_a();
    events::LinkStatus lost;
    lost.phase = events::LinkPhase::Lost;
    d.apply(lost, kT1);
    events::LinkStatus restored;
    restored.phase = events::LinkPhase::Restored;
    d.apply(restored, kT1);
    d.apply(events::Orders{"A", {}}, kT1);  // the fresh list no longer has it
    ASSERT_EQ(d.notices.size(), 1u);
    EXPECT_EQ(d.notices[0].text.rfind("order 88123 left the working list:", 0), 0u) << d.notices[0].text;
    EXPECT_TRUE(d.history_wanted);
    d.notices.clear();

    d.await_history(kT1.steady_ms + 15000);
    Order filled = order("88123", "COMPLETED");
    filled.filledQuantity = 10;
    filled.averagePrice = 402.5;
    d.apply(events::Orders{"A", {filled, order("88001", "CANCELED")}}, kT1);
    ASSERT_EQ(d.notices.size(), 1u);
    EXPECT_EQ(d.notices[0].text, "order 88123 filled: ? ? ? MSFT at 402.5 (the day's history)");
    EXPECT_TRUE(d.left_unknown.empty());
    EXPECT_TRUE(d.state.orders.empty()) << "the history answer is no working list";
}

TEST(KeptData, EachFillIsToldOnce) {
    KeptData d = on_account_a();
    Fill fill;
    fill.execution_id = "88123:2";
    fill.order_id = "88123";
    fill.symbol = "MSFT";
    fill.side = "BUY";
    fill.quantity = 2;
    fill.price = 402.5;
    Fill with_commission = fill;
    with_commission.commission = 1.0;
    // The execution and its commission report may come in one event, and again later.
    d.apply(events::Fills{{fill, with_commission}}, kT1);
    d.apply(events::Fills{{fill}}, kT1);
    ASSERT_EQ(d.notices.size(), 1u);
    EXPECT_EQ(d.notices[0].text, "MSFT BUY filled 2 @ 402.5 (order 88123)");
    EXPECT_EQ(d.alerts, 1u);
    EXPECT_EQ(d.state.fills.size(), 1u);
}

// A fill is told once: by its fill line, which has the price and quantity. The order's own
// "filled" line stays only when it says more (the order took several fills: complete, at what
// average) or when no fill line told it, whichever of the two comes first.
TEST(KeptData, AnOrderFilledByOneFillIsToldByTheFillLineAlone) {
    const auto fill = [](std::string id, std::string order_id, double quantity, double price) {
        Fill f;
        f.execution_id = std::move(id);
        f.order_id = std::move(order_id);
        f.symbol = "MSFT";
        f.side = "BUY";
        f.quantity = quantity;
        f.price = price;
        return f;
    };
    const auto filled = [](double quantity, double average) {
        Order o = order("88123", "FILLED");
        o.quantity = quantity;
        o.filledQuantity = quantity;
        o.averagePrice = average;
        return o;
    };
    struct Case {
        const char* name;
        std::vector<BrokerEvent> events;  // applied in one slice, as the event loop does
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"the fill, then the order (IBKR)",
         {events::Fills{{fill("e1", "88123", 1, 189.89)}}, events::Orders{"A", {filled(1, 189.89)}}},
         {"MSFT BUY filled 1 @ 189.89 (order 88123)"}},
        {"the order, then the fill (DXtrade)",
         {events::Orders{"A", {filled(1, 189.89)}}, events::Fills{{fill("e1", "88123", 1, 189.89)}}},
         {"MSFT BUY filled 1 @ 189.89 (order 88123)"}},
        {"two fills: the order's line tells it complete, at the average",
         {events::Fills{{fill("e1", "88123", 1, 189.89), fill("e2", "88123", 1, 189.91)}},
          events::Orders{"A", {filled(2, 189.9)}}},
         {"MSFT BUY filled 1 @ 189.89 (order 88123)", "MSFT BUY filled 1 @ 189.91 (order 88123)",
          "order 88123 filled: ? ? 2 MSFT at 189.9"}},
        {"a fill of another order stands for nothing here",
         {events::Fills{{fill("e1", "777", 1, 189.89)}}, events::Orders{"A", {filled(1, 189.89)}}},
         {"MSFT BUY filled 1 @ 189.89 (order 777)", "order 88123 filled: ? ? 1 MSFT at 189.89"}},
        {"no fill line: the order's line tells it",
         {events::Orders{"A", {filled(1, 189.89)}}},
         {"order 88123 filled: ? ? 1 MSFT at 189.89"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptData d = on_account_a();
        for (BrokerEvent event : c.events) d.apply(std::move(event), kT1);
        std::vector<std::string> told;
        for (const Notice& n : d.notices) told.push_back(n.text);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(d.alerts, c.told.size());  // each line told rings once
    }
}

// The lists asked for after a switch could not be fetched: the last known ones stay, marked as
// not loaded (never shown as the account's empty lists), until the account's own arrive.
TEST(KeptData, ListsThatFailedToLoadStayMarked) {
    KeptData d = on_account_a();
    d.apply(events::AccountSwitched{"B"}, kT1);
    d.apply(events::AccountSwitched{"A"}, kT1);  // A's last lists are back, loading
    d.apply_lists("A", std::nullopt, std::nullopt, kT1);
    EXPECT_TRUE(d.positions_not_loaded && d.orders_not_loaded);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"88123"});
    ASSERT_EQ(d.state.positions.size(), 1u);
    d.apply(events::Positions{"A", {position("1", "AAPL", 100)}}, kT1);
    EXPECT_FALSE(d.positions_not_loaded);
    EXPECT_TRUE(d.orders_not_loaded);
    EXPECT_TRUE(d.notices.empty());
    // A failed request for a list the stream already delivered marks nothing.
    d.apply_lists("A", std::nullopt, std::vector<Order>{}, kT1);
    EXPECT_FALSE(d.positions_not_loaded || d.orders_not_loaded);
    // A switch starts afresh.
    d.apply(events::AccountSwitched{"B"}, kT1);
    d.apply_lists("B", std::nullopt, std::nullopt, kT1);
    d.apply(events::AccountSwitched{"A"}, kT1);
    EXPECT_FALSE(d.positions_not_loaded || d.orders_not_loaded);
}

TEST(KeptData, FillsAreToldFlashedAndCounted) {
    KeptData d = on_account_a();
    Order filled = order("88123", "FILLED");
    filled.filledQuantity = 10;
    d.apply(events::Orders{"A", {filled}}, kT1);
    d.apply(events::Positions{"A", {position("1", "AAPL", 110)}}, kT1);
    ASSERT_EQ(d.notices.size(), 2u);
    EXPECT_EQ(d.notices[0].text.rfind("order 88123 filled:", 0), 0u) << d.notices[0].text;
    EXPECT_EQ(d.notices[1].text, "AAPL: position 100 \u2192 110");
    EXPECT_EQ(d.alerts, 1u);
    EXPECT_EQ(d.flashes.at("88123"), kT1.steady_ms + kFlashMs);
    EXPECT_EQ(d.flashes.at("code:1"), kT1.steady_ms + kFlashMs);
    EXPECT_EQ(order_ids(d.history), std::vector<std::string>{"88123"});

    // Lists fetched on request replace the orders whole.
    d.apply_lists("A", std::nullopt, std::vector<Order>{order("5", "WORKING")}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"5"});
    // Lists for an account no longer current are dropped.
    d.apply_lists("B", std::vector<Position>{}, std::vector<Order>{}, kT1);
    EXPECT_EQ(order_ids(d.state.orders), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace corvane::tui
