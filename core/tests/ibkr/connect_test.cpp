// ibkr::connect against the TWS simulator: client ids, the failure texts and hints, the
// current account, the live-account guard before any request, and the first snapshot.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.h"
#include "ibkr/snapshots.h"
#include "ibkr/types.h"
#include "tws/fake_tws.h"
#include "tws_sim.h"
#include "../support/refusing_port.h"

namespace corvane::ibkr {
namespace {

using testing::TwsSim;
using testing::tws_scenario;

// Reports a failed start and returns null, as a fatal ASSERT cannot be used in a function that
// returns a value. Each caller therefore has to check the pointer with ASSERT_TRUE before using
// it.
std::unique_ptr<TwsSim> start_sim(const std::string& json) {
    auto sim = TwsSim::start(json);
    EXPECT_TRUE(sim) << sim.error();
    return sim ? std::move(*sim) : nullptr;
}

// The shared two-account scenario with some members replaced.
std::string two_accounts(const std::string& overrides = "") {
    // The overrides are JSON members without the outer braces: "serverVersion": 126 gives an
    // object with "extends" and that member. With none the comma is left out too, since JSON does
    // not allow a trailing one.
    return R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + "\"" +
           (overrides.empty() ? "" : ", " + overrides) + "}";
}

// Whatever is left out stays unset in the Config, so connect falls back on its own defaults: the
// local gateway port 4002, client id 2001 and the first managed account. allow_live is off unless
// asked for, which keeps the live-account guard active in nearly all tests.
Config config_for(std::optional<std::string> address, std::optional<std::int32_t> client_id = {},
                  std::optional<std::string> account = {}, bool allow_live = false) {
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = std::move(address);
    c.broker.client_id = client_id;
    c.account.id = std::move(account);
    c.account.allow_live = allow_live;
    return c;
}

// What the client sent once the session was up, in order. START_API itself is not included, and
// records without a name are skipped.
std::vector<std::string> names_after_start(const TwsSim& sim) {
    std::vector<std::string> names;
    bool started = false;
    for (const auto& r : sim.records()) {
        if (r.name == "START_API") started = true;
        else if (started && !r.name.empty()) names.push_back(r.name);
    }
    return names;
}

using corvane::testing::RefusingPort;

TEST(IbkrConnect, NothingListeningOnTheDefaultAddress) {
    // The default port itself has to be the refusing one, as no address is configured below. If a
    // real gateway or another program holds it, the test is skipped instead of connecting there.
    RefusingPort port(4002);
    if (!port.bound()) GTEST_SKIP() << "127.0.0.1:4002 is in use on this machine";
    // The counter is shared by the whole process and earlier tests have moved it on, so the
    // expected id is worked out from its present value. It has to be read before connect, which
    // advances it.
    const int id = 2001 + CLIENT_ID_OFFSET.load();
    ::testing::internal::CaptureStderr();
    auto session = connect(config_for(std::nullopt));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(),
              fmt::format("IO error: Failed to connect to TWS/Gateway at 127.0.0.1:4002 "
                          "(client_id={}): connect to 127.0.0.1:4002 failed: Connection refused "
                          "\u2014 is TWS/Gateway running and accepting API connections?",
                          id));
    // Compared as a whole: a failed attempt writes the line that announces it and nothing about
    // success.
    EXPECT_EQ(err, fmt::format("[ibkr] connecting to 127.0.0.1:4002 with client_id={}\n", id));
}

TEST(IbkrConnect, EveryConnectTakesTheNextClientId) {
    auto sim = start_sim(two_accounts());
    ASSERT_TRUE(sim);
    // All ids below count from here. The four connects without an exact id take offsets 0 to 3, so
    // with base 10 they use 17, 18 (refused), 19 and 2014.
    const int base = CLIENT_ID_OFFSET.load();
    RefusingPort closed(0);  // any port: only the failed attempt matters
    std::vector<BrokerSession> sessions;
    auto first = connect(config_for(sim->address(), 7));
    ASSERT_TRUE(first) << first.error().display();
    auto failed = connect(config_for("127.0.0.1:1", 7));  // refused: still uses up an id
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find(fmt::format("(client_id={})", 8 + base)), std::string::npos)
        << failed.error().message();
    auto third = connect(config_for(sim->address(), 7));
    ASSERT_TRUE(third) << third.error().display();
    auto defaulted = connect(config_for(sim->address()));
    ASSERT_TRUE(defaulted) << defaulted.error().display();
    // A reconnect keeps its session's id: used as given, the counter untouched.
    Config again = config_for(sim->address(), 7);
    // Wins over the configured 7. Adding the offset here would give a reconnecting session a new
    // id, under which TWS would treat its earlier orders as another client's.
    again.broker.exact_client_id = 42;
    auto kept = connect(again);
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->client_id, 42);
    EXPECT_EQ(defaulted->client_id, 2001 + base + 3);

    std::vector<std::string> ids;
    // Field 2 of START_API is the client id. Five connects leave four ids, because the refused one
    // never reached the simulator.
    for (const auto& r : sim->messages("START_API")) ids.push_back(r.fields.at(2));
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(7 + base), std::to_string(9 + base),
                                             std::to_string(2001 + base + 3), "42"}));
    // Four steps for five connects: the failed attempt counts, the one with the exact id does not.
    EXPECT_EQ(CLIENT_ID_OFFSET.load(), base + 4);
}

