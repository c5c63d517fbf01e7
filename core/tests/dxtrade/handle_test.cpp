// DxTradeHandle's REST operations against the DXtrade simulator, checking what reaches the wire
// (method, path and query, headers in order, body) and what the operations return and print.

#include "dxtrade/handle.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/headers.h"
#include "sim_fixture.h"
#include "sim_records.h"

namespace corvane::dxtrade {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using corvane::testing::DxTradeSim;
using corvane::testing::on_the_wire;
using corvane::testing::parse_records;
using corvane::testing::SimRequest;

constexpr std::string_view kToken = "tok-1";
constexpr std::string_view kTracking = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr std::string_view kCookie = "DXT_SESSION=s1";

// A site with two instruments; `extra` adds scenario members (e.g. "responses").
std::string scenario(std::string_view extra = "") {
    return fmt::format(R"({{
  "login": {{"csrfToken": "{}"}},
  "atmosphere": {{"connections": [{{"frames": [{{"messages": [{{"type": "INSTRUMENTS",
    "accountId": null, "body": [
      {{"id": 3001, "symbol": "AAPL", "description": "Apple Inc.", "type": "STOCK",
        "precision": 2, "open": true}},
      {{"id": "fx-1", "symbol": "EUR/USD", "description": "Euro vs US Dollar", "type": "FX"}}
    ]}}]}}]}}]}}{}{}
}})",
                       kToken, extra.empty() ? "" : ",\n  ", extra);
}

class HandleTest : public ::testing::Test {
protected:
    void start(std::string_view extra = "") {
        auto sim = DxTradeSim::start(scenario(extra));
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        handle_ = make_handle("ACC 1");
    }

    std::shared_ptr<DxTradeHandle> make_handle(std::optional<std::string> account,
                                               std::chrono::milliseconds order_timeout = std::chrono::seconds(5),
                                               std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(10)) {
        net::HttpClientOptions options;
        options.user_agent = std::string(kUserAgent);
        auth::CookieJar jar;
        jar.merge_set_cookie(kCookie);
        return std::make_shared<DxTradeHandle>(sim_->base_url(), std::string(kToken),
                                               std::string(kTracking),
                                               net::HttpClient::create(options).value(),
                                               std::move(jar), std::move(account), order_timeout,
                                               keep_alive_timeout);
    }

    // The recorded requests to `path` (without the query).
    std::vector<SimRequest> requests_to(std::string_view path) const {
        std::vector<SimRequest> out;
        for (auto& r : requests())
            if (std::string_view(r.path).substr(0, r.path.find('?')) == path) out.push_back(std::move(r));
        return out;
    }

    std::vector<SimRequest> requests() const { return parse_records(sim_->records()); }
    std::string url(std::string_view path) const { return sim_->base_url() + std::string(path); }

    net::HeaderList wire(std::optional<std::size_t> length, std::string_view cookie = kCookie) const {
        return on_the_wire(sim_->port(),
                           authenticated_headers(sim_->base_url(), kToken, kTracking, cookie),
                           length);
    }

    std::unique_ptr<DxTradeSim> sim_;
    std::shared_ptr<DxTradeHandle> handle_;
};

// ---- place_order ----

