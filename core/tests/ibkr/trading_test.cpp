// IbkrHandle against the TWS simulator: what goes on the wire for orders and cancels (checked
// against the shared byte vectors), cancel outcomes, lookups, on-demand snapshots, disconnect.

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "ibkr/snapshots.h"
#include "ibkr/types.h"
#include "tws/vectors.h"
#include "tws_peer.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using testing::TwsSim;
using testing::tws_scenario;

using tws::testing::vector_hex;

struct Fixture {
    std::unique_ptr<TwsSim> sim;
    std::optional<BrokerSession> session;
    BrokerHandle& handle() { return *session->handle; }
};

Fixture start(const std::string& overrides = "", std::optional<std::string> account = {}) {
    Fixture f;
    auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + "\"" +
                             (overrides.empty() ? "" : ", " + overrides) + "}");
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return f;
    f.sim = std::move(*sim);
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = f.sim->address();
    c.account.id = std::move(account);
    auto session = connect(c);
    EXPECT_TRUE(session) << session.error().display();
    if (session) f.session.emplace(std::move(*session));
    return f;
}

Result<std::string> place(BrokerHandle& h, std::string_view symbol, std::string_view side, double qty,
                          std::string_view type, std::optional<double> price, std::string_view tif) {
    return h.place_order(symbol, side, qty, type, price, tif, std::nullopt, std::nullopt);
}

// PLACE_ORDER fields at server version 193.
constexpr std::size_t kAction = 16, kQuantity = 17, kOrderType = 18, kLmtPrice = 19, kTif = 21,
                      kAccount = 23, kOrderRef = 26;

TEST(IbkrTrading, OrdersOnTheWireMatchTheReferenceBytes) {
    auto f = start();
    ASSERT_TRUE(f.session);
    ASSERT_EQ(place(f.handle(), "AAPL", "BUY", 100, "LIMIT", 150.25, "DAY"), "Order 42 submitted");
    ASSERT_EQ(place(f.handle(), "MSFT", "SELL", 5, "MARKET", std::nullopt, "GTC"), "Order 43 submitted");
    const auto sent = f.sim->wait_for("PLACE_ORDER", 2);
    ASSERT_EQ(sent.size(), 2u);
    // The reference orders carry no order reference; ours carry the one the sender made, so the
    // broker echoes it back. Everything else is the reference client's, field for field.
    const char* references[] = {"c2s_place_order_lmt_v193_official", "c2s_place_order_mkt_v193_official"};
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<std::string> fields = sent[i].fields;
        ASSERT_EQ(fields.size(), 118u);
        EXPECT_TRUE(fields[kOrderRef].starts_with("cv-")) << fields[kOrderRef];
        fields[kOrderRef].clear();
        EXPECT_EQ(fields, tws::testing::load_vector(references[i]).values()) << references[i];
    }
    EXPECT_NE(sent[0].fields[kOrderRef], sent[1].fields[kOrderRef]);
}

