// The outcome watch: which pushed order lists settle which unknown order requests, and the
// "[order]" line each settled one gets.

#include "dxtrade/outcome_watch.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/diag.h"

namespace corvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Order order(std::string id, std::optional<std::string> client_id, std::string status) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(id);
    o.clientOrderId = std::move(client_id);
    o.status = std::move(status);
    return o;
}

class OutcomeWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        util::set_diag_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override { util::set_diag_sink({}); }

    // The lines one push writes.
    std::vector<std::string> push(std::string_view account, std::vector<Order> orders) {
        lines_.clear();
        watch_.observe(account, orders);
        return lines_;
    }

    OutcomeWatch watch_;
    std::vector<std::string> lines_;
};

TEST_F(OutcomeWatchTest, AnUnknownOrderIsSettledByTheFirstListCarryingItsRequestId) {
    watch_.finish(watch_.watch_order("gwt-uid-4000-t"), true);
    EXPECT_THAT(push("1001", {order("88123", "web-1", "WORKING")}), IsEmpty());
    EXPECT_THAT(push("", {order("88123", std::nullopt, "WORKING"), order("500001", "gwt-uid-4000-t", "WORKING")}),
                ElementsAre("[order] gwt-uid-4000-t reached the site: order 500001 WORKING"));
    EXPECT_EQ(watch_.size(), 0u);
    EXPECT_THAT(push("", {order("500001", "gwt-uid-4000-t", "WORKING")}), IsEmpty()) << "settled once";
}

// The site may push the order before its answer is lost: the list is kept until the request
// ends, and tells only when the outcome turns out unknown.
TEST_F(OutcomeWatchTest, AListWhileTheRequestIsOutCountsOnceItsOutcomeIsUnknown) {
    const auto lost = watch_.watch_order("gwt-uid-4001-t");
    const auto answered = watch_.watch_order("gwt-uid-4002-t");
    EXPECT_THAT(push("", {order("500001", "gwt-uid-4001-t", "WORKING"), order("500002", "gwt-uid-4002-t", "WORKING")}),
                IsEmpty());
    lines_.clear();
    watch_.finish(answered, false);
    EXPECT_THAT(lines_, IsEmpty());
    watch_.finish(lost, true);
    EXPECT_THAT(lines_, ElementsAre("[order] gwt-uid-4001-t reached the site: order 500001 WORKING"));
    EXPECT_EQ(watch_.size(), 0u);
}

// A cancel is settled by its account's list only: once the order is final there, or gone.
TEST_F(OutcomeWatchTest, ACancelIsSettledWhenItsAccountsListShowsTheOrderFinalOrGone) {
    watch_.finish(watch_.watch_cancel("1001", "500001"), true);
    watch_.finish(watch_.watch_cancel("1001", "500002"), true);
    EXPECT_THAT(push("1002", {}), IsEmpty()) << "another account's list";
    EXPECT_THAT(push("", {}), IsEmpty()) << "a list of no account";
    EXPECT_THAT(push("1001", {order("500001", std::nullopt, "WORKING"), order("500002", std::nullopt, "WORKING")}),
                IsEmpty());
    EXPECT_THAT(push("1001", {order("500001", std::nullopt, "CANCELED"), order("500002", std::nullopt, "WORKING")}),
                ElementsAre("[order] cancel of order 500001: the site reports it CANCELED"));
    EXPECT_THAT(push("1001", {}),
                ElementsAre("[order] cancel of order 500002: the order is no longer among the account's orders"));
    EXPECT_EQ(watch_.size(), 0u);
}

TEST_F(OutcomeWatchTest, KeepsOnlyTheNewestRequests) {
    for (int i = 0; i < 70; ++i) watch_.finish(watch_.watch_order("gwt-uid-" + std::to_string(1000 + i) + "-t"), true);
    EXPECT_EQ(watch_.size(), 64u);
    EXPECT_THAT(push("", {order("1", "gwt-uid-1000-t", "WORKING")}), IsEmpty()) << "the oldest was dropped";
    EXPECT_THAT(push("", {order("2", "gwt-uid-1069-t", "FILLED")}),
                ElementsAre("[order] gwt-uid-1069-t reached the site: order 2 FILLED"));
}

}  // namespace
}  // namespace corvane::dxtrade