// A fresh session of the layer under another client id: the orders of the earlier id stay
// ours, and its order ids start above the ones used before, whatever TWS offers.
TEST(IbkrConnect, ALaterSessionKeepsTheLayersOrdersAndOrderIds) {
    // Both orders have the order id 100, which is unique only within one client. Only the clientId
    // tells the layer's own order (2001) from the foreign one (7).
    auto sim = start_sim(two_accounts(R"("openOrders": [
        {"orderId": 100, "clientId": 2001, "permId": 555, "contract": {"symbol": "AAPL"}, "status": "Submitted",
         "order": {"action": "BUY", "totalQuantity": 3, "orderType": "LMT", "lmtPrice": 100, "tif": "DAY", "account": "DU111"}},
        {"orderId": 100, "clientId": 7, "permId": 556, "contract": {"symbol": "AAPL"}, "status": "Submitted",
         "order": {"action": "BUY", "totalQuantity": 1, "orderType": "LMT", "lmtPrice": 100, "tif": "DAY", "account": "DU111"}}])"));
    ASSERT_TRUE(sim);
    Config again = config_for(sim->address());
    again.broker.exact_client_id = 2002;
    // Order 100 was placed under 2001, while this session connects as 2002. Without 2001 in the
    // list it would come back as foreign, under the id "2001:100".
    again.broker.own_client_ids = {2001, 2002};
    again.broker.order_id_floor = 120;
    auto session = connect(again);
    ASSERT_TRUE(session) << session.error().display();
    std::vector<std::string> ids;
    std::vector<bool> foreign;
    for (const Order& o : session->state.orders) {
        ids.push_back(o.orderId.value_or("?"));
        foreign.push_back(o.foreign.value_or(false));
    }
    // An own order keeps its bare id; a foreign one gets its client id in front, so the two orders
    // numbered 100 stay distinct.
    EXPECT_EQ(ids, (std::vector<std::string>{"100", "7:100"}));
    EXPECT_EQ(foreign, (std::vector<bool>{false, true}));
    // Asked again through the handle: the ownership rule must hold for later reads as well, not
    // just for the snapshot taken in connect.
    auto orders = session->handle->get_orders();
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].orderId, std::optional<std::string>("100"));
    // The higher of the floor and TWS's offer wins: 120 over 42. Asking does not use the id up, as
    // the order placed next still gets 120.
    EXPECT_EQ(session->handle->next_order_id(), std::optional<std::int32_t>(120));  // TWS offered 42
    EXPECT_EQ(session->handle->place_order("AAPL", "BUY", 1, "LIMIT", 100.0, "DAY", std::nullopt, std::nullopt),
              "Order 120 submitted");
    session->handle->disconnect();
}

