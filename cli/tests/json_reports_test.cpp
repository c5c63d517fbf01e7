// The --json documents rendered from a state: parsed back and checked member by member (names,
// JSON types, nulls for absent fields, full-precision numbers, ISO 8601 UTC times, currencies from
// the instrument catalogue).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_doc.h"
#include "json_reports.h"

namespace corvane::cli {
namespace {

using corvane::testing::JsonDoc;

Account account(std::string id, std::optional<bool> paper) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = paper;
    return a;
}

AppState sample_state() {
    AppState s;
    Account current = account("5550001", true);
    current.accountCode = "DEMO5550001";
    current.currency = "USD";
    current.tradeAssetTypes = std::vector<std::string>{"STOCK", "ETF"};
    s.current_account = current;
    s.accounts = {current, account("L2", std::nullopt)};

    AccountMetrics m;
    m.equity = 101646.86;
    m.availableFunds = 0.1 + 0.2;  // 0.30000000000000004: the table shows 0.30
    m.openPl = -0.004;
    s.metrics = m;

    Instrument aapl;
    aapl.id = "3001";
    aapl.symbol = "AAPL";
    aapl.currency = "USD";
    Instrument eurusd;
    eurusd.id = "9";
    eurusd.symbol = "EURUSD";
    eurusd.currency = "EUR";
    s.instruments = {aapl, eurusd};

    Position full;
    full.uid = "u1";
    full.accountId = "5550001";
    full.positionKey = PositionKey{"3001", "77810"};
    full.quantity = 100;
    full.cost = 18950;
    full.costBasis = 189.123456789;
    full.time = 1797345000123;
    full.takeProfit = RawJson{R"({"price":1.2})"};
    full.symbol = "AAPL";
    Position keyed_only;  // no symbol: the currency comes through the instrument id
    keyed_only.positionKey = PositionKey{"9", std::nullopt};
    s.positions = {full, keyed_only, Position{}};

    Order dx;
    dx.orderId = "88123";
    dx.orderChainId = "88123";
    dx.instrument = "EURUSD";
    dx.type = "LIMIT";
    dx.side = "BUY";
    dx.status = "WORKING";
    dx.version = 3;
    dx.legs = std::vector<OrderLeg>{OrderLeg{"EURUSD", "OPENING", 1.0845, 1, 10000, 0, 10000, std::nullopt}};
    dx.createdTime = 1700000000000;
    dx.issueTime = "2023-11-14T22:13:20Z";
    dx.statusReason = "margin";
    Order ib;
    ib.orderId = "90";
    ib.instrument = "NVDA";
    ib.quantity = 5;
    ib.limitPrice = 9.99;
    ib.foreign = true;
    s.orders = {dx, ib};
    return s;
}

TEST(JsonReports, Status) {
    const JsonDoc doc(render_status_json(sample_state()));
    EXPECT_EQ(doc.str("/account/id"), "5550001");
    EXPECT_EQ(doc.str("/account/accountCode"), "DEMO5550001");
    EXPECT_EQ(doc.str("/account/type"), "Paper");
    EXPECT_TRUE(doc.flag("/account/paperMoney"));
    EXPECT_EQ(doc.str("/account/currency"), "USD");
    EXPECT_TRUE(doc.null("/account/cashType"));
    EXPECT_EQ(doc.str("/account/tradeAssetTypes/1"), "ETF");
    EXPECT_EQ(doc.num("/metrics/equity"), 101646.86);
    EXPECT_EQ(doc.num("/metrics/availableFunds"), 0.1 + 0.2);
    EXPECT_EQ(doc.num("/metrics/openPl"), -0.004);
    EXPECT_EQ(doc.size("/metrics"), 12u);
    EXPECT_TRUE(doc.null("/metrics/dayNetPl"));
    EXPECT_EQ(doc.count("/positionCount"), 3u);
    EXPECT_EQ(doc.count("/orderCount"), 2u);

    // Nothing known: the members are there, as null or zero.
    const JsonDoc empty(render_status_json(AppState{}));
    EXPECT_TRUE(empty.null("/account"));
    EXPECT_TRUE(empty.null("/metrics"));
    EXPECT_EQ(empty.count("/positionCount"), 0u);
}

TEST(JsonReports, Positions) {
    const JsonDoc doc(render_positions_json(sample_state()));
    EXPECT_EQ(doc.str("/accountId"), "5550001");
    EXPECT_EQ(doc.size("/positions"), 3u);
    EXPECT_EQ(doc.str("/positions/0/uid"), "u1");
    EXPECT_EQ(doc.str("/positions/0/positionKey/instrumentId"), "3001");
    EXPECT_EQ(doc.str("/positions/0/positionKey/positionCode"), "77810");
    EXPECT_EQ(doc.num("/positions/0/quantity"), 100.0);
    EXPECT_EQ(doc.num("/positions/0/costBasis"), 189.123456789);
    EXPECT_EQ(doc.str("/positions/0/time"), "2026-12-15T14:30:00.123Z");
    EXPECT_TRUE(doc.null("/positions/0/modifiedTime"));
    EXPECT_EQ(doc.num("/positions/0/takeProfit/price"), 1.2);
    EXPECT_TRUE(doc.null("/positions/0/stopLoss"));
    EXPECT_EQ(doc.str("/positions/0/symbol"), "AAPL");
    EXPECT_EQ(doc.str("/positions/0/currency"), "USD");
    EXPECT_TRUE(doc.null("/positions/1/symbol"));
    EXPECT_EQ(doc.str("/positions/1/currency"), "EUR");
    EXPECT_TRUE(doc.null("/positions/2/positionKey"));
    EXPECT_TRUE(doc.null("/positions/2/currency"));

    const JsonDoc none(render_positions_json(AppState{}));
    EXPECT_TRUE(none.null("/accountId"));
    EXPECT_EQ(none.size("/positions"), 0u);
}

TEST(JsonReports, Orders) {
    const JsonDoc doc(render_orders_json(sample_state()));
    EXPECT_EQ(doc.str("/accountId"), "5550001");
    // The record's members first, as the history probe writes them, then the ones it leaves out.
    EXPECT_EQ(doc.str("/orders/0/orderId"), "88123");
    EXPECT_EQ(doc.count("/orders/0/version"), 3u);  // an integer, not 3.0
    EXPECT_EQ(doc.str("/orders/0/legs/0/positionEffect"), "OPENING");
    EXPECT_EQ(doc.num("/orders/0/legs/0/price"), 1.0845);
    EXPECT_EQ(doc.num("/orders/0/legs/0/quantity"), 10000.0);
    EXPECT_TRUE(doc.null("/orders/0/quantity"));
    EXPECT_EQ(doc.str("/orders/0/issueTime"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(doc.str("/orders/0/createdTime"), "2023-11-14T22:13:20.000Z");
    EXPECT_TRUE(doc.null("/orders/0/lastFillTime"));
    EXPECT_EQ(doc.str("/orders/0/statusReason"), "margin");
    EXPECT_TRUE(doc.null("/orders/0/foreign"));
    EXPECT_EQ(doc.str("/orders/0/currency"), "EUR");

    EXPECT_TRUE(doc.null("/orders/1/legs"));
    EXPECT_EQ(doc.num("/orders/1/quantity"), 5.0);
    EXPECT_EQ(doc.num("/orders/1/limitPrice"), 9.99);
    EXPECT_TRUE(doc.flag("/orders/1/foreign"));
    EXPECT_TRUE(doc.null("/orders/1/currency"));
    EXPECT_EQ(doc.size("/orders/1"), 30u);
}

TEST(JsonReports, Accounts) {
    const JsonDoc doc(render_accounts_json(sample_state()));
    EXPECT_EQ(doc.str("/currentAccountId"), "5550001");
    EXPECT_EQ(doc.size("/accounts"), 2u);
    EXPECT_TRUE(doc.flag("/accounts/0/current"));
    EXPECT_EQ(doc.str("/accounts/0/type"), "Paper");
    EXPECT_EQ(doc.str("/accounts/1/id"), "L2");
    EXPECT_FALSE(doc.flag("/accounts/1/current"));
    EXPECT_EQ(doc.str("/accounts/1/type"), "Live");
    EXPECT_TRUE(doc.null("/accounts/1/paperMoney"));
    EXPECT_TRUE(doc.null("/accounts/1/accountCode"));
    EXPECT_TRUE(doc.null("/accounts/1/tradeAssetTypes"));

    const JsonDoc none(render_accounts_json(AppState{}));
    EXPECT_TRUE(none.null("/currentAccountId"));
    EXPECT_EQ(none.size("/accounts"), 0u);
}

TEST(JsonReports, TimesInUtcWithMilliseconds) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, std::optional<std::string>> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {999, "1970-01-01T00:00:00.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1500, "1969-12-31T23:59:58.500Z"},
        {1797345000123, "2026-12-15T14:30:00.123Z"},
        {kMax, std::nullopt},
        {kMin, std::nullopt},
        {kMin + 1000, std::nullopt},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(iso_utc_millis(ms), expected) << ms;
}

}  // namespace
}  // namespace corvane::cli
