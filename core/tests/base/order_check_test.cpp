// The order check every back end runs before sending: each row is one order and the error it
// must get (empty when it passes).

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "orders/order_check.h"

namespace corvane::orders {
namespace {

const BrokerCapabilities kAll{.order_types = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"},
                              .time_in_force = {"DAY", "GTC", "IOC", "FOK"}};
const BrokerCapabilities kMarketLimit{.order_types = {"MARKET", "LIMIT"},
                                      .time_in_force = {"DAY", "GTC", "IOC"}};

OrderArgs limit_buy() {
    return {.symbol = "AAPL", .side = "BUY", .quantity = 10, .order_type = "LIMIT", .price = 190.5,
            .time_in_force = "DAY"};
}

OrderArgs with(void (*change)(OrderArgs&)) {
    OrderArgs a = limit_buy();
    change(a);
    return a;
}

std::string outcome(const OrderArgs& args, const BrokerCapabilities& caps = kAll) {
    const auto checked = check_order(args, caps);
    return checked ? std::string() : checked.error().display();
}

TEST(OrderCheck, RefusesWhatNoBackEndShouldSend) {
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double inf = std::numeric_limits<double>::infinity();
    static const std::string long_symbol(10 * 1024, 'A');
    struct Case {
        const char* name;
        OrderArgs args;
        BrokerCapabilities caps;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"plain limit", limit_buy(), kAll, ""},
        {"space inside a symbol", with([](OrderArgs& a) { a.symbol = "BRK B"; }), kAll, ""},
        {"lower-case side", with([](OrderArgs& a) { a.side = "buy"; }), kAll,
         "config error: Invalid side: \"buy\" (expected BUY or SELL)"},
        {"side HOLD", with([](OrderArgs& a) { a.side = "HOLD"; }), kAll,
         "config error: Invalid side: \"HOLD\" (expected BUY or SELL)"},
        {"unknown type", with([](OrderArgs& a) { a.order_type = "TRAIL"; }), kAll,
         "config error: Unsupported order type: TRAIL"},
        {"type the back end lacks", with([](OrderArgs& a) { a.order_type = "STOP"; }), kMarketLimit,
         "config error: Unsupported order type: STOP"},
        {"tif the back end lacks", with([](OrderArgs& a) { a.time_in_force = "FOK"; }), kMarketLimit,
         "config error: Unsupported time in force: \"FOK\" (this broker takes DAY, GTC, IOC)"},
        {"zero quantity", with([](OrderArgs& a) { a.quantity = 0; }), kAll,
         "config error: Invalid quantity: 0.0 (must be a finite number above 0 and at most 1e9)"},
        {"negative quantity", with([](OrderArgs& a) { a.quantity = -5; }), kAll,
         "config error: Invalid quantity: -5.0 (must be a finite number above 0 and at most 1e9)"},
        {"huge quantity", with([](OrderArgs& a) { a.quantity = 1e18; }), kAll,
         "config error: Invalid quantity: 1e18 (must be a finite number above 0 and at most 1e9)"},
        {"NaN quantity", with([](OrderArgs& a) { a.quantity = nan; }), kAll,
         "config error: Invalid quantity: NaN (must be a finite number above 0 and at most 1e9)"},
        {"zero price", with([](OrderArgs& a) { a.price = 0; }), kAll,
         "config error: Invalid limit price: 0.0 (must be a finite number above 0)"},
        {"negative price", with([](OrderArgs& a) { a.price = -5; }), kAll,
         "config error: Invalid limit price: -5.0 (must be a finite number above 0)"},
        {"infinite price", with([](OrderArgs& a) { a.price = inf; }), kAll,
         "config error: Invalid limit price: inf (must be a finite number above 0)"},
        {"limit without price", with([](OrderArgs& a) { a.price.reset(); }), kAll,
         "config error: Limit price required for LIMIT orders"},
        {"market with price", with([](OrderArgs& a) { a.order_type = "MARKET"; }), kAll,
         "config error: A MARKET order takes no price"},
        {"market", with([](OrderArgs& a) { a.order_type = "MARKET"; a.price.reset(); }), kAll, ""},
        {"stop at a price", with([](OrderArgs& a) { a.order_type = "STOP"; }), kAll, ""},
        {"stop without price", with([](OrderArgs& a) { a.order_type = "STOP"; a.price.reset(); }), kAll,
         "config error: Stop price required for STOP orders"},
        {"stop limit without stop", with([](OrderArgs& a) { a.order_type = "STOP_LIMIT"; }), kAll,
         "config error: Stop price required for STOP_LIMIT orders"},
        {"stop limit with NaN stop",
         with([](OrderArgs& a) { a.order_type = "STOP_LIMIT"; a.stop_price = nan; }), kAll,
         "config error: Invalid stop price: NaN (must be a finite number above 0)"},
        {"stop limit", with([](OrderArgs& a) { a.order_type = "STOP_LIMIT"; a.stop_price = 189; }), kAll, ""},
        {"limit with a stop price", with([](OrderArgs& a) { a.stop_price = 189; }), kAll,
         "config error: A LIMIT order takes no stop price"},
        {"empty symbol", with([](OrderArgs& a) { a.symbol = ""; }), kAll,
         "config error: Invalid symbol \"\": it is empty"},
        {"control character", with([](OrderArgs& a) { a.symbol = "AA\nPL"; }), kAll,
         "config error: Invalid symbol \"AA\\nPL\": it contains a control character"},
        {"invalid UTF-8", with([](OrderArgs& a) { a.symbol = "AA\xff"; }), kAll,
         "config error: Invalid symbol \"AA\uFFFD\": it is not valid UTF-8"},
        {"blank at the end", with([](OrderArgs& a) { a.symbol = "AAPL "; }), kAll,
         "config error: Invalid symbol \"AAPL \": it begins or ends with a blank"},
        {"10 KB symbol", with([](OrderArgs& a) { a.symbol = long_symbol; }), kAll,
         "config error: Invalid symbol \"" + std::string(40, 'A') + "\"... (10240 bytes): it is too long"},
        {"position effect with a control character",
         with([](OrderArgs& a) { a.position_effect = "OPEN\tING"; }), kAll,
         "config error: Invalid position effect \"OPEN\\tING\": it contains a control character"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.args, c.caps), c.error) << c.name;
}

}  // namespace
}  // namespace corvane::orders