TEST(IbkrTrading, OrderArgumentsMapToTwsFields) {
    auto f = start();
    ASSERT_TRUE(f.session);
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> price;
        const char* tif;
        const char* account;  // after switch_account
        const char* action;
        const char* order_type;
        const char* lmt_price;
        const char* tws_tif;
    };
    const Case cases[] = {
        {"SELL", "MARKET", std::nullopt, "DAY", "DU111", "SELL", "MKT", "", "DAY"},
        {"BUY", "LIMIT", 0.5, "GTC", "DU111", "BUY", "LMT", "0.5", "GTC"},
        {"SELL", "LIMIT", 150.5, "IOC", "DU222", "SELL", "LMT", "150.5", "IOC"},
        {"BUY", "MARKET", std::nullopt, "GTC", "DU222", "BUY", "MKT", "", "GTC"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(f.handle().switch_account(c.account));
        auto r = place(f.handle(), "AAPL", c.side, 2, c.type, c.price, c.tif);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, fmt::format("Order {} submitted", 42 + n));
        const auto sent = f.sim->wait_for("PLACE_ORDER", ++n);
        ASSERT_EQ(sent.size(), n);
        const auto& fields = sent.back().fields;
        EXPECT_EQ(fields.at(1), std::to_string(42 + n - 1));
        EXPECT_EQ(fields.at(kAction), c.action) << c.side;
        EXPECT_EQ(fields.at(kQuantity), "2");
        EXPECT_EQ(fields.at(kOrderType), c.order_type);
        // Both default styles of an unset limit price are fine.
        if (*c.lmt_price == '\0')
            EXPECT_TRUE(fields.at(kLmtPrice).empty() || fields.at(kLmtPrice) == "1.7976931348623157E308")
                << fields.at(kLmtPrice);
        else
            EXPECT_EQ(std::stod(fields.at(kLmtPrice)), std::stod(c.lmt_price));
        EXPECT_EQ(fields.at(kTif), c.tws_tif) << c.tif;
        EXPECT_EQ(fields.at(kAccount), c.account);
    }
    // A side or time in force TWS would take as another (a SELL, a DAY order) is refused unsent:
    // the next order on the wire is the next valid one.
    const std::pair<const char*, const char*> refused[] = {
        {"buy", "DAY"}, {"HOLD", "DAY"}, {"BUY", "FOK"}, {"SELL", "OPG"}, {"SELL", "gtc"}};
    for (const auto& [side, tif] : refused)
        EXPECT_FALSE(place(f.handle(), "AAPL", side, 2, "MARKET", std::nullopt, tif)) << side << " " << tif;
    ASSERT_EQ(place(f.handle(), "AAPL", "SELL", 3, "MARKET", std::nullopt, "IOC"),
              fmt::format("Order {} submitted", 42 + n));
    const auto sent = f.sim->wait_for("PLACE_ORDER", n + 1);
    ASSERT_EQ(sent.size(), n + 1);
    EXPECT_EQ(sent.back().fields.at(kQuantity), "3");
    EXPECT_EQ(sent.back().fields.at(kTif), "IOC");
}

// The order stream of the session's own connection, to see what TWS answers each order.
tws::Subscription<tws::OrderUpdate> order_stream(BrokerHandle& h) {
    auto client = dynamic_cast<IbkrHandle&>(h).client();
    EXPECT_TRUE(client);
    auto updates = (*client)->order_updates();
    EXPECT_TRUE(updates);
    return std::move(*updates);
}

TEST(IbkrTrading, ConcurrentOrdersReachTwsInIdOrder) {
    auto f = start();
    ASSERT_TRUE(f.session);
    auto stream = order_stream(f.handle());
    constexpr int kThreads = 8, kPerThread = 50, kOrders = kThreads * kPerThread;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> results(kThreads);
    std::latch ready(kThreads);  // all threads place at once
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (int i = 0; i < kPerThread; ++i) {
                auto r = place(f.handle(), "AAPL", "BUY", 1, "LIMIT", 100.0, "DAY");
                results[t].push_back(r ? *r : r.error().display());
            }
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct;
    for (const auto& list : results)
        for (const auto& r : list) {
            EXPECT_TRUE(r.starts_with("Order ") && r.ends_with(" submitted")) << r;
            distinct.insert(r);
        }
    EXPECT_EQ(distinct.size(), std::size_t{kOrders});

    // TWS answers every order: accepted (open order) or refused (an error for its id). An id
    // that left after a higher one is refused with 103.
    std::set<int> answered;
    std::vector<std::string> refusals;
    while (answered.size() < std::size_t{kOrders}) {
        auto item = stream.next_for(std::chrono::seconds(10));
        if (!item) break;
        if (auto* o = std::get_if<tws::OpenOrder>(&*item)) answered.insert(o->order_id);
        if (auto* e = std::get_if<tws::ErrorMessage>(&*item); e && e->id >= 42) {
            answered.insert(e->id);
            refusals.push_back(e->display());
        }
    }
    EXPECT_EQ(answered.size(), std::size_t{kOrders});
    EXPECT_TRUE(refusals.empty()) << fmt::format("{}", fmt::join(refusals, "\n"));
}

