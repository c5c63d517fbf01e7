// An order whose fate a lost session left unknown is settled by fills only when they are its
// own: each execution counted once however often it is seen, and never another client's.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/unsettled_orders.h"

namespace corvane::session {
namespace {

using namespace std::chrono_literals;

Order pending(std::string id, double quantity) {
    Order o;
    o.orderId = id;
    o.orderChainId = std::move(id);
    o.status = "PENDING";
    o.instrument = "AAPL";
    o.quantity = quantity;
    o.account = "A1";
    return o;
}

Fill fill(std::string execution_id, std::optional<std::int32_t> client_id, double quantity) {
    Fill f;
    f.execution_id = std::move(execution_id);
    f.order_id = "108";
    f.client_id = client_id;
    f.account_id = "A1";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = quantity;
    f.price = 150;
    return f;
}

// Order 108 (10 shares) of client 2001 left unknown by a lost session, then the given fills,
// one batch after the other: its status and filled quantity as the last list tells them.
struct Told {
    std::string status;
    double filled = 0;
    bool operator==(const Told&) const = default;
    friend void PrintTo(const Told& t, std::ostream* os) { *os << t.status << " " << t.filled; }
};

Told after(const std::vector<std::vector<Fill>>& batches) {
    UnsettledOrders unsettled(10s);
    events::Orders before{"A1", {pending("108", 10)}};
    unsettled.on_orders(before);
    unsettled.session_lost(2001);
    events::Orders fresh{"A1", {}};
    unsettled.on_orders(fresh);
    Told told{fresh.orders.at(0).status.value_or("?"), fresh.orders.at(0).filledQuantity.value_or(0)};
    for (const auto& batch : batches) {
        for (const BrokerEvent& e : unsettled.on_fills(batch)) {
            const auto& orders = std::get<events::Orders>(e).orders;
            EXPECT_EQ(orders.size(), 1u);
            if (orders.empty()) continue;
            told = {orders[0].status.value_or("?"), orders[0].filledQuantity.value_or(0)};
        }
    }
    return told;
}

TEST(UnsettledOrders, FillsSettleACarriedOrderOnlyWithItsOwnExecutions) {
    struct Case {
        const char* name;
        std::vector<std::vector<Fill>> batches;
        Told expected;
    };
    const std::vector<Case> cases = {
        {"no fills: still unknown", {}, {"UNKNOWN", 0}},
        {"a part fill keeps it unknown with its quantity", {{fill("e1", 2001, 4)}}, {"UNKNOWN", 4}},
        {"fills of all of it settle it", {{fill("e1", 2001, 4), fill("e2", 2001, 6)}}, {"FILLED", 10}},
        // IBKR tells an execution again with its commission, in the same batch or a later one.
        {"an execution seen twice in one batch counts once", {{fill("e1", 2001, 5), fill("e1", 2001, 5)}},
         {"UNKNOWN", 5}},
        {"an execution seen again later counts once", {{fill("e1", 2001, 5)}, {fill("e1", 2001, 5)}},
         {"UNKNOWN", 5}},
        // Another client's order 108 is another order.
        {"another client's execution of its order 108", {{fill("x1", 7, 10)}}, {"UNKNOWN", 0}},
        {"a fill naming no client (DXtrade) is matched by order id", {{fill("d1", std::nullopt, 10)}},
         {"FILLED", 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after(c.batches), c.expected);
    }
}

}  // namespace
}  // namespace corvane::session
