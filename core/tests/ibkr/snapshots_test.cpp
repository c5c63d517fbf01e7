// The snapshot requests on a TWS client connected to the simulator: what is asked and cancelled
// on the wire, which rows are kept, and failures that are errors, never empty lists.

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
        auto summary = request_account_summary(client_, "DU111");
        ASSERT_TRUE(summary) << i;
        const auto& m = summary->metrics;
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
    for (const char* account : {"DU999", "du111"}) {
        auto summary = request_account_summary(client_, account);
        ASSERT_TRUE(summary) << account;
        EXPECT_FALSE(summary->metrics) << account;
    }
}

TEST_F(Snapshots, PositionsOfOneAccountThenCancelled) {
    for (int i = 0; i < 2; ++i) {
        auto list = request_position_list(client_, "DU222");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0].uid, std::optional<std::string>("DU222-265598"));
        EXPECT_EQ((*list)[1].uid, std::optional<std::string>("DU222-272093"));
    }
    auto none = request_position_list(client_, "DU999");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    const auto asked = sim_->wait_for("REQ_POSITIONS", 3);
    const auto cancelled = sim_->wait_for("CANCEL_POSITIONS", 3);
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(asked[0].hex, vector_hex("c2s_req_positions"));
    EXPECT_EQ(cancelled[0].hex, vector_hex("c2s_cancel_positions"));
}

TEST_F(Snapshots, OpenOrdersOfEveryAccount) {
    const auto table = request_open_orders(client_);
    ASSERT_TRUE(table);
    const auto orders = table->orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].account, std::optional<std::string>("DU111"));
    EXPECT_EQ(orders[1].account, std::optional<std::string>("DU222"));
    const auto asked = sim_->wait_for("REQ_ALL_OPEN_ORDERS", 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].hex, vector_hex("c2s_req_all_open_orders"));
}

// A request that could not go out is an error with the cause, and nothing else is said: the
// caller decides what to tell.
TEST_F(Snapshots, RequestsThatCannotBeSentFailWithTheirCause) {
    client_->disconnect();
    ::testing::internal::CaptureStderr();
    const auto summary = request_account_summary(client_, "DU111");
    const auto positions = request_position_list(client_, "DU111");
    const auto orders = request_open_orders(client_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const Error gone = Error::not_connected("not connected to TWS (TWS client disconnected)");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), gone);
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error(), gone);
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error(), gone);
}

}  // namespace
}  // namespace corvane::ibkr
