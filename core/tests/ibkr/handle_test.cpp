// IbkrHandle without a TWS connection: argument checks that come before the client, the
// disconnected state, account switching, the interface defaults and the disconnect lines.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ibkr/handle.h"

namespace corvane::ibkr {
namespace {

std::shared_ptr<IbkrHandle> disconnected_handle(std::string account = "DU111") {
    return std::make_shared<IbkrHandle>(std::make_shared<std::atomic<bool>>(false), nullptr,
                                        std::move(account));
}

Error disconnected() { return Error::not_connected("IBKR client disconnected"); }

TEST(IbkrHandle, PlaceOrderChecksArgumentsBeforeTheClient) {
    auto h = disconnected_handle();
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> price;
        const char* tif;
        Error expected;
    };
    const Case cases[] = {
        {"BUY", "STOP_LIMIT", 10.0, "DAY", Error::refused("Invalid stop price: required for STOP_LIMIT orders")},
        {"BUY", "market", {}, "DAY", Error::refused("Unsupported order type: \"market\"")},
        {"BUY", "", {}, "DAY", Error::refused("Unsupported order type: \"\"")},
        {"BUY", "LIMIT", {}, "DAY", Error::refused("Invalid limit price: required for LIMIT orders")},
        {"BUY", "LIMIT", 0.0, "DAY",
         Error::refused("Invalid limit price: 0.0 (must be a finite number above 0)")},
        {"BUY", "MARKET", 12.0, "DAY", Error::refused("Invalid limit price: a MARKET order takes none")},
        // Sides and times in force TWS would be sent as something else.
        {"buy", "MARKET", {}, "DAY", Error::refused("Invalid side: \"buy\" (expected BUY or SELL)")},
        {"HOLD", "MARKET", {}, "DAY", Error::refused("Invalid side: \"HOLD\" (expected BUY or SELL)")},
        {"SELL", "LIMIT", 10.0, "FOK",
         Error::refused("Unsupported time in force: FOK (this broker takes DAY, GTC, IOC, GTD)")},
        {"SELL", "MARKET", {}, "OPG", Error::refused("Unsupported time in force: \"OPG\"")},
        {"SELL", "MARKET", {}, "gtc", Error::refused("Unsupported time in force: \"gtc\"")},
        // valid arguments reach the client, which is gone
        {"BUY", "STOP", 10.0, "DAY", disconnected()},
        {"BUY", "LIMIT", 10.0, "GTC", disconnected()},
        {"SELL", "MARKET", {}, "IOC", disconnected()},
    };
    for (const auto& c : cases) {
        auto r = h->place_order("AAPL", c.side, 1, c.type, c.price, c.tif, std::nullopt, std::nullopt);
        ASSERT_FALSE(r) << c.type;
        EXPECT_EQ(r.error().display(), c.expected.display()) << c.side << " " << c.type << " " << c.tif;
    }
}

TEST(IbkrHandle, CancelOrderParsesA32BitIdExactly) {
    auto h = disconnected_handle();
    const char* invalid[] = {"",   " 42", "42 ",        "42.0",        "99999999999", "2147483648",
                             "-2147483649", "+", "-",   "+-1",         "--1",        "0x10",
                             "4e2", "abc", "\xd9\xa4\xd9\xa2"};
    for (const char* text : invalid) {
        auto r = h->cancel_order("DU111", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), Error::refused(std::string("Invalid order ID: ") + text)) << text;
    }
    // Other clients' orders are refused before the client is asked.
    for (const char* text : {"7:42", "0:90", "perm:1843920011"}) {
        auto r = h->cancel_order("DU111", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), Error::refused(std::string("Failed to cancel order ") + text +
                                           ": it was placed by another client or in TWS itself, "
                                           "and only the client that placed an order can cancel it"))
            << text;
    }
    const char* valid[] = {"42", "+42", "-1", "0", "007", "2147483647", "-2147483648"};
    for (const char* text : valid) {
        auto r = h->cancel_order("DU111", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), disconnected()) << text;
    }
}

