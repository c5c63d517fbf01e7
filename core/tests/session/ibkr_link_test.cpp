// The layer against the TWS simulator: a closed socket, a TWS that stopped answering, TWS's
// own link notices and a TWS restarted on the same port are noticed within their bounds, and
// afterwards the front end's positions are TWS's book, with no order sent twice; an order of a client
// id TWS still held is not sent a change until a reconnect gets that id back.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <simdjson.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>

#include "../ibkr/tws_sim.h"
#include "diag_lines.h"
#include "front_end.h"
#include "ibkr/ibkr.h"
#include "tws/client.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;
using testing::control;
using testing::DiagLines;
using testing::FrontEnd;
using testing::logged;
using testing::sim_timings;
using testing::SimProcess;
using testing::tws_scenario;

constexpr std::string_view kAccount = "DU1234567";
constexpr std::int32_t kClientId = 2001;

// The path is pasted into the JSON unescaped, so it must contain no quotes or backslashes.
std::string scenario() {
    return R"({"extends": ")" + tws_scenario("demo.json") + R"(", "positionChanges": null})";
}

// Quiet for this long, and a TWS that does not answer its probe is lost.
std::chrono::milliseconds probe_bound() { return sim_timings().probe_after + sim_timings().probe_timeout; }

// Keyed by symbol, so order does not matter in a comparison. A position of quantity 0 is kept here
// but left out of the book in expect_the_book(), so a closed position that lingers in the front
// end fails the test.
std::map<std::string, double> positions_of(const AppState& state) {
    std::map<std::string, double> out;
    for (const auto& p : state.positions) out[p.symbol.value_or("?")] = p.quantity.value_or(0);
    return out;
}

class IbkrLinkTest : public ::testing::Test {
protected:
    void start_tws(std::vector<std::string> ports = {"--control-port", "0"}) {
        std::vector<std::string> args = {"--order-log", order_log_};
        args.insert(args.end(), ports.begin(), ports.end());
        auto sim = SimProcess::start("sim/tws/server.js", scenario(), "record.jsonl", args, 20s);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        // With control port 0 the simulator picks a free one, so the real number has to be read
        // back from it.
        auto port = sim_->read_tagged_port("CONTROL", 10s);
        ASSERT_TRUE(port) << port.error();
        control_port_ = *port;
    }

    void open_layer() {
        start_tws();
        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.base_url = "https://www.interactivebrokers.com";
        config.broker.gateway_address = fmt::format("127.0.0.1:{}", sim_->port());
        config.broker.client_id = kClientId;
        auto lasting = open(config, sim_timings(), ibkr::connect);
        ASSERT_TRUE(lasting) << lasting.error().display();
        front_.emplace(std::move(*lasting));
        ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 5s));
    }

    std::string post(const std::string& path, std::optional<std::string> body = std::nullopt) {
        return control(control_port_, net::HttpMethod::Post, path, std::move(body));
    }

    // The front end's positions are TWS's book for the account.
    void expect_the_book() {
        const std::string text = control(control_port_, net::HttpMethod::Get, "/positions");
        simdjson::dom::parser parser;
        std::map<std::string, double> book;
        for (auto p : parser.parse(text).get_array()) {
            if (std::string_view(p["account"]) != kAccount) continue;
            double quantity = 0;
            ASSERT_EQ(p["position"].get_double().get(quantity), simdjson::SUCCESS) << text;
            // Zero quantities are skipped: a book of AAPL 40 and MSFT 0 is compared as AAPL 40
            // alone.
            if (quantity != 0) book[std::string(std::string_view(p["symbol"]))] = quantity;
        }
        EXPECT_EQ(positions_of(front_->state), book);
    }

    // The fields of each message of that name TWS received.
    std::vector<std::vector<std::string>> requests_named(std::string_view wanted) const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(sim_->record_path());
        simdjson::dom::parser parser;
        for (std::string line; std::getline(in, line);) {
            auto doc = parser.parse(line);
            // Lines that do not parse are passed over; the last one may still be in the middle of
            // being written.
            if (doc.error()) continue;
            std::string_view name;
            if (doc["name"].get(name) || name != wanted) continue;
            auto& fields = out.emplace_back();
            // Copied into strings because the views point into the parser, which the next line
            // reuses.
            for (auto f : doc["fields"].get_array()) fields.emplace_back(std::string_view(f));
        }
        return out;
    }

    // The client ids of the START_API messages TWS received.
    std::vector<std::string> client_ids() const {
        std::vector<std::string> ids;
        // Fields 0 and 1 are the message number and its version; the client id follows them.
        for (const auto& fields : requests_named("START_API")) ids.push_back(fields.at(2));
        return ids;
    }

    void TearDown() override {
        // The layer goes first, so that it does not see the simulator's exit as a lost link and
        // start reconnecting. The log is removed once its writer is gone.
        front_.reset();
        sim_.reset();
        std::remove(order_log_.c_str());
    }

    std::unique_ptr<SimProcess> sim_;
    int control_port_ = 0;
    // Process id and object address keep the logs of tests running side by side apart.
    std::string order_log_ = fmt::format("/tmp/corvane-ibkr-link-{}-{}.jsonl", ::getpid(), reinterpret_cast<std::uintptr_t>(this));
    std::optional<FrontEnd> front_;
};

