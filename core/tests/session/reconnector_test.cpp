// The layer against stand-in back ends: each kind of loss leads to the right link states, the
// lost session is dropped and replaced with backoff, the fresh session is given the account and
// the watched quotes again, its view reaches the front end whole, and requests are refused while
// the link is down without ever reaching a session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "diag_lines.h"
#include "fakes.h"
#include "records.h"
#include "session/lasting_session.h"
#include "session/reconnector.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;
using testing::events_until;
using testing::DiagLines;
using testing::FakeConnector;
using testing::FakeSession;
using testing::is_phase;
using testing::link_of;
using testing::position;

LinkTimings fast() {
    LinkTimings t;
    t.silence = 900ms;
    t.ping = 300ms;
    t.probe_after = 400ms;
    t.probe_timeout = 200ms;
    t.backoff_min = 20ms;
    t.backoff_max = 50ms;
    t.keep_alive = 0ms;
    t.poll = 5ms;
    t.unknown_settle = 300ms;
    return t;
}

FakeSession session_with(std::string current, std::vector<Position> positions) {
    FakeSession s;
    s.state.apply(events::Accounts{{testing::paper_account("A1"), testing::paper_account("A2")}, testing::paper_account(current)});
    s.state.apply(events::Positions{current, std::move(positions)});
    return s;
}

std::vector<std::pair<LinkPhase, std::string>> phases(const std::vector<BrokerEvent>& events) {
    std::vector<std::pair<LinkPhase, std::string>> out;
    for (const auto& e : events)
        if (auto l = link_of(e)) out.emplace_back(l->phase, l->cause);
    return out;
}

Result<std::string> place(BrokerHandle& h) {
    return h.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
}

class ReconnectorTest : public ::testing::Test {
protected:
    void open_with(LinkTimings timings = fast()) {
        config_.broker.base_url = "https://site.example";
        auto opened = open(config_, timings, connector_.connector());
        ASSERT_TRUE(opened) << opened.error().display();
        lasting_.emplace(std::move(*opened));
        auto first = events_until(lasting_->events, is_phase(LinkPhase::Connected));
        ASSERT_EQ(phases(first), (std::vector<std::pair<LinkPhase, std::string>>{{LinkPhase::Connected, ""}}));
    }
    // Applies everything until the next Connected to `state`; returns the events.
    std::vector<BrokerEvent> until_connected(AppState& state, std::chrono::milliseconds timeout = 10s) {
        auto seen = events_until(lasting_->events, is_phase(LinkPhase::Connected), timeout);
        for (const auto& e : seen) state.apply(e);
        return seen;
    }
    // Nothing but what `allowed` accepts arrives within `wait`.
    void expect_quiet(std::chrono::milliseconds wait) {
        auto seen = events_until(lasting_->events, [](const BrokerEvent&) { return false; }, wait);
        EXPECT_EQ(phases(seen).size(), 0u);
    }

    Config config_;
    FakeConnector connector_;
    std::optional<LastingSession> lasting_;
};

