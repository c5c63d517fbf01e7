// The IBKR stream threads: the order-stream loop on a scripted subscription, then the whole
// streamer against the TWS simulator with a short poll period: positions, one-order Orders
// events, P&L metrics, accounts after switch_account, and how each thread ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.h"
#include "ibkr/streamer.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;
using testing::TwsSim;
using testing::tws_scenario;

// ---- the order-stream loop on a subscription fed by the test --------------------------------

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
    return s;
}

class OrderStream : public ::testing::Test {
protected:
    void SetUp() override {
        auto [tx, rx] = make_channel<BrokerEvent>();
        receiver_.emplace(std::move(rx));
        thread_ = std::thread([this, tx = std::move(tx)]() mutable {
            stream_order_updates(updates_, handle_, tx, *flag_, 5ms);
            returned_ = true;
        });
    }
    void TearDown() override {
        flag_->store(true);
        if (thread_.joinable()) thread_.join();
    }

    void push(tws::OrderUpdate item) { ASSERT_TRUE(state_->push(std::move(item))); }

    // The next event, which must be a one-order Orders event.
    std::pair<std::string, Order> next_order() {
        auto event = receiver_->recv_timeout(10s);
        EXPECT_TRUE(event) << "no event";
        if (!event) return {};
        auto* orders = std::get_if<events::Orders>(&*event);
        EXPECT_TRUE(orders) << "event kind " << event->index();
        if (!orders) return {};
        EXPECT_EQ(orders->orders.size(), 1u);
        return {orders->account_id, orders->orders.at(0)};
    }

    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    IbkrHandle handle_{flag_, nullptr, "DU111"};
    std::shared_ptr<tws::detail::SubscriptionState<tws::OrderUpdate>> state_ =
        std::make_shared<tws::detail::SubscriptionState<tws::OrderUpdate>>();
    tws::Subscription<tws::OrderUpdate> updates_{state_, nullptr};
    std::optional<Receiver<BrokerEvent>> receiver_;
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

TEST_F(OrderStream, StatusBeforeItsOrderIsHeldUntilTheOrderArrives) {
    push(status(7, "Submitted", 4, 150));
    push(tws::Execution{});
    push(tws::CommissionReport{});
    push(tws::ErrorMessage{7, 2109, "Order Event Warning", ""});
    push(open_order(7, "DU999"));  // the order's own account does not label the event
    auto [account, order] = next_order();
    EXPECT_EQ(account, "DU111");
    EXPECT_EQ(order.orderId, std::optional<std::string>("7"));
    EXPECT_EQ(order.account, std::optional<std::string>("DU999"));
    EXPECT_EQ(order.status, std::optional<std::string>("WORKING"));
    EXPECT_EQ(order.filledQuantity, std::optional<double>(4));
    EXPECT_EQ(order.remainingQuantity, std::optional<double>(6));
    EXPECT_EQ(order.averagePrice, std::optional<double>(150));
}

TEST_F(OrderStream, EveryChangeOfAKnownOrderIsSentWithTheCurrentAccount) {
    push(open_order(8, "DU111"));
    EXPECT_EQ(next_order().second.status, std::optional<std::string>("PENDING"));
    push(status(8, "Submitted", 0));
    EXPECT_EQ(next_order().second.status, std::optional<std::string>("WORKING"));
    push(status(8, "Filled", 10, 151.5));
    auto [account, filled] = next_order();
    EXPECT_EQ(account, "DU111");
    EXPECT_EQ(filled.status, std::optional<std::string>("FILLED"));
    EXPECT_EQ(filled.averagePrice, std::optional<double>(151.5));

    ASSERT_TRUE(handle_.switch_account("DU222"));
    auto again = open_order(8, "DU111");
    again.state.status = "Filled";
    push(again);  // keeps the latest status
    auto [account2, order2] = next_order();
    EXPECT_EQ(account2, "DU222");
    EXPECT_EQ(order2.status, std::optional<std::string>("FILLED"));
    EXPECT_EQ(order2.filledQuantity, std::optional<double>(10));

    push(status(9, "Submitted", 0));  // unknown order: nothing
    push(open_order(10, "DU111"));
    EXPECT_EQ(next_order().second.orderId, std::optional<std::string>("10"));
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

constexpr StreamTiming kFast{20ms, 3, 10ms};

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

Streaming start_streaming(const std::string& overrides, std::optional<std::string> account = {}) {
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
    auto session = connect(c);
    EXPECT_TRUE(session) << session.error().display();
    if (!session) return s;
    s.session.emplace(std::move(*session));
    auto* streamer = dynamic_cast<IbkrStreamer*>(s.session->streamer.get());
    EXPECT_TRUE(streamer);
    if (!streamer) return s;
    streamer->set_timing(kFast);
    auto started = streamer->start();
    EXPECT_TRUE(started);
    if (started) s.events.emplace(std::move(started->events));
    return s;
}

template <class E>
const E* as(const BrokerEvent& e) {
    return std::get_if<E>(&e);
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

    // A market order: every change arrives as a one-order list, up to the fill.
    ASSERT_EQ(h.place_order("AAPL", "BUY", 10, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt),
              "Order 42 submitted");
    std::vector<std::string> statuses;
    seen = s.until([&](const BrokerEvent& e) {
        const auto* o = as<events::Orders>(e);
        if (!o) return false;
        EXPECT_EQ(o->account_id, "DU111");
        EXPECT_EQ(o->orders.size(), 1u);
        statuses.push_back(o->orders.at(0).status.value_or("?"));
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
        return o && o->orders.at(0).orderId == std::optional<std::string>("43");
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
    for (const char* line : {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
                             "[ibkr] P&L stream thread exited\n",
                             "[ibkr] disconnect: client dropped, subscriptions will unblock\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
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

TEST(IbkrStreamer, GoneReceiverEndsEachThreadAtItsNextSend) {
    StderrCapture err;
    auto s = start_streaming("");
    ASSERT_TRUE(s.events);
    s.events.reset();
    ASSERT_TRUE(s.session->handle->place_order("AAPL", "BUY", 1, "LIMIT", 100.0, "DAY", std::nullopt,
                                               std::nullopt));
    const std::string text = err.wait_for("exited", 3);
    EXPECT_NE(text.find("[ibkr] position polling thread exited\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] order stream thread exited\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] P&L stream thread exited\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("disconnect"), std::string::npos) << text;
}

TEST(IbkrStreamer, LostConnectionGivesEmptyPositionPolls) {
    StderrCapture err;
    // Late enough that connect and its snapshots are done even on a loaded machine.
    auto s = start_streaming(R"("dropAfterMs": 3000)");
    ASSERT_TRUE(s.events);
    // Once TWS has gone the P&L stream ends by itself and each poll reports no positions.
    auto seen = s.until([](const BrokerEvent& e) {
        const auto* p = as<events::Positions>(e);
        return p && p->positions.empty();
    });
    ASSERT_FALSE(seen.empty());
    const auto* empty = as<events::Positions>(seen.back());
    ASSERT_TRUE(empty && empty->positions.empty());
    EXPECT_EQ(empty->account_id, "DU111");
    err.wait_for("[ibkr] P&L stream thread exited\n");
    // The first poll after the drop may still send before the reader has seen the socket close
    // (an empty list without a message); later polls fail to send and say so.
    const std::string text = err.wait_for("[ibkr] failed to fetch positions: ");
    EXPECT_NE(text.find("[ibkr] failed to fetch positions: "), std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] P&L stream thread exited\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ibkr] order stream thread exited"), std::string::npos) << text;
    s.session->handle->disconnect();
    s.until([](const BrokerEvent&) { return false; });
    EXPECT_EQ(s.events->try_recv().error(), RecvError::Disconnected);
}

TEST(IbkrStreamer, StartsOnlyOnce) {
    auto s = start_streaming("");
    ASSERT_TRUE(s.events);
    auto again = s.session->streamer->start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Error::config("IBKR stream already started"));
    s.session->handle->disconnect();
}

}  // namespace
}  // namespace corvane::ibkr
