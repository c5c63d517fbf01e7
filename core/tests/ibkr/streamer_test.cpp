// The IBKR stream threads: the order-stream loop on a scripted subscription, the position book,
// then the whole streamer against the TWS simulator: streamed positions, Orders events with
// the account's whole list, rejections, other clients' orders, P&L metrics, accounts after
// switch_account, and how each thread ends.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.h"
#include "ibkr/order_table.h"
#include "ibkr/position_stream.h"
#include "ibkr/streamer.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;
using testing::TwsSim;
using testing::tws_scenario;

// ---- the order-stream loop on a subscription fed by the test --------------------------------

constexpr int kOwnClient = 2001;

tws::OpenOrder open_order(int id, std::string account) {
    tws::OpenOrder d;
    d.order_id = id;
    d.contract.symbol = "AAPL";
    d.order.account = std::move(account);
    d.order.action = "BUY";
    d.order.total_quantity = 10;
    d.order.order_type = "LMT";
    d.order.lmt_price = 150;
    d.order.tif = "DAY";
    d.order.client_id = kOwnClient;
    d.state.status = "PreSubmitted";
    return d;
}

tws::OrderStatus status(int id, std::string word, double filled, double avg = 0) {
    tws::OrderStatus s;
    s.order_id = id;
    s.status = std::move(word);
    s.filled = filled;
    s.remaining = 10 - filled;
    s.avg_fill_price = avg;
    s.client_id = kOwnClient;
    return s;
}

class OrderStream : public ::testing::Test {
protected:
    void SetUp() override {
        auto [tx, rx] = make_channel<BrokerEvent>();
        receiver_.emplace(std::move(rx));
        table_.add_open_order(open_order(5, "DU111"));  // the connect snapshot
        thread_ = std::thread([this, tx = std::move(tx)]() mutable {
            stream_order_updates(updates_, handle_, table_, tx, *flag_, 5ms);
            returned_ = true;
        });
    }
    void TearDown() override {
        flag_->store(true);
        if (thread_.joinable()) thread_.join();
    }

    void push(tws::OrderUpdate item) { ASSERT_TRUE(state_->push(std::move(item))); }

    // The next event, which must be an Orders event: its account and "id:STATUS" per order.
    std::pair<std::string, std::vector<std::string>> next_list() {
        auto event = receiver_->recv_timeout(10s);
        EXPECT_TRUE(event) << "no event";
        if (!event) return {};
        auto* orders = std::get_if<events::Orders>(&*event);
        EXPECT_TRUE(orders) << "event kind " << event->index();
        if (!orders) return {};
        last_ = orders->orders;
        std::vector<std::string> listed;
        for (const Order& o : orders->orders) listed.push_back(*o.orderId + ":" + *o.status);
        return {orders->account_id, listed};
    }
    using Listed = std::pair<std::string, std::vector<std::string>>;

    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    IbkrHandle handle_{flag_, nullptr, "DU111"};
    OrderTable table_{kOwnClient};
    std::shared_ptr<tws::detail::SubscriptionState<tws::OrderUpdate>> state_ =
        std::make_shared<tws::detail::SubscriptionState<tws::OrderUpdate>>();
    tws::Subscription<tws::OrderUpdate> updates_{state_, nullptr};
    std::optional<Receiver<BrokerEvent>> receiver_;
    std::vector<Order> last_;  // the orders of the last list received
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

TEST_F(OrderStream, StatusBeforeItsOrderIsHeldUntilTheOrderArrives) {
    push(status(7, "Submitted", 4, 150));
    push(tws::Execution{});
    push(tws::CommissionReport{});
    push(tws::ErrorMessage{7, 2109, "Order Event Warning", ""});
    push(open_order(7, "DU111"));
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "7:WORKING"}}));
    const Order& order = last_.at(1);
    EXPECT_EQ(order.filledQuantity, std::optional<double>(4));
    EXPECT_EQ(order.remainingQuantity, std::optional<double>(6));
    EXPECT_EQ(order.averagePrice, std::optional<double>(150));
    EXPECT_FALSE(order.statusReason);  // a warning is no reason
}

