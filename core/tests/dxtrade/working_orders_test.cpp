// The working orders a cancel-all reads: each account's working chains as last pushed; a list
// of only finished orders (a history answer) leaves them as they were.

#include "dxtrade/working_orders.h"

#include <gtest/gtest.h>

namespace corvane::dxtrade {
namespace {

Order order(std::string chain, std::string status, bool final = false) {
    Order o;
    o.orderId = chain;
    o.orderChainId = std::move(chain);
    o.status = std::move(status);
    o.finalStatus = final;
    return o;
}

using Chains = std::optional<std::vector<std::string>>;

TEST(WorkingOrders, EachAccountsWorkingChainsAsLastListed) {
    struct Step {
        const char* what;
        std::string account;
        std::vector<Order> orders;
        Chains first, second;  // of accounts 1001 and 2002 afterwards
    };
    const Step steps[] = {
        {"nothing listed yet", "", {}, std::nullopt, std::nullopt},
        {"a list with a finished order among the working ones", "1001",
         {order("1", "WORKING"), order("2", "COMPLETED", true), order("3", "WORKING")}, Chains({"1", "3"}),
         std::nullopt},
        {"another account's list", "2002", {order("9", "WORKING")}, Chains({"1", "3"}), Chains({"9"})},
        {"a history answer: only finished orders", "1001", {order("4", "CANCELED", true)}, Chains({"1", "3"}),
         Chains({"9"})},
        {"the list replaced whole", "1001", {order("3", "WORKING")}, Chains({"3"}), Chains({"9"})},
        {"an empty list: nothing works any more", "1001", {}, Chains(std::vector<std::string>{}), Chains({"9"})},
    };
    WorkingOrders working;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.account.empty()) working.observe(step.account, step.orders);
        EXPECT_EQ(working.of("1001"), step.first);
        EXPECT_EQ(working.of("2002"), step.second);
    }
}

}  // namespace
}  // namespace corvane::dxtrade