// Which texts a change of our order placed under client id `placed` gets from a session of
// `ids`; the reconnect that asks for the order's id again is named only when there is one.
TEST(IbkrHandle, AChangeOfAnOrderOfAnotherOwnClientIdIsRefusedSayingWhatToDo) {
    struct Case {
        OrderChange change;
        int placed;
        SessionClientIds ids;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {OrderChange::Cancel, 2002, {.current = 2002, .earlier = {2001}, .first = 2001}, std::nullopt},
        {OrderChange::Cancel, 2001, {.current = 2002, .earlier = {2001}, .first = 2001},
         "not sent: order 100 was placed by client id 2001 and TWS lets only that client cancel it; this session "
         "is client id 2002 (it asks for 2001 again at its next reconnect; until then use TWS itself)"},
        {OrderChange::Modify, 2001, {.current = 2002, .earlier = {2001}, .first = 2001},
         "not sent: order 100 was placed by client id 2001 and TWS lets only that client change it; this session "
         "is client id 2002 (it asks for 2001 again at its next reconnect; until then use TWS itself)"},
        // Placed under a stand-in id that reconnects do not ask for again.
        {OrderChange::Cancel, 2002, {.current = 2001, .earlier = {2002}, .first = 2001},
         "not sent: order 100 was placed by client id 2002 and TWS lets only that client cancel it; this session "
         "is client id 2001 (reconnects ask for 2001 first: use TWS itself)"},
        {OrderChange::Modify, 2003, {.current = 2002, .earlier = {2003}, .first = 0},
         "not sent: order 100 was placed by client id 2003 and TWS lets only that client change it; this session "
         "is client id 2002 (use TWS itself)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placed);
        const auto refusal = other_client_refusal(c.change, 100, c.placed, c.ids);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
        if (c.refusal) {
            EXPECT_EQ(*refusal, Error::refused(*c.refusal));
        }
    }
}

// The handle decides before it needs the client: a disconnected one refuses the orders that an
// earlier client id placed (as its last open-orders table or the order itself says) and takes
// the others as far as the missing client.
TEST(IbkrHandle, OrdersOfAnEarlierClientIdAreRefusedBeforeAnythingIsSent) {
    IbkrHandle h(std::make_shared<std::atomic<bool>>(false), nullptr, "DU111", kSnapshotIdleLimit,
                 SessionClientIds{.current = 2002, .earlier = {2001}, .first = 2001});
    OrderTable table(2002, {2001});
    const auto listed = [&](int client, int id) {
        tws::OpenOrder d;
        d.order_id = id;
        d.contract.symbol = "AAPL";
        d.order.client_id = client;
        d.order.perm_id = 1000 + id;
        d.order.account = "DU111";
        d.order.action = "BUY";
        d.order.total_quantity = 1;
        d.order.order_type = "LMT";
        d.order.lmt_price = 10;
        d.order.tif = "GTC";
        d.state.status = "Submitted";
        table.add_open_order(d);
    };
    listed(2001, 100);
    listed(2002, 101);
    h.know_orders(table);
    const std::vector<Order> orders = table.orders();
    ASSERT_EQ(orders.size(), 2u);

    const auto cancel_100 = h.cancel_order("DU111", "100");
    ASSERT_FALSE(cancel_100);
    EXPECT_EQ(cancel_100.error().kind(), ErrorKind::Refused);
    EXPECT_NE(cancel_100.error().message().find("placed by client id 2001"), std::string::npos)
        << cancel_100.error().message();
    EXPECT_EQ(h.cancel_order("DU111", "101").error(), disconnected());

    orders::OrderChanges changes;
    changes.limit_price = 11;
    const auto modify_100 = h.modify_order(orders[0], changes);
    ASSERT_FALSE(modify_100);
    EXPECT_EQ(modify_100.error().kind(), ErrorKind::Refused);
    EXPECT_NE(modify_100.error().message().find("only that client change it"), std::string::npos)
        << modify_100.error().message();
    EXPECT_EQ(h.modify_order(orders[1], changes).error(), disconnected());

    // The order's own word counts too, for an order the last table did not list.
    Order told = orders[1];
    told.orderId = told.orderChainId = "102";
    told.otherClientId = 2001;
    EXPECT_EQ(h.modify_order(told, changes).error().kind(), ErrorKind::Refused);

    // A fresh table where 2001's order ended: nothing left to refuse.
    h.know_orders(OrderTable(2002, {2001}));
    EXPECT_EQ(h.cancel_order("DU111", "100").error(), disconnected());
}

TEST(IbkrHandle, RequestsNeedTheClient) {
    auto h = disconnected_handle();
    EXPECT_EQ(h->client().error(), disconnected());
    EXPECT_EQ(h->search_symbol("AA").error(), disconnected());
    EXPECT_EQ(h->get_instrument_info("AAPL").error(), disconnected());
    EXPECT_EQ(h->get_positions().error(), disconnected());
    EXPECT_EQ(h->get_orders().error(), disconnected());
}

TEST(IbkrHandle, FixedAnswersAndDefaults) {
    auto h = disconnected_handle();
    EXPECT_EQ(h->close_position("265598", "AAPL").error(),
              Error::broker("Use close_symbol_position for AAPL instead"));
    EXPECT_EQ(h->broker_name(), "ibkr");
    EXPECT_FALSE(h->connected());
    EXPECT_TRUE(h->subscribe_quotes({"AAPL", "MSFT"}));
    EXPECT_TRUE(h->request_order_history(0, 1));
    // Its lists are fetched on request; history requests ask nothing.
    EXPECT_TRUE(h->capabilities().lists_on_request);
    EXPECT_FALSE(h->capabilities().history_on_stream);
}

TEST(IbkrHandle, SwitchAccountReplacesTheTextWithoutChecks) {
    auto h = disconnected_handle("DU111");
    EXPECT_EQ(h->account(), "DU111");
    EXPECT_TRUE(h->switch_account("NOT-MANAGED"));
    EXPECT_EQ(h->account(), "NOT-MANAGED");
    EXPECT_TRUE(h->switch_account(""));
    EXPECT_EQ(h->account(), "");
}

TEST(IbkrHandle, DisconnectTwiceWritesItsLinesAndSetsTheFlag) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    IbkrHandle h(flag, nullptr, "DU111");
    ::testing::internal::CaptureStderr();
    h.disconnect();
    h.disconnect();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(h.shutdown_flag(), flag);
}

}  // namespace
}  // namespace corvane::ibkr