TEST(IbkrConnect, FirstSnapshotOfTheConfiguredAccount) {
    auto sim = start_sim(two_accounts());
    ASSERT_TRUE(sim);
    const int id = 2001 + CLIENT_ID_OFFSET.load();
    ::testing::internal::CaptureStderr();
    // DU222 is the second managed account, so a connect that just took the first would fail most
    // of the checks below.
    auto session = connect(config_for(sim->address(), std::nullopt, "DU222"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(err, fmt::format("[ibkr] connecting to {} with client_id={}\n"
                               "[ibkr] connected successfully (server_version=193)\n",
                               sim->address(), id));

    const AppState& s = session->state;
    EXPECT_EQ(s.accounts, (std::vector<Account>{types::account_from_ibkr("DU111"),
                                                types::account_from_ibkr("DU222")}));
    // The configured account is matched to an entry of the list above, which itself keeps TWS's
    // order.
    EXPECT_EQ(s.current_account, types::account_from_ibkr("DU222"));
    EXPECT_EQ(s.connection_status, "Connected");
    EXPECT_EQ(session->handle->broker_name(), "ibkr");

    // Positions of DU222 only, in TWS order.
    ASSERT_EQ(s.positions.size(), 2u);
    // Account and contract id joined by a dash, so the same contract held in two accounts has two
    // uids.
    EXPECT_EQ(s.positions[0].uid, std::optional<std::string>("DU222-265598"));
    EXPECT_EQ(s.positions[0].quantity, std::optional<double>(-5));
    EXPECT_EQ(s.positions[0].cost, std::optional<double>(50));
    EXPECT_EQ(s.positions[1].symbol, std::optional<std::string>("MSFT"));

    // The open orders of DU222 only (TWS's snapshot holds every account's), with the
    // ORDER_STATUS that follows the open-order record. The order was entered in TWS (client id
    // 0), so it is not ours.
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].orderId, std::optional<std::string>("0:91"));
    EXPECT_EQ(s.orders[0].foreign, std::optional<bool>(true));
    EXPECT_EQ(s.orders[0].account, std::optional<std::string>("DU222"));
    EXPECT_EQ(s.orders[0].type, std::optional<std::string>("STOP_LIMIT"));
    EXPECT_EQ(s.orders[0].tif, std::optional<std::string>("DAY"));
    EXPECT_EQ(s.orders[0].side, std::optional<std::string>("SELL"));
    EXPECT_EQ(s.orders[0].status, std::optional<std::string>("PENDING"));
    EXPECT_EQ(s.orders[0].limitPrice, std::optional<double>(400));
    EXPECT_EQ(s.orders[0].filledQuantity, std::optional<double>(0));
    EXPECT_EQ(s.orders[0].remainingQuantity, std::optional<double>(3));

    // DU222's usable rows only; the BASE ledger rows give the account's P&L.
    AccountMetrics expected;
    // The whole struct is compared below, so the fields not set here are checked too: a figure
    // filled in from another account's row, or set to zero for want of a row, makes the comparison
    // fail.
    expected.netLiquidation = 2222;
    expected.cashWithoutLoan = 12.5;
    expected.availableFunds = 222;
    expected.dayClosedPl = 3;
    expected.openPl = 30;
    EXPECT_EQ(s.metrics, expected);

    // Snapshot requests in order, then the two streams; the P&L one for the current account.
    ASSERT_EQ(sim->wait_for("REQ_PNL", 1).size(), 1u);
    auto names = names_after_start(*sim);
    // Gives the list's size for a name that is missing, so an absent request on the left of a
    // comparison fails it. The last name, REQ_PNL, is known to be there from the wait above.
    auto pos = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) - names.begin();
    };
    EXPECT_LT(pos("REQ_POSITIONS"), pos("REQ_ALL_OPEN_ORDERS"));
    EXPECT_LT(pos("REQ_ALL_OPEN_ORDERS"), pos("REQ_ACCOUNT_SUMMARY"));
    EXPECT_LT(pos("REQ_ACCOUNT_SUMMARY"), pos("REQ_PNL"));
    const auto pnl = sim->messages("REQ_PNL");
    ASSERT_EQ(pnl.size(), 1u);
    EXPECT_EQ(pnl[0].fields.at(2), "DU222");
    // The model code: left empty, the request is for the account as a whole.
    EXPECT_EQ(pnl[0].fields.at(3), "");
}

