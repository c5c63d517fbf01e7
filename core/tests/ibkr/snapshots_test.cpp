// The snapshot requests on a TWS client connected to the simulator: what is asked and cancelled
// on the wire, which rows are kept, and the failures that only write a line.

#include <string>

#include <gtest/gtest.h>

#include "ibkr/snapshots.h"
#include "tws/vectors.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using testing::TwsSim;
using testing::tws_scenario;

using tws::testing::vector_hex;

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + R"("})");
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        auto client = tws::Client::connect(sim_->address(), 2001);
        ASSERT_TRUE(client) << client.error().display();
        client_ = std::move(*client);
    }

    std::unique_ptr<TwsSim> sim_;
    std::shared_ptr<tws::Client> client_;
};

TEST_F(Snapshots, SummaryAsksForTheThirtyTagsAndCancelsEachTime) {
    const std::string tags =
        "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
        "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
        "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
        "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
        "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
        "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";
    // TWS keeps only two summary subscriptions per connection: three in a row work only when
    // each one is cancelled after its end marker.
    for (int i = 0; i < 3; ++i) {
        auto m = fetch_account_summary(client_, "DU111");
        ASSERT_TRUE(m) << i;
        EXPECT_EQ(m->netLiquidation, std::optional<double>(100000.5));
        EXPECT_EQ(m->dayClosedPl, std::optional<double>(5));
        EXPECT_FALSE(m->openPl);
        EXPECT_FALSE(m->settledFunds || m->dayNetPl || m->dayOpenPl);
    }
    const auto asked = sim_->wait_for("REQ_ACCOUNT_SUMMARY", 3);
    const auto cancelled = sim_->wait_for("CANCEL_ACCOUNT_SUMMARY", 3);
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_EQ(cancelled.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(asked[i].fields,
                  (std::vector<std::string>{"62", "1", asked[i].fields.at(2), "All", tags}));
        EXPECT_EQ(cancelled[i].fields, (std::vector<std::string>{"63", "1", asked[i].fields.at(2)}));
    }
}

TEST_F(Snapshots, SummaryWithoutRowsForTheAccountIsNothing) {
    EXPECT_FALSE(fetch_account_summary(client_, "DU999"));
    EXPECT_FALSE(fetch_account_summary(client_, "du111"));
}

TEST_F(Snapshots, PositionsOfOneAccountThenCancelled) {
    for (int i = 0; i < 2; ++i) {
        auto list = fetch_positions(client_, "DU222");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].uid, std::optional<std::string>("DU222-265598"));
        EXPECT_EQ(list[1].uid, std::optional<std::string>("DU222-272093"));
    }
    EXPECT_TRUE(fetch_positions(client_, "DU999").empty());
    const auto asked = sim_->wait_for("REQ_POSITIONS", 3);
    const auto cancelled = sim_->wait_for("CANCEL_POSITIONS", 3);
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(asked[0].hex, vector_hex("c2s_req_positions"));
    EXPECT_EQ(cancelled[0].hex, vector_hex("c2s_cancel_positions"));
}

TEST_F(Snapshots, OpenOrdersOfEveryAccount) {
    const auto orders = fetch_open_orders(client_);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].account, std::optional<std::string>("DU111"));
    EXPECT_EQ(orders[1].account, std::optional<std::string>("DU222"));
    const auto asked = sim_->wait_for("REQ_ALL_OPEN_ORDERS", 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].hex, vector_hex("c2s_req_all_open_orders"));
}

TEST_F(Snapshots, RequestsThatCannotBeSentYieldEmptyResults) {
    client_->disconnect();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fetch_account_summary(client_, "DU111"));
    EXPECT_TRUE(fetch_positions(client_, "DU111").empty());
    EXPECT_TRUE(fetch_open_orders(client_).empty());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[ibkr] failed to fetch account summary: not connected to TWS (TWS client disconnected)\n"
              "[ibkr] failed to fetch positions: not connected to TWS (TWS client disconnected)\n"
              "[ibkr] failed to fetch open orders: not connected to TWS (TWS client disconnected)\n");
}

}  // namespace
}  // namespace corvane::ibkr
