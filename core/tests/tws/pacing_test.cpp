// A burst of requests against the TWS simulator, which checks TWS's message rate (50 in any
// second) the way TWS does and answers a faster client with error 100: with the pacer the burst
// arrives whole and within the rate, orders in the order of their ids; with the pacer opened
// wide the simulator sees the violation, so the check can fail.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/tws_sim.h"
#include "tws/client.h"

namespace corvane::tws {
namespace {

using namespace std::chrono_literals;
using corvane::testing::TwsRecord;
using corvane::testing::TwsSim;
using corvane::testing::tws_scenario;

// Milliseconds since 1970 of the record's ISO time (2026-12-15T10:00:00.123Z).
long long record_ms(const TwsRecord& r) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (std::sscanf(r.time.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return -1;
    const auto day = std::chrono::sys_days(std::chrono::year(y) / mo / d).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(day).count() +
           ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

// The most messages the simulator received within any second.
std::size_t busiest_second(const std::vector<TwsRecord>& messages) {
    std::vector<long long> times;
    for (const auto& m : messages) times.push_back(record_ms(m));
    std::sort(times.begin(), times.end());
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= 1000) ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

struct Burst {
    std::vector<TwsRecord> sent;  // the burst's messages as the simulator received them
    std::size_t violations = 0;   // messages the simulator found over the rate
};

// 150 market data requests from three threads and 50 orders from a fourth, all at once.
Burst run_burst(const PacerLimits& pacing) {
    Burst burst;
    auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("interop.json") +
                             R"(", "marketData": {"walk": false, "maxLines": 1000}})");
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return burst;
    ConnectOptions options;
    options.pacing = pacing;
    auto client = Client::connect((*sim)->address(), 2001, options);
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return burst;

    Contract aapl = Contract::us_stock("AAPL");
    aapl.con_id = 265598;
    std::vector<std::thread> threads;
    std::vector<std::vector<Subscription<MarketDataItem>>> lines(3);
    for (auto& mine : lines)
        threads.emplace_back([&client, &aapl, &mine] {
            for (int i = 0; i < 50; ++i)
                if (auto line = (*client)->req_mkt_data(aapl)) mine.push_back(std::move(*line));
        });
    threads.emplace_back([&client] {
        Order order;
        order.action = "BUY";
        order.total_quantity = 1;
        order.order_type = "LMT";
        order.lmt_price = 1.0;
        order.tif = "DAY";
        order.account = "DU111";
        for (int i = 0; i < 50; ++i) EXPECT_TRUE((*client)->place_new_order(Contract::us_stock("AAPL"), order));
    });
    for (auto& t : threads) t.join();

    (*sim)->wait_for("REQ_MKT_DATA", 150);
    (*sim)->wait_for("PLACE_ORDER", 50);
    for (const auto& r : (*sim)->records()) {
        if (r.name == "REQ_MKT_DATA" || r.name == "PLACE_ORDER") burst.sent.push_back(r);
        if (r.event == "pacing-violation") ++burst.violations;
    }
    return burst;
}

TEST(Pacing, ABurstOf200RequestsStaysWithinTheRate) {
    const Burst burst = run_burst(PacerLimits{});
    ASSERT_EQ(burst.sent.size(), 200u);
    EXPECT_EQ(burst.violations, 0u);
    EXPECT_LE(busiest_second(burst.sent), 50u);
    // Every order arrived, in the order of its id: the pacer neither drops nor reorders them.
    std::vector<int> ids;
    for (const auto& r : burst.sent)
        if (r.name == "PLACE_ORDER") ids.push_back(std::stoi(r.fields.at(1)));
    ASSERT_EQ(ids.size(), 50u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.back() - ids.front(), 49);
}

TEST(Pacing, WithoutItTheSimulatorSeesTheViolation) {
    const Burst burst = run_burst(PacerLimits{.messages = 100'000, .window = 1ms});
    EXPECT_EQ(burst.sent.size(), 200u);
    EXPECT_GT(burst.violations, 0u);
}

// START_API is a message like any other: a client allowed three messages in a window that sends
// three requests at once after connecting has sent four, unless START_API took its turn.
TEST(Pacing, StartApiCountsAgainstTheRate) {
    auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("interop.json") +
                             R"(", "pacing": {"messages": 3, "windowMs": 400}})");
    ASSERT_TRUE(sim) << sim.error();
    ConnectOptions options;
    options.pacing = PacerLimits{.messages = 3, .window = 500ms};
    auto client = Client::connect((*sim)->address(), 2001, options);
    ASSERT_TRUE(client) << client.error().message();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*client)->request_current_time());
    ASSERT_EQ((*sim)->wait_for("REQ_CURRENT_TIME", 3).size(), 3u);
    std::size_t violations = 0;
    for (const auto& r : (*sim)->records())
        if (r.event == "pacing-violation") ++violations;
    EXPECT_EQ(violations, 0u);
}

}  // namespace
}  // namespace corvane::tws