TEST_F(ReconnectorTest, ALostLinkIsReplacedWithBackoffAndTheFreshViewArrivesWhole) {
    FakeSession first = session_with("A1", {position("AAPL", 100), position("SPY", -20)});
    FakeSession second = session_with("A2", {position("AAPL", 150)});
    auto first_handle = first.handle;
    auto first_stream = first.stream;
    auto second_handle = second.handle;
    auto second_stream = second.stream;
    connector_.add(std::move(first));
    connector_.add(Error::config("Failed to connect: Connection refused"));
    connector_.add(std::move(second));
    open_with();
    AppState state = std::move(lasting_->state);

    // The back end was asked to watch its link with the layer's timings.
    {
        std::lock_guard lock(first_stream->mutex);
        EXPECT_EQ(first_stream->watch.silence, 900ms);
        EXPECT_EQ(first_stream->watch.probe_after, 400ms);
        EXPECT_TRUE(first_stream->watch.report);
    }
    ASSERT_TRUE(lasting_->handle->watch_quotes({"AAPL", "MSFT"}));
    ASSERT_TRUE(lasting_->handle->switch_account("A2"));
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 191.0;
    first_stream->send(events::PriceUpdate{q});
    auto forwarded = events_until(lasting_->events, [](const BrokerEvent& e) { return std::holds_alternative<events::PriceUpdate>(e); });
    ASSERT_FALSE(forwarded.empty());
    EXPECT_TRUE(std::holds_alternative<events::PriceUpdate>(forwarded.back()));

    first_stream->end("push channel: WebSocket protocol error: Connection reset without closing handshake");
    const auto seen = until_connected(state);
    const std::string cause = "push channel: WebSocket protocol error: Connection reset without closing handshake";
    EXPECT_EQ(phases(seen), (std::vector<std::pair<LinkPhase, std::string>>{
                                {LinkPhase::Lost, cause},
                                {LinkPhase::Reconnecting, cause},
                                {LinkPhase::Reconnecting, "config error: Failed to connect: Connection refused"},
                                {LinkPhase::Restored, ""},
                                {LinkPhase::Connected, ""}}));
    // Attempt numbers count up; each says when it starts.
    std::vector<int> attempts;
    for (const auto& e : seen)
        if (auto l = link_of(e); l && l->phase == LinkPhase::Reconnecting) {
            attempts.push_back(l->attempt);
            ASSERT_TRUE(l->next_try_ms);
            EXPECT_GE(*l->next_try_ms, l->since_ms);
        }
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));

    // The old session is dropped; the new one was asked for the account and the quotes again.
    EXPECT_EQ(first_handle->disconnects, 1);
    const auto configs = connector_.configs();
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_FALSE(configs[0].account.id);
    EXPECT_EQ(configs[1].account.id, "A2");
    EXPECT_EQ(configs[2].account.id, "A2");
    EXPECT_EQ(second_handle->calls(), std::vector<std::string>{"watch_quotes AAPL,MSFT"});

    // The front end's state is the fresh session's: the SPY position is gone.
    EXPECT_EQ(state.current_account_id(), "A2");
    EXPECT_EQ(state.positions, (std::vector<Position>{position("AAPL", 150)}));
    EXPECT_EQ(state.link->phase, LinkPhase::Connected);

    // Requests now reach the new session, once.
    ASSERT_TRUE(place(*lasting_->handle));
    EXPECT_EQ(second_handle->calls().back(), "place_order AAPL");
    for (const auto& call : first_handle->calls()) EXPECT_NE(call, "place_order AAPL");

    // Reports about the dropped session change nothing.
    first_stream->report({LinkSignalKind::Lost, "late news of the old session"});
    expect_quiet(150ms);
    EXPECT_EQ(connector_.configs().size(), 3u);
    (void)second_stream;
}

