// Domain records: JSON readers (strict and lenient), the Order writer, epoch formatting.

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "types.h"
#include "types_json.h"

namespace corvane::types {
namespace {

class Json : public ::testing::Test {
protected:
    simdjson::dom::element parse(const std::string& text) {
        auto doc = parser_.parse(text);
        EXPECT_FALSE(doc.error()) << text;
        return doc.value_unsafe();
    }
    simdjson::dom::parser parser_;
};

// ---- lenient readers ------------------------------------------------------------------------

using LenientReaders = Json;

TEST_F(LenientReaders, NanAsNoneKeepsOnlyNumbers) {
    struct Case {
        const char* json;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"3", 3.0},       {"-2.5", -2.5},          {"1e3", 1000.0}, {"18446744073709551615", 18446744073709551615.0},
        {"null", {}},     {R"("NaN")", {}},        {R"("3")", {}},  {"true", {}},
        {"false", {}},    {"[1]", {}},             {"{}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(nan_as_none(parse(c.json)), c.expected) << c.json;
}

TEST_F(LenientReaders, StringOrNumberRendersDecimalText) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {R"("12\"3")", "12\"3"},
        {"12345", "12345"},
        {"-42", "-42"},
        {"0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0.25", "0.25"},
        {"123.0", "123.0"},
        {"1e21", "1e21"},
        {"1E2", "100.0"},
        {"2.50", "2.5"},
        {"-0.0", "-0.0"},
        {"1e-7", "1e-7"},
        {"true", "true"},
        {"false", "false"},
        {"[1, 2]", "[1,2]"},
        {R"({"a": [true, null], "b": "x"})", R"({"a":[true,null],"b":"x"})"},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(string_or_number(parse(c.json)), c.expected) << c.json;
}

TEST_F(LenientReaders, CompactJsonOfAnyElement) {
    EXPECT_EQ(to_compact_json(parse(R"( { "k" : [ 1 , 2.0 , "a\nb" ] , "e" : { } } )")),
              R"({"k":[1,2.0,"a\nb"],"e":{}})");
    EXPECT_EQ(to_compact_json(parse("null")), "null");
}

// ---- strict readers -------------------------------------------------------------------------

using Readers = Json;

TEST_F(Readers, OrderMembersAndLenientFields) {
    auto order = read_order(parse(R"({
        "account": "A1", "orderId": 12345, "orderCode": "OC", "version": 3,
        "clientOrderId": "c-1", "actionCode": "NEW", "legCount": 1, "type": "LIMIT",
        "instrument": "EURUSD", "status": "WORKING", "finalStatus": false, "side": "BUY",
        "tif": "GTC", "legs": [{"instrument": "EURUSD", "positionEffect": "OPENING",
        "price": 1.1, "legRatio": 1, "quantity": "NaN", "filledQuantity": null}],
        "issueTime": "2024-01-02T03:04:05Z", "transactionTime": "t", "orderChainId": 987,
        "quantity": 3, "limitPrice": 1.1, "averagePrice": "NaN", "filledQuantity": true,
        "remainingQuantity": {}, "timeInForce": "GTC",
        "instruments": {"EURUSD": {"id": 1}}, "createdTime": 1700000000000,
        "modifiedTime": -5, "lastFillTime": 9223372036854775807, "unknown": [1, 2],
        "stopPrice": 1.05
    })"));
    ASSERT_TRUE(order) << order.error().display();
    EXPECT_EQ(order->account, "A1");
    EXPECT_EQ(order->orderId, "12345");
    EXPECT_EQ(order->orderChainId, "987");
    EXPECT_EQ(order->version, 3);
    EXPECT_EQ(order->legCount, 1);
    EXPECT_EQ(order->finalStatus, false);
    EXPECT_EQ(order->quantity, 3.0);
    EXPECT_EQ(order->limitPrice, 1.1);
    EXPECT_EQ(order->stopPrice, 1.05);
    EXPECT_EQ(order->averagePrice, std::nullopt);
    EXPECT_EQ(order->filledQuantity, std::nullopt);
    EXPECT_EQ(order->remainingQuantity, std::nullopt);
    EXPECT_EQ(order->instruments, RawJson{R"({"EURUSD":{"id":1}})"});
    EXPECT_EQ(order->createdTime, 1700000000000);
    EXPECT_EQ(order->modifiedTime, -5);
    EXPECT_EQ(order->lastFillTime, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(order->legs);
    ASSERT_EQ(order->legs->size(), 1u);
    const OrderLeg& leg = order->legs->front();
    EXPECT_EQ(leg.instrument, "EURUSD");
    EXPECT_EQ(leg.positionEffect, "OPENING");
    EXPECT_EQ(leg.price, 1.1);
    EXPECT_EQ(leg.legRatio, 1.0);
    EXPECT_EQ(leg.quantity, std::nullopt);
    EXPECT_EQ(leg.filledQuantity, std::nullopt);
}

TEST_F(Readers, EmptyObjectAndNullsGiveAbsentFields) {
    EXPECT_EQ(read_order(parse("{}")).value(), Order{});
    EXPECT_EQ(read_position(parse("{}")).value(), Position{});
    EXPECT_EQ(read_instrument(parse("{}")).value(), Instrument{});
    EXPECT_EQ(read_account_metrics(parse("{}")).value(), AccountMetrics{});
    EXPECT_EQ(read_order(parse(R"({"version": null, "legs": null, "orderId": null,
                                   "instruments": null, "account": null})")).value(),
              Order{});
    auto legs = read_order(parse(R"({"legs": []})"));
    ASSERT_TRUE(legs);
    ASSERT_TRUE(legs->legs);
    EXPECT_TRUE(legs->legs->empty());
}

TEST_F(Readers, RepeatedMemberKeepsItsLastValue) {
    auto order = read_order(parse(R"({"version": "bad", "version": 2, "status": "A", "status": "B"})"));
    ASSERT_TRUE(order) << order.error().display();
    EXPECT_EQ(order->version, 2);
    EXPECT_EQ(order->status, "B");

    auto reversed = read_order(parse(R"({"version": 2, "version": "bad"})"));
    EXPECT_FALSE(reversed);

    auto cleared = read_order(parse(R"({"status": "A", "status": null})"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, std::nullopt);
}

// Members are looked up from the previous match onwards: whatever order they come in, with
// unknown members between them and repeats, a record reads the same.
TEST_F(Readers, MemberOrderDoesNotMatter) {
    const std::string in_table_order =
        R"({"orderId": 7, "orderCode": "C", "version": 2, "type": "LIMIT", "status": "WORKING",
            "legs": [{"instrument": "A", "price": 1.5}], "quantity": 3, "timeInForce": "GTC",
            "createdTime": 5, "stopPrice": 9.5})";
    const std::string cases[] = {
        R"({"stopPrice": 9.5, "createdTime": 5, "timeInForce": "GTC", "quantity": 3,
            "legs": [{"price": 1.5, "instrument": "A"}], "status": "WORKING", "type": "LIMIT",
            "version": 2, "orderCode": "C", "orderId": 7})",
        R"({"x": 1, "type": "LIMIT", "y": [], "stopPrice": 9.5, "orderId": 7, "z": {"status": "no"},
            "createdTime": 5, "orderCode": "C", "legs": [{"instrument": "A", "q": 0, "price": 1.5}],
            "version": 2, "timeInForce": "GTC", "status": "WORKING", "quantity": 3})",
        R"({"status": "OLD", "orderId": 7, "orderCode": "C", "version": 2, "type": "LIMIT",
            "legs": [{"instrument": "A", "price": 1.5}], "quantity": 3, "timeInForce": "GTC",
            "createdTime": 5, "stopPrice": 9.5, "status": "WORKING"})",
    };
    auto expected = read_order(parse(in_table_order));
    ASSERT_TRUE(expected) << expected.error().display();
    EXPECT_EQ(expected->status, "WORKING");
    ASSERT_TRUE(expected->legs);
    EXPECT_EQ(expected->legs->at(0).price, 1.5);
    EXPECT_EQ(expected->stopPrice, 9.5);
    for (const auto& text : cases) {
        auto order = read_order(parse(text));
        ASSERT_TRUE(order) << text;
        EXPECT_EQ(*order, *expected) << text;
    }
}