TEST_F(HandleTest, PlaceOrderSendsThePreCheckThenTheOrder) {
    start();
    ::testing::internal::CaptureStderr();
    auto result = handle_->place_order("AAPL", "SELL", 3, "LIMIT", 150.0, "GTC", std::nullopt, "3001");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_THAT(*result, HasSubstr(R"("status":"PLACED")"));

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].path, "/api/orders/single");
    const std::string& payload = reqs[1].body;
    EXPECT_EQ(reqs[0].body, payload);
    EXPECT_EQ(reqs[0].headers, wire(payload.size()));
    EXPECT_EQ(reqs[1].headers, wire(payload.size()));
    EXPECT_THAT(payload,
                MatchesRegex(R"(\{"accountId":"ACC 1","directExchange":false,"legs":\[\{"instrumentId":3001,)"
                             R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],)"
                             R"("limitPrice":150\.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-3,)"
                             R"("requestId":"gwt-uid-[1-9][0-9][0-9][0-9]-0f0e0d0c-0b0a-4908-8706-050403020100",)"
                             R"("timeInForce":"GTC"\})"));

    auto id_at = payload.find("gwt-uid-");
    std::string request_id = payload.substr(id_at, payload.find('"', id_at) - id_at);
    std::string precheck_answer =
        R"({"requestId":")" + request_id + R"(","margin":0,"commission":0,"valid":true})";
    EXPECT_EQ(err, fmt::format("[order] payload: {}\n"
                               "[order] POST {} (pre-check)\n"
                               "[order] pre-check response: {}\n"
                               "[order] POST {} (order)\n",
                               payload, url("/api/prospectiveMetrics/orders/single"),
                               precheck_answer, url("/api/orders/single")));
}

TEST_F(HandleTest, PreCheckFailureDoesNotStopTheOrderAndAnOrderRefusalIsAnError) {
    start(R"("responses": {
      "POST /api/prospectiveMetrics/orders/single": {"status": 500, "body": "metrics down"},
      "POST /api/orders/single": {"status": 400, "body": {"errorCode": "REJECTED"}}})");
    ::testing::internal::CaptureStderr();
    auto result = handle_->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                       std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::http(fmt::format("HTTP 400 from {}: {}", url("/api/orders/single"),
                                                      R"({"errorCode":"REJECTED"})")));
    EXPECT_THAT(err, HasSubstr(fmt::format(
                         "\n[order] pre-check failed (continuing): HTTP 500 from {}: metrics down\n"
                         "[order] POST {} (order)\n",
                         url("/api/prospectiveMetrics/orders/single"), url("/api/orders/single"))));
    EXPECT_EQ(requests().size(), 2u);
}

// The pre-check waits for its answer no longer than the order does; the order still goes out.
TEST_F(HandleTest, AHungPreCheckIsGivenUpAtTheOrderTimeout) {
    start(R"("responses": {"POST /api/prospectiveMetrics/orders/single": {"delayMs": 20000}})");
    auto handle = make_handle("ACC 1", std::chrono::milliseconds(300));
    ::testing::internal::CaptureStderr();
    auto placed = handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_THAT(err, HasSubstr("\n[order] pre-check failed (continuing): no answer within 300 ms\n"));
    EXPECT_EQ(requests_to("/api/orders/single").size(), 1u);
}

TEST_F(HandleTest, PreCheckAnswerIsCutAt500Characters) {
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "\xc3\xa9";  // é, two bytes each
    start(fmt::format(R"("responses": {{"POST /api/prospectiveMetrics/orders/single":
      {{"status": 200, "body": "{}"}}}})",
                      long_text));
    ::testing::internal::CaptureStderr();
    auto result = handle_->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                       std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().display();
    std::string expected_line = "[order] pre-check response: " + long_text.substr(0, 1000) + "\n";
    EXPECT_THAT(err, HasSubstr(expected_line));
}