TEST_F(ReconnectorTest, TheBrokersOwnLinkDownKeepsTheSessionUntilItIsBack) {
    FakeSession first = session_with("A1", {position("AAPL", 100)});
    auto handle = first.handle;
    auto stream = first.stream;
    connector_.add(std::move(first));
    open_with();
    DiagLines diag;

    stream->report({LinkSignalKind::BrokerDown, "TWS 1100: Connectivity between IB and Trader Workstation has been lost."});
    auto lost = events_until(lasting_->events, is_phase(LinkPhase::Lost));
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(link_of(lost.back())->cause, "TWS 1100: Connectivity between IB and Trader Workstation has been lost.");

    // Requests are refused, never answered empty; the stream still reaches the front end.
    auto positions = lasting_->handle->get_positions();
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().kind(), ErrorKind::NotConnected);
    EXPECT_FALSE(place(*lasting_->handle));
    EXPECT_TRUE(handle->calls().empty());
    stream->send(events::Positions{"A1", {position("AAPL", 100)}});
    auto held = events_until(lasting_->events, [](const BrokerEvent& e) { return std::holds_alternative<events::Positions>(e); });
    ASSERT_FALSE(held.empty());

    stream->report({LinkSignalKind::Restored, "TWS 1102: restored - data maintained."});
    auto back = events_until(lasting_->events, is_phase(LinkPhase::Connected));
    EXPECT_EQ(phases(back), (std::vector<std::pair<LinkPhase, std::string>>{
                                {LinkPhase::Restored, "TWS 1102: restored - data maintained."}, {LinkPhase::Connected, ""}}));
    EXPECT_TRUE(lasting_->handle->get_positions());
    EXPECT_EQ(handle->calls(), std::vector<std::string>{"get_positions"});
    EXPECT_EQ(handle->disconnects, 0);
    EXPECT_EQ(connector_.configs().size(), 1u);
    // Each notice also leaves its line in the message pane.
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                                "[link] TWS 1100: Connectivity between IB and Trader Workstation has been lost.",
                                "[link] TWS 1102: restored - data maintained."}));
}

TEST_F(ReconnectorTest, DataLostOnTheBrokersSideGivesAFreshSessionAtOnce) {
    FakeSession first = session_with("A1", {});
    auto first_handle = first.handle;
    auto stream = first.stream;
    connector_.add(std::move(first));
    connector_.add(session_with("A1", {position("AAPL", 1)}));
    LinkTimings slow_backoff = fast();
    slow_backoff.backoff_min = 5s;  // only an attempt made at once can finish in time
    slow_backoff.backoff_max = 5s;
    open_with(slow_backoff);
    AppState state = std::move(lasting_->state);

    const std::string text = "TWS 1101: Connectivity between IB and Trader Workstation has been restored - data lost.";
    DiagLines diag;
    stream->report({LinkSignalKind::RestoredDataLost, text});
    const auto seen = until_connected(state, 3s);
    EXPECT_TRUE(diag.wait_for("[link] " + text + ": opening a fresh session", 1s));
    EXPECT_EQ(phases(seen), (std::vector<std::pair<LinkPhase, std::string>>{
                                {LinkPhase::Reconnecting, text}, {LinkPhase::Restored, ""}, {LinkPhase::Connected, ""}}));
    ASSERT_FALSE(seen.empty());
    const auto first_try = link_of(seen.front());
    EXPECT_EQ(first_try->next_try_ms, first_try->since_ms);
    EXPECT_EQ(first_handle->disconnects, 1);
    EXPECT_EQ(state.positions, (std::vector<Position>{position("AAPL", 1)}));
}

TEST_F(ReconnectorTest, LossesWithoutAReportAndRunningOutOfAttempts) {
    FakeSession first = session_with("A1", {});
    auto stream = first.stream;
    connector_.add(std::move(first));
    connector_.add(Error::config("refused once"));
    connector_.add(Error::config("refused twice"));
    LinkTimings t = fast();
    t.max_attempts = 2;
    open_with(t);

    stream->end(std::nullopt);
    auto seen = events_until(lasting_->events, [](const BrokerEvent& e) {
        auto l = link_of(e);
        return l && l->phase == LinkPhase::Lost && l->cause.starts_with("gave up");
    });
    EXPECT_EQ(phases(seen), (std::vector<std::pair<LinkPhase, std::string>>{
                                {LinkPhase::Lost, "the event stream ended"},
                                {LinkPhase::Reconnecting, "the event stream ended"},
                                {LinkPhase::Reconnecting, "config error: refused once"},
                                {LinkPhase::Lost, "gave up after 2 attempts: config error: refused twice"}}));
    auto refused = place(*lasting_->handle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "not connected: gave up after 2 attempts: config error: refused twice");
    expect_quiet(100ms);
    EXPECT_EQ(connector_.configs().size(), 3u);
}