// Both cases run in one session, the second on the connection that the first one's recovery made.
TEST_F(IbkrLinkTest, AClosedSocketOrASilentTwsIsNoticedAndTheBookComesBack) {
    struct Case {
        const char* control;
        std::chrono::milliseconds bound;
        const char* cause;
        double aapl;  // set in TWS's book right after the loss, while the layer is away
    };
    // A closed socket shows itself, but silence must first be probed: 400 ms quiet plus 250 ms for
    // the answer is 650 ms, and with 2 s of slack the bound is 2650 ms. The cause text repeats
    // those two timings, so a change in sim_timings() must be made here too.
    const Case cases[] = {
        {"/drop", 2s, "connection to TWS closed", 40},
        {"/silence", probe_bound() + 2s,
         "TWS sent nothing for 400 ms and did not answer a probe within 250 ms", 55},
    };
    open_layer();
    auto placed = front_->handle().place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
    ASSERT_TRUE(placed) << placed.error().display();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Taken before the control call, so the measured delay includes the request itself and
        // never comes out too short.
        const auto since = std::chrono::steady_clock::now();
        post(c.control);
        post("/position", fmt::format(R"({{"account": "{}", "symbol": "AAPL", "position": {}}})", kAccount, c.aapl));
        front_->expect_lost_and_back(since, c.bound, c.cause);
        expect_the_book();
        // The book comparison alone would also pass if TWS had ignored the new quantity. Each case
        // sets a different one, 40 and then 55, so a value left from before cannot pass.
        EXPECT_EQ(positions_of(front_->state).at("AAPL"), c.aapl);
    }
    // Two losses and two recoveries later there is still one order: reconnecting did not send it
    // again.
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
}

// An order sent to a TWS that has stopped reading: it never arrived, so the fresh session's
// lists do not show it; it reads as of unknown outcome, never as "no longer working".
TEST_F(IbkrLinkTest, AnOrderSentToASilentTwsIsOfUnknownOutcome) {
    open_layer();
    post("/silence");
    const auto since = std::chrono::steady_clock::now();
    auto placed = front_->handle().place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
    // TWS never acknowledged it: the call itself says the outcome is unknown, naming the order.
    ASSERT_FALSE(placed);
    ASSERT_EQ(placed.error().kind(), ErrorKind::OutcomeUnknown) << placed.error().display();
    const std::string& text = placed.error().message();
    const std::size_t at = text.find("order ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string id = text.substr(at + 6, text.find(' ', at + 6) - (at + 6));
    front_->expect_lost_and_back(since, probe_bound() + 2s,
                                 "TWS sent nothing for 400 ms and did not answer a probe within 250 ms");
    const auto ours = std::ranges::find_if(front_->state.orders, [&](const Order& o) { return o.orderId == id; });
    ASSERT_NE(ours, front_->state.orders.end()) << text;
    EXPECT_EQ(ours->status, std::optional<std::string>("UNKNOWN"));
    EXPECT_TRUE(logged(order_log_, "place").empty());
}

TEST_F(IbkrLinkTest, AQuietTwsThatAnswersItsProbeIsNotALostLink) {
    open_layer();
    // Three times 650 ms is 1950 ms, which also exceeds the 1500 ms silence limit, so an
    // unanswered probe would have shown as a loss well within the wait.
    EXPECT_FALSE(front_->wait_for(LinkPhase::Lost, probe_bound() * 3));
    EXPECT_EQ(front_->phases(), std::vector<LinkPhase>{LinkPhase::Connected});
    const auto probes = requests_named("REQ_CURRENT_TIME");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.front(), (std::vector<std::string>{"49", "1"}));
}

