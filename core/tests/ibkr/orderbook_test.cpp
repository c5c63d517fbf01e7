// The IBKR order book against the TWS simulator: modify (the price moves, the id stays; a
// refused change leaves the order working with the reason), brackets (children not live before
// the parent fills, the first child's fill cancels the other), cancel-all (only this client's
// orders), a cancel left PendingCancel (bounded by the order timeout), what-if; and against the
// scripted peer: an order's outcome says whether TWS acknowledged it, a close names the account
// it was asked for, a disconnect lets TWS read every order written before it.

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "tws_peer.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using orders::OrderChanges;
using orders::OrderRequest;
using orders::OrderType;
using orders::OutcomeKind;
using orders::Side;
using orders::TimeInForce;
using testing::TwsSim;

// The members of a JSON object without its braces, so that start() can append a test's own members
// before closing it. The tests count on nextValidId: the first order placed is 42, the next 43.
// With the ask at 191.45, a buy at 180 is well away from the market.
constexpr const char* kWorld = R"("accounts": ["DU111", "DU222"], "nextValidId": 42,
    "contracts": [{"conId": 265598, "symbol": "AAPL", "minTick": 0.01}],
    "quotes": {"AAPL": {"bid": 191.42, "ask": 191.45}}, "marketData": {"walk": false})";

// Members are destroyed in reverse order, so the session goes before the simulator it is connected
// to. Keep the simulator declared first. handle() may be called only once the session is known to
// exist, and its cast throws if the session holds another kind of handle.
struct Fixture {
    std::unique_ptr<TwsSim> sim;
    std::optional<BrokerSession> session;
    IbkrHandle& handle() { return dynamic_cast<IbkrHandle&>(*session->handle); }
};

// The extra text is one or more JSON members without a leading comma, which is added here. A
// failed start or connect is recorded as a test failure and leaves the session empty, so each test
// checks f.session before using the handle.
Fixture start(const std::string& extra = "", std::uint32_t order_timeout_ms = 5000) {
    Fixture f;
    auto sim = TwsSim::start("{" + std::string(kWorld) + (extra.empty() ? "" : ", " + extra) + "}");
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return f;
    f.sim = std::move(*sim);
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = f.sim->address();
    c.broker.order_timeout_ms = order_timeout_ms;
    c.account.id = "DU111";
    auto session = connect(c);
    EXPECT_TRUE(session) << session.error().display();
    if (session) f.session.emplace(std::move(*session));
    return f;
}

// Names account DU111 and 10 shares. The time in force keeps the request's default.
OrderRequest limit_buy(double price, std::string ref = "") {
    OrderRequest r;
    r.account_id = "DU111";
    r.symbol = "AAPL";
    r.side = Side::Buy;
    r.type = OrderType::Limit;
    r.quantity = 10;
    r.limit_price = price;
    r.client_ref = std::move(ref);
    return r;
}

// Sets the price alone; whatever else the order has is to stay as it is.
OrderChanges new_limit(double price) {
    OrderChanges c;
    c.limit_price = price;
    return c;
}

// Asks the handle afresh, so the result shows the order after the call under test. An empty result
// means either that the id is not listed or that the listing failed; the latter is also recorded
// as a failure. An order without an id matches nothing.
std::optional<Order> listed(IbkrHandle& h, std::string_view id) {
    auto orders = h.get_orders();
    EXPECT_TRUE(orders) << orders.error().display();
    if (!orders) return std::nullopt;
    for (const Order& o : *orders)
        if (o.orderId == std::optional<std::string>(id)) return o;
    return std::nullopt;
}

