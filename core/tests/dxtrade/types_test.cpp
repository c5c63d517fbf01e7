// Envelope decoding, body records and the envelope-to-message rules of the DXtrade push channel.

#include "dxtrade/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dxtrade/debug_capture.h"
#include "types_json.h"

namespace corvane::dxtrade::types {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using corvane::testing::debug_lines;

simdjson::dom::element parse(simdjson::dom::parser& parser, std::string_view json) {
    return parser.parse(json.data(), json.size(), true).value();
}

// The message for one envelope text (which must decode).
DxTradeMessage message_of(std::string_view envelope_json) {
    simdjson::dom::parser parser;
    const util::JsonDocument document(parser, envelope_json);
    auto envelope = parse_envelope(document);
    EXPECT_TRUE(envelope) << envelope_json << ": " << envelope.error().message();
    if (!envelope) return messages::Unhandled{};
    return into_message(*envelope);
}

std::string envelope(std::string_view type, std::string_view body, std::string_view account = "null") {
    return std::string(R"({"type":")") + std::string(type) + R"(","accountId":)" + std::string(account) +
           R"(,"body":)" + std::string(body) + "}";
}

TEST(ValueToString, RendersIdsAsText) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"null", ""},           {"12345", "12345"},   {"-7", "-7"},         {"1.5", "1.5"},
        {"2.0", "2.0"},         {R"("abc")", "abc"},  {R"("a\"b")", "a\"b"}, {"true", "true"},
        {"false", "false"},     {"[1,2]", "[1,2]"},   {R"({"a": 1})", R"({"a":1})"},
        {"18446744073709551615", "18446744073709551615"},
    };
    simdjson::dom::parser parser;
    for (const auto& c : cases) {
        EXPECT_EQ(value_to_string(parse(parser, c.json)), c.text) << c.json;
        EXPECT_EQ(value_to_string(RawJson{c.json}), c.text) << c.json;
    }
    EXPECT_EQ(value_to_string(std::optional<simdjson::dom::element>{}), "");
}

TEST(Utf8Prefix, CutsOnCharacterBoundaries) {
    EXPECT_EQ(utf8_prefix("abcdef", 3), "abc");
    EXPECT_EQ(utf8_prefix("abc", 3), "abc");
    EXPECT_EQ(utf8_prefix("ab", 200), "ab");
    EXPECT_EQ(utf8_prefix("", 5), "");
    // "é" is two bytes, "€" three, "𝄞" four: counted as one character each.
    EXPECT_EQ(utf8_prefix("éé€𝄞x", 4), "éé€𝄞");
    EXPECT_EQ(utf8_prefix("éé€𝄞x", 3), "éé€");
    EXPECT_EQ(utf8_prefix("é", 0), "");
}

TEST(Envelope, DecodesTypeAccountAndBody) {
    simdjson::dom::parser parser;
    const util::JsonDocument first(parser, R"(  {"type":"QUOTE","accountId":42,"body":[1],"extra":{}}  )");
    auto e = parse_envelope(first);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->type, "QUOTE");
    ASSERT_TRUE(e->accountId);
    EXPECT_EQ(value_to_string(e->accountId), "42");
    ASSERT_TRUE(e->body);
    EXPECT_TRUE(e->body->is_array());

    simdjson::dom::parser other;
    const util::JsonDocument second(other, R"({"type":"X","accountId":null})");
    auto bare = parse_envelope(second);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->accountId);
    EXPECT_FALSE(bare->body);
}

TEST(Envelope, RejectsMalformedParts) {
    struct Case {
        const char* json;
        const char* error_part;  // a piece of the decoder's error text
    } cases[] = {
        {R"({"accountId":1,"body":{}})", "`type`"},
        {R"({"type":5})", "`type`"},
        {R"({"type":null})", "`type`"},
        {R"({"type":"A","type":"B"})", "duplicate field `type`"},
        {R"({"type":"A","body":1,"body":2})", "duplicate field `body`"},
        {R"({"type":"A","x":1,"x":2})", "duplicate field `x`"},
        {R"({"type":"A"} {"type":"B"})", ""},
        {R"({"type":"A"}x)", ""},
        {R"(["type","A"])", "envelope object"},
        {R"("text")", "envelope object"},
        {"{\"type\":\"A\"", ""},
        {"123456789012345678901234", ""},
    };
    simdjson::dom::parser parser;
    for (const auto& c : cases) {
        const util::JsonDocument document(parser, c.json);
        auto e = parse_envelope(document);
        ASSERT_FALSE(e) << c.json;
        EXPECT_EQ(e.error().kind(), ErrorKind::Json);
        EXPECT_THAT(e.error().message(), HasSubstr(c.error_part)) << c.json;
        EXPECT_FALSE(e.error().message().empty());
    }
}

