// The DXtrade session's request building and answer reading, without a network: header sets,
// cookie jar, CSRF scrape, login body and answer, order and close bodies, request ids, lookup
// bodies and readers, query encoding.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxtrade/auth.h"
#include "dxtrade/dxtrade.h"
#include "dxtrade/headers.h"
#include "dxtrade/lookups.h"
#include "dxtrade/order_requests.h"
#include "util/url_encode.h"

namespace corvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

std::vector<std::string> names(const net::HeaderList& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

std::string value(const net::HeaderList& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.first == name) return h.second;
    return "<missing>";
}

// ---- Header sets ----

TEST(HeaderSets, NamesInTheirOrder) {
    EXPECT_THAT(names(login_page_headers()),
                ElementsAre("Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                            "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                            "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                            "Upgrade-Insecure-Requests"));
    EXPECT_THAT(names(login_headers("https://dx.example", "a=1")),
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                            "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                            "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    EXPECT_THAT(names(account_switch_headers("https://dx.example", "tok", "a=1")),
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                            "X-Requested-With", "X-CSRF-Token", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                            "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    EXPECT_THAT(names(authenticated_headers("https://dx.example", "tok", "trk", "a=1")),
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                            "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id",
                            "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
                            "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin",
                            "Referer", "Cookie"));
}

TEST(HeaderSets, Values) {
    auto page = login_page_headers();
    EXPECT_EQ(value(page, "Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
              "image/apng,*/*;q=0.8");
    EXPECT_EQ(value(page, "Accept").size(), 96u);
    EXPECT_EQ(value(page, "Sec-Fetch-Dest"), "document");
    EXPECT_EQ(value(page, "Sec-Fetch-Mode"), "navigate");
    EXPECT_EQ(value(page, "Sec-Fetch-Site"), "none");
    EXPECT_EQ(value(page, "Sec-Fetch-User"), "?1");
    EXPECT_EQ(value(page, "Upgrade-Insecure-Requests"), "1");

    auto h = authenticated_headers("https://dx.example/web", "tok", "trk", "a=1; b=2");
    EXPECT_EQ(value(h, "Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(value(h, "Accept"), "*/*");
    EXPECT_EQ(value(h, "Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(value(h, "Accept-Encoding"), "gzip, deflate, br, zstd");
    EXPECT_EQ(value(h, "X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(value(h, "X-CSRF-Token"), "tok");
    EXPECT_EQ(value(h, "X-Atmosphere-tracking-id"), "trk");
    EXPECT_EQ(value(h, "Sec-CH-UA"),
              R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");
    EXPECT_EQ(value(h, "Sec-CH-UA").size(), 65u);
    EXPECT_EQ(value(h, "Sec-CH-UA-Mobile"), "?0");
    EXPECT_EQ(value(h, "Sec-CH-UA-Platform"), "\"Linux\"");
    EXPECT_EQ(value(h, "Sec-Fetch-Dest"), "empty");
    EXPECT_EQ(value(h, "Sec-Fetch-Mode"), "cors");
    EXPECT_EQ(value(h, "Sec-Fetch-Site"), "same-origin");
    EXPECT_EQ(value(h, "Origin"), "https://dx.example/web");
    EXPECT_EQ(value(h, "Referer"), "https://dx.example/web/");
    EXPECT_EQ(value(h, "Cookie"), "a=1; b=2");
    EXPECT_EQ(kUserAgent.size(), 101u);
}

TEST(HeaderSets, EmptyTokenTrackingIdAndCookiesAreStillSent) {
    auto h = authenticated_headers("https://dx.example", "", "", "");
    EXPECT_EQ(value(h, "X-CSRF-Token"), "");
    EXPECT_EQ(value(h, "X-Atmosphere-tracking-id"), "");
    EXPECT_EQ(value(h, "Cookie"), "");
}

TEST(BaseUrl, TrailingSlashesAreRemoved) {
    EXPECT_EQ(trim_base_url("https://dx.example//"), "https://dx.example");
    EXPECT_EQ(trim_base_url("https://dx.example/web/"), "https://dx.example/web");
    EXPECT_EQ(trim_base_url("https://dx.example"), "https://dx.example");
    EXPECT_EQ(trim_base_url("///"), "");
}

// ---- Cookie jar ----

TEST(CookieJar, SetCookieRules) {
    struct Case {
        std::vector<std::string> set_cookies;
        std::string header;
    };
    const Case cases[] = {
        {{}, ""},
        {{"SESSION=abc; Path=/; Secure; HttpOnly"}, "SESSION=abc"},
        {{"a=1", "a=2"}, "a=2"},
        {{"  spaced  =  value ; Path=/"}, "spaced=value"},
        {{"flagonly; Path=/"}, ""},
        {{"=nameless"}, "=nameless"},
        {{"empty="}, "empty="},
        {{"tok=a=b=c"}, "tok=a=b=c"},
        {{"b=2", "a=1"}, "a=1; b=2"},
    };
    for (const auto& c : cases) {
        auth::CookieJar jar;
        for (const auto& s : c.set_cookies) jar.merge_set_cookie(s);
        EXPECT_EQ(jar.to_header_string(), c.header) << ::testing::PrintToString(c.set_cookies);
    }
}

TEST(CookieJar, MergesEverySetCookieOfAResponse) {
    net::HttpResponse response;
    response.headers = {{"Content-Type", "text/html"},
                        {"Set-Cookie", "JSESSIONID=j1; Path=/"},
                        {"set-cookie", "DXT=d1; HttpOnly"},
                        {"SET-COOKIE", "JSESSIONID=j2"}};
    auth::CookieJar jar;
    jar.merge_set_cookie("OLD=o");
    jar.merge_from_response(response);
    EXPECT_EQ(jar.size(), 3u);
    EXPECT_EQ(jar.get("JSESSIONID"), "j2");
    EXPECT_EQ(jar.get("DXT"), "d1");
    EXPECT_EQ(jar.get("OLD"), "o");
}

// ---- Login page and login ----

TEST(CsrfScrape, Table) {
    struct Case {
        std::string page;
        std::string token;
    };
    const Case cases[] = {
        {R"(<meta name="csrf" content="abc-123">)", "abc-123"},
        {R"(<meta charset="utf-8"><meta name="csrf" id="x" content="tok">x"y)", "tok"},
        {R"(<meta content="early"><meta name="csrf" content="late">)", "late"},
        {R"(<meta name="csrf">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="other" content="x">)", ""},
        {"", ""},
        {R"(<meta name="csrf" content="">)", ""},
        {R"(<meta name="csrf" content="first"><meta name="csrf" content="second">)", "first"},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::scrape_csrf_token(c.page), c.token) << c.page;
}

TEST(Login, BodyHasThePasswordFirstAndEscapesTexts) {
    EXPECT_EQ(auth::login_body("demo", "s3cret"), R"({"password":"s3cret","username":"demo"})");
    EXPECT_EQ(auth::login_body("we\"ird\\", "p\nw"),
              R"({"password":"p\nw","username":"we\"ird\\"})");
}

TEST(Login, SuccessOnlyWhenSuccessfulIsTrue) {
    EXPECT_TRUE(auth::check_login_answer(R"({"loginInfoTO":{"successful":true}})"));
    EXPECT_TRUE(auth::check_login_answer(R"({"loginInfoTO":{"x":1,"successful":true},"y":[]})"));
    // An integer beyond 64 bits elsewhere in the answer does not cost the login.
    EXPECT_TRUE(auth::check_login_answer(
        R"({"sessionId":123456789012345678901234567890,"loginInfoTO":{"successful":true,"n":-99999999999999999999}})"));

    const std::string refused[] = {
        R"({"loginInfoTO":{"successful":"true"}})",
        R"({"loginInfoTO":{"successful":false}})",
        R"({"loginInfoTO":{"successful":1}})",
        R"({"loginInfoTO":{}})",
        R"({"other":{"successful":true}})",
        R"({"loginInfoTO":true})",
        R"([{"loginInfoTO":{"successful":true}}])",
        R"(null)",
    };
    for (const auto& body : refused) {
        auto result = auth::check_login_answer(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), ErrorKind::Login) << body;
        EXPECT_THAT(result.error().message(), StartsWith("Login failed: ")) << body;
    }
}

TEST(Login, RefusalKeepsTheDigitsOfBigIntegers) {
    auto result = auth::check_login_answer(
        R"({"loginInfoTO":{"successful":false,"id":123456789012345678901234567890}})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Login failed: {\n"
              "  \"loginInfoTO\": {\n"
              "    \"successful\": false,\n"
              "    \"id\": 123456789012345678901234567890\n"
              "  }\n"
              "}");
}

// A number is written with its own message's text: a malformed answer read before must leave
// nothing behind for a later answer whose number has the same double value.
TEST(Login, RefusalNeverBorrowsANumberFromAnotherAnswer) {
    ASSERT_FALSE(auth::check_login_answer("0000000000000000001000000000000000000000000000000"));
    auto result = auth::check_login_answer("999999999999999999999999999999.9");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Login failed: 1e30");

    auto twice = auth::check_login_answer(
        R"({"a":1000000000000000000000000000001,"b":1000000000000000000000000000002})");
    ASSERT_FALSE(twice);
    // Both became the same double: neither literal can be told to be this element's.
    EXPECT_EQ(twice.error().message(), "Login failed: {\n  \"a\": 1e30,\n  \"b\": 1e30\n}");
}

TEST(Login, RefusalCarriesTheIndentedAnswer) {
    auto result = auth::check_login_answer(
        R"({"loginInfoTO":{"successful":false,"message":"Locked","codes":[1,2.5],"e":{}}})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Login failed: {\n"
              "  \"loginInfoTO\": {\n"
              "    \"successful\": false,\n"
              "    \"message\": \"Locked\",\n"
              "    \"codes\": [\n"
              "      1,\n"
              "      2.5\n"
              "    ],\n"
              "    \"e\": {}\n"
              "  }\n"
              "}");
    EXPECT_EQ(result.error().display(), "login failed: " + result.error().message());
}

TEST(Login, AnswerThatIsNotJsonIsAnIoError) {
    for (std::string body : {"<html>Maintenance</html>", "", R"({"loginInfoTO":)", "{} x"}) {
        auto result = auth::check_login_answer(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), ErrorKind::Io);
        EXPECT_THAT(result.error().message(), StartsWith("Failed to read JSON: "));
    }
}

// ---- Orders ----

struct PayloadCase {
    std::string side;
    double quantity;
    std::string order_type;
    std::optional<double> price;
    std::optional<double> stop;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    std::string expected;  // with ACC, RID and the fixed members filled in by the test
};

std::string expected_payload(std::string_view legs, std::string_view middle) {
    return fmt::format(R"({{"accountId":"ACC","directExchange":false,"legs":[{}],{}}})", legs, middle);
}

TEST(OrderPayload, Table) {
    const std::string leg_aapl = R"({"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"})";
    auto tail = [](std::string_view before_side, std::string_view side, std::string_view type,
                   std::string_view quantity, std::string_view after_request_id = "") {
        return fmt::format(
            R"({}"orderSide":"{}","orderType":"{}","quantity":{},"requestId":"RID",{}"timeInForce":"GTC")",
            before_side, side, type, quantity, after_request_id);
    };
    const PayloadCase cases[] = {
        {"SELL", 3, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "SELL", "MARKET", "-3"))},
        {"BUY", -3, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "MARKET", "3"))},
        {"SELL", 2.5, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "SELL", "MARKET", "-2.5"))},
        {"BUY", 0, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "MARKET", "0.0"))},
        {"SELL", 0, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "SELL", "MARKET", "0.0"))},
        {"sell", 3, "MARKET", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "sell", "MARKET", "3"))},
        {"BUY", 1e30, "MARKET", {}, {}, {}, {},
         expected_payload(leg_aapl, tail("", "BUY", "MARKET", "9223372036854775807"))},
        {"SELL", 1e30, "MARKET", {}, {}, {}, {},
         expected_payload(leg_aapl, tail("", "SELL", "MARKET", "-9223372036854775808"))},
        {"BUY", std::numeric_limits<double>::quiet_NaN(), "MARKET", {}, {}, {}, {},
         expected_payload(leg_aapl, tail("", "BUY", "MARKET", "null"))},
        {"BUY", std::numeric_limits<double>::infinity(), "MARKET", {}, {}, {}, {},
         expected_payload(leg_aapl, tail("", "BUY", "MARKET", "null"))},
        // limitPrice only for LIMIT and STOP_LIMIT with a price; written like a fraction
        {"BUY", 1, "MARKET", 150.0, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "MARKET", "1"))},
        {"BUY", 1, "LIMIT", {}, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "LIMIT", "1"))},
        {"BUY", 1, "LIMIT", 150.0, {}, {}, {},
         expected_payload(leg_aapl, tail(R"("limitPrice":150.0,)", "BUY", "LIMIT", "1"))},
        {"BUY", 1, "STOP_LIMIT", 0.25, {}, {}, {},
         expected_payload(leg_aapl, tail(R"("limitPrice":0.25,)", "BUY", "STOP_LIMIT", "1"))},
        // stopPrice only for STOP and STOP_LIMIT with a stop price; STOP_LIMIT carries both
        {"BUY", 1, "STOP", {}, 99.0, {}, {},
         expected_payload(leg_aapl, tail("", "BUY", "STOP", "1", R"("stopPrice":99.0,)"))},
        {"SELL", 1, "STOP_LIMIT", 0.25, 0.3, {}, {},
         expected_payload(leg_aapl, tail(R"("limitPrice":0.25,)", "SELL", "STOP_LIMIT", "-1", R"("stopPrice":0.3,)"))},
        {"BUY", 1, "STOP", {}, std::numeric_limits<double>::quiet_NaN(), {}, {},
         expected_payload(leg_aapl, tail("", "BUY", "STOP", "1", R"("stopPrice":null,)"))},
        {"BUY", 1, "STOP", 99.0, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "STOP", "1"))},
        {"BUY", 1, "LIMIT", 150.0, 140.0, {}, {},
         expected_payload(leg_aapl, tail(R"("limitPrice":150.0,)", "BUY", "LIMIT", "1"))},
        {"BUY", 1, "MARKET", {}, 140.0, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "MARKET", "1"))},
        {"BUY", 1, "limit", 99.0, {}, {}, {}, expected_payload(leg_aapl, tail("", "BUY", "limit", "1"))},
        {"BUY", 1, "LIMIT", std::numeric_limits<double>::quiet_NaN(), {}, {}, {},
         expected_payload(leg_aapl, tail(R"("limitPrice":null,)", "BUY", "LIMIT", "1"))},
        // position effect and instrument id in the leg
        {"BUY", 1, "MARKET", {}, {}, "CLOSING", "12345",
         expected_payload(R"({"instrumentId":12345,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"})",
                          tail("", "BUY", "MARKET", "1"))},
        {"BUY", 1, "MARKET", {}, {}, "", "+7",
         expected_payload(R"({"instrumentId":7,"positionEffect":"","ratioQuantity":1,"symbol":"AAPL"})",
                          tail("", "BUY", "MARKET", "1"))},
        {"BUY", 1, "MARKET", {}, {}, {}, "12a", expected_payload(leg_aapl, tail("", "BUY", "MARKET", "1"))},
    };
    for (const auto& c : cases) {
        OrderArgs args{.account_id = "ACC",
                       .request_id = "RID",
                       .symbol = "AAPL",
                       .side = c.side,
                       .quantity = c.quantity,
                       .order_type = c.order_type,
                       .limit_price = c.price,
                       .stop_price = c.stop,
                       .time_in_force = "GTC",
                       .position_effect = c.position_effect,
                       .instrument_id = c.instrument_id};
        EXPECT_EQ(order_payload(args), c.expected)
            << c.side << " " << c.quantity << " " << c.order_type;
    }
}

TEST(OrderPayload, AccountlessHandleSendsAnEmptyAccountId) {
    OrderArgs args{.account_id = "",
                   .request_id = "gwt-uid-1234-",
                   .symbol = "EUR/USD",
                   .side = "BUY",
                   .quantity = 1000,
                   .order_type = "MARKET",
                   .limit_price = std::nullopt,
                   .stop_price = std::nullopt,
                   .time_in_force = "DAY",
                   .position_effect = std::nullopt,
                   .instrument_id = std::nullopt};
    EXPECT_EQ(order_payload(args),
              R"({"accountId":"","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"EUR/USD"}],"orderSide":"BUY","orderType":"MARKET","quantity":1000,"requestId":"gwt-uid-1234-","timeInForce":"DAY"})");
}

TEST(InstrumentId, Table) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"12345", 12345},
        {"+7", 7},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_instrument_id(c.text), c.id) << c.text;
}

TEST(RequestId, NumberIsTheBigEndianValueModulo9000Plus1000) {
    UuidBytes zero{};
    EXPECT_EQ(request_id_number(zero), 1000u);
    UuidBytes ones;
    ones.fill(0xFF);
    EXPECT_EQ(request_id_number(ones), 8455u);  // (2^128 - 1) mod 9000 + 1000
    UuidBytes sample = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                        0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
    EXPECT_EQ(request_id_number(sample), 8168u);
    EXPECT_EQ(uuid_text(sample), "123e4567-e89b-12d3-a456-426614174000");
}

TEST(RequestId, FreshIdsHaveTheirShape) {
    for (int i = 0; i < 200; ++i) {
        UuidBytes u = random_uuid();
        EXPECT_EQ(u[6] >> 4, 4) << "version 4";
        EXPECT_EQ(u[8] >> 6, 2) << "RFC 4122 variant";
        auto n = request_id_number(u);
        EXPECT_GE(n, 1000u);
        EXPECT_LE(n, 9999u);
    }
    EXPECT_EQ(order_request_id(4321, "trk-1"), "gwt-uid-4321-trk-1");
    EXPECT_EQ(order_request_id(10000, ""), "gwt-uid-10000-");
    EXPECT_THAT(close_request_id(4321),
                ::testing::MatchesRegex("gwt-uid-4321-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                        "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

// A session's numbers start at random among the four-digit ones and count up from there, past
// 9999 too, so no two requests of a session share one.
TEST(RequestId, NumbersOfASessionCountUpFromARandomStart) {
    RequestNumbers session;
    const std::uint64_t first = session.next();
    EXPECT_GE(first, 1000u);
    EXPECT_LE(first, 9999u);
    EXPECT_EQ(session.next(), first + 1);

    RequestNumbers late(9999);
    EXPECT_EQ(late.next(), 9999u);
    EXPECT_EQ(late.next(), 10000u);
}

TEST(ClosePosition, Body) {
    EXPECT_EQ(close_position_request("ACC", "77810", "AAPL", "gwt-uid-1000-x"),
              R"({"positionKey":{"accountId":"ACC","positionCode":"77810","symbol":"AAPL"},"requestId":"gwt-uid-1000-x"})");
    EXPECT_EQ(close_position_request(std::nullopt, "p\"1", "A", "r"),
              R"({"positionKey":{"positionCode":"p\"1","symbol":"A"},"requestId":"r"})");
}

// ---- Lookups ----

TEST(Subscriptions, Bodies) {
    EXPECT_EQ(subscribe_instruments_body({"AAPL", "EUR/USD"}), R"({"instruments":["AAPL","EUR/USD"]})");
    EXPECT_EQ(subscribe_instruments_body({}), R"({"instruments":[]})");
    EXPECT_EQ(marketdata_body({"MSFT", "SPY"}), R"({"symbolsToAdd":["MSFT","SPY"],"symbolsToRemove":[]})");
    EXPECT_EQ(marketdata_body({}), R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
}

TEST(SuggestResponse, Reads) {
    auto list = read_suggest_response(
        R"({"suggests":[{"id":42,"name":"AAPL","description":"Apple","type":"STOCK","x":[1]},
                        {"name":"MSFT"},
                        {"id":"EUR/USD","name":null},
                        {"id":1.5,"description":"d"},
                        {"id":null,"type":"FX"}],"other":1})");
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 5u);
    EXPECT_EQ((*list)[0], (SymbolSuggest{"42", "AAPL", "Apple", "STOCK"}));
    EXPECT_EQ((*list)[1], (SymbolSuggest{std::nullopt, "MSFT", std::nullopt, std::nullopt}));
    EXPECT_EQ((*list)[2], (SymbolSuggest{"EUR/USD", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ((*list)[3], (SymbolSuggest{"1.5", std::nullopt, "d", std::nullopt}));
    EXPECT_EQ((*list)[4], (SymbolSuggest{std::nullopt, std::nullopt, std::nullopt, "FX"}));

    for (std::string empty : {R"({"suggests":[]})", R"({})", R"({"suggests":null})"}) {
        auto none = read_suggest_response(empty);
        ASSERT_TRUE(none) << empty;
        EXPECT_TRUE(none->empty()) << empty;
    }
}

TEST(SuggestResponse, UnreadableAnswersAreIoErrors) {
    const std::string bad[] = {
        "not json",
        R"({"suggests":[{"name":5}]})",
        R"({"suggests":[{"type":true}]})",
        R"({"suggests":{"name":"x"}})",
        R"({"suggests":[1]})",
        R"([])",
    };
    for (const auto& body : bad) {
        auto result = read_suggest_response(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), ErrorKind::Io) << body;
        EXPECT_THAT(result.error().message(), StartsWith("Failed to read JSON: ")) << body;
    }
}

TEST(InstrumentResponse, ReadsOrFails) {
    auto ok = read_instrument_response(R"({"id":3001,"symbol":"AAPL","precision":2,"open":true})");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->symbol, "AAPL");
    EXPECT_EQ(ok->precision, 2);
    EXPECT_EQ(ok->open, true);

    for (std::string body : {"<html/>", R"({"symbol":7})", R"({"precision":1.5})"}) {
        auto bad = read_instrument_response(body);
        ASSERT_FALSE(bad) << body;
        EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
        EXPECT_THAT(bad.error().message(), StartsWith("Failed to read JSON: "));
    }
}

// ---- Query values ----

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"1029384", "1029384"},
        {"ACC-1.a_b~", "ACC-1.a_b~"},
        {"EUR/USD", "EUR%2FUSD"},
        {"a b", "a%20b"},
        {"x&accountId=other", "x%26accountId%3Dother"},
        {"#frag?q", "%23frag%3Fq"},
        {"default:demo", "default%3Ademo"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"", ""},
        {"%", "%25"},
        {std::string("\r\n\0", 3), "%0D%0A%00"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::dxtrade