TEST(IbkrOrderBook, AModifyMovesThePriceAndKeepsTheIdARefusedOneLeavesTheOrderWorking) {
    // The single rule acknowledges an order and never fills it, so the order stays open to be
    // changed.
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}])");
    ASSERT_TRUE(f.session);
    auto placed = f.handle().submit_order(limit_buy(180));
    ASSERT_TRUE(placed) << placed.error().display();
    ASSERT_EQ(placed->legs.at(0).kind, OutcomeKind::Accepted) << placed->legs[0].reason;
    auto order = listed(f.handle(), "42");
    ASSERT_TRUE(order);

    // The change is made from the order as listed, the same way a caller holding a list of orders
    // would make it.
    auto moved = f.handle().modify_order(*order, new_limit(181.5));
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_EQ(moved->kind, OutcomeKind::Accepted) << moved->reason;
    EXPECT_EQ(moved->order_id, "42");
    order = listed(f.handle(), "42");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->limitPrice, 181.5);

    // Off the tick: TWS answers 110; the order works on at its price, and the answer says why.
    auto refused = f.handle().modify_order(*order, new_limit(181.555));
    // A change that TWS turns down is still an answered request: the call succeeds and the
    // outcome's kind is Rejected. 181.555 falls between the 0.01 steps 181.55 and 181.56.
    ASSERT_TRUE(refused) << refused.error().display();
    EXPECT_EQ(refused->kind, OutcomeKind::Rejected);
    EXPECT_NE(refused->reason.find("TWS error 110"), std::string::npos) << refused->reason;
    order = listed(f.handle(), "42");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, "WORKING");
    EXPECT_EQ(order->limitPrice, 181.5);

    // Three messages: the order itself, the move to 181.5 and the refused 181.555. All go out
    // under id 42, and the third shows that the off-tick price was judged by the simulator and not
    // held back locally.
    const auto sent = f.sim->wait_for("PLACE_ORDER", 3);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) EXPECT_EQ(s.fields.at(1), "42");
    // Nothing changes an order that is another client's.
    Order foreign = *order;
    // The number after the colon equals our own live order's id, so a handle that looked only at
    // the 42 would change the wrong order.
    foreign.orderId = "7:42";
    foreign.foreign = true;
    auto other = f.handle().modify_order(foreign, new_limit(182));
    ASSERT_FALSE(other);
    // Here the call itself fails, unlike the change TWS rejected, and the count of messages stays
    // at 3 because nothing was written.
    EXPECT_EQ(other.error().kind(), ErrorKind::Refused);
    EXPECT_EQ(f.sim->messages("PLACE_ORDER").size(), 3u);
}

// The parent is told apart by its reference "br"; its children carry a suffixed one and follow the
// general rule. The bid of 196 passes the take-profit's 195 at 150 ms, so a child that did not
// wait would fill some 450 ms before its parent.
TEST(IbkrOrderBook, ABracketsChildrenWaitForTheParentAndTheFirstFillCancelsTheOther) {
    // The take-profit's price is reached 150 ms after the bracket goes out; the parent fills
    // only at 600 ms.
    auto f = start(R"("orderRules": [
        {"match": {"orderRef": "br"}, "life": [{"status": "Submitted"}, {"afterMs": 600, "fill": {"price": 191}}]},
        {"match": {}, "life": [{"status": "PreSubmitted"}, {"afterMs": 100, "status": "Submitted"}, {"fillIfMarketable": {}}]}],
      "pricePaths": {"AAPL": [{"afterMs": 150, "bid": 196, "ask": 196.05}]})");
    ASSERT_TRUE(f.session);
    auto client = f.handle().client();
    ASSERT_TRUE(client);
    // Subscribed before the bracket is sent, so that none of its statuses is missed.
    auto updates = (*client)->order_updates();
    ASSERT_TRUE(updates);
    OrderRequest bracket = limit_buy(191, "br");
    bracket.attached = {.take_profit = 195.0, .stop_loss = 185.0};
    auto outcome = f.handle().submit_order(bracket);
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_EQ(outcome->legs.size(), 3u);
    for (const auto& leg : outcome->legs) EXPECT_EQ(leg.kind, OutcomeKind::Accepted) << leg.reason;

    // Statuses in arrival order, until the stop-loss is cancelled.
    std::vector<std::pair<int, std::string>> seen;
    // The last event expected is the cancel of order 44. The deadline turns a missing one into a
    // failure instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // An empty item means that nothing came within 100 ms; the loop then looks at the deadline
        // again.
        auto item = updates->next_for(std::chrono::milliseconds(100));
        if (!item) continue;
        // The stream carries other kinds of update too; just the statuses are recorded.
        if (const auto* s = std::get_if<tws::OrderStatus>(&*item)) {
            seen.emplace_back(s->order_id, s->status);
            done = s->order_id == 44 && s->status == "Cancelled";
        }
    }
    ASSERT_TRUE(done) << "the stop-loss was never cancelled";
    // Gives the position of the first such status in arrival order, or -1 if it never came. The -1
    // must be ruled out before two positions are compared: a parent that never filled would
    // otherwise count as earlier than its child.
    const auto first = [&](int id, const char* status) {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].first == id && seen[i].second == status) return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(first(42, "Filled"), 0);
    ASSERT_GE(first(43, "Filled"), 0);
    EXPECT_LT(first(42, "Filled"), first(43, "Filled")) << "the take-profit filled before its parent";
    // The stop-loss must end by the cancel alone, without any fill before it.
    EXPECT_EQ(first(44, "Filled"), -1);
    const auto sent = f.sim->messages("PLACE_ORDER");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].fields.at(27), "0");  // transmit: nothing is live before the last leg
    EXPECT_EQ(sent[1].fields.at(27), "0");
    EXPECT_EQ(sent[2].fields.at(27), "1");
    EXPECT_EQ(sent[1].fields.at(28), "42");  // parentId
    EXPECT_EQ(sent[1].fields.at(22), sent[2].fields.at(22));  // one OCA group
    // Two empty groups would also be equal, so the check above proves a shared group only together
    // with this one.
    EXPECT_FALSE(sent[1].fields.at(22).empty());
}