TEST_F(HandleTest, AccountlessHandleOrdersWithAnEmptyAccountId) {
    start();
    auto handle = make_handle(std::nullopt);
    ::testing::internal::CaptureStderr();
    auto result = handle->place_order("AAPL", "BUY", 2, "MARKET", std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_THAT(requests().back().body, StartsWith(R"({"accountId":"","directExchange":false,)"));
}

// `price` is the stop of a STOP order; a STOP_LIMIT order carries its limit and its stop. The
// site takes both (it refuses a stop order without its stop).
TEST_F(HandleTest, StopOrdersCarryTheirStopPrice) {
    start();
    struct Case {
        std::string type;
        std::optional<double> price;
        std::optional<double> stop;
        std::string prices;  // the payload from the end of "legs", around "requestId"
    };
    const Case cases[] = {
        {"STOP", 200.5, std::nullopt, R"(\],"orderSide":"BUY","orderType":"STOP",.*"stopPrice":200\.5,"timeInForce")"},
        {"STOP_LIMIT", 150.0, 151.25,
         R"(\],"limitPrice":150\.0,"orderSide":"BUY","orderType":"STOP_LIMIT",.*"stopPrice":151\.25,"timeInForce")"},
        {"LIMIT", 150.0, std::nullopt,
         R"(\],"limitPrice":150\.0,"orderSide":"BUY","orderType":"LIMIT",.*"requestId":"[^"]*","timeInForce")"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        auto placed = handle_->place_order("AAPL", "BUY", 1, c.type, c.price, "GTC", std::nullopt, std::nullopt, c.stop);
        ASSERT_TRUE(placed) << c.type << ": " << placed.error().display();
        EXPECT_THAT(requests_to("/api/orders/single").back().body, ::testing::ContainsRegex(c.prices)) << c.type;
    }
    ::testing::internal::GetCapturedStderr();
}

// Every order and close of a session has a request id of its own: the numbers count up from
// where the session started.
TEST_F(HandleTest, RequestIdsOfASessionNeverRepeat) {
    start();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 240; ++i) {
        auto placed = handle_->place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
        ASSERT_TRUE(placed) << placed.error().display();
        if (i % 24 == 0) {
            ASSERT_TRUE(handle_->close_position("77810", "AAPL"));
        }
    }
    ::testing::internal::GetCapturedStderr();
    std::vector<std::uint64_t> numbers;
    for (const auto& r : requests()) {
        if (r.path != "/api/orders/single" && r.path != "/api/positions/close") continue;
        auto at = r.body.find("\"requestId\":\"gwt-uid-");
        ASSERT_NE(at, std::string::npos) << r.body;
        numbers.push_back(std::stoull(r.body.substr(at + 21)));
    }
    ASSERT_EQ(numbers.size(), 250u);
    EXPECT_GE(numbers.front(), 1000u);
    EXPECT_LE(numbers.front(), 9999u);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[0] + i) << i;
}

// ---- order requests whose outcome is unknown ----

// The site books the request and then: drops the connection, answers through a failing gateway,
// or holds its answer past the order timeout. The request reached the site exactly once (curl
// sends nothing again; the pre-check of an order had left a connection to reuse), and the
// caller learns that the outcome is unknown, naming the request, instead of a failure.
TEST_F(HandleTest, OrderRequestsWithoutAUsableAnswerAreSentOnceAndReportedUnknown) {
    struct Fault {
        std::string override;
        std::string cause;  // in the error text; "" for curl's own words
    };
    const Fault faults[] = {
        {R"({"trade": true, "drop": true})", ""},
        {R"({"trade": true, "status": 502, "body": "Bad Gateway"})", "HTTP 502 from {url}: Bad Gateway"},
        {R"({"trade": true, "delayMs": 20000})", "no answer within 300 ms"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.override);
        start(fmt::format(R"("responses": {{"POST /api/orders/single": {0}, "DELETE /api/orders/cancel": {0},
                                            "POST /api/positions/close": {0}}})",
                          fault.override));
        auto handle = make_handle("ACC 1", std::chrono::milliseconds(300));
        ::testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        auto placed = handle->place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
        auto cancelled = handle->cancel_order("ACC 1", "500001");
        auto closed = handle->close_position("77810", "AAPL");
        const auto took = std::chrono::steady_clock::now() - started;
        ::testing::internal::GetCapturedStderr();
        EXPECT_LT(took, std::chrono::seconds(10)) << "the site held its answer for 20 s";

        const auto orders = requests_to("/api/orders/single");
        const auto cancels = requests_to("/api/orders/cancel");
        const auto closes = requests_to("/api/positions/close");
        ASSERT_EQ(orders.size(), 1u);
        ASSERT_EQ(cancels.size(), 1u);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(requests_to("/api/prospectiveMetrics/orders/single").size(), 1u);
        auto request_id = [](const std::string& body) {
            auto at = body.find("gwt-uid-");
            return body.substr(at, body.find('"', at) - at);
        };
        struct Outcome {
            const Result<std::string>& result;
            std::string what;
            std::string path;
        };
        const Outcome outcomes[] = {
            {placed, "order " + request_id(orders[0].body), "/api/orders/single"},
            {cancelled, "cancel of order 500001 of account ACC 1", "/api/orders/cancel?accountId=ACC%201&orderChainId=500001"},
            {closed, "close of position 77810 (AAPL), request " + request_id(closes[0].body), "/api/positions/close"},
        };
        for (const auto& o : outcomes) {
            ASSERT_FALSE(o.result) << o.what;
            EXPECT_EQ(o.result.error().kind(), ErrorKind::OutcomeUnknown) << o.result.error().display();
            const std::string cause = fmt::format(fmt::runtime(fault.cause), fmt::arg("url", url(o.path)));
            if (cause.empty())
                EXPECT_THAT(o.result.error().message(), StartsWith(o.what + ": "));
            else
                EXPECT_EQ(o.result.error().message(), o.what + ": " + cause);
            EXPECT_THAT(o.result.error().display(),
                        AllOf(StartsWith("order outcome unknown: " + o.what), EndsWith(" — check the orders list")));
        }
        EXPECT_EQ(handle->outcome_watch()->size(), 3u) << "each is watched for in the orders pushed";
    }
}