TEST_F(ReconnectorTest, ASwitchOnABackEndWhosePushTellsOnlyItsFirstAccountRenewsTheSession) {
    // A switched-to account's lists come only with a fresh session there; without the flag a
    // switch keeps the session (the first test switches too and connects no more).
    FakeSession first = session_with("A1", {position("AAPL", 100)});
    first.handle->caps.switch_renews_session = true;
    auto first_handle = first.handle;
    auto first_stream = first.stream;  // the stream lives while its control does
    connector_.add(std::move(first));
    connector_.add(session_with("A2", {position("MSFT", 7)}));
    open_with();
    AppState state = std::move(lasting_->state);

    ASSERT_TRUE(lasting_->handle->switch_account("A2"));
    const auto seen = until_connected(state);
    EXPECT_EQ(phases(seen), (std::vector<std::pair<LinkPhase, std::string>>{
                                {LinkPhase::Reconnecting, "switched to account A2"},
                                {LinkPhase::Restored, ""},
                                {LinkPhase::Connected, ""}}));
    EXPECT_EQ(first_handle->disconnects, 1);
    const auto configs = connector_.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[1].account.id, "A2");
    EXPECT_EQ(state.current_account_id(), "A2");
    EXPECT_EQ(state.positions, (std::vector<Position>{position("MSFT", 7)}));
}

TEST_F(ReconnectorTest, AnIbkrSessionKeepsItsClientIdUnlessTwsRefusesIt) {
    // TWS tells a client's own orders by its client id: a fresh session under another id would
    // see its working orders as another client's. A refused id moves one attempt to the next
    // id; every later reconnect tries the first session's id again.
    const Error in_use = Error::io("Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): TWS error "
                                   "326 (id -1): Unable to connect as the client id is already in use.");
    FakeSession first = session_with("A1", {});
    first.client_id = 2001;
    first.handle->next_id = 108;  // it placed orders 100..107
    auto stream = first.stream;
    FakeSession second = session_with("A1", {});
    second.client_id = 2002;
    second.handle->next_id = 110;
    auto second_stream = second.stream;
    FakeSession third = session_with("A1", {});
    third.client_id = 2001;
    connector_.add(std::move(first));
    connector_.add(in_use);
    connector_.add(std::move(second));
    connector_.add(std::move(third));
    open_with();
    AppState state = std::move(lasting_->state);

    stream->end("connection to TWS closed");
    until_connected(state);
    second_stream->end("TWS sent nothing for 10 s and did not answer a probe within 5 s");
    until_connected(state);
    std::vector<std::optional<std::int32_t>> ids;
    std::vector<std::vector<std::int32_t>> own;
    std::vector<std::optional<std::int32_t>> floors;
    for (const Config& c : connector_.configs()) {
        ids.push_back(c.broker.exact_client_id);
        own.push_back(c.broker.own_client_ids);
        floors.push_back(c.broker.order_id_floor);
    }
    EXPECT_EQ(ids, (std::vector<std::optional<std::int32_t>>{std::nullopt, 2001, 2002, 2001}));
    // The orders of every id a session had stay ours, and no order id is given twice.
    EXPECT_EQ(own, (std::vector<std::vector<std::int32_t>>{{}, {2001}, {2001}, {2001, 2002}}));
    EXPECT_EQ(floors, (std::vector<std::optional<std::int32_t>>{std::nullopt, 108, 108, 110}));
}

Order order(std::string id, std::string status) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(id);
    o.status = std::move(status);
    o.instrument = "AAPL";
    o.quantity = 10;
    o.account = "A1";
    return o;
}

// (id, status) of each order, in list order.
std::vector<std::pair<std::string, std::string>> statuses(const std::vector<Order>& orders) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Order& o : orders) out.emplace_back(o.orderId.value_or("?"), o.status.value_or("?"));
    return out;
}