TEST(IbkrOrderBook, CancelAllCancelsOnlyThisClientsOrdersOnTheAccount) {
    // Another client's order and one entered in TWS on DU111; ours on DU111 and DU222.
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}],
      "openOrders": [
        {"clientId": 7, "orderId": 5, "contract": {"symbol": "AAPL"}, "order": {"action": "BUY", "totalQuantity": 1, "orderType": "LMT", "lmtPrice": 150, "account": "DU111"}},
        {"clientId": 0, "orderId": 0, "contract": {"symbol": "AAPL"}, "order": {"action": "BUY", "totalQuantity": 1, "orderType": "LMT", "lmtPrice": 151, "account": "DU111"}}])");
    ASSERT_TRUE(f.session);
    // These become orders 42 and 43 on DU111; the third, on DU222, becomes 44.
    ASSERT_TRUE(f.handle().submit_order(limit_buy(180)));
    ASSERT_TRUE(f.handle().submit_order(limit_buy(181)));
    OrderRequest elsewhere = limit_buy(182);
    elsewhere.account_id = "DU222";
    ASSERT_TRUE(f.handle().submit_order(elsewhere));
    auto outcomes = f.handle().cancel_all("DU111");
    ASSERT_TRUE(outcomes) << outcomes.error().display();
    std::vector<std::string> cancelled;
    for (const auto& leg : *outcomes) {
        EXPECT_EQ(leg.kind, OutcomeKind::Accepted) << leg.reason;
        cancelled.push_back(leg.order_id.value_or("?"));
    }
    // The other client's order and the one from TWS are left out of the outcomes altogether, not
    // reported as refused, although both are on the account asked for.
    EXPECT_EQ(cancelled, (std::vector<std::string>{"42", "43"}));
    const auto sent = f.sim->messages("CANCEL_ORDER");
    ASSERT_EQ(sent.size(), 2u);
    // A global cancel would also end the orders of other clients and those entered in TWS, so our
    // orders have to be cancelled one by one.
    EXPECT_TRUE(f.sim->messages("REQ_GLOBAL_CANCEL").empty());
    auto left = f.handle().get_orders();
    ASSERT_TRUE(left);
    // Five orders less the two cancelled. The list is not narrowed to DU111, as the DU222 order is
    // counted in it.
    EXPECT_EQ(left->size(), 3u);  // the other client's, the TWS one, and ours on DU222
}

// A working bracket: its children go first, so each cancel is answered as a cancel (the
// parent's would take the children with it, and theirs would then find nothing to cancel).
TEST(IbkrOrderBook, CancelAllTakesABracketsChildrenBeforeItsParent) {
    // Every leg, children included, becomes Submitted, so all three are working when the cancel
    // begins.
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}])");
    ASSERT_TRUE(f.session);
    OrderRequest bracket = limit_buy(180, "br");
    bracket.attached = {.take_profit = 195.0, .stop_loss = 175.0};
    ASSERT_TRUE(f.handle().submit_order(bracket));
    auto outcomes = f.handle().cancel_all("DU111");
    ASSERT_TRUE(outcomes) << outcomes.error().display();
    std::vector<std::string> order;
    for (const auto& leg : *outcomes) {
        EXPECT_EQ(leg.kind, OutcomeKind::Accepted) << leg.order_id.value_or("?") << ": " << leg.reason;
        order.push_back(leg.order_id.value_or("?"));
    }
    ASSERT_EQ(order.size(), 3u);
    // Only the parent's place at the end is fixed; the two children may come in either order.
    EXPECT_EQ(order.back(), "42");
    std::map<std::string, orders::LegRole> roles;
    // Keyed by id, so that the check of the roles does not depend on which child was cancelled
    // first. The legs keep the roles they were placed with.
    for (const auto& leg : *outcomes) roles[leg.order_id.value_or("?")] = leg.role;
    EXPECT_EQ(roles, (std::map<std::string, orders::LegRole>{{"42", orders::LegRole::Entry},
                                                             {"43", orders::LegRole::TakeProfit},
                                                             {"44", orders::LegRole::StopLoss}}));
}

