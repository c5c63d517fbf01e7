// The order table: orders told apart by client id and order id (perm id for orders entered in
// TWS), other clients' orders marked, errors about our orders, ended orders, the account filter.

#include "ibkr/order_table.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::ibkr {
namespace {

constexpr int kOwn = 2001;

tws::OpenOrder open_order(int client, int id, std::int64_t perm, const char* symbol,
                          const char* account = "DU111") {
    tws::OpenOrder d;
    d.order_id = id;
    d.contract.symbol = symbol;
    d.order.client_id = client;
    d.order.perm_id = perm;
    d.order.account = account;
    d.order.action = "BUY";
    d.order.total_quantity = 1;
    d.order.order_type = "LMT";
    d.order.lmt_price = 10;
    d.order.tif = "DAY";
    d.state.status = "Submitted";
    return d;
}

tws::OrderStatus status(int client, int id, std::int64_t perm, const char* word) {
    tws::OrderStatus s;
    s.client_id = client;
    s.order_id = id;
    s.perm_id = perm;
    s.status = word;
    return s;
}

// "id symbol STATUS" per listed order, "!" marking other clients' orders.
std::vector<std::string> rows(const OrderTable& t, std::optional<std::string_view> account = {}) {
    std::vector<std::string> out;
    for (const Order& o : t.orders(account))
        out.push_back(*o.orderId + " " + o.instrument.value_or("?") + " " + *o.status +
                      (o.foreign.value_or(false) ? " !" : ""));
    return out;
}

TEST(OrderTable, OrdersOfOtherClientsAndOfTwsStayApartFromOurs) {
    OrderTable t(kOwn);
    EXPECT_TRUE(t.add_open_order(open_order(kOwn, 42, 1001, "AAPL")));
    EXPECT_TRUE(t.add_open_order(open_order(7, 42, 1002, "MSFT")));
    EXPECT_TRUE(t.add_open_order(open_order(0, 0, 1003, "NVDA")));  // entered in TWS
    EXPECT_TRUE(t.add_open_order(open_order(0, 0, 1004, "IBM")));   // another one
    EXPECT_TRUE(t.add_status(status(7, 42, 1002, "PreSubmitted")));
    EXPECT_TRUE(t.add_status(status(0, 0, 1004, "PendingCancel")));
    EXPECT_EQ(rows(t), (std::vector<std::string>{"42 AAPL WORKING", "7:42 MSFT PENDING !",
                                                 "perm:1003 NVDA WORKING !",
                                                 "perm:1004 IBM PENDINGCANCEL !"}));
    const Order foreign = t.orders().at(1);
    EXPECT_EQ(foreign.orderChainId, std::optional<std::string>("7:42"));
    EXPECT_FALSE(t.orders().at(0).foreign);
    // An error names only an order id: it is about our order 42, never the other client's.
    EXPECT_TRUE(t.add_error({42, 201, "Order rejected - reason:margin", ""}).changed);
    EXPECT_EQ(rows(t).at(0), "42 AAPL REJECTED");
    EXPECT_EQ(rows(t).at(1), "7:42 MSFT PENDING !");

    EXPECT_TRUE(is_foreign_order_id("7:42"));
    EXPECT_TRUE(is_foreign_order_id("perm:1003"));
    EXPECT_FALSE(is_foreign_order_id("42"));
}

TEST(OrderTable, ErrorsAboutOurOrders) {
    struct Case {
        int id;
        int code;
        bool changed;
        std::string row;   // our order 42 afterwards
        std::optional<std::string> reason;
        std::string line;
    };
    const Case cases[] = {
        {42, 201, true, "42 AAPL REJECTED", "Order rejected - reason:X",
         "order 42 rejected: Order rejected - reason:X (TWS error 201)"},
        {42, 110, true, "42 AAPL REJECTED", "Order rejected - reason:X",
         "order 42 rejected: Order rejected - reason:X (TWS error 110)"},
        {42, 434, true, "42 AAPL REJECTED", "Order rejected - reason:X",
         "order 42 rejected: Order rejected - reason:X (TWS error 434)"},
        {42, 202, true, "42 AAPL CANCELLED", "Order rejected - reason:X", ""},
        // Other errors tied to the order are its reason; the order itself lives on.
        {42, 300, true, "42 AAPL WORKING", "Order rejected - reason:X",
         "order 42: Order rejected - reason:X (TWS error 300)"},
        // Warnings, and the answers to a cancel, say nothing about the order.
        {42, 399, false, "42 AAPL WORKING", std::nullopt, ""},
        {42, 2109, false, "42 AAPL WORKING", std::nullopt, ""},
        {42, 10148, false, "42 AAPL WORKING", std::nullopt, ""},
        {42, 10147, false, "42 AAPL WORKING", std::nullopt, ""},
        // An unknown id may be a request's: only a rejection names an order for sure.
        {77, 300, false, "42 AAPL WORKING", std::nullopt, ""},
        {-1, 201, false, "42 AAPL WORKING", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        OrderTable t(kOwn);
        t.add_open_order(open_order(kOwn, 42, 1001, "AAPL"));
        const auto outcome = t.add_error({c.id, c.code, "Order rejected - reason:X", ""});
        EXPECT_EQ(outcome.changed, c.changed);
        EXPECT_EQ(outcome.line, c.line);
        ASSERT_EQ(t.orders().size(), 1u);
        EXPECT_EQ(rows(t).at(0), c.row);
        EXPECT_EQ(t.orders().at(0).statusReason, c.reason);
    }
    // A rejection of an order nothing describes is listed by its id alone.
    OrderTable t(kOwn);
    EXPECT_EQ(t.add_error({43, 110, "off tick", ""}).line, "order 43 rejected: off tick (TWS error 110)");
    EXPECT_EQ(rows(t), (std::vector<std::string>{"43 ? REJECTED"}));
}

TEST(OrderTable, DescriptionsStatusesAndEnds) {
    OrderTable t(kOwn);
    // A status before the description is held; a sent order is listed as sent until TWS
    // describes it, and never replaces TWS's description.
    EXPECT_FALSE(t.add_status(status(kOwn, 43, 0, "Submitted")));
    EXPECT_TRUE(rows(t).empty());
    auto sent = open_order(kOwn, 42, 0, "SENT");
    sent.state.status = "PendingSubmit";
    EXPECT_TRUE(t.add_placed(sent));
    EXPECT_TRUE(t.add_open_order(open_order(kOwn, 43, 1005, "MSFT")));
    // Listed in the order first heard of.
    EXPECT_EQ(rows(t), (std::vector<std::string>{"43 MSFT WORKING", "42 SENT PENDING"}));
    EXPECT_TRUE(t.add_open_order(open_order(kOwn, 42, 1004, "AAPL")));
    EXPECT_FALSE(t.add_placed(sent));
    EXPECT_EQ(rows(t).at(1), "42 AAPL WORKING");

    // Ended orders stay listed until dropped, then later messages about them are ignored.
    EXPECT_TRUE(t.add_status(status(kOwn, 42, 1004, "Filled")));
    t.drop_ended();
    EXPECT_EQ(rows(t), (std::vector<std::string>{"43 MSFT WORKING"}));
    EXPECT_FALSE(t.add_open_order(open_order(kOwn, 42, 1004, "AAPL")));
    EXPECT_FALSE(t.add_error({42, 201, "late", ""}).changed);
    EXPECT_EQ(rows(t), (std::vector<std::string>{"43 MSFT WORKING"}));
}

TEST(OrderTable, ListsOneAccountOrAll) {
    OrderTable t(kOwn);
    t.add_open_order(open_order(kOwn, 1, 0, "A", "DU111"));
    t.add_open_order(open_order(kOwn, 2, 0, "B", "DU222"));
    t.add_open_order(open_order(kOwn, 3, 0, "C", ""));  // names no account
    EXPECT_EQ(rows(t, "DU111"), (std::vector<std::string>{"1 A WORKING", "3 C WORKING"}));
    EXPECT_EQ(rows(t, "DU222"), (std::vector<std::string>{"2 B WORKING", "3 C WORKING"}));
    EXPECT_EQ(rows(t).size(), 3u);
}

// A change sent for our order lists it as pending until TWS describes the order again; an
// error on the change (an off-tick price, a filled order) leaves it working as it was, with the
// reason, never rejected or cancelled.
TEST(OrderTable, AChangeIsPendingUntilTwsConfirmsItAndARefusalLeavesTheOrderAsItWas) {
    OrderTable t(kOwn);
    ASSERT_TRUE(t.add_open_order(open_order(kOwn, 42, 1001, "AAPL")));
    EXPECT_FALSE(t.mark_change_pending(7));  // not ours, not listed
    for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
             {110, "The price does not conform to the minimum price variation for this contract."},
             {104, "Cannot modify a filled order."}}) {
        ASSERT_TRUE(t.mark_change_pending(42));
        EXPECT_EQ(t.orders().at(0).pendingChange, std::optional<bool>(true));
        const auto outcome = t.add_error({.id = 42, .code = code, .text = text, .advanced_order_reject_json = {}});
        EXPECT_TRUE(outcome.changed);
        EXPECT_EQ(outcome.line, fmt::format("order 42: change refused: {} (TWS error {})", text, code));
        const Order o = t.orders().at(0);
        EXPECT_EQ(o.status, std::optional<std::string>("WORKING")) << code;
        EXPECT_EQ(o.limitPrice, std::optional<double>(10));
        EXPECT_FALSE(o.pendingChange);
        EXPECT_EQ(o.statusReason, fmt::format("change refused: {} (TWS error {})", text, code));
    }
    // Confirmed: TWS describes the order with its new price; the pending mark and the old reason go.
    ASSERT_TRUE(t.mark_change_pending(42));
    tws::OpenOrder moved = open_order(kOwn, 42, 1001, "AAPL");
    moved.order.lmt_price = 11;
    ASSERT_TRUE(t.add_open_order(moved));
    const Order o = t.orders().at(0);
    EXPECT_FALSE(o.pendingChange);
    EXPECT_FALSE(o.statusReason);
    EXPECT_EQ(o.limitPrice, std::optional<double>(11));
    // Without a pending change a rejection still ends the order; what-if answers are no orders.
    EXPECT_TRUE(t.add_error({.id = 42, .code = 201, .text = "rejected", .advanced_order_reject_json = {}}).changed);
    EXPECT_EQ(t.orders().at(0).status, std::optional<std::string>("REJECTED"));
    tws::OpenOrder what_if = open_order(kOwn, 43, 1002, "AAPL");
    what_if.order.what_if = true;
    EXPECT_FALSE(t.add_open_order(what_if));
    EXPECT_EQ(t.orders().size(), 1u);
}