// A request that could not go out at all is a plain failure: nothing can have happened.
TEST_F(HandleTest, OrderRequestsThatCannotGoOutAreFailures) {
    start();
    sim_->stop();
    auto placed = handle_->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
    auto cancelled = handle_->cancel_order("ACC 1", "1");
    auto closed = handle_->close_position("77810", "AAPL");
    for (const auto* r : {&placed, &cancelled, &closed}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().kind(), ErrorKind::Http) << r->error().display();
    }
    EXPECT_EQ(handle_->outcome_watch()->size(), 0u);
}

// ---- cancel_order, close_position ----

// Ids and codes are checked like an order's texts; a refusal names the field, nothing is sent.
TEST_F(HandleTest, CancelAndCloseRefuseMalformedArgumentsBeforeSending) {
    start();
    const std::string long_id(300, '7');
    struct Case {
        std::function<Result<std::string>()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return handle_->cancel_order("", "1"); }, R"(Invalid account id "": it is empty)"},
        {[&] { return handle_->cancel_order("ACC 1", ""); }, R"(Invalid order id "": it is empty)"},
        {[&] { return handle_->cancel_order("ACC 1", "1\n2"); }, R"(Invalid order id "1\n2": it contains a control character)"},
        {[&] { return handle_->cancel_order(" ACC", "1"); }, R"(Invalid account id " ACC": it begins or ends with a blank)"},
        {[&] { return handle_->cancel_order("ACC 1", long_id); }, "Invalid order id \"" + long_id.substr(0, 40) + "\"... (300 bytes): it is too long"},
        {[&] { return handle_->close_position("", "AAPL"); }, R"(Invalid position code "": it is empty)"},
        {[&] { return handle_->close_position("77810", ""); }, R"(Invalid symbol "": it is empty)"},
        {[&] { return handle_->close_position("77810", "AA\x01PL"); }, R"(Invalid symbol "AA\u{1}PL": it contains a control character)"},
        {[&] { return handle_->close_position("77\xff", "AAPL"); }, "Invalid position code \"77\xef\xbf\xbd\": it is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto result = c.call();
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), Error::refused(c.message));
    }
    EXPECT_THAT(sim_->records(), IsEmpty());
}