// The simulator answers the cancel with PendingCancel and goes no further. The order timeout of
// 300 ms is what ends the wait, and it appears in the message as 0.3 s.
TEST(IbkrOrderBook, ACancelLeftPendingCancelEndsAtTheOrderTimeoutAsUnknown) {
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}], "cancel": ["PendingCancel"])", 300);
    ASSERT_TRUE(f.session);
    ASSERT_TRUE(f.handle().submit_order(limit_buy(180)));
    // Runs on its own thread so that the five-second limit can report a cancel that outlasts its
    // timeout.
    auto cancel = std::async(std::launch::async, [&] { return f.handle().cancel_order("DU111", "42"); });
    ASSERT_EQ(cancel.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the cancel never returned";
    auto r = cancel.get();
    // An unanswered cancel is an error of the kind OutcomeUnknown, not a success and not a plain
    // failure: the order may still be cancelled later.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::OutcomeUnknown);
    EXPECT_EQ(r.error().message(), "cancel outcome unknown: still PendingCancel after 0.3 s");
    auto order = listed(f.handle(), "42");
    ASSERT_TRUE(order);
    // The timeout leaves the order as TWS last described it, neither ended nor back to working.
    EXPECT_EQ(order->status, "PENDINGCANCEL");
    // One message: the cancel is not sent again when the time runs out.
    EXPECT_EQ(f.sim->messages("CANCEL_ORDER").size(), 1u);
}

TEST(IbkrOrderBook, WhatIfReadsTheMarginAndCommissionAndPlacesNothing) {
    auto f = start();
    ASSERT_TRUE(f.session);
    EXPECT_TRUE(f.handle().capabilities().what_if);
    auto w = f.handle().what_if(limit_buy(190));
    ASSERT_TRUE(w) << w.error().display();
    // 10 shares at 190 are 1900, and 25 % of that is 475.
    EXPECT_EQ(w->initial_margin_change, 475.0);  // the simulator's 25 % of 10 x 190
    EXPECT_EQ(w->commission, 1.0);
    EXPECT_EQ(w->commission_currency, std::optional<std::string>("USD"));
    auto orders = f.handle().get_orders();
    ASSERT_TRUE(orders);
    // The answer to a what-if must not turn up as an open order.
    EXPECT_TRUE(orders->empty());
    const auto sent = f.sim->messages("PLACE_ORDER");
    // A what-if travels as an ordinary PLACE_ORDER, and only the flag in field 84 keeps it from
    // being a live order. Without the flag this call would buy 10 shares.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields.at(84), "1");  // whatIf
}

// ---- against the scripted peer ----

std::vector<std::string> status_of(int id, const char* status) {
    // The tenth field is the client id. It matches the 2001 the session below connects with, which
    // makes the status one about our own order.
    return {"3", std::to_string(id), status, "0", "10", "0", "1", "0", "0", "2001", "", "0"};
}

TEST(IbkrOrderBook, AnOrdersOutcomeSaysWhetherTwsAcknowledgedIt) {
    // Put together by hand instead of through peer_session(), so that the handle can be given a
    // short order timeout.
    auto peer = std::make_unique<testing::PeerSession>();
    {
        // Connecting waits for the server's part of the handshake, which this thread plays, so the
        // two have to run side by side.
        auto pending = std::async(std::launch::async, [port = peer->server.port()] {
            return tws::Client::connect("127.0.0.1", port, 2001);
        });
        peer->server.complete_handshake();
        auto client = pending.get();
        ASSERT_TRUE(client);
        // The last argument is the order timeout: 300 ms keeps the unanswered orders below quick
        // and gives the "0.3 s" in their reason.
        peer->handle = std::make_shared<IbkrHandle>(std::make_shared<std::atomic<bool>>(false),
                                                    std::shared_ptr<tws::Client>(std::move(*client)), "DU111",
                                                    kSnapshotIdleLimit, SessionClientIds{}, std::chrono::milliseconds(300));
    }
    // Acknowledged by a status: accepted.
    auto first = std::async(std::launch::async, [&] { return peer->handle->submit_order(limit_buy(180)); });
    // Reading the order before answering makes sure that the status follows the request it
    // acknowledges.
    EXPECT_EQ(peer->server.read_frame().at(1), "42");
    peer->server.send(status_of(42, "Submitted"));
    auto acked = first.get();
    ASSERT_TRUE(acked) << acked.error().display();
    EXPECT_EQ(acked->legs.at(0).kind, OutcomeKind::Accepted);
    // Never answered: sent, but its outcome is unknown, with the reason.
    auto second = std::async(std::launch::async, [&] { return peer->handle->submit_order(limit_buy(181)); });
    EXPECT_EQ(peer->server.read_frame().at(1), "43");
    // No status is sent for order 43, so this returns when the 300 ms are over.
    auto silent = second.get();
    ASSERT_TRUE(silent) << silent.error().display();
    // The order was written, so the submit reports a leg and does not fail. The leg's kind is what
    // tells the caller that the order may or may not be live.
    EXPECT_EQ(silent->legs.at(0).kind, OutcomeKind::Unknown);
    EXPECT_EQ(silent->legs.at(0).reason, "TWS has not acknowledged order 43 within 0.3 s");
    // The plain call says the same, never "submitted".
    auto third = std::async(std::launch::async, [&] {
        // This call has no legs to carry an unknown outcome, so the same situation comes back as
        // an error of that kind.
        return peer->handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
    });
    // Takes the order off the wire, which shows it was sent, and leaves it unanswered.
    peer->server.read_frame();
    auto plain = third.get();
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kind(), ErrorKind::OutcomeUnknown);
}