TEST_F(OrderStream, EveryChangeSendsTheWholeListOfTheCurrentAccount) {
    push(open_order(8, "DU111"));
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "8:PENDING"}}));
    push(open_order(10, "DU222"));  // another account's order is kept, not listed here
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "8:PENDING"}}));
    push(status(8, "Submitted", 0));
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "8:WORKING"}}));
    // An order that ended is listed once more with its end, then no longer.
    push(status(8, "Filled", 10, 151.5));
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "8:FILLED"}}));
    EXPECT_EQ(last_.at(1).averagePrice, std::optional<double>(151.5));
    auto late = open_order(8, "DU111");
    late.state.status = "Filled";
    push(late);  // after its end: ignored
    push(status(5, "Submitted", 0));
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:WORKING"}}));

    // A switch alone sends the other account's list.
    ASSERT_TRUE(handle_.switch_account("DU222"));
    EXPECT_EQ(next_list(), (Listed{"DU222", {"10:PENDING"}}));
    push(status(9, "Submitted", 0));  // an order not described yet: nothing to send
    push(open_order(11, "DU222"));
    EXPECT_EQ(next_list(), (Listed{"DU222", {"10:PENDING", "11:PENDING"}}));
}

TEST_F(OrderStream, RejectionsReachTheListAndStandardError) {
    StderrCapture err;
    // Sent by the handle, then refused by TWS before it described the order.
    auto sent = open_order(42, "DU111");
    sent.state.status = "PendingSubmit";
    handle_.placed_orders().keep();  // as the loop does when it starts
    handle_.placed_orders().add(sent);
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "42:PENDING"}}));
    push(tws::ErrorMessage{42, 110, "The price does not conform to the minimum price variation.", ""});
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "42:REJECTED"}}));
    EXPECT_EQ(last_.at(1).statusReason,
              std::optional<std::string>("The price does not conform to the minimum price variation."));
    EXPECT_EQ(last_.at(1).instrument, std::optional<std::string>("AAPL"));
    // One this handle did not send is still reported, by its id alone.
    push(tws::ErrorMessage{43, 201, "Order rejected - reason:Insufficient margin", ""});
    EXPECT_EQ(next_list(), (Listed{"DU111", {"5:PENDING", "43:REJECTED"}}));
    EXPECT_EQ(last_.at(1).statusReason,
              std::optional<std::string>("Order rejected - reason:Insufficient margin"));
    const std::string text = err.wait_for("rejected", 2);
    EXPECT_NE(text.find("[ibkr] order 42 rejected: The price does not conform to the minimum price "
                        "variation. (TWS error 110)\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] order 43 rejected: Order rejected - reason:Insufficient margin "
                        "(TWS error 201)\n"),
              std::string::npos) << text;
}

TEST_F(OrderStream, EndsOnTheFlagAndOnAGoneReceiver) {
    state_->finish(tws::EndReason::Disconnected);  // an ended subscription is only polled
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned_);
    receiver_.reset();
    EXPECT_FALSE(returned_);  // nothing to send yet
    flag_->store(true);
    thread_.join();
    EXPECT_TRUE(returned_);
}

TEST_F(OrderStream, GoneReceiverEndsTheLoopAtTheNextSend) {
    receiver_.reset();
    push(open_order(11, "DU111"));
    thread_.join();
    EXPECT_TRUE(returned_);
    EXPECT_FALSE(flag_->load());
}

// ---- the whole streamer against the simulator ----------------------------------------------

constexpr StreamTiming kFast{.positions = {.refresh = 60s, .check = 20ms, .pnl_lines = {}}, .idle_sleep = 10ms};

