// The chain watch a DXtrade replace waits on: what a pushed list tells of the chain (a cancel,
// a fill, gone), only for the watched account, and a bounded wait when nothing tells.

#include "dxtrade/chain_watch.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::dxtrade {
namespace {

using namespace std::chrono_literals;

Order chain(std::string id, std::string status, bool final = false) {
    Order o;
    o.orderId = id;
    o.orderChainId = id;
    o.status = std::move(status);
    o.finalStatus = final;
    return o;
}

TEST(ChainWatch, AListTellsHowTheChainEnded) {
    struct Case {
        const char* name;
        std::vector<Order> list;
        ChainWatch::End end;
        std::string status;
    };
    const Case cases[] = {
        {"cancelled", {chain("7", "CANCELED", true)}, ChainWatch::End::Cancelled, "CANCELED"},
        {"filled first", {chain("7", "COMPLETED", true)}, ChainWatch::End::Filled, "COMPLETED"},
        {"no longer listed", {chain("8", "WORKING")}, ChainWatch::End::Gone, ""},
    };
    for (const auto& c : cases) {
        ChainWatch w;
        const auto ticket = w.watch("A1", "7");
        w.observe("A2", {});                        // another account's list says nothing
        w.observe("A1", {chain("7", "WORKING")});   // still working: no end yet
        w.observe("A1", c.list);
        const auto outcome = w.wait(ticket, 1s);
        EXPECT_EQ(outcome.end, c.end) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
    }
}

// What filled while the chain was watched is told with its end, also when the last list no
// longer names it: the part a cancel could not take back.
TEST(ChainWatch, TheEndTellsTheMostThatFilled) {
    const auto filled = [](double quantity, std::string status) {
        Order o = chain("7", std::move(status));
        o.filledQuantity = quantity;
        return o;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Order>> lists;
        std::optional<double> filled;
    };
    const Case cases[] = {
        {"nothing filled", {{chain("7", "WORKING")}, {}}, std::nullopt},
        {"a sell's part fill, then gone", {{filled(-3, "WORKING")}, {}}, 3.0},
        {"more fills, then cancelled", {{filled(2, "WORKING")}, {filled(5, "CANCELED")}}, 5.0},
        {"a leg's part fill", {{[] {
             Order o = chain("7", "WORKING");
             o.legs = std::vector<OrderLeg>{OrderLeg{}};
             o.legs->front().filledQuantity = -4;
             return o;
         }()},
                                {}},
         4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainWatch w;
        const auto ticket = w.watch("A1", "7");
        for (const auto& list : c.lists) w.observe("A1", list);
        EXPECT_EQ(w.wait(ticket, 1s).filled, c.filled);
    }
}

TEST(ChainWatch, AWaitEndsWhenTheListComesOrAtItsBound) {
    ChainWatch w;
    const auto quiet = w.watch("A1", "7");
    EXPECT_EQ(w.wait(quiet, 50ms).end, ChainWatch::End::Timeout);

    const auto told = w.watch("A1", "9");
    auto waiting = std::async(std::launch::async, [&] { return w.wait(told, 10s); });
    w.observe("A1", {chain("9", "CANCELLED", true)});
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().end, ChainWatch::End::Cancelled);
}

}  // namespace
}  // namespace corvane::dxtrade