TEST(IbkrTrading, CancelSendsTheReferenceBytesAndWaitsForTheOutcome) {
    auto f = start();
    ASSERT_TRUE(f.session);
    ASSERT_EQ(place(f.handle(), "AAPL", "BUY", 100, "LIMIT", 150.25, "DAY"), "Order 42 submitted");
    EXPECT_EQ(f.handle().cancel_order("ignored", "+42"), "Order 42 cancelled");
    const auto sent = f.sim->wait_for("CANCEL_ORDER", 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hex, vector_hex("c2s_cancel_order_v193"));

    // TWS refuses to cancel an order it does not know: that is not a cancellation.
    auto unknown = f.handle().cancel_order("DU111", "999");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(),
              "broker error: Failed to cancel order: TWS error 10147 (id 999): OrderId 999 that "
              "needs to be cancelled is not found.");
    // Nor is cancelling one that has already been cancelled.
    auto again = f.handle().cancel_order("DU111", "42");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message().find("10148"), std::string::npos) << again.error().message();
}

// ORDER_STATUS of order 42 with the status text, as TWS sends it at server version 193.
std::vector<std::string> status_of_42(const char* status) {
    return {"3", "42", status, "0", "100", "0", "1", "0", "0", "2001", "", "0"};
}

std::vector<std::string> error_for_42(int code, const char* text) {
    return {"4", "2", "42", std::to_string(code), text, ""};
}

// Only an error that says the order was never accepted rejects it; any other TWS ties to it
// (a routing or price warning) leaves it working, so the order is acknowledged by its status,
// not reported rejected while it works at TWS.
TEST(IbkrTrading, OnlyARejectionErrorRejectsANewOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> replies;
        std::string expected;
    };
    const Case cases[] = {
        {"acknowledged", {status_of_42("PreSubmitted")}, "Order 42 submitted"},
        {"rejected (201)", {error_for_42(201, "Order rejected - reason: no margin")},
         "rejected: order 42: TWS error 201 (id 42): Order rejected - reason: no margin"},
        {"price off the tick (110)", {error_for_42(110, "The price does not conform to the minimum price variation")},
         "rejected: order 42: TWS error 110 (id 42): The price does not conform to the minimum price variation"},
        {"a warning TWS ties to the order, then its status",
         {error_for_42(10311, "This order will be directly routed to NASDAQ."), status_of_42("Submitted")},
         "Order 42 submitted"},
        {"a warning and nothing else: unknown, with the warning",
         {error_for_42(10311, "This order will be directly routed to NASDAQ.")},
         "order outcome unknown: TWS has not acknowledged order 42 within 0.3 s (TWS error 10311 (id 42): This "
         "order will be directly routed to NASDAQ.) \u2014 check the orders list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = testing::peer_session(ibkr::kSnapshotIdleLimit, std::chrono::milliseconds(300));
        ASSERT_TRUE(peer->handle);
        auto result = std::async(std::launch::async, [&] {
            return place(*peer->handle, "AAPL", "BUY", 10, "LIMIT", 150.25, "DAY");
        });
        EXPECT_EQ(peer->server.read_frame().at(0), "3");
        for (const auto& reply : c.replies) peer->server.send(reply);
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto r = result.get();
        EXPECT_EQ(r ? *r : r.error().display(), c.expected);
    }
}

