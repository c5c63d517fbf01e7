// The layer against the DXtrade simulator: every way the site's link is lost (a reset or
// closed push channel, a silent one, an expired session or CSRF token, a site restarted on the
// same port) is noticed within its bound, the layer logs in again, and afterwards the front
// end's positions and orders are the site's book, with no order sent twice.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <simdjson.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "../dxtrade/sim_fixture.h"
#include "dxtrade/dxtrade.h"
#include "front_end.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;
using testing::DxTradeSim;
using testing::FrontEnd;
using testing::control;
using testing::logged;
using testing::sim_timings;

constexpr int kAccount = 1029384;
constexpr int kSecondAccount = 2000001;  // switched to; its push connections play its own script

// One paper account holding AAPL, a working MSFT order, quotes; every push connection plays it
// (after trades, with the book as it is then).
std::string scenario() {
    return fmt::format(R"({{
  "login": {{"username": "user", "password": "pw", "csrfToken": "tok-1"}},
  "market": {{"quoteRate": 0, "pushDelayMs": 10}},
  "atmosphere": {{"connections": [{{"trackingId": "auto", "frames": [{{"delay": 20, "messages": [
    {{"type": "ACCOUNTS", "accountId": null, "body": {{"currentAccount": {{"id": {0}, "paperMoney": true}},
      "availableAccounts": [{{"id": {0}, "paperMoney": true}}, {{"id": {1}, "paperMoney": true}}]}}}},
    {{"type": "INSTRUMENTS", "accountId": {0}, "body": [{{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}},
                                                      {{"id": 3002, "symbol": "MSFT", "priceIncrement": 0.01}}]}},
    {{"type": "POSITIONS", "accountId": {0}, "body": [{{"accountId": "{0}", "positionKey": {{"instrumentId": 3001,
      "positionCode": "77810"}}, "quantity": 100, "costBasis": 189.5}}]}},
    {{"type": "ORDERS", "accountId": {0}, "body": [{{"orderId": 88123, "orderChainId": 88123, "type": "LIMIT",
      "side": "BUY", "status": "WORKING", "quantity": 10, "limitPrice": 402.5,
      "legs": [{{"instrument": "MSFT", "price": 402.5, "quantity": 10}}]}}]}},
    {{"type": "QUOTE", "accountId": null, "body": [{{"symbol": "AAPL", "bid": 191.42, "ask": 191.45, "date": 1797345000000}}]}}
  ]}}]}}],
  "byAccount": {{"{1}": [{{"trackingId": "auto", "frames": [{{"delay": 20, "messages": [
    {{"type": "ACCOUNTS", "accountId": null, "body": {{"currentAccount": {{"id": {1}, "paperMoney": true}},
      "availableAccounts": [{{"id": {0}, "paperMoney": true}}, {{"id": {1}, "paperMoney": true}}]}}}},
    {{"type": "POSITIONS", "accountId": {1}, "body": [{{"accountId": "{1}", "positionKey": {{"instrumentId": 3002,
      "positionCode": "55501"}}, "quantity": 9, "costBasis": 410}}]}},
    {{"type": "ORDERS", "accountId": {1}, "body": []}}
  ]}}]}}]}}}}
}})",
                       kAccount, kSecondAccount);
}

class FakeStore : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        return entry == "username" ? std::string("user") : std::string("pw");
    }
};

// Positions as "code quantity", orders as their chain ids: the view the book must match.
std::map<std::string, double> positions_of(const AppState& state) {
    std::map<std::string, double> out;
    for (const auto& p : state.positions)
        out[p.positionKey && p.positionKey->positionCode ? *p.positionKey->positionCode : "?"] = p.quantity.value_or(0);
    return out;
}

std::vector<std::string> orders_of(const AppState& state) {
    std::vector<std::string> out;
    for (const auto& o : state.orders) out.push_back(o.orderChainId.value_or("?"));
    return out;
}

class DxTradeLinkTest : public ::testing::Test {
protected:
    void start_site(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--order-log", order_log_});
        DxTradeSim::Options options;
        options.extra_args = std::move(extra);
        auto sim = DxTradeSim::start(scenario(), options);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
    }