// Ledger rows come per currency and as BASE; the other amounts come in the base currency.
TEST(IbkrConnect, SummaryFiguresAreTheAccountsBaseCurrencyOnes) {
    struct Case {
        const char* name;
        const char* base;    // the currency of the NetLiquidation row
        std::string ledger;  // UnrealizedPnL rows, in order
        std::optional<double> open_pl;
    };
    // Doubled braces come out of fmt as single ones, here and in the scenario below, where the
    // JSON is itself a format string.
    const auto row = [](const char* value, const char* currency) {
        return fmt::format(R"({{"account": "DU111", "tag": "UnrealizedPnL", "value": "{}", "currency": "{}"}})",
                           value, currency);
    };
    // The BASE row wins wherever it stands. Without one, the row in the currency of NetLiquidation
    // counts, and a later row in another currency must not replace it: USD 10 followed by EUR 20
    // stays 10. With only a foreign row the figure stays unset, since EUR 20 is not 20 in USD.
    const Case cases[] = {
        {"BASE row", "USD", row("10", "USD") + ", " + row("30", "BASE") + ", " + row("20", "EUR"), 30},
        {"base currency row, another after it", "USD", row("10", "USD") + ", " + row("20", "EUR"), 10},
        {"EUR account", "EUR", row("20", "EUR") + ", " + row("10", "USD"), 20},
        {"only another currency", "USD", row("20", "EUR"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = start_sim(two_accounts(fmt::format(R"(
            "accountSummary": [{{"account": "DU111", "tag": "NetLiquidation", "value": "1000", "currency": "{}"}}],
            "ledger": [{}],
            "positions": [
              {{"account": "DU111", "contract": {{"conId": 265598, "symbol": "AAPL"}}, "position": 1, "avgCost": 10}},
              {{"account": "DU111", "contract": {{"conId": 14204, "symbol": "SAP", "currency": "EUR"}}, "position": 2, "avgCost": 120}}])",
                                                      c.base, c.ledger)));
        ASSERT_TRUE(sim);
        auto session = connect(config_for(sim->address()));
        ASSERT_TRUE(session) << session.error().display();
        const AppState& s = session->state;
        ASSERT_TRUE(s.metrics);
        EXPECT_EQ(s.metrics->openPl, c.open_pl);
        EXPECT_EQ(s.metrics->netLiquidation, std::optional<double>(1000));
        EXPECT_EQ(s.current_account->currency, std::optional<std::string>(c.base));
        EXPECT_EQ(s.accounts.at(0).currency, std::optional<std::string>(c.base));
        EXPECT_EQ(s.accounts.at(1).currency, std::optional<std::string>("USD"));  // not asked
        ASSERT_EQ(s.positions.size(), 2u);
        // The first contract names no currency and comes out as USD; the second keeps its own,
        // whatever the account's base currency is.
        EXPECT_EQ(s.positions[0].currency, std::optional<std::string>("USD"));
        EXPECT_EQ(s.positions[1].currency, std::optional<std::string>("EUR"));
    }
}

TEST(IbkrConnect, AccountNotManagedFallsBackToTheFirstSilently) {
    auto sim = start_sim(two_accounts());
    ASSERT_TRUE(sim);
    ::testing::internal::CaptureStderr();
    // Differs from the managed DU222 only in case, and that is enough not to match: account codes
    // are compared exactly.
    auto session = connect(config_for(sim->address(), std::nullopt, "du222"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.current_account_id(), std::optional<std::string>("DU111"));
    EXPECT_EQ(session->state.positions.size(), 1u);  // the zero position is left out
    // Two newlines are the connecting and the connected line of any successful start, so the
    // fallback adds no warning of its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(IbkrConnect, LiveAccountGuardComesBeforeAnyRequest) {
    // The second code shows that the paper prefix counts in capitals only: "du123" is treated as
    // live, so a code in doubt is refused and not let through.
    for (const char* code : {"U1234567", "du123"}) {
        auto sim = start_sim(two_accounts(fmt::format(R"("accounts": ["{}"])", code)));
        ASSERT_TRUE(sim);
        auto session = connect(config_for(sim->address()));
        ASSERT_FALSE(session) << code;
        EXPECT_EQ(session.error(), Error::live_account_guard(code, false));
        EXPECT_EQ(session.error().display(),
                  fmt::format("live account guard: account {} is not a paper account "
                              "(it is marked live). Set allow_live = true to trade on live "
                              "accounts.",
                              code));
        sim->stop();  // the record is complete once the simulator has gone
        // Only the two requests that fetch the account list and the next order id may come before
        // the guard, which needs the list to decide. Positions, orders or a P&L stream asked for
        // on a live account would show up here.
        for (const auto& name : names_after_start(*sim))
            EXPECT_TRUE(name == "REQ_MANAGED_ACCTS" || name == "REQ_IDS") << code << ": " << name;
    }
}

TEST(IbkrConnect, LiveAccountAllowedByConfiguration) {
    auto sim = start_sim(two_accounts(R"("accounts": ["U1234567", "DU111"])"));
    ASSERT_TRUE(sim);
    auto session = connect(config_for(sim->address(), std::nullopt, std::nullopt, true));
    ASSERT_TRUE(session) << session.error().display();
    // The live account is the first one and none is configured, so it becomes the current one;
    // with allow_live set, connect does not move on to the paper account beside it.
    EXPECT_EQ(session->state.current_account, types::account_from_ibkr("U1234567"));
    EXPECT_EQ(session->state.accounts.size(), 2u);
}

TEST(IbkrConnect, NoManagedAccounts) {
    auto sim = start_sim(R"({"extends": ")" + tws_scenario("noaccounts.json") + R"("})");
    ASSERT_TRUE(sim);
    auto session = connect(config_for(sim->address()));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(), "broker error: No managed accounts returned by TWS");
}

TEST(IbkrConnect, EmptyAccountGivesOnlyTheAccounts) {
    // A scenario of its own that does not extend the shared one: the requests are answered, but
    // with nothing in them. That is a success, unlike an answer that never comes.
    auto sim = start_sim(R"({"accounts": ["DU9"]})");
    ASSERT_TRUE(sim);
    auto session = connect(config_for(sim->address()));
    ASSERT_TRUE(session) << session.error().display();
    const AppState& s = session->state;
    EXPECT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.current_account_id(), std::optional<std::string>("DU9"));
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.orders.empty());
    // Unset, not a set of zeros: no figures were received, and zeros would read as an account
    // without money.
    EXPECT_FALSE(s.metrics);
}