// A request that names no account is for the session's account: TWS would put an order sent
// without one on its own default account, which need not be the one the trader sees. With no
// account known at all, nothing is sent.
TEST(IbkrTrading, ARequestWithoutAnAccountGoesToTheSessionsAccountOrIsRefusedUnsent) {
    auto peer = testing::peer_session(ibkr::kSnapshotIdleLimit, std::chrono::milliseconds(300));
    ASSERT_TRUE(peer->handle);
    orders::OrderRequest r;
    r.symbol = "AAPL";
    r.type = orders::OrderType::Limit;
    r.quantity = 1;
    r.limit_price = 150;

    auto client = peer->handle->client();
    ASSERT_TRUE(client);
    ibkr::IbkrHandle nameless(std::make_shared<std::atomic<bool>>(false), *client, "", ibkr::kSnapshotIdleLimit,
                              ibkr::SessionClientIds{}, std::chrono::milliseconds(300));
    const auto refused = nameless.submit_order(r);
    ASSERT_FALSE(refused) << "sent: " << (refused->legs.empty() ? "" : refused->legs[0].reason);
    EXPECT_EQ(refused.error(), Error::refused("Invalid account id: the request names no account"));

    auto placed = std::async(std::launch::async, [&] { return peer->handle->submit_order(r); });
    const auto frame = peer->server.read_frame();  // the refused request sent nothing before this
    ASSERT_EQ(frame.at(0), "3");
    EXPECT_NE(std::ranges::find(frame, std::string("DU111")), frame.end());
    peer->server.send(status_of_42("Submitted"));
    ASSERT_EQ(placed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(IbkrTrading, CancelOutcomesFollowTheStatusAndTheRefusalRule) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> replies;
        bool drop_after;  // the connection goes after the replies
        std::string expected;
    };
    const std::string ok = "Order 42 cancelled";
    const Case cases[] = {
        {"Cancelled", {status_of_42("PendingCancel"), status_of_42("Cancelled")}, false, ok},
        {"ApiCancelled", {status_of_42("ApiCancelled")}, false, ok},
        {"202 confirms", {error_for_42(202, "Order Canceled - reason:")}, false, ok},
        // The connection goes before the cancel is confirmed: sent, outcome unknown.
        {"connection lost unconfirmed", {status_of_42("PendingCancel")}, true,
         "order outcome unknown: cancel of order 42 not confirmed: connection lost (connection "
         "to TWS closed) \u2014 check the orders list"},
        // Warnings and notices about the order never fail a real cancel.
        {"warnings first",
         {error_for_42(399, "Order Message: Warning"), error_for_42(2109, "Outside RTH ignored"),
          error_for_42(10349, "Order TIF was set to DAY based on order preset."),
          status_of_42("Cancelled")},
         false, ok},
        {"Filled", {status_of_42("Filled")}, false,
         "broker error: Failed to cancel order: order 42 is already Filled"},
        {"Inactive", {status_of_42("PendingCancel"), status_of_42("Inactive")}, false,
         "broker error: Failed to cancel order: order 42 is already Inactive"},
        {"not cancellable", {error_for_42(10148, "cannot be cancelled, state: Filled.")}, false,
         "broker error: Failed to cancel order: TWS error 10148 (id 42): cannot be cancelled, "
         "state: Filled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = testing::peer_session();
        ASSERT_TRUE(peer->handle);
        auto result = std::async(std::launch::async,
                                 [&] { return peer->handle->cancel_order("", "42"); });
        EXPECT_EQ(peer->server.read_frame().at(0), "4");
        for (const auto& reply : c.replies) peer->server.send(reply);
        if (c.drop_after) peer->server.drop_client();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto r = result.get();
        EXPECT_EQ(r ? *r : r.error().display(), c.expected);
    }
}

TEST(IbkrTrading, NonAsciiRequestTextIsRefusedBeforeSending) {
    auto peer = testing::peer_session();
    ASSERT_TRUE(peer->handle);
    auto& h = *peer->handle;
    const std::string nestle = "Nestl\xc3\xa9";
    const std::string not_ascii = "'" + nestle + "' (TWS takes ASCII only)";
    EXPECT_EQ(h.search_symbol(nestle).error().message(),
              "Symbol search failed: pattern is not ASCII text: " + not_ascii);
    EXPECT_EQ(h.get_instrument_info(nestle).error().message(),
              "Contract details failed: symbol is not ASCII text: " + not_ascii);
    EXPECT_EQ(place(h, nestle, "BUY", 1, "MARKET", std::nullopt, "DAY").error().message(),
              "Failed to place order: symbol is not ASCII text: " + not_ascii);
    ASSERT_TRUE(h.switch_account("DU\xc3\xa9"));
    EXPECT_EQ(place(h, "AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY").error().message(),
              "Failed to place order: account is not ASCII text: 'DU\xc3\xa9' (TWS takes ASCII only)");
    EXPECT_FALSE(peer->server.client_sent_something(200));
}

TEST(IbkrTrading, CancelConfirmedByApiCancelled) {
    auto f = start(R"("cancel": ["PendingCancel", {"reply": "ApiCancelled", "afterMs": 100}])");
    ASSERT_TRUE(f.session);
    ASSERT_EQ(place(f.handle(), "AAPL", "SELL", 1, "LIMIT", 200.0, "DAY"), "Order 42 submitted");
    EXPECT_EQ(f.handle().cancel_order("", "42"), "Order 42 cancelled");
}

TEST(IbkrTrading, CancelCutOffByALostConnectionIsNotConfirmed) {
    // Only PendingCancel arrives, then TWS drops the connection.
    auto f = start(R"("cancel": ["PendingCancel", "drop"])");
    ASSERT_TRUE(f.session);
    ASSERT_EQ(place(f.handle(), "AAPL", "SELL", 1, "LIMIT", 200.0, "DAY"), "Order 42 submitted");
    auto r = f.handle().cancel_order("", "42");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::OutcomeUnknown);
    EXPECT_TRUE(r.error().message().starts_with("cancel of order 42 not confirmed: connection lost ("))
        << r.error().message();
    EXPECT_EQ(f.sim->messages("CANCEL_ORDER").size(), 1u);  // sent once, never again
}