TEST_F(IbkrLinkTest, TwsLinkNoticesShowAsLostRestoredOrAMessageLine) {
    DiagLines diag;
    open_layer();
    const auto since = std::chrono::steady_clock::now();
    post("/notice?code=1100");
    auto lost = front_->wait_for(LinkPhase::Lost, 5s);
    ASSERT_TRUE(lost);
    EXPECT_LE(lost->at - since, 2s);
    EXPECT_EQ(lost->link.cause, "TWS 1100: Connectivity between IB and Trader Workstation has been lost.");
    auto positions = front_->handle().get_positions();
    ASSERT_FALSE(positions);  // never "no positions"
    EXPECT_EQ(positions.error().kind(), ErrorKind::NotConnected);

    post("/notice?code=1102");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Restored, 5s));
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 5s));
    EXPECT_TRUE(front_->handle().get_positions());
    // One START_API means that the notices 1100 and 1102 changed the phase without a new
    // connection.
    EXPECT_EQ(client_ids().size(), 1u);  // the same session went on

    // A notice about a data farm only produces a diagnostic line; the phase list at the end has no
    // entry for it.
    post("/notice?code=2103");
    EXPECT_TRUE(diag.wait_for("[link] TWS 2103: Market data farm connection is broken:usfarm", 5s));

    // Data lost: a fresh session asks for everything again.
    post("/notice?code=1101");
    auto again = front_->wait_for(LinkPhase::Reconnecting, 5s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->link.cause, "TWS 1101: Connectivity between IB and Trader Workstation has been restored - data lost.");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    EXPECT_EQ(client_ids().size(), 2u);
    expect_the_book();
    // The first Connected is the opening, the next three phases come from 1100 and 1102, and the
    // last three from 1101, which goes to Reconnecting without a Lost before it.
    EXPECT_EQ(front_->phases(), (std::vector<LinkPhase>{LinkPhase::Connected, LinkPhase::Lost, LinkPhase::Restored,
                                                        LinkPhase::Connected, LinkPhase::Reconnecting,
                                                        LinkPhase::Restored, LinkPhase::Connected}));
}

TEST_F(IbkrLinkTest, AfterAReconnectTheSessionsWorkingOrdersAreStillItsOwn) {
    open_layer();
    // A limit of 1.0 is meant to stay unfilled, as the test needs an order still working after the
    // reconnect.
    auto placed = front_->handle().place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
    ASSERT_TRUE(placed) << placed.error().display();
    post("/drop");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    // The same client id again: TWS lists the order as this client's, not another one's.
    const auto ids = client_ids();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], ids[1]);
    const auto own = std::ranges::find_if(front_->state.orders, [](const Order& o) { return o.instrument == "AAPL"; });
    ASSERT_NE(own, front_->state.orders.end());
    // Unset and false both pass; only an order marked as foreign fails.
    EXPECT_NE(own->foreign, std::optional<bool>(true));
    ASSERT_TRUE(own->orderId);
    // Cancelling through the new connection shows that the order id taken from the refreshed state
    // is still usable.
    auto cancelled = front_->handle().cancel_order(kAccount, *own->orderId);
    EXPECT_TRUE(cancelled) << cancelled.error().display();
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
}