// A session under client id 2002 of a layer whose first session had 2001: 2001's orders are
// ours, and since their changes go to 2001's connection only, a fresh open-orders table says
// what became of them; one it no longer lists is of unknown outcome, never "gone".
TEST(OrderTable, OrdersOfAnEarlierOwnIdAreOursAndFollowedFromFreshLists) {
    constexpr int kEarlier = 2001, kNow = 2002;
    OrderTable t(kNow, {kEarlier});
    EXPECT_TRUE(t.add_open_order(open_order(kEarlier, 100, 1001, "AAPL")));
    EXPECT_TRUE(t.add_open_order(open_order(kEarlier, 101, 1002, "MSFT")));
    EXPECT_TRUE(t.add_open_order(open_order(kNow, 102, 1003, "NVDA")));
    EXPECT_TRUE(t.add_open_order(open_order(7, 100, 1004, "IBM")));
    EXPECT_EQ(rows(t), (std::vector<std::string>{"100 AAPL WORKING", "101 MSFT WORKING", "102 NVDA WORKING",
                                                 "7:100 IBM WORKING !"}));
    EXPECT_TRUE(t.has_earlier_orders());
    // Only the earlier id's orders name it: this connection cannot change them.
    std::vector<std::optional<std::int32_t>> others;
    for (const Order& o : t.orders()) others.push_back(o.otherClientId);
    EXPECT_EQ(others, (std::vector<std::optional<std::int32_t>>{kEarlier, kEarlier, std::nullopt, std::nullopt}));
    EXPECT_EQ(t.earlier_orders(), (std::vector<std::pair<int, int>>{{100, kEarlier}, {101, kEarlier}}));

    OrderTable fresh(kNow, {kEarlier});
    tws::OpenOrder held = open_order(kEarlier, 101, 1002, "MSFT");
    held.state.status = "PreSubmitted";
    fresh.add_open_order(held);
    fresh.add_open_order(open_order(kNow, 102, 1003, "NVDA"));
    EXPECT_TRUE(t.follow_earlier(fresh));
    EXPECT_EQ(rows(t), (std::vector<std::string>{"100 AAPL UNKNOWN", "101 MSFT PENDING", "102 NVDA WORKING",
                                                 "7:100 IBM WORKING !"}));
    EXPECT_EQ(t.orders()[0].statusReason,
              std::optional<std::string>("outcome unknown: no longer among TWS's open orders (placed under "
                                         "client id 2001, whose updates this connection does not get)"));
    EXPECT_FALSE(t.follow_earlier(fresh));  // said once
    t.drop_ended();
    EXPECT_EQ(rows(t).size(), 4u);  // unknown is no end
    // An earlier id's order that ended is no longer one to refuse.
    EXPECT_TRUE(t.add_status(status(kEarlier, 101, 1002, "Cancelled")));
    EXPECT_EQ(t.earlier_orders(), (std::vector<std::pair<int, int>>{{100, kEarlier}}));

    // Our own id's orders and other clients' orders are the order stream's, not the fresh list's.
    OrderTable only_ours(kEarlier);
    EXPECT_TRUE(only_ours.add_open_order(open_order(kEarlier, 100, 1001, "AAPL")));
    EXPECT_FALSE(only_ours.has_earlier_orders());
    EXPECT_FALSE(only_ours.follow_earlier(OrderTable(kEarlier)));
    EXPECT_EQ(rows(only_ours), (std::vector<std::string>{"100 AAPL WORKING"}));
}

}  // namespace
}  // namespace corvane::ibkr