TEST(IbkrTrading, DisconnectEndsACancelThatTwsNeverAnswers) {
    auto f = start(R"("cancel": [])");
    ASSERT_TRUE(f.session);
    ASSERT_EQ(place(f.handle(), "AAPL", "SELL", 1, "LIMIT", 200.0, "DAY"), "Order 42 submitted");
    auto cancel = std::async(std::launch::async, [&] { return f.handle().cancel_order("", "42"); });
    ASSERT_EQ(cancel.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    f.handle().disconnect();
    const bool ended = cancel.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) f.sim->stop();  // lets the call return, so that the failure is reported
    EXPECT_TRUE(ended);
    auto r = cancel.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::outcome_unknown(
                             "cancel of order 42 not confirmed: connection lost (TWS client disconnected)"));
}

TEST(IbkrTrading, CloseSymbolPositionPlacesTheOppositeMarketOrder) {
    // The closes rest unfilled, so the positions the later cases check stay as they were.
    auto f = start(R"("orderRules": [{"match": {}, "life": [{"status": "Submitted"}]}])");
    ASSERT_TRUE(f.session);
    auto& h = dynamic_cast<IbkrHandle&>(f.handle());
    struct Case {
        const char* account;
        const char* symbol;
        std::optional<double> quantity;
        std::string expected;
        const char* action = nullptr;  // of the order sent, when one is
        const char* total = nullptr;
    };
    const Case cases[] = {
        {"DU111", "AAPL", std::nullopt, "Order 42 submitted", "SELL", "100"},  // long 100
        {"DU111", "AAPL", 40.0, "Order 43 submitted", "SELL", "40"},
        {"DU222", "AAPL", std::nullopt, "Order 44 submitted", "BUY", "5"},  // short 5
        {"DU222", "AAPL", 5.0, "Order 45 submitted", "BUY", "5"},
        {"DU111", "MSFT", std::nullopt, "refused: No position in MSFT for account DU111"},
        {"DU111", "FLAT", std::nullopt, "refused: No position in FLAT for account DU111"},
        {"DU111", "aapl", std::nullopt, "refused: No position in aapl for account DU111"},
        {"DU111", "AAPL", 100.5,
         "refused: Invalid quantity to close: 100.5 (the position in AAPL is 100.0)"},
        {"DU111", "AAPL", 0.0, "refused: Invalid quantity to close: 0.0 (must be greater than 0)"},
        {"DU111", "AAPL", -1.0, "refused: Invalid quantity to close: -1.0 (must be greater than 0)"},
        {"DU111", "AAPL", std::nan(""),
         "refused: Invalid quantity to close: NaN (must be greater than 0)"},
    };
    std::size_t placed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(h.switch_account(c.account));
        auto r = h.close_symbol_position(c.symbol, c.quantity);
        EXPECT_EQ(r ? *r : r.error().display(), c.expected);
        if (!c.action) continue;
        const auto sent = f.sim->wait_for("PLACE_ORDER", ++placed);
        ASSERT_EQ(sent.size(), placed);
        const auto& fields = sent.back().fields;
        EXPECT_EQ(fields.at(kAction), c.action);
        EXPECT_EQ(fields.at(kQuantity), c.total);
        EXPECT_EQ(fields.at(kOrderType), "MKT");
        EXPECT_EQ(fields.at(kTif), "DAY");
        EXPECT_EQ(fields.at(kAccount), c.account);
        EXPECT_EQ(fields.at(2), "265598");  // the held contract
        EXPECT_EQ(fields.at(2 + 1), c.symbol);
    }
    EXPECT_EQ(f.sim->messages("PLACE_ORDER").size(), placed);
    h.disconnect();
    EXPECT_EQ(h.close_symbol_position("AAPL").error(), Error::not_connected("IBKR client disconnected"));
}