TEST_F(Readers, IntegerRanges) {
    struct Case {
        const char* json;
        bool ok;
    };
    // i64 members of Order.
    const Case i64_cases[] = {
        {R"({"version": 9223372036854775807})", true},
        {R"({"version": -9223372036854775808})", true},
        {R"({"version": 9223372036854775808})", false},
        {R"({"version": 1.5})", false},
        {R"({"version": 5.0})", false},
        {R"({"version": 1e3})", false},
        {R"({"version": "5"})", false},
        {R"({"version": true})", false},
    };
    for (const auto& c : i64_cases) EXPECT_EQ(read_order(parse(c.json)).has_value(), c.ok) << c.json;

    // i32 members of Instrument.
    const Case i32_cases[] = {
        {R"({"precision": 2147483647})", true},
        {R"({"precision": -2147483648})", true},
        {R"({"precision": 2147483648})", false},
        {R"({"precision": -2147483649})", false},
        {R"({"currencyPrecision": 2.0})", false},
        {R"({"quantityPrecision": 18446744073709551615})", false},
    };
    for (const auto& c : i32_cases) EXPECT_EQ(read_instrument(parse(c.json)).has_value(), c.ok) << c.json;
}

TEST_F(Readers, ErrorsNameTheMember) {
    struct Case {
        const char* json;
        const char* text;
    };
    const Case order_cases[] = {
        {R"({"version": 1.5})", "JSON error: invalid type for field `version`: expected i64, found 1.5"},
        {R"({"version": 9223372036854775808})",
         "JSON error: invalid value for field `version`: expected i64, found 9223372036854775808"},
        {R"({"account": 7})", "JSON error: invalid type for field `account`: expected a string, found 7"},
        {R"({"finalStatus": "yes"})",
         "JSON error: invalid type for field `finalStatus`: expected a boolean, found string \"yes\""},
        {R"({"legs": {}})", "JSON error: invalid type for field `legs`: expected an array, found an object"},
        {R"({"legs": [{}, {"instrument": []}]})",
         "JSON error: invalid type for field `legs[1].instrument`: expected a string, found an array"},
        {R"({"legs": [null]})",
         "JSON error: invalid type for field `legs[0]`: expected an OrderLeg object, found null"},
        {"[]", "JSON error: invalid type: expected an Order object, found an array"},
    };
    for (const auto& c : order_cases) {
        auto order = read_order(parse(c.json));
        ASSERT_FALSE(order) << c.json;
        EXPECT_EQ(order.error().kind(), ErrorKind::Json);
        EXPECT_EQ(order.error().display(), c.text);
    }

    auto metrics = read_account_metrics(parse(R"({"equity": "NaN"})"));
    ASSERT_FALSE(metrics);
    EXPECT_EQ(metrics.error().display(),
              "JSON error: invalid type for field `equity`: expected f64, found string \"NaN\"");

    auto position = read_position(parse(R"({"positionKey": {"positionCode": 5}})"));
    ASSERT_FALSE(position);
    EXPECT_EQ(position.error().display(),
              "JSON error: invalid type for field `positionKey.positionCode`: expected a string, found 5");

    auto precision = read_instrument(parse(R"({"precision": 3000000000})"));
    ASSERT_FALSE(precision);
    EXPECT_EQ(precision.error().display(),
              "JSON error: invalid value for field `precision`: expected i32, found 3000000000");
}