TEST_F(HandleTest, CancelOrderUsesItsArgumentsEncodedInTheQuery) {
    start();
    ::testing::internal::CaptureStderr();
    auto result = handle_->cancel_order("ACC/2", "chain 9&x=1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, R"({"orderChainId":"chain 9&x=1","status":"CANCELING"})");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].path, "/api/orders/cancel?accountId=ACC%2F2&orderChainId=chain%209%26x%3D1");
    EXPECT_EQ(reqs[0].headers, wire(std::nullopt));
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(HandleTest, ClosePositionNamesTheHandlesAccount) {
    start();
    auto result = handle_->close_position("77810", "AAPL");
    ASSERT_TRUE(result) << result.error().display();
    auto without = make_handle(std::nullopt)->close_position("77902", "SPY");
    ASSERT_TRUE(without) << without.error().display();

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/positions/close");
    EXPECT_EQ(reqs[0].headers, wire(reqs[0].body.size()));
    const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
    EXPECT_THAT(reqs[0].body,
                MatchesRegex(R"(\{"positionKey":\{"accountId":"ACC 1","positionCode":"77810","symbol":"AAPL"\},)"
                             R"("requestId":"gwt-uid-[1-9][0-9]{3}-)" + uuid + R"("\})"));
    EXPECT_THAT(reqs[1].body,
                MatchesRegex(R"(\{"positionKey":\{"positionCode":"77902","symbol":"SPY"\},)"
                             R"("requestId":"gwt-uid-[1-9][0-9]{3}-)" + uuid + R"("\})"));
    EXPECT_THAT(*result, HasSubstr(R"("status":"ACCEPTED")"));
}

// A close given a client reference sends it as the request id, whole or in part, so that the
// order it makes carries the reference the journal holds.
TEST_F(HandleTest, ACloseCarriesTheGivenReference) {
    start();
    Position held;
    held.accountId = "ACC 1";
    held.symbol = "AAPL";
    held.quantity = 10;
    held.positionKey = PositionKey{.instrumentId = "3001", .positionCode = "77810"};
    ASSERT_TRUE(handle_->close_holding(held, std::nullopt, "cv-close-1"));
    ASSERT_TRUE(handle_->close_holding(held, 4.0, "cv-close-2"));
    auto reqs = requests();
    std::vector<std::string> closes, orders;
    for (const auto& r : reqs) {
        if (r.path == "/api/positions/close") closes.push_back(r.body);
        if (r.path == "/api/orders/single") orders.push_back(r.body);
    }
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_THAT(closes[0], HasSubstr(R"("requestId":"cv-close-1")"));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_THAT(orders[0], HasSubstr(R"("requestId":"cv-close-2")"));
    EXPECT_THAT(orders[0], HasSubstr(R"("orderSide":"SELL")"));
    EXPECT_THAT(orders[0], HasSubstr(R"("positionEffect":"CLOSING")"));
}

TEST_F(HandleTest, ErrorStatusOfCancelAndCloseIsAnHttpError) {
    start(R"("responses": {
      "DELETE /api/orders/cancel": {"status": 404, "body": "no such order"},
      "POST /api/positions/close": {"status": 409, "body": "closing"}})");
    auto cancel = handle_->cancel_order("A", "1");
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error(),
              Error::http(fmt::format("HTTP 404 from {}: no such order",
                                      url("/api/orders/cancel?accountId=A&orderChainId=1"))));
    auto close = handle_->close_position("1", "AAPL");
    ASSERT_FALSE(close);
    EXPECT_EQ(close.error(), Error::http(fmt::format("HTTP 409 from {}: closing", url("/api/positions/close"))));
}

// ---- lookups ----