TEST(IbkrTrading, CloseNamesTheHeldContractNotJustItsSymbol) {
    auto f = start(R"("positions": [{ "account": "DU111", "position": 10, "avgCost": 120,
                     "contract": { "conId": 14204, "symbol": "SAP", "currency": "EUR" } }])");
    ASSERT_TRUE(f.session);
    auto& h = dynamic_cast<IbkrHandle&>(f.handle());
    ASSERT_EQ(h.close_symbol_position("SAP", std::nullopt, std::nullopt, "cv-close-9"), "Order 42 submitted");
    const auto sent = f.sim->wait_for("PLACE_ORDER", 1);
    ASSERT_EQ(sent.size(), 1u);
    const auto& fields = sent[0].fields;
    // The closing order carries the reference given (the journal's), as its orderRef.
    EXPECT_NE(std::find(fields.begin(), fields.end(), "cv-close-9"), fields.end());
    EXPECT_EQ(fields.at(2), "14204");
    EXPECT_EQ(fields.at(3), "SAP");
    EXPECT_EQ(fields.at(9), "SMART");
    EXPECT_EQ(fields.at(11), "EUR");
    EXPECT_EQ(fields.at(kAction), "SELL");
}

TEST(IbkrTrading, SymbolSearchKeepsTwsOrderAndTypes) {
    auto f = start();
    ASSERT_TRUE(f.session);
    auto hits = f.handle().search_symbol("AAPL");
    ASSERT_TRUE(hits) << hits.error().display();
    EXPECT_EQ(*hits, (std::vector<SymbolSuggest>{
                         {"265598", "AAPL", "APPLE INC", "Stock"},
                         {"5001", "AAPLW", std::nullopt, "Other(\"IOPT\")"},
                         {"5002", "AAPLX", "AAPL TOKEN", "Crypto"},
                     }));
    auto none = f.handle().search_symbol("ZZZZ");
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_TRUE(none->empty());
    const auto sent = f.sim->wait_for("REQ_MATCHING_SYMBOLS", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fields.at(2), "AAPL");
}