// An IBKR order TWS had not acknowledged when the link went down is not in the fresh session's
// lists: it stays in every list as UNKNOWN, not gone, until a list names it or fills settle it.
TEST_F(ReconnectorTest, AnUnacknowledgedOrderStaysUnknownUntilSomethingSettlesIt) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    FakeSession first = session_with("A1", {});
    first.client_id = 2001;
    auto stream = first.stream;
    FakeSession second = session_with("A1", {});
    second.client_id = 2001;
    second.state.apply(events::Orders{"A1", {order("107", "WORKING")}});
    auto fresh = second.stream;
    connector_.add(std::move(first));
    connector_.add(std::move(second));
    open_with();
    AppState state = std::move(lasting_->state);
    DiagLines diag;

    stream->send(events::Orders{"A1", {order("107", "WORKING"), order("108", "PENDING"), order("109", "PENDING")}});
    stream->end("TWS sent nothing for 10 s and did not answer a probe within 5 s");
    until_connected(state);
    EXPECT_EQ(statuses(state.orders), (Rows{{"107", "WORKING"}, {"108", "UNKNOWN"}, {"109", "UNKNOWN"}}));
    EXPECT_EQ(state.orders.at(1).statusReason,
              std::optional<std::string>("outcome unknown: the broker had not acknowledged it when the link was lost"));

    const auto next_orders = [&] {
        auto seen = events_until(lasting_->events, [](const BrokerEvent& e) { return std::holds_alternative<events::Orders>(e); });
        for (const auto& e : seen) state.apply(e);
    };
    // A later list that does not name them keeps them unknown; one that names 109 settles it.
    fresh->send(events::Orders{"A1", {order("107", "WORKING"), order("109", "WORKING")}});
    next_orders();
    EXPECT_EQ(statuses(state.orders), (Rows{{"107", "WORKING"}, {"109", "WORKING"}, {"108", "UNKNOWN"}}));
    // Nothing settles 108 within the settle time: said once, and it stays UNKNOWN.
    const std::string still = "[order] order 108: outcome still unknown after 300 ms \u2014 the broker's lists and "
                              "fills since the reconnect do not show it; check the orders in TWS";
    EXPECT_TRUE(diag.wait_for(still, 3s));
    std::this_thread::sleep_for(50ms);
    const auto lines = diag.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), still), 1);
    // A fill of all of 108 says what became of it, once; after that it is no longer carried.
    Fill fill;
    fill.execution_id = "e1";
    fill.order_id = "108";
    fill.account_id = "A1";
    fill.quantity = 10;
    fill.price = 150;
    fresh->send(events::Fills{{fill}});
    next_orders();
    EXPECT_EQ(statuses(state.orders), (Rows{{"107", "WORKING"}, {"109", "WORKING"}, {"108", "FILLED"}}));
    EXPECT_EQ(state.orders.at(2).averagePrice, std::optional<double>(150));
    fresh->send(events::Orders{"A1", {order("107", "WORKING")}});
    next_orders();
    EXPECT_EQ(statuses(state.orders), (Rows{{"107", "WORKING"}}));
}

// The fresh session's own executions of a carried order are counted once: a part fill in its
// snapshot leaves the order unknown with that quantity, never FILLED.
TEST_F(ReconnectorTest, TheFreshSessionsPartFillKeepsACarriedOrderUnknown) {
    FakeSession first = session_with("A1", {});
    first.client_id = 2001;
    auto stream = first.stream;
    FakeSession second = session_with("A1", {});
    second.client_id = 2001;
    Fill part;
    part.execution_id = "e1";
    part.order_id = "108";
    part.client_id = 2001;
    part.account_id = "A1";
    part.quantity = 5;
    part.price = 150;
    second.state.apply(events::Fills{{part}});
    auto fresh = second.stream;
    connector_.add(std::move(first));
    connector_.add(std::move(second));
    open_with();
    AppState state = std::move(lasting_->state);

    stream->send(events::Orders{"A1", {order("108", "PENDING")}});
    stream->end("TWS sent nothing for 10 s and did not answer a probe within 5 s");
    until_connected(state);
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].status, std::optional<std::string>("UNKNOWN"));
    EXPECT_EQ(state.orders[0].filledQuantity, std::optional<double>(5));
}