TEST_F(HandleTest, SearchSymbol) {
    start();
    auto found = handle_->search_symbol("aa");
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_THAT(*found, ElementsAre(SymbolSuggest{"3001", "AAPL", "Apple Inc.", "STOCK"}));
    auto fx = handle_->search_symbol("EUR/USD");
    ASSERT_TRUE(fx) << fx.error().display();
    EXPECT_THAT(*fx, ElementsAre(SymbolSuggest{"fx-1", "EUR/USD", "Euro vs US Dollar", "FX"}));

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/suggest?text=aa");
    EXPECT_EQ(reqs[0].headers, wire(std::nullopt));
    EXPECT_EQ(reqs[1].path, "/api/suggest?text=EUR%2FUSD");
}

TEST_F(HandleTest, SearchSymbolFailures) {
    start(R"("responses": {"GET /api/suggest": {"status": 404, "body": "gone"}})");
    auto missing = handle_->search_symbol("x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::http(fmt::format("HTTP 404 from {}: gone", url("/api/suggest?text=x"))));

    start(R"("responses": {"GET /api/suggest": {"status": 200, "body": "<html>maintenance</html>"}})");
    auto garbled = handle_->search_symbol("x");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().kind(), ErrorKind::Io);
    EXPECT_THAT(garbled.error().message(), StartsWith("Failed to read JSON: "));
}

TEST_F(HandleTest, InstrumentInfo) {
    start();
    auto info = handle_->get_instrument_info("AAPL");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->id, "3001");
    EXPECT_EQ(info->symbol, "AAPL");
    EXPECT_EQ(info->precision, 2);
    EXPECT_EQ(info->open, true);

    auto unknown = handle_->get_instrument_info("NOPE");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::Http);
    EXPECT_THAT(unknown.error().message(),
                StartsWith(fmt::format("HTTP 404 from {}: ",
                                       url("/api/instruments/info?symbol=NOPE&timezoneOffset=-300&withExDividends=true"))));

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true");
    EXPECT_EQ(reqs[0].headers, wire(std::nullopt));
}

TEST_F(HandleTest, SubscribeQuotesSendsBothRequestsEvenWhenTheFirstFails) {
    start(R"("responses": {"PUT /api/instruments/subscribeInstrumentSymbols": {"status": 500}})");
    ::testing::internal::CaptureStderr();
    auto result = handle_->subscribe_quotes({"AAPL", "EUR/USD"});
    auto empty = handle_->subscribe_quotes({});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "debug output is off";
    EXPECT_TRUE(result);
    EXPECT_TRUE(empty);

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {
        {"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["AAPL","EUR/USD"]})"},
        {"/api/marketdata", R"({"symbolsToAdd":["AAPL","EUR/USD"],"symbolsToRemove":[]})"},
        {"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":[]})"},
        {"/api/marketdata", R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
    };
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].method, "PUT");
        EXPECT_EQ(reqs[i].path, expected[i].first);
        EXPECT_EQ(reqs[i].body, expected[i].second);
        EXPECT_EQ(reqs[i].headers, wire(expected[i].second.size()));
    }
}

TEST_F(HandleTest, OrderHistoryRequestSucceedsWhateverTheAnswer) {
    start(R"("responses": {"POST /api/orders/historyToOrders": {"status": 503, "body": "busy"}})");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_->request_order_history(-5, 1700000000000));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/orders/historyToOrders?from=-5&to=1700000000000");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].headers, wire(0));
}

// The site's answer that the session is gone reaches the caller from every request, the
// best-effort ones included, so that the link is given up at once.
TEST_F(HandleTest, AnAnswerThatTheSessionIsGoneFailsEvenBestEffortRequests) {
    for (const char* status : {"401", "403"}) {
        SCOPED_TRACE(status);
        start(fmt::format(R"("responses": {{"PUT /api/marketdata": {{"status": {0}}},
                                             "POST /api/orders/historyToOrders": {{"status": {0}}},
                                             "GET /api/suggest": {{"status": {0}}}}})",
                          status));
        const std::string refused = fmt::format("HTTP {} from ", status);
        const Status results[] = {handle_->subscribe_quotes({"AAPL"}), handle_->request_order_history(1, 2),
                                  handle_->keep_alive()};
        for (const Status& result : results) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::Http);
            EXPECT_THAT(result.error().message(), StartsWith(refused));
        }
    }
}