// TWS lets only the client id that placed an order change it. A reconnect while TWS still held
// the first id (a silent connection) takes the next one: the first id's order stays ours, but a
// cancel or change of it is refused before anything is sent, and cancel-all leaves it, saying
// why. A later reconnect that gets the first id back can change it again.
TEST_F(IbkrLinkTest, AnOrderOfTheIdTwsStillHeldIsNotSentAChangeUntilTheIdIsBack) {
    open_layer();
    auto placed = front_->handle().place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
    ASSERT_TRUE(placed) << placed.error().display();
    const auto id_of = [](const Order& o) { return o.orderId.value_or(""); };
    const auto find = [&](std::string_view symbol) {
        const auto it = std::ranges::find_if(front_->state.orders, [&](const Order& o) { return o.instrument == symbol; });
        return it == front_->state.orders.end() ? std::optional<Order>() : std::optional<Order>(*it);
    };
    post("/silence");
    front_->expect_lost_and_back(std::chrono::steady_clock::now(), probe_bound() + 2s,
                                 "did not answer a probe");
    ASSERT_EQ(client_ids().back(), "2002");
    const auto first = find("AAPL");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->otherClientId, std::optional<std::int32_t>(kClientId));  // the pane can show it
    const std::string first_id = id_of(*first);

    const auto cancelled = front_->handle().cancel_order(kAccount, first_id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Refused);
    EXPECT_EQ(cancelled.error().message(),
              fmt::format("not sent: order {} was placed by client id 2001 and TWS lets only that client cancel "
                          "it; this session is client id 2002 (it asks for 2001 again at its next reconnect; until "
                          "then use TWS itself)",
                          first_id));
    orders::OrderChanges changes;
    changes.limit_price = 1.5;
    const auto modified = front_->handle().modify_order(*first, changes);
    ASSERT_FALSE(modified);
    EXPECT_EQ(modified.error().kind(), ErrorKind::Refused) << modified.error().display();

    // Cancel-all cancels what this connection can and leaves the other, saying why.
    auto msft = front_->handle().place_order("MSFT", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
    ASSERT_TRUE(msft) << msft.error().display();
    const std::string msft_id = msft->substr(6, msft->find(' ', 6) - 6);  // "Order N submitted"
    auto all = front_->handle().cancel_all(kAccount);
    ASSERT_TRUE(all) << all.error().display();
    std::map<std::string, orders::OutcomeKind> kinds;
    for (const auto& leg : *all) kinds[leg.order_id.value_or("?")] = leg.kind;
    // The scenario's NVDA order 90 was placed under 2001 as well.
    EXPECT_EQ(kinds, (std::map<std::string, orders::OutcomeKind>{{"90", orders::OutcomeKind::Refused},
                                                                 {first_id, orders::OutcomeKind::Refused},
                                                                 {msft_id, orders::OutcomeKind::Accepted}}));
    const auto left = std::ranges::find_if(*all, [&](const auto& leg) { return leg.order_id == first_id; });
    EXPECT_TRUE(left->reason.starts_with(fmt::format("not sent: order {} was placed by client id 2001", first_id)))
        << left->reason;
    const auto cancels = logged(order_log_, "cancel");
    ASSERT_EQ(cancels.size(), 1u);  // the MSFT order's only
    EXPECT_NE(cancels[0].find(fmt::format("\"orderId\":\"{}\"", msft_id)), std::string::npos) << cancels[0];
    EXPECT_TRUE(logged(order_log_, "modify").empty());

    // Every connection reset, the silent one too: the reconnect gets 2001 back.
    post("/drop?reset=1");
    ASSERT_TRUE(front_->wait_for(LinkPhase::Lost, 5s));
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 20s));
    ASSERT_EQ(client_ids().back(), "2001");
    const auto again = find("AAPL");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->otherClientId, std::nullopt);
    const auto changed = front_->handle().modify_order(*again, changes);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(changed->kind, orders::OutcomeKind::Accepted) << changed->reason;
    const auto cancelled_now = front_->handle().cancel_order(kAccount, first_id);
    EXPECT_TRUE(cancelled_now) << cancelled_now.error().display();
    EXPECT_EQ(logged(order_log_, "modify").size(), 1u);
    EXPECT_EQ(logged(order_log_, "cancel").size(), 2u);
    EXPECT_EQ(logged(order_log_, "place").size(), 2u);
}

TEST_F(IbkrLinkTest, ATwsRestartedOnTheSamePortIsReconnectedAndItsBookTaken) {
    open_layer();
    ASSERT_TRUE(front_->handle().place_order("AAPL", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt));
    // The order is sent, not answered: TWS must have read it before it goes away.
    ASSERT_TRUE(testing::eventually([&] { return logged(order_log_, "place").size() == 1; }, 5s));
    // Saved now because sim_ is empty after the reset, and the layer keeps retrying the address
    // from its configuration, so the new process must listen on the same port.
    const int port = sim_->port();
    const int control_port = control_port_;
    const auto since = std::chrono::steady_clock::now();
    sim_.reset();
    auto lost = front_->wait_for(LinkPhase::Lost, 5s);
    ASSERT_TRUE(lost);
    EXPECT_LE(lost->at - since, 2s);
    // wait_for() hands out each link state once, so two passes need two separate attempts, which
    // shows that the layer keeps trying after a refusal.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(front_->wait_for(LinkPhase::Reconnecting, 10s));  // refused while away
    start_tws({"--port", std::to_string(port), "--control-port", std::to_string(control_port)});
    ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 30s));
    expect_the_book();
    // Both processes were given the same log path, so an order repeated to the new TWS would be
    // looked for in this file as well.
    EXPECT_EQ(logged(order_log_, "place").size(), 1u);
}

}  // namespace
}  // namespace corvane::session