TEST_F(Readers, PositionAndKey) {
    auto position = read_position(parse(R"({
        "uid": "u1", "accountId": "A1", "positionKey": {"instrumentId": 42, "positionCode": "P1"},
        "quantity": -2, "cost": 10.5, "costBasis": 1, "openCost": 2, "marginRate": 0.1,
        "time": 1, "modifiedTime": 2, "userLogin": "me", "takeProfit": {"price": 1.2},
        "stopLoss": null, "symbol": "AAPL"
    })"));
    ASSERT_TRUE(position) << position.error().display();
    ASSERT_TRUE(position->positionKey);
    EXPECT_EQ(position->positionKey->instrumentId, "42");
    EXPECT_EQ(position->positionKey->positionCode, "P1");
    EXPECT_EQ(position->quantity, -2.0);
    EXPECT_EQ(position->cost, 10.5);
    EXPECT_EQ(position->time, 1);
    EXPECT_EQ(position->takeProfit, RawJson{R"({"price":1.2})"});
    EXPECT_EQ(position->stopLoss, std::nullopt);
    EXPECT_EQ(position->symbol, "AAPL");

    EXPECT_EQ(read_position_key(parse(R"({"instrumentId": "X"})")).value().instrumentId, "X");
    EXPECT_FALSE(read_position(parse(R"({"quantity": "1"})")));
    EXPECT_FALSE(read_position(parse(R"({"positionKey": "P"})")));
}