TEST(IbkrTrading, InstrumentDetailsOfAStock) {
    auto f = start();
    ASSERT_TRUE(f.session);
    auto aapl = f.handle().get_instrument_info("AAPL");
    ASSERT_TRUE(aapl) << aapl.error().display();
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.priceIncrement = 0.01;
    expected.tradingHours = "20240102:0400-20240102:2000; 20240103:CLOSED";
    EXPECT_EQ(*aapl, expected);

    auto flat = f.handle().get_instrument_info("FLAT");
    ASSERT_TRUE(flat) << flat.error().display();
    EXPECT_FALSE(flat->priceIncrement);
    EXPECT_EQ(flat->multiplier, std::optional<double>(100));
    EXPECT_FALSE(flat->tradingHours);
    EXPECT_EQ(flat->description, std::optional<std::string>(""));

    auto missing = f.handle().get_instrument_info("NOPE");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("Contract details failed: TWS error 200"))
        << missing.error().message();

    // The request is the stock contract on SMART in USD, as the reference clients send it.
    const auto sent = f.sim->wait_for("REQ_CONTRACT_DATA", 3);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> got = sent[0].fields;
    ASSERT_GT(got.size(), 2u);
    got[2] = "12";  // the request id of the vectors
    const std::vector<std::string> references[] = {
        tws::testing::load_vector("c2s_req_contract_data_v193_stoqey").values(),
        tws::testing::load_vector("c2s_req_contract_data_v193_official").values()};
    EXPECT_TRUE(got == references[0] || got == references[1]) << fmt::format("{}", fmt::join(got, "|"));
}

TEST(IbkrTrading, SnapshotsOnDemandFollowTheCurrentAccount) {
    auto f = start();
    ASSERT_TRUE(f.session);
    auto mine = f.handle().get_positions();
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0].uid, std::optional<std::string>("DU111-265598"));
    ASSERT_TRUE(f.handle().switch_account("DU222"));
    auto theirs = f.handle().get_positions();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->size(), 2u);
    auto orders = f.handle().get_orders();
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->size(), 2u);
    ASSERT_TRUE(f.handle().switch_account("DU999"));  // not managed: accepted, nothing listed
    auto none = f.handle().get_positions();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The snapshots of the handle run against a TWS that answers the way each case says.
struct SnapshotCase {
    const char* name;
    const char* request_id;  // the message id TWS sees
    std::function<Result<std::size_t>(IbkrHandle&)> call;  // how many rows came back
};

template <class T>
Result<std::size_t> rows_of(const Result<std::vector<T>>& got) {
    if (!got) return std::unexpected(got.error());
    return got->size();
}

std::vector<SnapshotCase> snapshot_cases() {
    return {
        {"positions", "61", [](IbkrHandle& h) { return rows_of(h.get_positions()); }},
        {"open orders", "16", [](IbkrHandle& h) { return rows_of(h.get_orders()); }},
        {"account summary", "62", [](IbkrHandle& h) -> Result<std::size_t> {
             auto got = request_account_summary(*h.client(), "DU111", h.snapshot_idle_limit());
             if (!got) return std::unexpected(got.error());
             return got->metrics ? 1u : 0u;
         }},
    };
}