struct Streaming {
    std::unique_ptr<TwsSim> sim;
    std::optional<BrokerSession> session;
    std::optional<Receiver<BrokerEvent>> events;

    // Receives until `done` holds for an event; every event received is kept.
    std::vector<BrokerEvent> until(const std::function<bool(const BrokerEvent&)>& done,
                                   std::chrono::milliseconds timeout = 10s) {
        std::vector<BrokerEvent> seen;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto e = events->recv_until(deadline)) {
            seen.push_back(std::move(*e));
            if (done(seen.back())) break;
        }
        return seen;
    }
};

Streaming start_streaming(const std::string& overrides, std::optional<std::string> account = {},
                          StreamTiming timing = kFast, const std::function<void(Config&)>& adjust = {}) {
    Streaming s;
    auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + "\"" +
                             (overrides.empty() ? "" : ", " + overrides) + "}");
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return s;
    s.sim = std::move(*sim);
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = s.sim->address();
    c.account.id = std::move(account);
    if (adjust) adjust(c);
    auto session = connect(c);
    EXPECT_TRUE(session) << session.error().display();
    if (!session) return s;
    s.session.emplace(std::move(*session));
    auto* streamer = dynamic_cast<IbkrStreamer*>(s.session->streamer.get());
    EXPECT_TRUE(streamer);
    if (!streamer) return s;
    streamer->set_timing(timing);
    auto started = streamer->start();
    EXPECT_TRUE(started);
    if (started) s.events.emplace(std::move(started->events));
    return s;
}

template <class E>
const E* as(const BrokerEvent& e) {
    return std::get_if<E>(&e);
}

std::vector<std::string> ids_of(const std::vector<Order>& orders) {
    std::vector<std::string> ids;
    for (const Order& o : orders) ids.push_back(o.orderId.value_or("?"));
    return ids;
}