TEST_F(Readers, InstrumentWithAdditionalFields) {
    auto instrument = read_instrument(parse(R"({
        "id": 7, "symbol": "EURUSD", "description": "Euro", "type": "FX", "subtype": "SPOT",
        "currency": "USD", "currencyPrecision": 2, "precision": 5, "pipsSize": 0.0001,
        "quantityIncrement": 1000, "quantityPrecision": 0, "priceIncrement": 0.00001,
        "lotSize": 100000, "multiplier": 1, "open": true, "tradingHours": "24/5",
        "additionalFields": {"b": [1, 2], "a": null, "b": {"x": 1}}
    })"));
    ASSERT_TRUE(instrument) << instrument.error().display();
    EXPECT_EQ(instrument->id, "7");
    EXPECT_EQ(instrument->precision, 5);
    EXPECT_EQ(instrument->pipsSize, 0.0001);
    EXPECT_EQ(instrument->quantityIncrement, 1000.0);
    EXPECT_EQ(instrument->open, true);
    ASSERT_TRUE(instrument->additionalFields);
    const auto& fields = *instrument->additionalFields;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.at("a").text, "null");
    EXPECT_EQ(fields.at("b").text, R"({"x":1})");

    EXPECT_FALSE(read_instrument(parse(R"({"additionalFields": [1]})")));
    EXPECT_FALSE(read_instrument(parse(R"({"open": 1})")));
    EXPECT_FALSE(read_instrument(parse(R"({"symbol": 1})")));
}

TEST_F(Readers, ListsFailWholeOnOneBadElement) {
    auto orders = read_orders(parse(R"([{"orderId": 1}, {"orderId": "2"}])"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].orderId, "1");
    EXPECT_EQ((*orders)[1].orderId, "2");

    auto bad = read_orders(parse(R"([{}, {}, {"version": 0.5}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(),
              "JSON error: invalid type for field `[2].version`: expected i64, found 0.5");

    EXPECT_FALSE(read_positions(parse("null")));
    EXPECT_FALSE(read_instruments(parse("{}")));
    EXPECT_TRUE(read_instruments(parse("[]")).value().empty());
}

// ---- Order writer ---------------------------------------------------------------------------

TEST(OrderWriter, EmptyOrderIsTwentyThreeNulls) {
    EXPECT_EQ(order_to_json(Order{}, false),
              R"({"account":null,"orderId":null,"orderCode":null,"version":null,)"
              R"("clientOrderId":null,"actionCode":null,"legCount":null,"type":null,)"
              R"("instrument":null,"status":null,"finalStatus":null,"side":null,"tif":null,)"
              R"("legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
              R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
              R"("remainingQuantity":null,"timeInForce":null})");
}

TEST(OrderWriter, IndentedWithLegsAndNumbers) {
    Order order;
    order.account = "A\"1";
    order.orderId = "12345";
    order.version = 4;
    order.legCount = 1;
    order.finalStatus = true;
    order.quantity = 3.0;
    order.limitPrice = 1.25;
    order.averagePrice = std::numeric_limits<double>::infinity();
    order.filledQuantity = std::numeric_limits<double>::quiet_NaN();
    order.remainingQuantity = 1e21;
    order.instruments = RawJson{"{}"};
    order.createdTime = 1;
    order.stopPrice = 2.5;  // read, never written
    OrderLeg leg;
    leg.instrument = "EURUSD";
    leg.price = 5.0;
    order.legs = std::vector<OrderLeg>{leg};

    EXPECT_EQ(order_to_json(order, true), R"({
  "account": "A\"1",
  "orderId": "12345",
  "orderCode": null,
  "version": 4,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": 1,
  "type": null,
  "instrument": null,
  "status": null,
  "finalStatus": true,
  "side": null,
  "tif": null,
  "legs": [
    {
      "instrument": "EURUSD",
      "positionEffect": null,
      "price": 5.0,
      "legRatio": null,
      "quantity": null,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }
  ],
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": null,
  "quantity": 3.0,
  "limitPrice": 1.25,
  "averagePrice": null,
  "filledQuantity": null,
  "remainingQuantity": 1e21,
  "timeInForce": null
})");

    order.legs = std::vector<OrderLeg>{};
    EXPECT_NE(order_to_json(order, false).find(R"("legs":[],)"), std::string::npos);
    EXPECT_NE(order_to_json(order, true).find("\"legs\": [],\n"), std::string::npos);
}