// ---- Orders: completion rules ----

struct OrderCase {
    const char* name;
    std::string account;  // envelope accountId as JSON
    std::string order;    // one order object
    std::function<void(const Order&)> check;
};

TEST(IntoMessage, CompletesOrders) {
    const std::vector<OrderCase> cases = {
        {"numeric envelope account fills account", "12345", R"({"orderId":1})",
         [](const Order& o) { EXPECT_EQ(o.account, "12345"); }},
        {"own account kept", R"("ACC")", R"({"account":"OWN"})",
         [](const Order& o) { EXPECT_EQ(o.account, "OWN"); }},
        {"absent envelope account leaves account absent", "null", R"({"orderId":1})",
         [](const Order& o) { EXPECT_FALSE(o.account); }},
        {"tif from timeInForce", "null", R"({"timeInForce":"GTC"})",
         [](const Order& o) { EXPECT_EQ(o.tif, "GTC"); }},
        {"tif kept", "null", R"({"tif":"DAY","timeInForce":"GTC"})",
         [](const Order& o) { EXPECT_EQ(o.tif, "DAY"); }},
        {"tif and timeInForce absent", "null", R"({})", [](const Order& o) { EXPECT_FALSE(o.tif); }},
        {"instrument is the smallest member name", "null", R"({"instruments":{"ZZZ":{},"AAA":{},"MMM":1}})",
         [](const Order& o) { EXPECT_EQ(o.instrument, "AAA"); }},
        {"byte order puts upper case first", "null", R"({"instruments":{"abc":1,"Zed":1}})",
         [](const Order& o) { EXPECT_EQ(o.instrument, "Zed"); }},
        {"own instrument kept", "null", R"({"instrument":"X","instruments":{"AAA":{}}})",
         [](const Order& o) { EXPECT_EQ(o.instrument, "X"); }},
        {"empty instruments object", "null", R"({"instruments":{}})",
         [](const Order& o) { EXPECT_FALSE(o.instrument); }},
        {"instruments array", "null", R"({"instruments":["AAA"]})",
         [](const Order& o) { EXPECT_FALSE(o.instrument); }},
        {"instruments absent", "null", R"({})", [](const Order& o) { EXPECT_FALSE(o.instrument); }},
        {"repeated instruments: the last one counts", "null",
         R"({"instruments":{"AAA":{}},"instruments":{"QQQ":{}}})",
         [](const Order& o) { EXPECT_EQ(o.instrument, "QQQ"); }},
        {"negative quantity sells", "null", R"({"quantity":-5})",
         [](const Order& o) { EXPECT_EQ(o.side, "SELL"); }},
        {"positive quantity buys", "null", R"({"quantity":5})", [](const Order& o) { EXPECT_EQ(o.side, "BUY"); }},
        {"zero quantity buys", "null", R"({"quantity":0})", [](const Order& o) { EXPECT_EQ(o.side, "BUY"); }},
        {"no quantity, no side", "null", R"({})", [](const Order& o) { EXPECT_FALSE(o.side); }},
        {"NaN quantity is absent, no side", "null", R"({"quantity":"NaN"})",
         [](const Order& o) { EXPECT_FALSE(o.side); }},
        {"own side kept", "null", R"({"side":"BUY","quantity":-5})",
         [](const Order& o) { EXPECT_EQ(o.side, "BUY"); }},
        {"issueTime from createdTime", "null", R"({"createdTime":1700000000000})",
         [](const Order& o) { EXPECT_EQ(o.issueTime, "2023-11-14T22:13:20Z"); }},
        {"issueTime kept", "null", R"({"issueTime":"sent","createdTime":0})",
         [](const Order& o) { EXPECT_EQ(o.issueTime, "sent"); }},
        {"transactionTime prefers lastFillTime", "null", R"({"lastFillTime":1000,"modifiedTime":2000})",
         [](const Order& o) { EXPECT_EQ(o.transactionTime, "1970-01-01T00:00:01Z"); }},
        {"transactionTime from modifiedTime", "null", R"({"modifiedTime":2000})",
         [](const Order& o) { EXPECT_EQ(o.transactionTime, "1970-01-01T00:00:02Z"); }},
        {"transactionTime kept", "null", R"({"transactionTime":"t","lastFillTime":1000})",
         [](const Order& o) { EXPECT_EQ(o.transactionTime, "t"); }},
        {"no times, nothing derived", "null", R"({})",
         [](const Order& o) {
             EXPECT_FALSE(o.issueTime);
             EXPECT_FALSE(o.transactionTime);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message_of(envelope("ORDERS", "[" + c.order + "]", c.account));
        auto* orders = std::get_if<messages::Orders>(&m);
        ASSERT_NE(orders, nullptr);
        ASSERT_EQ(orders->orders.size(), 1u);
        c.check(orders->orders[0]);
    }
}

// An integer beyond 64 bits costs at most the field that needs one: a number field reads it as
// a double, an id kept as text keeps its digits, an unread member is ignored, and the message
// is not lost.
TEST(IntoMessage, IntegersBeyond64BitsCostAtMostTheirField) {
    const std::string big = "123456789012345678901234567890";
    auto m = message_of(envelope(
        "ORDERS",
        R"([{"orderId":)" + big + R"(,"orderChainId":-)" + big + R"(,"quantity":)" + big +
            R"(,"unread":)" + big + R"(,"note":"not a )" + big + R"(","instrument":"AAPL",)" +
            R"("legs":[{"price":1.5,"quantity":2}]}])",
        big));
    auto* orders = std::get_if<messages::Orders>(&m);
    ASSERT_NE(orders, nullptr);
    ASSERT_EQ(orders->orders.size(), 1u);
    const Order& o = orders->orders[0];
    EXPECT_EQ(o.orderId, big);
    EXPECT_EQ(o.orderChainId, "-" + big);
    EXPECT_EQ(o.quantity, 1.2345678901234568e29);
    EXPECT_EQ(o.instrument, "AAPL");
    EXPECT_EQ(o.account, big);
    EXPECT_EQ(orders->account_id, big);
    // Still a big integer when re-read from stored text.
    EXPECT_EQ(value_to_string(RawJson{"[" + big + ",1]"}), "[" + big + ",1]");
}

// An integer field given such a number is left absent; its record and the rest of the list stay.
TEST(IntoMessage, AnIntegerFieldBeyond64BitsFailsAlone) {
    const std::string big = "123456789012345678901234567890";
    auto m = message_of(envelope(
        "POSITIONS",
        R"([{"uid":"p1","symbol":"AAPL","quantity":100,"time":)" + big + R"(,"modifiedTime":-)" + big +
            R"(},{"uid":"p2","symbol":"MSFT","quantity":-5,"time":1797345000000}])",
        "5550001"));
    auto* positions = std::get_if<messages::Positions>(&m);
    ASSERT_NE(positions, nullptr) << "the whole list was dropped";
    ASSERT_EQ(positions->positions.size(), 2u);
    const Position& first = positions->positions[0];
    EXPECT_EQ(first.symbol, "AAPL");
    EXPECT_EQ(first.quantity, 100.0);
    EXPECT_FALSE(first.time);
    EXPECT_FALSE(first.modifiedTime);
    EXPECT_EQ(positions->positions[1].time, 1797345000000);

    // Order and instrument integers likewise (also a whole number so large written with an
    // exponent); a derived time is then not derived.
    auto orders = message_of(envelope("ORDERS", R"([{"orderId":"1","version":)" + big + R"(,"createdTime":)" +
                                                    big + R"(,"legCount":1e30,"quantity":2}])"));
    ASSERT_EQ(std::get<messages::Orders>(orders).orders.size(), 1u);
    const Order& order = std::get<messages::Orders>(orders).orders[0];
    EXPECT_FALSE(order.version);
    EXPECT_FALSE(order.legCount);
    EXPECT_FALSE(order.issueTime);
    EXPECT_EQ(order.quantity, 2.0);
    auto instruments = message_of(envelope("INSTRUMENTS", R"([{"symbol":"EURUSD","precision":)" + big + "}]"));
    ASSERT_EQ(std::get<messages::Instruments>(instruments).instruments.size(), 1u);
    EXPECT_FALSE(std::get<messages::Instruments>(instruments).instruments[0].precision);

    // The push records' own integer fields too: the quote keeps its prices.
    auto quotes = message_of(envelope("QUOTE", R"([{"symbol":"AAPL","bid":1.5,"date":)" + big + "}]"));
    ASSERT_EQ(std::get<messages::Quotes>(quotes).quotes.size(), 1u);
    EXPECT_EQ(std::get<messages::Quotes>(quotes).quotes[0].bid, 1.5);
    EXPECT_FALSE(std::get<messages::Quotes>(quotes).quotes[0].time);

    // Within 64 bits, a value the field cannot hold still fails the body, as do fractions.
    for (const char* body : {R"([{"time":9223372036854775808}])", R"([{"time":1.5}])", R"([{"time":1e18}])"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(std::holds_alternative<messages::Unhandled>(message_of(envelope("POSITIONS", body))));
    }
}

TEST(IntoMessage, OrdersKeepBodyOrderAndAccountId) {
    std::vector<std::string> lines;
    DxTradeMessage m;
    lines = debug_lines([&] {
        m = message_of(envelope("ORDERS", R"([{"orderId":2},{"orderId":"1"}])", R"("A-1")"));
    });
    auto& orders = std::get<messages::Orders>(m);
    EXPECT_EQ(orders.account_id, "A-1");
    ASSERT_EQ(orders.orders.size(), 2u);
    EXPECT_EQ(orders.orders[0].orderId, "2");
    EXPECT_EQ(orders.orders[1].orderId, "1");
    EXPECT_THAT(lines, ElementsAre(R"([ws] ORDERS raw body: [{"orderId":2},{"orderId":"1"}])"));

    auto empty = message_of(envelope("ORDERS", "[]"));
    EXPECT_EQ(std::get<messages::Orders>(empty).account_id, "");
    EXPECT_THAT(std::get<messages::Orders>(empty).orders, IsEmpty());
}

// ---- Bodies that fail to decode ----

TEST(IntoMessage, UndecodableBodiesBecomeUnhandled) {
    struct Case {
        const char* type;
        const char* body;
    } cases[] = {
        {"ACCOUNTS", "null"},
        {"ACCOUNTS", "[]"},
        {"ACCOUNTS", "5"},
        {"ACCOUNTS", R"({"availableAccounts":[{"accountCode":"X"}]})"},
        {"ACCOUNTS", R"({"availableAccounts":null})"},
        {"ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"yes"}})"},
        {"ACCOUNTS", R"({"availableAccounts":[{"id":1,"tradeAssetTypes":["A",1]}]})"},
        {"ACCOUNT_METRICS", R"("metrics")"},
        {"ACCOUNT_METRICS", R"({"allMetrics":{"equity":"NaN"}})"},
        {"ACCOUNT_METRICS", R"({"allMetrics":[1]})"},
        {"ORDERS", R"({"orderId":1})"},
        {"ORDERS", "null"},
        {"ORDERS", R"([{"version":1.5}])"},
        {"ORDERS", R"([{"orderId":1},5])"},
        {"POSITIONS", R"([{"quantity":"x"}])"},
        {"POSITIONS", "{}"},
        {"QUOTE", R"([{"symbol":"A","date":1.5e12}])"},
        {"QUOTE", R"([{"symbol":"A","bid":"1.0"}])"},
        {"QUOTE", R"([{"symbol":"A","date":9223372036854775808}])"},
        {"QUOTE", R"([{"symbol":5}])"},
        {"QUOTE", "null"},
        {"TRADE", R"([{"symbol":"A","volume":1.0}])"},
        {"TRADE", R"([{"symbol":"A","lastDirection":true}])"},
        {"SUMMARY", R"([{"symbol":"A","openInterest":"many"}])"},
        {"SUMMARY", R"({"symbol":"A"})"},
        {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"},
        {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})"},
        {"SHORT_LOCATE_DESTINATIONS", "[]"},
        {"INSTRUMENTS", R"([{"precision":3000000000}])"},
        {"INSTRUMENTS", R"({"symbol":"A"})"},
    };
    for (const auto& c : cases) {
        const std::string text = envelope(c.type, c.body);
        SCOPED_TRACE(text);
        DxTradeMessage m;
        auto lines = debug_lines([&] { m = message_of(text); });
        auto* unhandled = std::get_if<messages::Unhandled>(&m);
        ASSERT_NE(unhandled, nullptr);
        EXPECT_EQ(unhandled->msg_type, c.type);
        // The body stays as received (compact).
        simdjson::dom::parser parser;
        EXPECT_EQ(unhandled->body.text, corvane::types::to_compact_json(parse(parser, c.body)));
        const std::string failed = std::string("[ws] Failed to parse ") + c.type + " body: ";
        int failed_lines = 0;
        for (const auto& line : lines)
            if (line.starts_with(failed) && line.size() > failed.size()) ++failed_lines;
        EXPECT_EQ(failed_lines, 1);
    }
}

TEST(IntoMessage, UnknownTypesAndMetricsWithoutValuesAreUnhandledSilently) {
    struct Case {
        const char* type;
        const char* body;
        const char* kept_body;
    } cases[] = {
        {"quote", R"([{"symbol":"A"}])", R"([{"symbol":"A"}])"},
        {"HEARTBEAT", "null", "null"},
        {"ACCOUNT_METRICS", "{}", "{}"},
        {"ACCOUNT_METRICS", R"({"allMetrics":null})", R"({"allMetrics":null})"},
        {"", R"({"a" : [1, 2.50]})", R"({"a":[1,2.5]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DxTradeMessage m;
        auto lines = debug_lines([&] { m = message_of(envelope(c.type, c.body)); });
        auto& unhandled = std::get<messages::Unhandled>(m);
        EXPECT_EQ(unhandled.msg_type, c.type);
        EXPECT_EQ(unhandled.body.text, c.kept_body);
        EXPECT_THAT(lines, IsEmpty());
    }
    auto absent_body = message_of(R"({"type":"NOPE"})");
    EXPECT_EQ(std::get<messages::Unhandled>(absent_body).body.text, "null");
}

// ---- The other types ----

TEST(IntoMessage, Accounts) {
    auto m = message_of(envelope("ACCOUNTS", R"({
        "currentAccount": {"id": 1001, "accountCode": "D1", "paperMoney": true},
        "availableAccounts": [
            {"id": 1001, "accountCode": "D1", "paperMoney": true, "cashType": "MARGIN",
             "tradeAssetTypes": ["STOCK"], "currency": "USD", "other": {"x": 1}},
            {"id": "L-2", "paperMoney": false, "currency": null},
            {"id": null}
        ]})"));
    auto& accounts = std::get<messages::Accounts>(m);
    ASSERT_TRUE(accounts.current);
    EXPECT_EQ(accounts.current->id.text, "1001");
    ASSERT_EQ(accounts.available.size(), 3u);
    const auto& first = accounts.available[0];
    EXPECT_EQ(first.accountCode, "D1");
    EXPECT_EQ(first.cashType, "MARGIN");
    EXPECT_EQ(first.tradeAssetTypes, std::vector<std::string>{"STOCK"});
    EXPECT_EQ(first.currency, "USD");
    EXPECT_EQ(first.paperMoney, true);
    EXPECT_EQ(accounts.available[1].id.text, R"("L-2")");
    EXPECT_EQ(accounts.available[1].paperMoney, false);
    EXPECT_FALSE(accounts.available[1].currency);
    EXPECT_EQ(accounts.available[2].id.text, "null");
    EXPECT_FALSE(accounts.available[2].paperMoney);

    auto empty = message_of(envelope("ACCOUNTS", "{}"));
    EXPECT_THAT(std::get<messages::Accounts>(empty).available, IsEmpty());
    EXPECT_FALSE(std::get<messages::Accounts>(empty).current);

    auto null_current = message_of(envelope("ACCOUNTS", R"({"currentAccount":null,"availableAccounts":[]})"));
    EXPECT_FALSE(std::get<messages::Accounts>(null_current).current);
}

TEST(IntoMessage, AccountSwitched) {
    struct Case {
        const char* body;
        const char* id;
    } cases[] = {
        {R"({"accountId":"B-7"})", "B-7"},
        {R"({"accountId":42})", ""},
        {R"({"accountId":null})", ""},
        {R"({})", ""},
        {R"("B-7")", ""},
        {"null", ""},
        {R"({"accountId":"A","accountId":"B"})", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        DxTradeMessage m;
        auto lines = debug_lines([&] { m = message_of(envelope("ACCOUNT_SWITCHED", c.body)); });
        EXPECT_EQ(std::get<messages::AccountSwitched>(m).account_id, c.id);
        EXPECT_THAT(lines, ElementsAre(std::string("[ws] ACCOUNT_SWITCHED to ") + c.id));
    }
}

TEST(IntoMessage, AccountMetrics) {
    auto m = message_of(envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":100.5,"openPl":-3,"x":"y"}})", "77"));
    auto& metrics = std::get<messages::AccountMetrics>(m);
    EXPECT_EQ(metrics.account_id, "77");
    EXPECT_EQ(metrics.metrics.equity, 100.5);
    EXPECT_EQ(metrics.metrics.openPl, -3.0);
    EXPECT_FALSE(metrics.metrics.availableFunds);

    auto empty_metrics = message_of(envelope("ACCOUNT_METRICS", R"({"allMetrics":{}})"));
    EXPECT_EQ(std::get<messages::AccountMetrics>(empty_metrics).metrics, AccountMetrics{});
}

TEST(IntoMessage, QuotesTradesAndSummaries) {
    auto quotes = message_of(envelope("QUOTE", R"([
        {"symbol":"AAPL","bid":1,"ask":1.25,"markPrice":1.125,"date":1700000000000,"extra":true},
        {"bid":2},
        {"symbol":"MSFT","date":null},
        {"symbol":5,"symbol":"LAST"}])"));
    auto& q = std::get<messages::Quotes>(quotes).quotes;
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], (PriceQuote{1.0, 1.25, 1.125, 1700000000000, "AAPL"}));
    EXPECT_EQ(q[1], (PriceQuote{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MSFT"}));
    EXPECT_EQ(q[2].symbol, "LAST");

    auto trades = message_of(envelope("TRADE", R"([
        {"symbol":"MSFT","last":404.15,"volume":18234511,"quantity":100,"time":1700000000001,"lastDirection":-1},
        {"last":1}])"));
    auto& t = std::get<messages::Trades>(trades).quotes;
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], (PriceQuote{std::nullopt, std::nullopt, 404.15, 1700000000001, "MSFT"}));

    auto summaries = message_of(envelope("SUMMARY", R"([
        {"symbol":"A","dayHigh":2,"dayLow":1,"dayOpen":1.5,"dayClosePrice":1.8,"prevDayClose":1.4,
         "openInterest":10,"quantity":3}])"));
    EXPECT_THAT(std::get<messages::Summaries>(summaries).quotes, IsEmpty());
}

TEST(IntoMessage, PositionsInstrumentsAndShortLocate) {
    auto positions = message_of(envelope("POSITIONS", R"([
        {"uid":"p1","positionKey":{"instrumentId":3001,"positionCode":"c1"},"quantity":-20},
        {"uid":"p2"}])", R"("ACC")"));
    auto& p = std::get<messages::Positions>(positions);
    EXPECT_EQ(p.account_id, "ACC");
    ASSERT_EQ(p.positions.size(), 2u);
    EXPECT_EQ(p.positions[0].positionKey->instrumentId, "3001");
    EXPECT_EQ(p.positions[0].quantity, -20.0);
    EXPECT_FALSE(p.positions[0].symbol);
    EXPECT_EQ(p.positions[1].uid, "p2");

    auto instruments = message_of(envelope("INSTRUMENTS", R"([{"id":3001,"symbol":"AAPL"},{"symbol":"MSFT"}])"));
    auto& i = std::get<messages::Instruments>(instruments).instruments;
    ASSERT_EQ(i.size(), 2u);
    EXPECT_EQ(i[0].id, "3001");
    EXPECT_EQ(i[1].symbol, "MSFT");

    auto locate = message_of(envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["B","A"]})"));
    EXPECT_THAT(std::get<messages::ShortLocateDestinations>(locate).destinations, ElementsAre("B", "A"));
    auto no_codes = message_of(envelope("SHORT_LOCATE_DESTINATIONS", "{}"));
    EXPECT_THAT(std::get<messages::ShortLocateDestinations>(no_codes).destinations, IsEmpty());
}

TEST(IntoMessage, VariantOrderIsTheMessageNumber) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"ACCOUNTS", 0}, {"ACCOUNT_SWITCHED", 1}, {"ORDERS", 3}, {"POSITIONS", 4}, {"INSTRUMENTS", 5},
        {"QUOTE", 6},    {"TRADE", 7},            {"SUMMARY", 8}, {"OTHER", 10},
    };
    for (auto [type, index] : cases) {
        std::string body = index == 0 || index == 1 ? "{}" : "[]";
        EXPECT_EQ(message_of(envelope(type, body)).index(), index) << type;
    }
    EXPECT_EQ(message_of(envelope("ACCOUNT_METRICS", R"({"allMetrics":{}})")).index(), 2u);
    EXPECT_EQ(message_of(envelope("SHORT_LOCATE_DESTINATIONS", "{}")).index(), 9u);
}

}  // namespace
}  // namespace corvane::dxtrade::types