// A keep-alive the site does not answer in time says the REST API is gone (not connected).
TEST_F(HandleTest, AKeepAliveWithoutAnAnswerIsNotConnected) {
    start(R"("responses": {"GET /api/suggest": {"delayMs": 3000, "body": []}})");
    handle_ = make_handle("ACC 1", std::chrono::seconds(5), std::chrono::milliseconds(300));
    const auto begun = std::chrono::steady_clock::now();
    const Status alive = handle_->keep_alive();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2000));
    ASSERT_FALSE(alive);
    EXPECT_EQ(alive.error().kind(), ErrorKind::NotConnected);
    EXPECT_THAT(alive.error().message(), StartsWith("the site's REST API did not answer a keep-alive request: "));
}

TEST_F(HandleTest, InterfaceDefaultsDoNotContactTheSite) {
    start();
    EXPECT_EQ(handle_->broker_name(), "dxtrade");
    auto positions = handle_->get_positions();
    auto orders = handle_->get_orders();
    ASSERT_TRUE(positions);
    ASSERT_TRUE(orders);
    EXPECT_THAT(*positions, IsEmpty());
    EXPECT_THAT(*orders, IsEmpty());
    // Said so to front ends: the lists come over the stream, and so does the history.
    EXPECT_FALSE(handle_->capabilities().lists_on_request);
    EXPECT_TRUE(handle_->capabilities().history_on_stream);
    handle_->disconnect();
    EXPECT_THAT(sim_->records(), IsEmpty());
    // Still usable after disconnect: it does nothing for this back end.
    EXPECT_TRUE(handle_->search_symbol("A"));
}

// ---- account switch and the jar ----

TEST_F(HandleTest, SwitchAccountSendsTheSwitchSetAndTakesTheNewCookies) {
    start(R"("switch": {"cookies": ["DXT_SESSION=s2; Path=/; HttpOnly", "ROUTE=r7"]})");
    ASSERT_TRUE(handle_->switch_account("ACC 2"));
    EXPECT_EQ(handle_->account_id(), "ACC 2");
    ASSERT_TRUE(handle_->search_symbol("A"));

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/accounts/switch?accountId=ACC%202");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].headers,
              on_the_wire(sim_->port(), account_switch_headers(sim_->base_url(), kToken, kCookie), 0));
    EXPECT_EQ(reqs[1].header("Cookie"), "DXT_SESSION=s2; ROUTE=r7");
}

// The site refusing the switch leaves it on the old account: the handle reports the refusal
// and keeps naming the old account, but still takes the answer's cookies.
TEST_F(HandleTest, SwitchRefusedWithAnErrorStatusKeepsTheAccount) {
    start(R"("switch": {"status": 500, "body": "switch broke", "cookies": ["EXTRA=e1"]})");
    ::testing::internal::CaptureStderr();
    auto result = handle_->switch_account("ACC 9");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::http(fmt::format("HTTP 500 from {}: switch broke",
                                                      url("/api/accounts/switch?accountId=ACC%209"))));
    EXPECT_EQ(err, "[auth] switch_account got 500 for account ACC 9: switch broke\n");
    EXPECT_EQ(handle_->account_id(), "ACC 1");
    ASSERT_TRUE(handle_->search_symbol("A"));
    EXPECT_EQ(requests().back().header("Cookie"), "DXT_SESSION=s1; EXTRA=e1");
}

TEST_F(HandleTest, SwitchTransportFailureKeepsTheAccount) {
    start();
    sim_->stop();
    auto result = handle_->switch_account("ACC 2");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Http);
    EXPECT_EQ(handle_->account_id(), "ACC 1");
}