// A snapshot TWS never answers fails the connect with its cause: an empty list is no answer.
TEST(IbkrConnect, ASnapshotWithoutAnAnswerFailsTheConnect) {
    const struct {
        const char* request;
        const char* error;
    } cases[] = {
        {"REQ_POSITIONS", "Failed to fetch positions: no reply from TWS to the positions request for 300 ms"},
        {"REQ_ALL_OPEN_ORDERS",
         "Failed to fetch open orders: no reply from TWS to the open orders request for 300 ms"},
        {"REQ_ACCOUNT_SUMMARY",
         "Failed to fetch the account summary: no reply from TWS to the account summary request for 300 ms"},
    };
    for (const auto& c : cases) {
        auto sim = start_sim(two_accounts(fmt::format(R"("unanswered": ["{}"])", c.request)));
        ASSERT_TRUE(sim);
        // The short limit keeps the test quick and appears in the error texts above, so the two
        // have to change together. Snapshots are fetched one after another, so each later case
        // also shows that the earlier ones got through.
        auto session = connect_with_snapshot_limit(config_for(sim->address()), std::chrono::milliseconds(300));
        ASSERT_FALSE(session) << c.request;
        EXPECT_EQ(session.error(), Error::broker(c.error));
    }
}

TEST(IbkrConnect, HandshakeRejectionsGetTheLongHint) {
    const std::string hint =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    for (const char* mode : {"refuse", "reset", "drop-after-hello"}) {
        auto sim = start_sim(two_accounts(fmt::format(R"("handshake": "{}")", mode)));
        ASSERT_TRUE(sim);
        // Taken inside the loop, as each failed attempt moves the counter on by one.
        const int id = 5 + CLIENT_ID_OFFSET.load();
        auto session = connect(config_for(sim->address(), 5));
        ASSERT_FALSE(session) << mode;
        const std::string& text = session.error().message();
        // The cause between this start and the hint differs with the way the handshake breaks and
        // is left unpinned.
        EXPECT_TRUE(text.starts_with(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): ",
                                                 sim->address(), id)))
            << text;
        EXPECT_TRUE(text.ends_with(hint)) << mode << ": " << text;
    }
}