TEST(OrderWriter, LegAlone) {
    OrderLeg leg;
    leg.positionEffect = "OPENING";
    leg.averagePrice = 0.5;
    EXPECT_EQ(order_leg_to_json(leg, false),
              R"({"instrument":null,"positionEffect":"OPENING","price":null,"legRatio":null,)"
              R"("quantity":null,"filledQuantity":null,"remainingQuantity":null,"averagePrice":0.5})");
}

TEST_F(Readers, ReadThenWriteKeepsNumericIdsAsText) {
    auto order = read_order(parse(R"({"orderId": 12345, "orderChainId": 0.25, "quantity": 3})"));
    ASSERT_TRUE(order);
    const std::string json = order_to_json(*order, false);
    EXPECT_NE(json.find(R"("orderId":"12345")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("orderChainId":"0.25")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("quantity":3.0)"), std::string::npos) << json;
}

// ---- epoch_ms_to_iso ------------------------------------------------------------------------

TEST(EpochMsToIso, Table) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {999, "1970-01-01T00:00:00Z"},
        {1000, "1970-01-01T00:00:01Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1500, ""},
        {-1, ""},
        {-86400000, "1969-12-31T00:00:00Z"},
        {1700000000123, "2023-11-14T22:13:20Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {4107542400000, "2100-03-01T00:00:00Z"},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62135596800000, "0001-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219201000, "-0001-12-31T23:59:59Z"},
        {-377705116800000, "-9999-01-01T00:00:00Z"},
        {-377705116801000, "-10000-12-31T23:59:59Z"},
        {8210266876799000, "+262142-12-31T23:59:59Z"},
        {8210266876800000, ""},
        {-8334601228800000, "-262143-01-01T00:00:00Z"},
        {-8334601228801000, ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
        {std::numeric_limits<std::int64_t>::min() + 808, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text) << c.ms;
}

TEST(IsPending, TerminalStatusOrFinalFlagEndsPending) {
    const struct {
        std::optional<std::string> status;
        std::optional<bool> final_status;
        bool pending;
    } cases[] = {
        {"WORKING", false, true},      {"PENDING", std::nullopt, true},
        {"PENDINGCANCEL", {}, true},   {std::nullopt, std::nullopt, true},
        {"FILLED", {}, false},         {"CANCELLED", {}, false},
        {"CANCELED", false, false},    {"REJECTED", {}, false},
        {"EXPIRED", {}, false},        {"COMPLETED", {}, false},
        {"WORKING", true, false},      {"filled", {}, true},  // statuses arrive upper case
    };
    for (const auto& c : cases) {
        Order o;
        o.status = c.status;
        o.finalStatus = c.final_status;
        EXPECT_EQ(is_pending(o), c.pending) << c.status.value_or("(none)");
    }
}

}  // namespace
}  // namespace corvane::types