TEST(IbkrStreamer, DeliversPositionsOrdersAndMetricsUntilDisconnect) {
    StderrCapture err;
    auto s = start_streaming("");
    ASSERT_TRUE(s.events);
    BrokerHandle& h = *s.session->handle;

    auto seen = s.until([](const BrokerEvent& e) { return as<events::Positions>(e) != nullptr; });
    const auto* positions = as<events::Positions>(seen.back());
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->account_id, "DU111");
    ASSERT_EQ(positions->positions.size(), 1u);
    EXPECT_EQ(positions->positions[0].uid, std::optional<std::string>("DU111-265598"));

    seen = s.until([](const BrokerEvent& e) { return as<events::AccountMetrics>(e) != nullptr; });
    const auto* metrics = as<events::AccountMetrics>(seen.back());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->account_id, "DU111");
    AccountMetrics expected;
    expected.availableFunds = 75000.75;
    expected.openPl = 250.75;       // from the P&L item, not the summary
    expected.equity = 99000.25;
    expected.initialMargin = 1000;
    expected.maintenanceMargin = 900;
    expected.netLiquidation = 100000.5;
    expected.cashWithoutLoan = 50000;
    expected.stockBuyingPower = 300000;
    expected.dayClosedPl = 3.25;    // the item's realized P&L replaces the ledger's 5
    expected.dayNetPl = 12.5;
    EXPECT_EQ(metrics->metrics, expected);

    // A market order: every change arrives with the account's whole list (beside it the order
    // entered in TWS), up to the fill.
    ASSERT_EQ(h.place_order("AAPL", "BUY", 10, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt),
              "Order 42 submitted");
    std::vector<std::string> statuses;
    seen = s.until([&](const BrokerEvent& e) {
        const auto* o = as<events::Orders>(e);
        if (!o) return false;
        EXPECT_EQ(o->account_id, "DU111");
        EXPECT_EQ(ids_of(o->orders), (std::vector<std::string>{"0:90", "42"}));
        statuses.push_back(o->orders.at(1).status.value_or("?"));
        return statuses.back() == "FILLED";
    });
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "PENDING");
    EXPECT_EQ(statuses.back(), "FILLED");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "WORKING"), statuses.end());

    // After a switch, Orders and Positions follow the new account; metrics keep theirs. (Events
    // read before the switch took effect may still be queued, hence the waits for DU222.)
    ASSERT_TRUE(h.switch_account("DU222"));
    seen = s.until([](const BrokerEvent& e) {
        const auto* p = as<events::Positions>(e);
        return p && p->account_id == "DU222";
    });
    ASSERT_TRUE(as<events::Positions>(seen.back()));
    EXPECT_EQ(as<events::Positions>(seen.back())->positions.size(), 2u);
    ASSERT_EQ(h.place_order("MSFT", "SELL", 1, "LIMIT", 400.0, "DAY", std::nullopt, std::nullopt),
              "Order 43 submitted");
    seen = s.until([](const BrokerEvent& e) {
        const auto* o = as<events::Orders>(e);
        return o && ids_of(o->orders) == std::vector<std::string>{"0:91", "43"};
    });
    ASSERT_TRUE(as<events::Orders>(seen.back()));
    EXPECT_EQ(as<events::Orders>(seen.back())->account_id, "DU222");
    seen = s.until([](const BrokerEvent& e) { return as<events::AccountMetrics>(e) != nullptr; });
    ASSERT_TRUE(as<events::AccountMetrics>(seen.back()));
    EXPECT_EQ(as<events::AccountMetrics>(seen.back())->account_id, "DU111");
    for (const auto& e : seen) EXPECT_TRUE(e.index() == 2 || e.index() == 3 || e.index() == 4);

    // disconnect ends all three threads; the channel then reports disconnection.
    h.disconnect();
    s.until([](const BrokerEvent&) { return false; }, 10s);  // drain until every thread ended
    EXPECT_EQ(s.events->try_recv().error(), RecvError::Disconnected);
    const std::string text = err.wait_for("exited", 3);
    for (const char* line : {"[ibkr] positions stream thread exited\n", "[ibkr] order stream thread exited\n",
                             "[ibkr] P&L stream thread exited\n",
                             "[ibkr] disconnect: client dropped, subscriptions will unblock\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

TEST(IbkrStreamer, TwsRejectionsReachTheCallerWithTheirReason) {
    StderrCapture err;
    auto s = start_streaming(R"("orderRules": [
        {"match": {"symbol": "MSFT"}, "life": [{"reject": {"message": "Order rejected - reason:Insufficient buying power"}}]},
        {"match": {}, "life": [{"status": "Submitted"}]}])");
    ASSERT_TRUE(s.events);
    BrokerHandle& h = *s.session->handle;
    // The order call itself answers with the rejection, never "submitted".
    const auto msft = h.place_order("MSFT", "BUY", 5, "LIMIT", 400.0, "DAY", std::nullopt, std::nullopt);
    ASSERT_FALSE(msft);
    EXPECT_EQ(msft.error().display(),
              "rejected: order 42: TWS error 201 (id 42): Order rejected - reason:Insufficient buying power");
    // AAPL's tick is 0.01: TWS refuses the price without ever describing the order.
    const auto aapl = h.place_order("AAPL", "BUY", 5, "LIMIT", 150.005, "DAY", std::nullopt, std::nullopt);
    ASSERT_FALSE(aapl);
    EXPECT_EQ(aapl.error().kind(), ErrorKind::Rejected);
    EXPECT_NE(aapl.error().message().find("TWS error 110"), std::string::npos) << aapl.error().message();
    std::map<std::string, Order> rejected;
    s.until([&](const BrokerEvent& e) {
        if (const auto* o = as<events::Orders>(e))
            for (const Order& order : o->orders)
                if (order.status == std::optional<std::string>("REJECTED")) rejected[*order.orderId] = order;
        return rejected.size() == 2;
    });
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected["42"].instrument, std::optional<std::string>("MSFT"));
    EXPECT_EQ(rejected["42"].statusReason,
              std::optional<std::string>("Order rejected - reason:Insufficient buying power"));
    EXPECT_EQ(rejected["43"].instrument, std::optional<std::string>("AAPL"));
    EXPECT_EQ(rejected["43"].limitPrice, std::optional<double>(150.005));
    EXPECT_EQ(rejected["43"].statusReason,
              std::optional<std::string>(
                  "The price does not conform to the minimum price variation for this contract."));
    const std::string text = err.wait_for(" rejected: ", 2);
    EXPECT_NE(text.find("[ibkr] order 42 rejected: Order rejected - reason:Insufficient buying power "
                        "(TWS error 201)\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] order 43 rejected: The price does not conform to the minimum price "
                        "variation for this contract. (TWS error 110)\n"),
              std::string::npos) << text;
    h.disconnect();
}

