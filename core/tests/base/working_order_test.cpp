// A listed working order read back as its request: what each back end's row tells (DXtrade's
// signed quantities, legs and NaN prices; TWS's trails), and nothing where a term is not known,
// so that no modify checks or resends another order than the one working.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orders/working_order.h"

namespace corvane::orders {
namespace {

// Checks how request_of turns a listed row into a request, or into nothing, and how apply_changes
// lays changes over such a request. The baseline row built here and the request from
// limit_request() describe the same order. Each table case edits a fresh copy of both and compares
// whole requests, so a field that leaks through or goes missing shows up as well. Editing either
// baseline shifts every case built on it.
Order limit_row() {
    Order o;
    o.orderId = "7";
    o.instrument = "AAPL";
    o.side = "BUY";
    o.type = "LIMIT";
    o.quantity = 10;
    o.limitPrice = 190;
    o.tif = "GTC";
    o.status = "WORKING";
    return o;
}

// The side is not set, so its default must be the buy side for the baseline to match the row's
// "BUY". The account is not in the row either; the caller passes it to request_of.
OrderRequest limit_request() {
    OrderRequest r;
    r.account_id = "A1";
    r.symbol = "AAPL";
    r.type = OrderType::Limit;
    r.time_in_force = TimeInForce::Gtc;
    r.quantity = 10;
    r.limit_price = 190;
    return r;
}

TEST(WorkingOrder, ARowIsReadAsTheRequestItStandsFor) {
    struct Case {
        const char* name;
        std::function<void(Order&)> row;
        std::function<void(OrderRequest&)> expected;  // from limit_request(); absent: nothing
    };
    const std::vector<Case> cases = {
        {"a limit order", [](Order&) {}, [](OrderRequest&) {}},
        {"a DXtrade sell: signed quantity, its time in force, NaN stop, a leg's effect",
         [](Order& o) {
             // The side comes from its own word and the quantity loses its sign: -10 has to give
             // 10, so the expected request leaves quantity alone. With tif gone, timeInForce is
             // used instead, and a NaN stop counts as no stop.
             o.side = "SELL";
             o.quantity = -10;
             o.tif.reset();
             o.timeInForce = "DAY";
             o.stopPrice = std::nan("");
             o.legs = std::vector<OrderLeg>{OrderLeg{.instrument = "AAPL", .positionEffect = "OPENING", .price = 190,
                                                     .legRatio = 1, .quantity = -10, .filledQuantity = 0,
                                                     .remainingQuantity = -10, .averagePrice = {}}};
         },
         [](OrderRequest& r) {
             r.side = Side::Sell;
             r.time_in_force = TimeInForce::Day;
             r.position_effect = "OPENING";
         }},
        {"symbol, quantity and price from the first leg",
         [](Order& o) {
             // The leg fills in only what the row lacks. Its -10 becomes 10 again, and the side
             // stays with the row's BUY rather than following the sign.
             o.instrument.reset();
             o.quantity.reset();
             o.limitPrice.reset();
             o.legs = std::vector<OrderLeg>{OrderLeg{.instrument = "AAPL", .positionEffect = {}, .price = 190,
                                                     .legRatio = {}, .quantity = -10, .filledQuantity = {},
                                                     .remainingQuantity = {}, .averagePrice = {}}};
         },
         [](OrderRequest&) {}},
        {"a trailing stop keeps its trail and initial stop",
         [](Order& o) {
             // For this type the stop price is the starting stop, so it has to travel along with
             // the trail.
             o.type = "TRAIL";
             o.limitPrice.reset();
             o.trailPercent = 1.5;
             o.stopPrice = 185;
         },
         [](OrderRequest& r) {
             r.type = OrderType::TrailingStop;
             r.limit_price.reset();
             r.trail_percent = 1.5;
             r.stop_price = 185;
         }},
        {"a stop order takes its stop, not a stray limit",
         [](Order& o) {
             // limitPrice is still 190 from the baseline row; the type decides which prices are
             // taken over, so it must not reach the request.
             o.type = "STOP";
             o.stopPrice = 185;
         },
         [](OrderRequest& r) {
             r.type = OrderType::Stop;
             r.limit_price.reset();
             r.stop_price = 185;
         }},
        {"no time in force named: DAY",
         [](Order& o) { o.tif.reset(); },
         [](OrderRequest& r) { r.time_in_force = TimeInForce::Day; }},
        {"a time in force of no word of ours", [](Order& o) { o.tif = "OPG"; }, nullptr},
        {"a side of no word of ours", [](Order& o) { o.side = "SSHORT"; }, nullptr},
        {"no side", [](Order& o) { o.side.reset(); }, nullptr},
        {"a type of no word of ours", [](Order& o) { o.type = "MOC"; }, nullptr},
        {"no quantity", [](Order& o) { o.quantity.reset(); }, nullptr},
        {"a quantity that is not a number", [](Order& o) { o.quantity = std::nan(""); }, nullptr},
        {"no symbol", [](Order& o) { o.instrument.reset(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order row = limit_row();
        c.row(row);
        std::optional<OrderRequest> expected;
        // A null function in the table converts to an empty std::function, which leaves expected
        // without a value: request_of must then return nothing, not a request with a guessed term.
        if (c.expected) {
            expected = limit_request();
            c.expected(*expected);
        }
        EXPECT_EQ(request_of(row, "A1"), expected);
    }
}

TEST(WorkingOrder, ChangesReplaceWhatTheyName) {
    // Starts from a trail of 1.5 percent, so that a change to an amount has something to displace.
    OrderRequest trail = limit_request();
    trail.type = OrderType::TrailingStop;
    trail.limit_price.reset();
    trail.trail_percent = 1.5;
    OrderChanges to_amount;
    to_amount.trail_amount = 2;
    to_amount.quantity = 4;
    OrderRequest expected = trail;
    // Naming a trail amount must clear the percentage, otherwise the request would carry two
    // trails at once. The quantity goes from 10 to 4 in the same call.
    expected.trail_percent.reset();
    expected.trail_amount = 2;
    expected.quantity = 4;
    EXPECT_EQ(apply_changes(trail, to_amount), expected);

    // Fields the changes do not name keep their values: only the price and time in force differ,
    // while the quantity stays 10.
    OrderChanges price_and_tif;
    price_and_tif.limit_price = 191;
    price_and_tif.time_in_force = TimeInForce::Day;
    expected = limit_request();
    expected.limit_price = 191;
    expected.time_in_force = TimeInForce::Day;
    EXPECT_EQ(apply_changes(limit_request(), price_and_tif), expected);
}

}  // namespace
}  // namespace corvane::orders
