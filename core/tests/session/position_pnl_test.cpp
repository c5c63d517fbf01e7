// The broker's P&L per IBKR position, against the TWS simulator: one REQ_PNL_SINGLE per
// position held, its figures in the positions the front end shows, and the subscription
// cancelled when the position goes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../ibkr/tws_sim.h"
#include "front_end.h"
#include "ibkr/ibkr.h"
#include "ibkr/position_pnl.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;
using events::LinkPhase;
using testing::SimProcess;

// The tests run a real IBKR session against a simulator process and watch it from two sides: the
// positions in the front end's state, and the requests the simulator wrote to its record file.
// Positions are changed through the simulator's control port. The ids are text because recorded
// fields are compared as strings, and they must match the positions in demo.json.
constexpr std::string_view kAccount = "DU1234567";
constexpr std::string_view kAaplConId = "265598";
constexpr std::string_view kMsftConId = "272093";
constexpr std::string_view kTslaConId = "76792991";

// A bigger account: `n` positions SYM0.. of their own contracts.
std::string big_scenario(int n) {
    std::string positions;
    for (int i = 0; i < n; ++i) {
        if (i) positions += ',';
        // Doubled braces are fmt's escape for a single one. The outer text below is joined without
        // fmt, so its braces are written once.
        positions += fmt::format(R"({{"account": "{}", "contract": {{"conId": {}, "symbol": "SYM{}", )"
                                 R"("exchange": "NASDAQ"}}, "position": 10, "avgCost": 100}})",
                                 kAccount, 1'000'000 + i, i);
    }
    return R"({"extends": ")" + testing::tws_scenario("demo.json") + R"(", "positionChanges": null, "positions": [)" +
           positions + "]}";
}

// Figures are given for contract 265598 (AAPL) alone, which leaves the other positions without any
// and lets the test check that case.
std::string scenario() {
    return R"({"extends": ")" + testing::tws_scenario("demo.json") +
           R"(", "positionChanges": null, "pnl": {"intervalMs": 200, "positions": {"265598": )"
           R"([{"dailyPnL": 12.5, "unrealizedPnL": 780.0, "realizedPnL": 0}]}}})";
}

class PositionPnlTest : public ::testing::Test {
public:
    // Taken from the default limits, so the big-account test follows a change of the cap.
    static constexpr std::size_t kLines = ibkr::PnlLineLimits{}.lines;

protected:
    void SetUp() override { start(scenario()); }

    // The order is fixed: the simulator must be running before its ports can be read, and the
    // config needs the port before the session opens. A failed ASSERT leaves just this function,
    // but since it runs from SetUp, gtest then skips the test body.
    void start(const std::string& scenario_text) {
        // Control port 0 lets the system pick a free one, which is why the chosen port is read
        // back below.
        auto sim = SimProcess::start("sim/tws/server.js", scenario_text, "record.jsonl", {"--control-port", "0"}, 20s);
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        auto port = sim_->read_tagged_port("CONTROL", 10s);
        ASSERT_TRUE(port) << port.error();
        control_port_ = *port;
        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = fmt::format("127.0.0.1:{}", sim_->port());
        auto live = open(config, testing::sim_timings(), [](const Config& c) { return ibkr::connect(c); });
        ASSERT_TRUE(live) << live.error().display();
        front_.emplace(std::move(*live));
        ASSERT_TRUE(front_->wait_for(LinkPhase::Connected, 5s));
    }

    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline, so something already true succeeds even
        // with a zero timeout.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Lost is not expected here; the wait is used to let the front end take in events for
            // up to 50 ms, so the timeout can be overrun by about that much.
            front_->wait_for(LinkPhase::Lost, 50ms);
        }
        return true;
    }

    // The pointer goes into the state's position list and may dangle once events are applied, so
    // look it up again after each pump. Null means the position is not held.
    const Position* held(std::string_view symbol) const {
        const auto& ps = front_->state.positions;
        const auto it = std::ranges::find(ps, std::optional<std::string>(std::string(symbol)), &Position::symbol);
        return it == ps.end() ? nullptr : &*it;
    }

    // Reads the whole record again on each call, so a later call sees newer requests. Lines that
    // do not parse, such as one still being written, are skipped.
    std::vector<std::vector<std::string>> requests_named(std::string_view wanted) const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(sim_->record_path());
        simdjson::dom::parser parser;
        for (std::string line; std::getline(in, line);) {
            auto doc = parser.parse(line);
            std::string_view name;
            if (doc.error() || doc["name"].get(name) || name != wanted) continue;
            auto& fields = out.emplace_back();
            // Copied into strings because the parser's views last only until its next parse.
            for (auto f : doc["fields"].get_array()) fields.emplace_back(std::string_view(f));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the front end goes before the simulator it talks
    // to.
    std::unique_ptr<SimProcess> sim_;
    int control_port_ = 0;
    std::optional<testing::FrontEnd> front_;
};