// Order 42 of another client and an order entered in TWS beside our own order 42. This
// connection is TWS's master API client, so it also hears about the other client's orders.
TEST(IbkrStreamer, OtherClientsOrdersStayApartFromOurs) {
    const int own_client = 2001 + CLIENT_ID_OFFSET.load();
    auto s = start_streaming(fmt::format(R"("masterClientId": {}, "openOrders": [
        {{"orderId": 42, "clientId": 7, "permId": 555, "contract": {{"symbol": "AAPL"}}, "status": "Submitted",
          "order": {{"action": "SELL", "totalQuantity": 3, "orderType": "LMT", "lmtPrice": 200, "tif": "GTC", "account": "DU111"}}}},
        {{"orderId": 0, "clientId": 0, "permId": 777, "contract": {{"symbol": "MSFT"}}, "status": "Submitted",
          "order": {{"action": "BUY", "totalQuantity": 1, "orderType": "LMT", "lmtPrice": 300, "tif": "DAY", "account": "DU111"}}}}])",
                                         own_client));
    ASSERT_TRUE(s.events);
    BrokerHandle& h = *s.session->handle;
    const auto& snapshot = s.session->state.orders;
    ASSERT_EQ(ids_of(snapshot), (std::vector<std::string>{"7:42", "perm:777"}));
    EXPECT_EQ(snapshot[0].orderChainId, std::optional<std::string>("7:42"));
    EXPECT_EQ(snapshot[0].foreign, std::optional<bool>(true));
    EXPECT_EQ(snapshot[1].foreign, std::optional<bool>(true));

    ASSERT_EQ(h.place_order("AAPL", "BUY", 10, "LIMIT", 100.0, "DAY", std::nullopt, std::nullopt),
              "Order 42 submitted");
    const auto our_order_is = [&](const char* status) {
        return [status](const BrokerEvent& e) {
            const auto* o = as<events::Orders>(e);
            return o && ids_of(o->orders) == std::vector<std::string>{"7:42", "perm:777", "42"} &&
                   o->orders[2].status == std::optional<std::string>(status);
        };
    };
    auto seen = s.until(our_order_is("WORKING"));
    ASSERT_TRUE(our_order_is("WORKING")(seen.back()));
    EXPECT_FALSE(as<events::Orders>(seen.back())->orders[2].foreign);

    // The other client cancels its order 42: ours works on, theirs ends as itself...
    auto other = tws::Client::connect(s.sim->address(), 7);
    ASSERT_TRUE(other) << other.error().display();
    auto replies = (*other)->cancel_order(42);
    ASSERT_TRUE(replies);
    seen = s.until([](const BrokerEvent& e) {
        const auto* o = as<events::Orders>(e);
        return o && ids_of(o->orders).size() == 3 && o->orders[0].status != std::optional<std::string>("WORKING");
    });
    const auto* ended = as<events::Orders>(seen.back());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ids_of(ended->orders), (std::vector<std::string>{"7:42", "perm:777", "42"}));
    EXPECT_EQ(ended->orders[0].status, std::optional<std::string>("CANCELLED"));
    EXPECT_EQ(ended->orders[2].status, std::optional<std::string>("WORKING"));
    EXPECT_EQ(ended->orders[2].instrument, std::optional<std::string>("AAPL"));
    // ...and is gone from the next list (TWS's open orders, asked for again, change it).
    ASSERT_TRUE(h.get_orders());
    seen = s.until([](const BrokerEvent& e) { return as<events::Orders>(e) != nullptr; });
    const auto* next = as<events::Orders>(seen.back());
    ASSERT_TRUE(next);
    EXPECT_EQ(ids_of(next->orders), (std::vector<std::string>{"perm:777", "42"}));

    // Not ours to cancel: refused before anything is sent.
    auto refused = h.cancel_order("DU111", "perm:777");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("only the client that placed an order can cancel it"),
              std::string::npos);
    EXPECT_EQ(s.sim->messages("CANCEL_ORDER").size(), 1u);  // the other client's own
    h.disconnect();
}

