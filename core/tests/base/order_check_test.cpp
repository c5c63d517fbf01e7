// The order check every back end runs before sending: each row is one order and the error it
// must get (empty when it passes).

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "orders/order_check.h"
#include "orders/place_args.h"

namespace corvane::orders {
namespace {

BrokerCapabilities caps(std::vector<OrderType> types, std::vector<TimeInForce> tifs, bool brackets) {
    BrokerCapabilities c;
    c.order_types = std::move(types);
    c.time_in_force = std::move(tifs);
    c.brackets = brackets;
    return c;
}

const BrokerCapabilities kAll =
    caps({OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit,
          OrderType::TrailingStop, OrderType::TrailingStopLimit},
         {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Fok, TimeInForce::Gtd}, true);
const BrokerCapabilities kMarketLimit =
    caps({OrderType::Market, OrderType::Limit}, {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc}, false);

OrderRequest limit_buy() {
    OrderRequest r;
    r.account_id = "DU111";
    r.symbol = "AAPL";
    r.side = Side::Buy;
    r.type = OrderType::Limit;
    r.quantity = 10;
    r.limit_price = 190.5;
    return r;
}

OrderRequest with(void (*change)(OrderRequest&)) {
    OrderRequest r = limit_buy();
    change(r);
    return r;
}

std::string outcome(const OrderRequest& request, const BrokerCapabilities& c = kAll) {
    const auto checked = check_order(request, c);
    return checked ? std::string() : checked.error().display();
}

TEST(OrderCheck, RefusesWhatNoBackEndShouldSend) {
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double inf = std::numeric_limits<double>::infinity();
    static const std::string long_symbol(10 * 1024, 'A');
    struct Case {
        const char* name;
        OrderRequest request;
        BrokerCapabilities caps;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"plain limit", limit_buy(), kAll, ""},
        {"space inside a symbol", with([](OrderRequest& r) { r.symbol = "BRK B"; }), kAll, ""},
        {"type the back end lacks", with([](OrderRequest& r) { r.type = OrderType::Stop; r.limit_price.reset(); r.stop_price = 180; }),
         kMarketLimit, "refused: Unsupported order type: STOP"},
        {"tif the back end lacks", with([](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; }), kMarketLimit,
         "refused: Unsupported time in force: FOK (this broker takes DAY, GTC, IOC)"},
        {"zero quantity", with([](OrderRequest& r) { r.quantity = 0; }), kAll,
         "refused: Invalid quantity: 0.0 (must be a finite number above 0 and at most 1e9)"},
        {"negative quantity", with([](OrderRequest& r) { r.quantity = -5; }), kAll,
         "refused: Invalid quantity: -5.0 (must be a finite number above 0 and at most 1e9)"},
        {"huge quantity", with([](OrderRequest& r) { r.quantity = 1e18; }), kAll,
         "refused: Invalid quantity: 1e18 (must be a finite number above 0 and at most 1e9)"},
        {"NaN quantity", with([](OrderRequest& r) { r.quantity = nan; }), kAll,
         "refused: Invalid quantity: NaN (must be a finite number above 0 and at most 1e9)"},
        {"zero price", with([](OrderRequest& r) { r.limit_price = 0; }), kAll,
         "refused: Invalid limit price: 0.0 (must be a finite number above 0)"},
        {"infinite price", with([](OrderRequest& r) { r.limit_price = inf; }), kAll,
         "refused: Invalid limit price: inf (must be a finite number above 0)"},
        {"limit without price", with([](OrderRequest& r) { r.limit_price.reset(); }), kAll,
         "refused: Invalid limit price: required for LIMIT orders"},
        {"market with price", with([](OrderRequest& r) { r.type = OrderType::Market; }), kAll,
         "refused: Invalid limit price: a MARKET order takes none"},
        {"market", with([](OrderRequest& r) { r.type = OrderType::Market; r.limit_price.reset(); }), kAll, ""},
        {"stop", with([](OrderRequest& r) { r.type = OrderType::Stop; r.limit_price.reset(); r.stop_price = 180; }), kAll, ""},
        {"stop without its stop", with([](OrderRequest& r) { r.type = OrderType::Stop; r.limit_price.reset(); }), kAll,
         "refused: Invalid stop price: required for STOP orders"},
        {"stop with a limit", with([](OrderRequest& r) { r.type = OrderType::Stop; r.stop_price = 180; }), kAll,
         "refused: Invalid limit price: a STOP order takes none"},
        {"stop limit", with([](OrderRequest& r) { r.type = OrderType::StopLimit; r.stop_price = 189; }), kAll, ""},
        {"stop limit without stop", with([](OrderRequest& r) { r.type = OrderType::StopLimit; }), kAll,
         "refused: Invalid stop price: required for STOP_LIMIT orders"},
        {"stop limit with NaN stop", with([](OrderRequest& r) { r.type = OrderType::StopLimit; r.stop_price = nan; }), kAll,
         "refused: Invalid stop price: NaN (must be a finite number above 0)"},
        {"limit with a stop price", with([](OrderRequest& r) { r.stop_price = 189; }), kAll,
         "refused: Invalid stop price: a LIMIT order takes none"},
        {"limit with a trail", with([](OrderRequest& r) { r.trail_amount = 1; }), kAll,
         "refused: Invalid trail: a LIMIT order takes none"},
        {"trail by amount", with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); r.trail_amount = 1.5; }), kAll, ""},
        {"trail by percent with an initial stop",
         with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); r.trail_percent = 2; r.stop_price = 185; }), kAll, ""},
        {"trail without a trail", with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); }), kAll,
         "refused: Invalid trail: a TRAIL order needs a trail amount or percent"},
        {"trail both ways", with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); r.trail_amount = 1; r.trail_percent = 1; }), kAll,
         "refused: Invalid trail: give a trail amount or a trail percent, not both"},
        {"trail of 100 percent", with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); r.trail_percent = 100; }), kAll,
         "refused: Invalid trail percent: 100.0 (must be below 100)"},
        {"trail limit without offset", with([](OrderRequest& r) { r.type = OrderType::TrailingStopLimit; r.limit_price.reset(); r.trail_amount = 1; }), kAll,
         "refused: Invalid limit price: required for TRAIL_LIMIT orders"},
        {"trail limit", with([](OrderRequest& r) { r.type = OrderType::TrailingStopLimit; r.limit_price = 0.1; r.trail_amount = 1; }), kAll, ""},
        {"GTD without its date", with([](OrderRequest& r) { r.time_in_force = TimeInForce::Gtd; }), kAll,
         "refused: Invalid good-till date: required for GTD orders"},
        {"a date without GTD", with([](OrderRequest& r) { r.good_till = "20270105 16:00:00"; }), kAll,
         "refused: Invalid good-till date: only GTD orders take one"},
        {"GTD", with([](OrderRequest& r) { r.time_in_force = TimeInForce::Gtd; r.good_till = "20270105 16:00:00"; }), kAll, ""},
        {"bracket", with([](OrderRequest& r) { r.attached = {.take_profit = 200, .stop_loss = 180}; }), kAll, ""},
        {"bracket where brackets are not offered", with([](OrderRequest& r) { r.attached.take_profit = 200; }), kMarketLimit,
         "refused: Invalid attached orders: this broker takes no attached take-profit or stop-loss"},
        {"buy's take-profit below the entry", with([](OrderRequest& r) { r.attached.take_profit = 185; }), kAll,
         "refused: Invalid take-profit price: 185.0 must be above the entry 190.5"},
        {"buy's stop-loss above the entry", with([](OrderRequest& r) { r.attached.stop_loss = 195; }), kAll,
         "refused: Invalid stop-loss price: 195.0 must be below the entry 190.5"},
        {"sell's legs the other way", with([](OrderRequest& r) { r.side = Side::Sell; r.attached = {.take_profit = 180, .stop_loss = 200}; }), kAll, ""},
        {"sell's take-profit above", with([](OrderRequest& r) { r.side = Side::Sell; r.attached = {.take_profit = 200, .stop_loss = std::nullopt}; }), kAll,
         "refused: Invalid take-profit price: 200.0 must be below the entry 190.5"},
        {"market bracket legs crossed",
         with([](OrderRequest& r) { r.type = OrderType::Market; r.limit_price.reset(); r.attached = {.take_profit = 180, .stop_loss = 200}; }), kAll,
         "refused: Invalid take-profit price: 180.0 must be above the stop-loss 200.0"},
        {"trailing entry with legs",
         with([](OrderRequest& r) { r.type = OrderType::TrailingStop; r.limit_price.reset(); r.trail_amount = 1; r.attached.stop_loss = 100; }), kAll,
         "refused: Invalid attached orders: a TRAIL entry takes none"},
        {"empty symbol", with([](OrderRequest& r) { r.symbol = ""; }), kAll, "refused: Invalid symbol \"\": it is empty"},
        {"control character", with([](OrderRequest& r) { r.symbol = "AA\nPL"; }), kAll,
         "refused: Invalid symbol \"AA\\nPL\": it contains a control character"},
        {"invalid UTF-8", with([](OrderRequest& r) { r.symbol = "AA\xff"; }), kAll,
         "refused: Invalid symbol \"AA\uFFFD\": it is not valid UTF-8"},
        {"10 KB symbol", with([](OrderRequest& r) { r.symbol = long_symbol; }), kAll,
         "refused: Invalid symbol \"" + std::string(40, 'A') + "\"... (10240 bytes): it is too long"},
        {"position effect with a control character", with([](OrderRequest& r) { r.position_effect = "OPEN\tING"; }), kAll,
         "refused: Invalid position effect \"OPEN\\tING\": it contains a control character"},
        {"account with a blank", with([](OrderRequest& r) { r.account_id = "DU111 "; }), kAll,
         "refused: Invalid account id \"DU111 \": it begins or ends with a blank"},
        {"client reference with a control character", with([](OrderRequest& r) { r.client_ref = "cv-1\x7f"; }), kAll,
         "refused: Invalid client reference \"cv-1\\u{7f}\": it contains a control character"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.request, c.caps), c.error) << c.name;
}