TEST_F(ReconnectorTest, AnExpiredWebSessionIsNoticedAndOnlyThen) {
    struct Case {
        const char* name;
        std::optional<Error> request_error;  // what the trader's request got, if one is made
        Status keep_alive;                   // what the check answers
        bool lost;
        std::string cause = {};  // of the loss, when not the refusal's
    };
    const Error expired = Error::http(http_status_text(401, "https://site.example/api/suggest?text=A", "expired"));
    const Error forbidden = Error::http(http_status_text(403, "https://site.example/api/orders/single", "not allowed"));
    const std::vector<Case> cases = {
        {"the keep-alive is refused", std::nullopt, std::unexpected(expired), true},
        {"a request refused, and so is the check", forbidden, std::unexpected(expired), true},
        {"a request refused for its own reasons: the check passes", forbidden, Status{}, false},
        {"the keep-alive fails otherwise", std::nullopt, std::unexpected(Error::http("Couldn't resolve host")), false},
        {"the keep-alive gets no answer", std::nullopt,
         std::unexpected(Error::not_connected("the site's REST API did not answer a keep-alive request: timeout")), true,
         "the site's REST API did not answer a keep-alive request: timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnector connector;
        FakeSession first = session_with("A1", {});
        FakeSession second = session_with("A1", {});
        auto handle = first.handle;
        auto streams = std::make_pair(first.stream, second.stream);  // kept open by the test
        handle->set_keep_alive(c.keep_alive);
        connector.add(std::move(first));
        connector.add(std::move(second));
        LinkTimings t = fast();
        // Without a request the periodic check must find it; with one, only the check it triggers.
        t.keep_alive = c.request_error ? 0ms : 30ms;
        auto live = open(config_, t, connector.connector());
        ASSERT_TRUE(live) << live.error().display();
        if (c.request_error) {
            handle->fail_next(*c.request_error);
            EXPECT_FALSE(place(*live->handle));
        }
        auto seen = events_until(live->events, is_phase(LinkPhase::Restored), c.lost ? 5s : 300ms);
        std::vector<std::pair<LinkPhase, std::string>> expected = {{LinkPhase::Connected, ""}};
        if (c.lost) {
            const std::string cause =
                !c.cause.empty() ? c.cause : (c.request_error ? *c.request_error : expired).display();
            expected.insert(expected.end(), {{LinkPhase::Lost, cause}, {LinkPhase::Reconnecting, cause}, {LinkPhase::Restored, ""}});
        }
        EXPECT_EQ(phases(seen), expected);
        EXPECT_EQ(connector.configs().size(), c.lost ? 2u : 1u);
    }
}

TEST_F(ReconnectorTest, WarningsBecomeMessageLinesAndStopEndsTheSession) {
    DiagLines diag;
    FakeSession first = session_with("A1", {});
    auto handle = first.handle;
    auto stream = first.stream;
    connector_.add(std::move(first));
    open_with();
    stream->report({LinkSignalKind::Warning, "TWS 2103: Market data farm connection is broken:usfarm"});
    EXPECT_TRUE(diag.wait_for("[link] TWS 2103: Market data farm connection is broken:usfarm", 5s));
    expect_quiet(50ms);

    lasting_->handle->disconnect();
    auto ended = events_until(lasting_->events, [](const BrokerEvent&) { return false; }, 2s);
    EXPECT_TRUE(phases(ended).empty());
    EXPECT_EQ(lasting_->events.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(handle->disconnects, 1);
    auto refused = place(*lasting_->handle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::NotConnected);
}

}  // namespace
}  // namespace corvane::session