TEST(IbkrStreamer, PnlWithoutUnrealizedAndRealizedValues) {
    auto s = start_streaming("", "DU222");
    ASSERT_TRUE(s.events);
    auto seen = s.until([](const BrokerEvent& e) { return as<events::AccountMetrics>(e) != nullptr; });
    const auto* m = as<events::AccountMetrics>(seen.back());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->account_id, "DU222");
    AccountMetrics expected;
    expected.availableFunds = 222;
    expected.netLiquidation = 2222;
    expected.cashWithoutLoan = 12.5;
    expected.dayClosedPl = 0;  // absent realized P&L counts as 0
    expected.dayNetPl = -4;    // openPl stays absent although the summary had one
    EXPECT_EQ(m->metrics, expected);
    s.session->handle->disconnect();
}

TEST(IbkrStreamer, PnlValuesTheServerDoesNotSend) {
    struct Case {
        const char* overrides;
        std::optional<double> open_pl;
        std::optional<double> day_net_pl;
    };
    const Case cases[] = {
        // Below version 129 the item carries the daily value only.
        {R"("serverVersion": 128)", std::nullopt, 12.5},
        // An unset daily value stays absent rather than becoming a number.
        {R"("pnl": {"intervalMs": 150, "accounts": {"DU111": [{"dailyPnL": null, "unrealizedPnL": 5, "realizedPnL": null}]}})",
         5.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = start_streaming(c.overrides);
        ASSERT_TRUE(s.events) << c.overrides;
        auto seen = s.until([](const BrokerEvent& e) { return as<events::AccountMetrics>(e) != nullptr; });
        const auto* m = as<events::AccountMetrics>(seen.back());
        ASSERT_TRUE(m) << c.overrides;
        EXPECT_EQ(m->metrics.openPl, c.open_pl) << c.overrides;
        EXPECT_EQ(m->metrics.dayClosedPl, std::optional<double>(0)) << c.overrides;
        EXPECT_EQ(m->metrics.dayNetPl, c.day_net_pl) << c.overrides;
        EXPECT_EQ(m->metrics.netLiquidation, std::optional<double>(100000.5)) << c.overrides;
        s.session->handle->disconnect();
    }
}

// The front end drops the receiver without disconnect and has nothing to say: every thread
// notices within its check, and once the front end lets go of its handle too, the socket closes.
TEST(IbkrStreamer, GoneReceiverEndsEveryThreadWithNothingToSend) {
    StderrCapture err;
    auto s = start_streaming("");
    ASSERT_TRUE(s.events);
    s.until([](const BrokerEvent& e) { return as<events::Positions>(e) != nullptr; });
    ASSERT_TRUE(s.session->handle->watch_quotes({"AAPL"}));
    s.events.reset();
    const std::string text = err.wait_for("exited", 4);
    for (const char* line : {"[ibkr] positions stream thread exited\n", "[ibkr] order stream thread exited\n",
                             "[ibkr] P&L stream thread exited\n", "[ibkr] market data thread exited\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    EXPECT_EQ(text.find("disconnect"), std::string::npos) << text;
    s.session.reset();
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        for (const auto& r : s.sim->records()) closed = closed || r.event == "close";
        if (!closed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(closed) << "the TWS connection is still open";
}

// A fill moves the position at once through the positions subscription: nothing is polled.
TEST(IbkrStreamer, PositionsFollowAFillAsItComes) {
    auto s = start_streaming("", {}, StreamTiming{});  // the real timing: a refresh every 5 min
    ASSERT_TRUE(s.events);
    BrokerHandle& h = *s.session->handle;
    ASSERT_TRUE(h.place_order("AAPL", "BUY", 10, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt));
    const auto aapl_is = [](double quantity) {
        return [quantity](const BrokerEvent& e) {
            const auto* p = as<events::Positions>(e);
            return p && p->account_id == "DU111" && p->positions.size() == 1 &&
                   p->positions[0].quantity == std::optional<double>(quantity);
        };
    };
    auto seen = s.until(aapl_is(110), 3s);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(aapl_is(110)(seen.back()));
    // One subscription, asked for once after the connect's own snapshot.
    EXPECT_EQ(s.sim->messages("REQ_POSITIONS").size(), 2u);
    h.disconnect();
}

// A session of the layer under client id 2002 follows the orders placed under 2001, whose
// changes TWS sends to 2001's connection only, by asking for the open orders again: one that
// left them (here cancelled by a client on 2001) reads as of unknown outcome, not as gone.
TEST(IbkrStreamer, OrdersOfAnEarlierOwnClientIdAreFollowed) {
    StreamTiming timing = kFast;
    timing.earlier_orders_refresh = 200ms;
    auto s = start_streaming(R"("openOrders": [
        {"orderId": 100, "clientId": 2001, "permId": 555, "contract": {"symbol": "AAPL"}, "status": "Submitted",
         "order": {"action": "BUY", "totalQuantity": 3, "orderType": "LMT", "lmtPrice": 100, "tif": "GTC", "account": "DU111"}}])",
                             {}, timing, [](Config& c) {
                                 c.broker.exact_client_id = 2002;
                                 c.broker.own_client_ids = {2001, 2002};
                             });
    ASSERT_TRUE(s.events);
    const auto status_of_100 = [](const BrokerEvent& e) -> std::optional<std::string> {
        const auto* o = as<events::Orders>(e);
        if (!o) return std::nullopt;
        for (const Order& order : o->orders)
            if (order.orderId == std::optional<std::string>("100")) return order.status;
        return std::nullopt;
    };
    auto earlier = tws::Client::connect(s.sim->address(), 2001);
    ASSERT_TRUE(earlier) << earlier.error().display();
    auto replies = (*earlier)->cancel_order(100);
    ASSERT_TRUE(replies);
    auto seen = s.until([&](const BrokerEvent& e) { return status_of_100(e) == std::optional<std::string>("UNKNOWN"); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(status_of_100(seen.back()), std::optional<std::string>("UNKNOWN"));
    EXPECT_GE(s.sim->messages("REQ_ALL_OPEN_ORDERS").size(), 2u);
    s.session->handle->disconnect();
}

// A lost connection is no empty account: the positions stream says it ended and sends nothing.
TEST(IbkrStreamer, LostConnectionSendsNoEmptyPositions) {
    StderrCapture err;
    // Late enough that connect and its snapshots are done even on a loaded machine; a refresh
    // every 100 ms until then.
    auto s = start_streaming(R"("dropAfterMs": 3000)", {},
                             StreamTiming{.positions = {.refresh = 100ms, .check = 20ms, .pnl_lines = {}}, .idle_sleep = 10ms});
    ASSERT_TRUE(s.events);
    const std::string captured = err.wait_for("[ibkr] positions stream thread exited\n", 1, 10s);
    // What comes before this session's connect is the threads of earlier tests ending.
    const std::string text = captured.substr(std::min(captured.find("[ibkr] connecting to"), captured.size()));
    EXPECT_NE(text.find("[ibkr] the positions stream ended: connection to TWS closed\n"), std::string::npos)
        << captured;
    EXPECT_EQ(text.find("[ibkr] order stream thread exited"), std::string::npos) << captured;
    // Refreshed several times before the drop: each one a new subscription after a cancel.
    EXPECT_GE(s.sim->messages("CANCEL_POSITIONS").size(), 5u);
    s.session->handle->disconnect();
    const auto seen = s.until([](const BrokerEvent&) { return false; }, 3s);
    std::size_t lists = 0;
    for (const auto& e : seen) {
        const auto* p = as<events::Positions>(e);
        if (!p) continue;
        ++lists;
        EXPECT_EQ(p->positions.size(), 1u);
    }
    EXPECT_GE(lists, 1u);
    EXPECT_EQ(s.events->try_recv().error(), RecvError::Disconnected);
}

// The book a subscription tells: rows by contract per account, changed and removed in place.
TEST(PositionBook, AppliesEachRowAsAChange) {
    const auto row = [](const char* account, std::int64_t con_id, const char* symbol, double qty) {
        tws::PositionRow r;
        r.account = account;
        r.contract.con_id = con_id;
        r.contract.symbol = symbol;
        r.position = qty;
        r.avg_cost = 10;
        return r;
    };
    using Rows = std::vector<std::pair<std::string, double>>;
    const auto quantities = [](const std::vector<Position>& list) {
        Rows out;
        for (const auto& p : list) out.emplace_back(p.symbol.value_or("?"), p.quantity.value_or(0));
        return out;
    };
    PositionBook book;
    EXPECT_TRUE(book.apply(row("DU111", 1, "AAPL", 10)));
    EXPECT_TRUE(book.apply(row("DU111", 2, "MSFT", 5)));
    EXPECT_TRUE(book.apply(row("DU111", 3, "NVDA", 1)));
    EXPECT_TRUE(book.apply(row("DU222", 1, "AAPL", -3)));
    EXPECT_FALSE(book.apply(row("DU111", 2, "MSFT", 5)));  // the same again
    EXPECT_FALSE(book.apply(row("DU111", 9, "FLAT", 0)));  // nothing held, nothing to remove
    EXPECT_TRUE(book.apply(row("DU111", 1, "AAPL", 20)));
    EXPECT_EQ(quantities(book.rows("DU111")), (Rows{{"AAPL", 20}, {"MSFT", 5}, {"NVDA", 1}}));
    EXPECT_TRUE(book.apply(row("DU111", 2, "MSFT", 0)));  // closed: gone, the others keep their place
    EXPECT_EQ(quantities(book.rows("DU111")), (Rows{{"AAPL", 20}, {"NVDA", 1}}));
    EXPECT_TRUE(book.apply(row("DU111", 3, "NVDA", 2)));
    EXPECT_TRUE(book.apply(row("DU111", 2, "MSFT", 7)));
    EXPECT_EQ(quantities(book.rows("DU111")), (Rows{{"AAPL", 20}, {"NVDA", 2}, {"MSFT", 7}}));
    EXPECT_EQ(quantities(book.rows("DU222")), (Rows{{"AAPL", -3}}));
    EXPECT_TRUE(book.rows("DU999").empty());
}

TEST(IbkrStreamer, StartsOnlyOnce) {
    auto s = start_streaming("");
    ASSERT_TRUE(s.events);
    auto again = s.session->streamer->start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Error::broker("IBKR stream already started"));
    s.session->handle->disconnect();
}

}  // namespace
}  // namespace corvane::ibkr