TEST(OrderCheck, PlaceArgumentsBecomeTheRequestTheyMean) {
    // STOP's one price is its stop; STOP_LIMIT's price its limit and stop_price its stop.
    auto stop = request_from_args({.account_id = "A", .symbol = "X", .side = "SELL", .quantity = 2,
                                   .order_type = "STOP", .price = 99.0, .time_in_force = "GTC"});
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->side, Side::Sell);
    EXPECT_EQ(stop->stop_price, 99.0);
    EXPECT_FALSE(stop->limit_price);
    EXPECT_EQ(stop->time_in_force, TimeInForce::Gtc);
    EXPECT_EQ(outcome(*stop), "");
    auto stop_limit = request_from_args({.account_id = "A", .symbol = "X", .side = "BUY", .quantity = 2,
                                         .order_type = "STOP_LIMIT", .price = 101.0, .time_in_force = "DAY",
                                         .stop_price = 100.0});
    ASSERT_TRUE(stop_limit);
    EXPECT_EQ(stop_limit->limit_price, 101.0);
    EXPECT_EQ(stop_limit->stop_price, 100.0);
    // Words that are none of ours are refused, named.
    const std::pair<PlaceArgs, std::string> refused[] = {
        {{.side = "buy", .order_type = "LIMIT", .time_in_force = "DAY"},
         "refused: Invalid side: \"buy\" (expected BUY or SELL)"},
        {{.side = "BUY", .order_type = "TRAILING", .time_in_force = "DAY"},
         "refused: Unsupported order type: \"TRAILING\""},
        {{.side = "BUY", .order_type = "LIMIT", .time_in_force = "gtc"},
         "refused: Unsupported time in force: \"gtc\""},
    };
    for (const auto& [args, error] : refused) {
        auto r = request_from_args(args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), error);
    }
    EXPECT_TRUE(make_client_ref().starts_with("cv-"));
    EXPECT_NE(make_client_ref(), make_client_ref());
}

}  // namespace
}  // namespace corvane::orders
