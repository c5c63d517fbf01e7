// --wait's reading of the stream: the placed order's fills only, each execution once, until
// the quantity is filled or the wait ends.

#include <gtest/gtest.h>

#include "fill_wait.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;

Fill fill(std::string execution, std::optional<std::string> order, double quantity,
          std::optional<std::string> ref = std::nullopt) {
    Fill f;
    f.execution_id = std::move(execution);
    f.order_id = std::move(order);
    f.order_ref = std::move(ref);
    f.quantity = quantity;
    f.price = 191.45;
    return f;
}

cli::CommandOutcome placed(double quantity) {
    cli::CommandOutcome o;
    orders::OrderRequest r;
    r.quantity = quantity;
    o.request = r;
    o.waited = true;
    o.legs = {orders::LegOutcome{.role = orders::LegRole::Entry, .kind = orders::OutcomeKind::Accepted,
                                 .order_id = "41", .client_ref = "cv-1", .reason = ""}};
    return o;
}

TEST(FillWait, CountsTheOrdersOwnExecutionsOnceUntilFilled) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    Fill with_commission = fill("e1", "41", 4);
    with_commission.commission = 1.0;
    tx.send(events::Fills{{fill("e1", "41", 4), fill("x9", "42", 100)}});  // another order's fill
    tx.send(events::Orders{});
    tx.send(events::Fills{{with_commission}});       // the same execution, now with its commission
    tx.send(events::Fills{{fill("e2", std::nullopt, 6, "cv-1")}});  // known by its reference
    tx.send(events::Fills{{fill("e3", "41", 1)}});   // after the order is filled: not read
    cli::CommandOutcome o = placed(10);
    cli::follow_fills(rx, o, std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(o.filled_quantity, 10);
    ASSERT_EQ(o.fills.size(), 2u);
    EXPECT_EQ(o.fills[0].execution_id, "e1");
    EXPECT_EQ(o.fills[0].commission, 1.0);
    EXPECT_EQ(o.fills[1].execution_id, "e2");
    EXPECT_EQ(cli::status_of(o), cli::CommandStatus::Filled);
}

Order listed(std::string id, std::string account = "1001") {
    Order o;
    o.orderId = std::move(id);
    o.account = std::move(account);
    o.status = "WORKING";
    return o;
}

// An order that leaves its account's working list unfilled (a site without final updates) has
// the day's history asked for, once; a list that still holds it, another account's list, or a
// list before the order was ever listed asks nothing.
TEST(FillWait, AnOrderThatLeavesTheWorkingListAsksTheHistoryOnce) {
    struct Case {
        const char* what;
        std::vector<events::Orders> lists;
        int asked;
    };
    const Case cases[] = {
        {"listed, then gone", {{"1001", {listed("41")}}, {"1001", {}}, {"1001", {listed("50")}}}, 1},
        {"still listed", {{"1001", {listed("41")}}, {"1001", {listed("50"), listed("41")}}}, 0},
        {"never listed", {{"1001", {}}, {"1001", {listed("50")}}}, 0},
        {"gone from another account's list only", {{"1001", {listed("41")}}, {"2002", {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [tx, rx] = make_channel<BrokerEvent>();
        for (const auto& list : c.lists) tx.send(list);
        cli::CommandOutcome o = placed(10);
        o.account_id = "1001";
        int asked = 0;
        cli::follow_fills(rx, o, std::chrono::steady_clock::now() + 50ms, [&] { ++asked; });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(o.filled_quantity, 0);
    }
}

TEST(FillWait, APartFillWhenTheWaitEndsIsNotFilled) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    tx.send(events::Fills{{fill("e1", "41", 3)}});
    cli::CommandOutcome o = placed(10);
    const auto start = std::chrono::steady_clock::now();
    cli::follow_fills(rx, o, start + 100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(o.filled_quantity, 3);
    EXPECT_EQ(cli::status_of(o), cli::CommandStatus::NotFilled);
    EXPECT_EQ(cli::exit_status(cli::status_of(o)), 6);
}

TEST(FillWait, NothingIsAwaitedForARejectedOrder) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    cli::CommandOutcome o = placed(10);
    o.legs[0].kind = orders::OutcomeKind::Rejected;
    const auto start = std::chrono::steady_clock::now();
    cli::follow_fills(rx, o, start + 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(cli::status_of(o), cli::CommandStatus::Rejected);
}

}  // namespace