// One full answer to the request, sent item by item with `gap` between the messages.
void answer(tws::testing::FakeTws& tws, const std::vector<std::string>& request,
            std::chrono::milliseconds gap) {
    std::vector<std::vector<std::string>> messages;
    const std::string id = request.at(0);
    if (id == "61") {
        for (int i = 0; i < 3; ++i)
            messages.push_back({"61", "3", "DU111", std::to_string(265598 + i), "AAPL", "STK", "",
                                "0", "", "", "SMART", "USD", "AAPL", "NMS", "10", "1.5"});
        messages.push_back({"62", "1"});
    } else if (id == "16") {
        messages.push_back(status_of_42("Submitted"));
        messages.push_back(tws::testing::load_vector("s2c_open_order_lmt_v193").values());
        messages.push_back({"53", "1"});
    } else {
        for (const char* tag : {"NetLiquidation", "BuyingPower", "AvailableFunds"})
            messages.push_back({"63", "1", request.at(2), "DU111", tag, "100", "USD"});
        messages.push_back({"64", "1", request.at(2)});
    }
    for (const auto& m : messages) {
        std::this_thread::sleep_for(gap);
        tws.send(m);
    }
}

TEST(IbkrTrading, DisconnectEndsEverySnapshotWait) {
    for (const auto& c : snapshot_cases()) {
        SCOPED_TRACE(c.name);
        auto peer = testing::peer_session();
        ASSERT_TRUE(peer->handle);
        auto call = std::async(std::launch::async, [&] { return c.call(*peer->handle); });
        EXPECT_EQ(peer->server.read_frame().at(0), c.request_id);  // then TWS stays silent
        ASSERT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        peer->handle->disconnect();
        const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended) peer->server.drop_client();  // lets the call return, so that the failure is reported
        EXPECT_TRUE(ended);
        const auto got = call.get();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), Error::io("TWS client disconnected"));
    }
}

TEST(IbkrTrading, SnapshotWaitsEndOnlyWhenTwsFallsSilent) {
    constexpr auto kLimit = std::chrono::milliseconds(400);
    for (const auto& c : snapshot_cases()) {
        SCOPED_TRACE(c.name);
        auto peer = testing::peer_session(kLimit);
        ASSERT_TRUE(peer->handle);
        // Slow but talking: every message comes after a pause, the whole answer takes longer
        // than the limit.
        auto slow = std::async(std::launch::async, [&] { return c.call(*peer->handle); });
        answer(peer->server, peer->server.read_frame(), kLimit / 2);
        const auto full = slow.get();
        ASSERT_TRUE(full) << full.error().display();
        EXPECT_GT(*full, 0u);
        // Silent after the request: the call fails, naming the request; no empty answer.
        auto silent = std::async(std::launch::async, [&] { return c.call(*peer->handle); });
        while (peer->server.read_frame().at(0) != c.request_id) {}  // skips the cancel of the last
        const bool ended = silent.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended) peer->server.drop_client();
        EXPECT_TRUE(ended);
        const auto none = silent.get();
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(),
                  Error::broker(fmt::format("no reply from TWS to the {} request for 400 ms", c.name)));
    }
}

TEST(IbkrTrading, DisconnectReleasesTheConnection) {
    auto f = start();
    ASSERT_TRUE(f.session);
    ::testing::internal::CaptureStderr();
    f.handle().disconnect();
    f.handle().disconnect();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    const Error gone = Error::not_connected("IBKR client disconnected");
    EXPECT_EQ(place(f.handle(), "AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY").error(), gone);
    EXPECT_EQ(place(f.handle(), "AAPL", "BUY", 1, "TRAILING", 1.0, "DAY").error(),
              Error::refused("Unsupported order type: \"TRAILING\""));
    EXPECT_EQ(f.handle().cancel_order("", "42").error(), gone);
    EXPECT_EQ(f.handle().search_symbol("A").error(), gone);
    EXPECT_EQ(f.handle().get_orders().error(), gone);
    EXPECT_TRUE(f.handle().switch_account("DU222"));
    // The streamer still holds the subscriptions, not the client: the socket is closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : f.sim->records()) closed = closed || r.event == "close";
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(f.sim->messages("PLACE_ORDER").empty());
}

}  // namespace
}  // namespace corvane::ibkr
