// The order commands' lines: the order type follows from the prices given, and every wrong line
// is a usage error that names its option.

#include <gtest/gtest.h>

#include "order_args.h"

namespace {

using corvane::cli::build_changes;
using corvane::cli::build_request;
using corvane::cli::ModifyArgs;
using corvane::cli::PlaceArgs;
using corvane::orders::OrderType;
using corvane::orders::TimeInForce;

PlaceArgs line(std::optional<std::string> limit = {}, std::optional<std::string> stop = {},
               std::optional<std::string> trail = {}, std::optional<std::string> trail_pct = {}) {
    PlaceArgs a;
    a.quantity = "10";
    a.symbol = "AAPL";
    a.limit = std::move(limit);
    a.stop = std::move(stop);
    a.trail = std::move(trail);
    a.trail_pct = std::move(trail_pct);
    return a;
}

TEST(OrderArgs, TheTypeFollowsFromThePrices) {
    struct Case {
        PlaceArgs args;
        OrderType type;
        const char* described;
    };
    const Case cases[] = {
        {line(), OrderType::Market, "MARKET BUY 10 AAPL DAY"},
        {line("190"), OrderType::Limit, "LIMIT BUY 10 AAPL @ 190.00 DAY"},
        {line({}, "185.5"), OrderType::Stop, "STOP BUY 10 AAPL stop 185.50 DAY"},
        {line("186", "185.5"), OrderType::StopLimit, "STOP_LIMIT BUY 10 AAPL @ 186.00 stop 185.50 DAY"},
        {line({}, {}, "1.5"), OrderType::TrailingStop, "TRAIL BUY 10 AAPL trail 1.50 DAY"},
        {line({}, {}, {}, "2"), OrderType::TrailingStop, "TRAIL BUY 10 AAPL trail 2% DAY"},
        {line("0.1", {}, "1.5"), OrderType::TrailingStopLimit, "TRAIL_LIMIT BUY 10 AAPL @ 0.10 trail 1.50 DAY"},
    };
    for (const Case& c : cases) {
        const auto request = build_request(c.args);
        ASSERT_TRUE(request) << c.described << ": " << request.error();
        EXPECT_EQ(request->type, c.type) << c.described;
        EXPECT_EQ(corvane::orders::describe(*request), c.described);
        EXPECT_EQ(request->account_id, "");  // the session names it
    }
}

TEST(OrderArgs, EveryOptionLandsInTheRequest) {
    PlaceArgs a = line("190");
    a.side = corvane::orders::Side::Sell;
    a.tif = "gtc";
    a.take_profit = "200";
    a.stop_loss = "180";
    a.outside_rth = true;
    const auto r = build_request(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->side, corvane::orders::Side::Sell);
    EXPECT_EQ(r->time_in_force, TimeInForce::Gtc);
    EXPECT_EQ(r->quantity, 10);
    EXPECT_EQ(r->limit_price, 190);
    EXPECT_EQ(r->attached.take_profit, 200);
    EXPECT_EQ(r->attached.stop_loss, 180);
    EXPECT_TRUE(r->outside_rth);
}

TEST(OrderArgs, WrongLinesNameTheirOption) {
    struct Case {
        PlaceArgs args;
        const char* error;
    };
    auto with = [](auto change) {
        PlaceArgs a = line();
        change(a);
        return a;
    };
    const Case cases[] = {
        {with([](PlaceArgs& a) { a.quantity = "0"; }), "QTY must be a number greater than 0, not '0'"},
        {with([](PlaceArgs& a) { a.quantity = "ten"; }), "QTY must be a number greater than 0, not 'ten'"},
        {with([](PlaceArgs& a) { a.quantity = "nan"; }), "QTY must be a number greater than 0, not 'nan'"},
        {with([](PlaceArgs& a) { a.quantity = "5x"; }), "QTY must be a number greater than 0, not '5x'"},
        {with([](PlaceArgs& a) { a.symbol = ""; }), "SYMBOL must not be empty"},
        {line("-1"), "--limit must be a number greater than 0, not '-1'"},
        {line({}, "inf"), "--stop must be a number greater than 0, not 'inf'"},
        {line({}, {}, "1", "2"), "--trail and --trail-pct exclude each other"},
        {line({}, "100", "1"), "--stop and a trail exclude each other"},
        {line({}, {}, {}, "100"), "--trail-pct must be below 100, not '100'"},
        {with([](PlaceArgs& a) { a.tif = "GTD"; }), "--tif must be DAY, GTC, IOC or FOK, not 'GTD'"},
        {with([](PlaceArgs& a) { a.tif = "week"; }), "--tif must be DAY, GTC, IOC or FOK, not 'week'"},
        {with([](PlaceArgs& a) { a.take_profit = "0"; }), "--take-profit must be a number greater than 0, not '0'"},
        {with([](PlaceArgs& a) { a.stop_loss = ""; }), "--stop-loss must be a number greater than 0, not ''"},
    };
    for (const Case& c : cases) {
        const auto r = build_request(c.args);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(OrderArgs, ModifyTakesAtLeastOneValidChange) {
    const auto changes = build_changes({.order_id = "7", .limit = "191.5", .stop = {}, .quantity = "5"});
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->limit_price, 191.5);
    EXPECT_EQ(changes->quantity, 5);
    EXPECT_FALSE(changes->stop_price);

    const std::pair<ModifyArgs, const char*> wrong[] = {
        {{.order_id = "7", .limit = {}, .stop = {}, .quantity = {}}, "modify needs at least one of --limit, --stop, --quantity"},
        {{.order_id = "", .limit = "1", .stop = {}, .quantity = {}}, "ORDER_ID must not be empty"},
        {{.order_id = "7", .limit = {}, .stop = {}, .quantity = "-2"}, "--quantity must be a number greater than 0, not '-2'"},
    };
    for (const auto& [args, error] : wrong) {
        const auto r = build_changes(args);
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(r.error(), error);
    }
}

}  // namespace
