// The per-position P&L lines against the TWS simulator: at most the bound is followed, the
// first positions of the list, and a line freed by a position that went goes to the next one.

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/position_pnl.h"
#include "ibkr/snapshots.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using testing::TwsSim;
using testing::tws_scenario;

constexpr const char* kAccount = "DU1234567";

PositionFields held(std::int64_t con_id, const char* symbol) {
    return {.con_id = con_id, .symbol = symbol, .currency = "USD", .position = 1, .avg_cost = 10};
}

class PositionPnlLines : public ::testing::Test {
protected:
    void SetUp() override {
        auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("demo.json") + R"("})");
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        auto client = tws::Client::connect(sim_->address(), 2001);
        ASSERT_TRUE(client) << client.error().display();
        client_ = std::move(*client);
    }

    // The contract ids asked for and the request ids cancelled so far. A request answered after
    // the follow marks the point where everything it sent has reached the simulator.
    std::pair<std::vector<std::string>, std::vector<std::string>> sent() {
        EXPECT_TRUE(request_account_summary(client_, kAccount));
        std::pair<std::vector<std::string>, std::vector<std::string>> out;
        for (const auto& r : sim_->messages("REQ_PNL_SINGLE")) {
            out.first.push_back(r.fields.at(4));
            req_ids_[r.fields.at(4)] = r.fields.at(1);
        }
        for (const auto& r : sim_->messages("CANCEL_PNL_SINGLE")) out.second.push_back(r.fields.at(1));
        return out;
    }

    std::unique_ptr<TwsSim> sim_;
    std::shared_ptr<tws::Client> client_;
    std::map<std::string, std::string> req_ids_;  // contract id -> request id
};

TEST_F(PositionPnlLines, TheFirstPositionsUpToTheBoundAreFollowed) {
    using Ids = std::vector<std::string>;
    PositionPnl pnl(PnlLineLimits{.lines = 2, .per_follow = 5});
    const PositionFields aapl = held(265598, "AAPL"), msft = held(272093, "MSFT"), tsla = held(76792991, "TSLA");

    pnl.follow(*client_, kAccount, {aapl, msft, tsla});
    EXPECT_EQ(pnl.followed(), 2u);
    auto [asked, cancelled] = sent();
    EXPECT_EQ(asked, (Ids{"265598", "272093"}));
    EXPECT_TRUE(cancelled.empty());

    pnl.follow(*client_, kAccount, {aapl, msft, tsla});  // nothing changed: nothing sent
    EXPECT_EQ(sent().first.size(), 2u);

    // AAPL goes: its line is cancelled and TSLA, beyond the bound until now, takes it.
    pnl.follow(*client_, kAccount, {msft, tsla});
    EXPECT_EQ(pnl.followed(), 2u);
    std::tie(asked, cancelled) = sent();
    EXPECT_EQ(asked, (Ids{"265598", "272093", "76792991"}));
    EXPECT_EQ(cancelled, (Ids{req_ids_["265598"]}));

    // Another account's list starts afresh: every line of the old one is cancelled.
    pnl.follow(*client_, "DU999", {});
    EXPECT_EQ(pnl.followed(), 0u);
    EXPECT_EQ(sent().second.size(), 3u);
}

}  // namespace
}  // namespace corvane::ibkr