TEST(IbkrOrderBook, ACloseGoesOutOnTheAccountItWasAskedForWhateverTheSwitch) {
    auto peer = testing::peer_session();
    ASSERT_TRUE(peer->handle);
    Position held;
    held.symbol = "AAPL";
    held.accountId = "DU111";
    // No quantity is given, and the holding carries none either, so the amount to close has to
    // come from the positions TWS reports.
    auto closing = std::async(std::launch::async, [&] { return peer->handle->close_holding(held, std::nullopt); });
    EXPECT_EQ(peer->server.read_frame().at(0), "61");  // REQ_POSITIONS
    // The trader switches while the positions are on their way.
    ASSERT_TRUE(peer->handle->switch_account("DU222"));
    // The two accounts hold opposite positions in the same stock, 10 long and 3 short. Closing the
    // wrong one would show as BUY 3 on DU222 instead of SELL 10 on DU111.
    peer->server.send({"61", "3", "DU111", "265598", "AAPL", "STK", "", "0.0", "", "", "NASDAQ", "USD", "AAPL",
                       "NMS", "10", "150.0"});
    peer->server.send({"61", "3", "DU222", "265598", "AAPL", "STK", "", "0.0", "", "", "NASDAQ", "USD", "AAPL",
                       "NMS", "-3", "150.0"});
    // Marks the end of the positions; the list is complete only with this.
    peer->server.send({"62", "1"});
    std::vector<std::string> order;
    // Skips whatever else the handle sends until the PLACE_ORDER, message 3, arrives.
    do order = peer->server.read_frame();
    while (order.at(0) != "3");
    // Field 16 is the side, 17 the quantity and 23 the account.
    EXPECT_EQ(order.at(16), "SELL");
    EXPECT_EQ(order.at(17), "10");
    EXPECT_EQ(order.at(23), "DU111");
    // The close waits for its order to be acknowledged, so it needs this status to succeed.
    peer->server.send(status_of(42, "Submitted"));
    auto r = closing.get();
    EXPECT_TRUE(r) << r.error().display();
}

// The orders go out in a row and the connection is closed right after the last one, when some may
// not have been read yet.
TEST(IbkrOrderBook, TwsReadsEveryOrderWrittenBeforeADisconnect) {
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}])");
    ASSERT_TRUE(f.session);
    auto client = f.handle().client();
    ASSERT_TRUE(client);
    constexpr int kOrders = 20;
    tws::Order order;
    order.action = "BUY";
    order.total_quantity = 1;
    order.order_type = "LMT";
    order.lmt_price = 150;
    order.tif = "DAY";
    order.account = "DU111";
    for (int i = 0; i < kOrders; ++i)
        ASSERT_TRUE((*client)->place_new_order(tws::Contract::us_stock("AAPL"), order));
    // Gives up the test's own hold on the client, so that it does not keep the client alive past
    // the disconnect.
    client->reset();
    f.handle().disconnect();
    // The simulator is asked only after the disconnect. An order lost with the connection would
    // leave the count below 20.
    EXPECT_EQ(f.sim->wait_for("PLACE_ORDER", kOrders).size(), std::size_t{kOrders});
}

}  // namespace
}  // namespace corvane::ibkr