    void open_layer(LinkTimings t = sim_timings(), std::chrono::milliseconds keep_alive_timeout = 10s,
                    std::optional<std::uint32_t> order_timeout_ms = std::nullopt) {
        start_site();
        Config config;
        config.broker.base_url = sim_->base_url();
        config.broker.order_timeout_ms = order_timeout_ms;
        dxtrade::ConnectTimings connect_timings;
        connect_timings.switch_wait = 100ms;
        connect_timings.handshake.window = 3000ms;
        connect_timings.handshake.after_accounts = 300ms;
        connect_timings.handshake.read_timeout = 500ms;
        connect_timings.keep_alive_timeout = keep_alive_timeout;
        auto lasting = open(config, t, [this, connect_timings](const Config& c) {
            return dxtrade::connect(c, store_, connect_timings);
        });
        ASSERT_TRUE(lasting) << lasting.error().display();
        front_.emplace(std::move(*lasting));
        ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 5s));
    }

    // The front end's positions and orders are the site's book.
    void expect_the_book() {
        const std::string text = control(sim_->port(), net::HttpMethod::Get, fmt::format("/_sim/book?account={}", kAccount));
        simdjson::dom::parser parser;
        simdjson::dom::element book = parser.parse(text);
        std::map<std::string, double> positions;
        for (auto p : book["positions"].get_array())
            positions[std::string(std::string_view(p["positionKey"]["positionCode"]))] = double(p["quantity"]);
        std::vector<std::string> orders;
        for (auto o : book["orders"].get_array()) orders.push_back(std::to_string(int64_t(o["orderChainId"])));
        EXPECT_EQ(positions_of(front_->state), positions);
        EXPECT_EQ(orders_of(front_->state), orders);
    }

    Result<std::string> buy_aapl(double quantity) {
        return front_->handle().place_order("AAPL", "BUY", quantity, "MARKET", std::nullopt, "DAY", std::nullopt,
                                            std::nullopt);
    }

    std::string post(const std::string& path) { return control(sim_->port(), net::HttpMethod::Post, path); }

    FakeStore store_;
    std::unique_ptr<DxTradeSim> sim_;
    std::string order_log_ = fmt::format("/tmp/corvane-dx-link-{}-{}.jsonl", ::getpid(), reinterpret_cast<std::uintptr_t>(this));
    std::optional<FrontEnd> front_;

    void TearDown() override {
        front_.reset();
        sim_.reset();
        std::remove(order_log_.c_str());
    }
};

TEST_F(DxTradeLinkTest, AResetOrClosedPushChannelIsNoticedAtOnceWithItsCause) {
    struct Case {
        const char* control;
        const char* cause;
    };
    const Case cases[] = {{"/_sim/drop", "push channel: "}, {"/_sim/close", "the site closed the push channel"}};
    open_layer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_TRUE(buy_aapl(1));  // the book moves before each loss
        const auto since = std::chrono::steady_clock::now();
        post(c.control);
        front_->expect_lost_and_back(since, 2s, c.cause);
        expect_the_book();
    }
    EXPECT_EQ(logged(order_log_, "place").size(), 2u);
}

TEST_F(DxTradeLinkTest, AQuietMarketIsNotALostLink) {
    open_layer();  // no quotes at all: only the answers to the pings arrive
    EXPECT_FALSE(front_->wait_for(LinkPhase::Lost, sim_timings().silence * 2));
    EXPECT_EQ(front_->phases(), std::vector<LinkPhase>{LinkPhase::Connected});
}

TEST_F(DxTradeLinkTest, ASilentPushChannelIsNoticedAndAFillWhileAwayIsNotMissed) {
    open_layer();
    const auto since = std::chrono::steady_clock::now();
    post("/_sim/silence");
    // Requests still work; the push of the fill does not arrive on the silent channel.
    auto placed = buy_aapl(5);
    ASSERT_TRUE(placed) << placed.error().display();
    const auto silence = sim_timings().silence;
    front_->expect_lost_and_back(since, silence + silence / 4 + 2s, "no frame on the push channel for 1500 ms");
    expect_the_book();
    EXPECT_EQ(positions_of(front_->state).at("77810"), 105);
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
}