TEST_F(PositionPnlTest, EachPositionHasTheBrokersFiguresUntilItGoes) {
    ASSERT_TRUE(pump_until([&] { return held("AAPL") && held("AAPL")->unrealizedPnl; }, 5s));
    // Valid while nothing pumps events; the checks that use it all come before the next pump.
    const Position& aapl = *held("AAPL");
    EXPECT_EQ(aapl.unrealizedPnl, 780.0);
    EXPECT_EQ(aapl.dailyPnl, 12.5);
    EXPECT_EQ(aapl.realizedPnl, 0.0);
    ASSERT_TRUE(held("MSFT"));
    EXPECT_FALSE(held("MSFT")->unrealizedPnl);  // TWS has none: the quote-based figure stands

    // One subscription per position: reqId, account, model code, contract id.
    auto asked = requests_named("REQ_PNL_SINGLE");
    ASSERT_EQ(asked.size(), 3u);
    std::vector<std::string> con_ids;
    std::string aapl_req;
    for (const auto& f : asked) {
        ASSERT_EQ(f.size(), 5u);
        EXPECT_EQ(f[2], kAccount);
        con_ids.push_back(f[4]);
        // Kept to prove later that the cancel names this same request.
        if (f[4] == kAaplConId) aapl_req = f[1];
    }
    EXPECT_THAT(con_ids, ::testing::UnorderedElementsAre(std::string(kAaplConId), std::string(kMsftConId),
                                                         std::string(kTslaConId)));
    EXPECT_TRUE(requests_named("CANCEL_PNL_SINGLE").empty());

    testing::control(control_port_, net::HttpMethod::Post, "/position",
                     fmt::format(R"({{"account": "{}", "symbol": "AAPL", "position": 0}})", kAccount));
    ASSERT_TRUE(pump_until([&] { return !held("AAPL"); }, 5s));
    // The front end may drop the position before the cancel is in the record file, so the file is
    // polled.
    ASSERT_TRUE(testing::eventually([&] { return !requests_named("CANCEL_PNL_SINGLE").empty(); }, 5s));
    const auto cancelled = requests_named("CANCEL_PNL_SINGLE");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].at(1), aapl_req);
}

class BigAccountPnlTest : public PositionPnlTest {
protected:
    // Thirty positions more than the cap: with a cap of 40 there would be 70, SYM0 to SYM69, and
    // the last one gets no line.
    void SetUp() override { start(big_scenario(static_cast<int>(kLines) + 30)); }
};

// Each request waits for its turn in TWS's message rate: asked all at once, they held up the
// positions loop (a change of a position waited behind them) and followed every position of
// an account of any size.
TEST_F(BigAccountPnlTest, LinesAreCappedAndAskedWithoutHoldingUpPositionChanges) {
    const std::string last = fmt::format("SYM{}", kLines + 29);
    testing::control(control_port_, net::HttpMethod::Post, "/position",
                     fmt::format(R"({{"account": "{}", "symbol": "{}", "position": 7}})", kAccount, last));
    ASSERT_TRUE(pump_until([&] { return held(last) && held(last)->quantity == 7.0; }, 3s));
    // Fewer requests than the cap at this moment means the change arrived while P&L requests were
    // still waiting their turn.
    EXPECT_LT(requests_named("REQ_PNL_SINGLE").size(), kLines) << "the change waited for the P&L requests";

    ASSERT_TRUE(testing::eventually([&] { return requests_named("REQ_PNL_SINGLE").size() >= kLines; }, 15s));
    // The condition is never true, so this simply runs for 500 ms, giving a request beyond the cap
    // time to show up before the exact count.
    pump_until([] { return false; }, 500ms);
    const auto asked = requests_named("REQ_PNL_SINGLE");
    EXPECT_EQ(asked.size(), kLines);
    // The first positions of the list are followed; the last, beyond the cap, is not.
    for (const auto& f : asked) EXPECT_LT(std::stoll(f.at(4)), 1'000'000 + static_cast<long long>(kLines));
    EXPECT_FALSE(held(last)->unrealizedPnl);
}

}  // namespace
}  // namespace corvane::session