TEST_F(HandleTest, OtherAnswersDoNotChangeTheJar) {
    start(R"("responses": {"GET /api/suggest": {"status": 200, "body": {"suggests": []},
                                                "cookies": ["DXT_SESSION=other"]}})");
    ASSERT_TRUE(handle_->search_symbol("A"));
    ASSERT_TRUE(handle_->search_symbol("B"));
    for (const auto& r : requests()) EXPECT_EQ(r.header("Cookie"), kCookie);
}

// A request made while a switch is in flight waits for it and carries the switch's cookies.
TEST_F(HandleTest, RequestsWaitForAnAccountSwitchInFlight) {
    start(R"("switch": {"delayMs": 700, "cookies": ["DXT_SESSION=s2"]})");
    std::thread switcher([&] { EXPECT_TRUE(handle_->switch_account("ACC 2")); });
    // Give the switch time to take the jar before the search starts.
    for (int i = 0; i < 100 && requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto found = handle_->search_symbol("A");
    switcher.join();
    ASSERT_TRUE(found) << found.error().display();
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/accounts/switch?accountId=ACC%202");
    EXPECT_EQ(reqs[1].path, "/api/suggest?text=A");
    EXPECT_EQ(reqs[1].header("Cookie"), "DXT_SESSION=s2");
}

TEST_F(HandleTest, ConcurrentOrdersFromSeveralThreads) {
    start();
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::array<bool, 4> ok{};
    for (std::size_t t = 0; t < ok.size(); ++t)
        threads.emplace_back([&, t] {
            auto r = handle_->place_order("AAPL", "BUY", double(t + 1), "MARKET", std::nullopt, "DAY",
                                          std::nullopt, std::nullopt);
            ok[t] = r.has_value();
        });
    for (auto& th : threads) th.join();
    ::testing::internal::GetCapturedStderr();
    for (bool b : ok) EXPECT_TRUE(b);
    EXPECT_EQ(requests().size(), 2 * ok.size());
}

// ---- debug lines: CORVANE_DEBUG is read once per process, so they run in a child ----

TEST_F(HandleTest, DebugLinesChild) {
    if (!std::getenv("CORVANE_DXSESSION_DEBUG_CHILD")) GTEST_SKIP() << "runs in a child process";
    start(R"("responses": {"PUT /api/marketdata": {"status": 500, "body": "md down"},
                           "POST /api/orders/historyToOrders": {"status": 502, "body": "bad gw"}})");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(handle_->request_order_history(1, 2));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string instruments = url("/api/instruments/subscribeInstrumentSymbols");
    std::string marketdata = url("/api/marketdata");
    std::string history = url("/api/orders/historyToOrders?from=1&to=2");
    EXPECT_EQ(err, fmt::format("[instruments] PUT {} body={{\"instruments\":[\"AAPL\"]}}\n"
                               "[instruments] subscribe response: \n"
                               "[quotes] PUT {} body={{\"symbolsToAdd\":[\"AAPL\"],\"symbolsToRemove\":[]}}\n"
                               "[quotes] marketdata subscribe failed: HTTP 500 from {}: md down\n"
                               "[orders] POST {}\n"
                               "[orders] historyToOrders failed: HTTP 502 from {}: bad gw\n",
                               instruments, marketdata, marketdata, history, history));

    start();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_->request_order_history(1, 2));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[orders] historyToOrders request accepted\n"));
}

TEST(HandleDebug, LinesAppearWithTheDebugSwitchOn) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string cmd = fmt::format(
        "CORVANE_DEBUG= CORVANE_DXSESSION_DEBUG_CHILD=1 '{}' --gtest_filter=HandleTest.DebugLinesChild 2>&1",
        self);
    FILE* child = popen(cmd.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buf[4096];
    while (size_t got = fread(buf, 1, sizeof buf, child)) out.append(buf, got);
    int status = pclose(child);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test")) << out;
    EXPECT_THAT(out, ::testing::Not(HasSubstr("SKIPPED"))) << out;
}

}  // namespace
}  // namespace corvane::dxtrade