TEST(IbkrConnect, DuplicateClientIdIsRejected) {
    auto sim = start_sim(two_accounts());
    ASSERT_TRUE(sim);
    // The id the first connect will use. With the offset at 4 it takes 300 + 4 = 304 and moves the
    // offset to 5; the second then gets 299 + 5 = 304 again.
    const int id = 300 + CLIENT_ID_OFFSET.load();
    // Has to stay open until the second connect is done, because an id is a duplicate only while
    // its session lives.
    auto first = connect(config_for(sim->address(), 300));
    ASSERT_TRUE(first) << first.error().display();
    // The offset moved on by one: configure one less to meet the same id again.
    auto second = connect(config_for(sim->address(), 299));
    ASSERT_FALSE(second);
    const std::string& text = second.error().message();
    EXPECT_NE(text.find(fmt::format("(client_id={})", id)), std::string::npos) << text;
    // TWS's own code for a client id already in use: the hint is added to the cause and does not
    // replace it.
    EXPECT_NE(text.find("326"), std::string::npos) << text;
    EXPECT_NE(text.find("may have rejected the connection"), std::string::npos) << text;
}

TEST(IbkrConnect, ServerTooOldForPnl) {
    // One below 127, the first server version that knows the P&L request. The failure therefore
    // comes at the last step of connect, after the snapshots.
    auto sim = start_sim(two_accounts(R"("serverVersion": 126)"));
    ASSERT_TRUE(sim);
    ::testing::internal::CaptureStderr();
    auto session = connect(config_for(sim->address()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().message().starts_with("Failed to start P&L stream: "))
        << session.error().message();
    EXPECT_NE(err.find("(server_version=126)"), std::string::npos) << err;
    // The version is checked on this side, so nothing was sent that the old server could not read,
    // while the summary request before it did go out.
    EXPECT_TRUE(sim->messages("REQ_PNL").empty());
    EXPECT_EQ(sim->messages("REQ_ACCOUNT_SUMMARY").size(), 1u);
}

TEST(IbkrConnect, TwsLinkNoticesAlwaysReachStandardError) {
    // One routine notice (2104, a data farm is fine) among four about the link between TWS and the
    // servers being lost, broken or restored. Only the latter have to reach the user; the id -1 is
    // what TWS gives to messages that belong to no request.
    auto sim = start_sim(two_accounts(R"("notices": [
        {"code": 2104, "message": "Market data farm connection is OK:usfarm"},
        {"code": 1100, "message": "Connectivity between IB and Trader Workstation has been lost."},
        {"code": 2110, "message": "Connectivity between Trader Workstation and server is broken."},
        {"code": 1101, "message": "Connectivity restored - data lost."},
        {"code": 1102, "message": "Connectivity restored - data maintained."}])"));
    ASSERT_TRUE(sim);
    ::testing::internal::CaptureStderr();
    auto session = connect(config_for(sim->address()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    for (const char* line :
         {"[ibkr] TWS error 1100 (id -1): Connectivity between IB and Trader Workstation has been lost.\n",
          "[ibkr] TWS error 2110 (id -1): Connectivity between Trader Workstation and server is broken.\n",
          "[ibkr] TWS error 1101 (id -1): Connectivity restored - data lost.\n",
          "[ibkr] TWS error 1102 (id -1): Connectivity restored - data maintained.\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "in:\n" << err;
    EXPECT_EQ(err.find("2104"), std::string::npos) << err;
    session->handle->disconnect();
}

// ibkr::connect against the scripted stand-in: the test thread plays TWS.
struct PeerConnect {
    // Declared before the future and so destroyed after it: the future of std::async waits in its
    // destructor for connect to return, and connect is still using this server until then.
    tws::testing::FakeTws server;
    std::future<Result<BrokerSession>> session;
    std::string err;  // standard error of the connect, once it returned

    PeerConnect() {
        ::testing::internal::CaptureStderr();
        // connect blocks until its requests are answered, and the answers come from the test
        // thread, so it needs a thread of its own. The port is copied into the lambda, which
        // therefore does not touch this object from the other thread.
        session = std::async(std::launch::async, [port = server.port()] {
            return connect(config_for("127.0.0.1:" + std::to_string(port)));
        });
        // Done in the constructor, so the first frame a test reads is the first request after the
        // handshake. A test has to read and answer the frames in order from there.
        server.complete_handshake();
    }
    // To be called once: the future gives up its value and the capture of standard error ends
    // here. A connect still waiting after 20 s is cut off, which turns a script that does not fit
    // into a failed test instead of one that hangs.
    Result<BrokerSession> result() {
        if (session.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            server.drop_client();  // lets connect return, so that the failure is reported
        // The join comes before the captured text is taken, so every line that connect wrote is in
        // it.
        auto r = session.get();
        err = ::testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST(IbkrConnect, ABrokenStreamKeepsItsCauseInTheErrors) {
    PeerConnect peer;
    EXPECT_EQ(peer.server.read_frame().at(0), "61");  // REQ_POSITIONS
    // A TWS frame starts with its length in four bytes, high byte first; four times 0xff is 2^32 -
    // 1, far above the limit of 2^24 - 1. Sent after the positions request was read, it breaks the
    // stream while that snapshot is waiting.
    peer.server.send_raw(std::string(4, '\xff'));     // a frame of 4294967295 bytes
    auto session = peer.result();
    ASSERT_FALSE(session);
    const std::string cause =
        "connection to TWS broken: TWS sent a frame of 4294967295 bytes (limit 16777215)";
    // The positions snapshot failed: so does the connect, with the cause.
    EXPECT_EQ(session.error(), Error::broker("Failed to fetch positions: " + cause));
    // connect stops at the first failed snapshot and does not go on to start the streams on a dead
    // connection, which would bury the cause under follow-up errors.
    EXPECT_EQ(peer.err.find("Failed to start"), std::string::npos) << peer.err;
}

TEST(IbkrConnect, AnUndecodableMessageIsSkippedWithOneLine) {
    PeerConnect peer;
    auto& tws = peer.server;
    EXPECT_EQ(tws.read_frame().at(0), "61");
    // Sent while the positions are being collected, so it also shows that a bad message of another
    // kind does not end that snapshot. Fields 0 to 4 are there, hence the complaint about field 5.
    tws.send({"5", "42", "265598", "AAPL", "STK"});  // OPEN_ORDER cut to 5 of its fields
    // The end of the positions. connect goes on only after this, and cancels the subscription
    // before asking for the orders.
    tws.send({"62", "1"});
    EXPECT_EQ(tws.read_frame().at(0), "64");  // CANCEL_POSITIONS
    EXPECT_EQ(tws.read_frame().at(0), "16");  // REQ_ALL_OPEN_ORDERS
    tws.send({"53", "1"});
    // Kept because its field 2 is the request id, which the end message has to repeat for connect
    // to take it as the answer to this request.
    const auto summary = tws.read_frame();
    ASSERT_EQ(summary.at(0), "62");
    tws.send({"64", "1", summary.at(2)});
    EXPECT_EQ(tws.read_frame().at(0), "63");  // CANCEL_ACCOUNT_SUMMARY
    EXPECT_EQ(tws.read_frame().at(0), "92");  // REQ_PNL
    auto session = peer.result();
    ASSERT_TRUE(session) << session.error().display();
    const std::string line =
        "[ibkr] skipped a TWS message: undecodable message 5: message ends before a required "
        "field (field 5)\n";
    // Found once, then searched for again from one character further on: a skipped message gets
    // one line, not one for each reader that sees it.
    const auto at = peer.err.find(line);
    EXPECT_NE(at, std::string::npos) << peer.err;
    EXPECT_EQ(peer.err.find(line, at + 1), std::string::npos) << peer.err;
    session->handle->disconnect();
}

}  // namespace
}  // namespace corvane::ibkr