TEST_F(DxTradeLinkTest, AnExpiredSessionIsNoticedAndTheLayerLogsInAgain) {
    struct Case {
        const char* control;
        bool by_request;  // a trader's request meets it first; else the periodic keep-alive
        const char* cause;
    };
    const Case cases[] = {
        {"/_sim/expire", false, "HTTP 401 from "},
        {"/_sim/expire-csrf", true, "HTTP 403 from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        LinkTimings t = sim_timings();
        t.keep_alive = c.by_request ? 0ms : 300ms;
        open_layer(t);
        const auto since = std::chrono::steady_clock::now();
        post(c.control);
        if (c.by_request) {
            auto refused = front_->handle().search_symbol("AA");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
        }
        front_->expect_lost_and_back(since, t.keep_alive + 2s, c.cause);
        auto found = front_->handle().search_symbol("AA");
        EXPECT_TRUE(found) << found.error().display();
        expect_the_book();
        TearDown();
    }
}

// A REST API that stops answering while the push channel goes on is a lost link: the keep-alive
// request's timeout tells it, found by the periodic keep-alive or at once after an order went
// unanswered, and the layer comes back once the site answers again.
TEST_F(DxTradeLinkTest, AHungRestApiIsALostLink) {
    for (const bool by_order : {false, true}) {
        SCOPED_TRACE(by_order ? "an order unanswered" : "the periodic keep-alive");
        LinkTimings t = sim_timings();
        t.keep_alive = by_order ? 0ms : 300ms;
        open_layer(t, 400ms, 300);
        const auto since = std::chrono::steady_clock::now();
        post("/_sim/hang-rest");
        if (by_order) {
            auto placed = buy_aapl(1);
            ASSERT_FALSE(placed);
            EXPECT_EQ(placed.error().kind(), ErrorKind::OutcomeUnknown);
        }
        auto lost = front_->wait_for(LinkPhase::Lost, 5s);
        ASSERT_TRUE(lost) << "never noticed";
        EXPECT_LE(lost->at - since, (by_order ? 2 * 300ms : t.keep_alive) + 400ms + 1s);
        EXPECT_NE(lost->link.cause.find("the site's REST API did not answer a keep-alive request"), std::string::npos)
            << lost->link.cause;
        post("/_sim/answer-rest");
        ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 30s)) << "never came back";
        expect_the_book();
        TearDown();
    }
}

// Another login of the same user ends this session at the site; the next answer that says so,
// even to a best-effort request (a quote subscription), ends the link at once.
TEST_F(DxTradeLinkTest, ASecondLoginEndsTheSessionAtTheNextRefusedRequest) {
    open_layer();  // no periodic keep-alive: only the refusal can tell
    const auto since = std::chrono::steady_clock::now();
    control(sim_->port(), net::HttpMethod::Post, "/api/auth/login", R"({"username":"user","password":"pw"})");
    auto refused = front_->handle().watch_quotes({"AAPL"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
    front_->expect_lost_and_back(since, 2s, "HTTP 401 from ");
    expect_the_book();
}

TEST_F(DxTradeLinkTest, ASwitchBringsTheSwitchedAccountsListsWithAFreshSession) {
    // The open push channel tells only of the account it was opened for.
    open_layer();
    ASSERT_TRUE(front_->handle().switch_account(std::to_string(kSecondAccount)));
    front_->state.apply(events::AccountSwitched{std::to_string(kSecondAccount)});
    ASSERT_TRUE(front_->wait_for(LinkPhase::Reconnecting, 5s));
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    EXPECT_EQ(front_->state.current_account_id(), std::to_string(kSecondAccount));
    EXPECT_EQ(positions_of(front_->state), (std::map<std::string, double>{{"55501", 9}}));
    EXPECT_TRUE(front_->state.orders.empty());
    EXPECT_EQ(std::ranges::count(front_->phases(), LinkPhase::Lost), 0);
}

TEST_F(DxTradeLinkTest, ASiteRestartedOnTheSamePortIsReconnectedAndItsViewTaken) {
    open_layer();
    ASSERT_TRUE(buy_aapl(5));
    const int port = sim_->port();
    sim_->stop();
    // Attempts fail while the site is away.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(front_->wait_for(LinkPhase::Reconnecting, 10s));
    start_site({"--port", std::to_string(port)});
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    // A fresh site knows only its scenario: that is the truth now.
    expect_the_book();
    EXPECT_EQ(positions_of(front_->state).at("77810"), 100);
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
    EXPECT_EQ(front_->phases().front(), LinkPhase::Connected);
}

}  // namespace
}  // namespace corvane::session
