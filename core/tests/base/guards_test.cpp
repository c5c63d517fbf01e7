// The order guards through their one call, judge(request, state, settings): one table of cases,
// each a state that differs from a healthy one in the way a session went wrong.

#include <functional>

#include <gtest/gtest.h>

#include "orders/guards.h"

namespace corvane::orders {
namespace {

using K = VerdictKind;

Instrument aapl() {
    Instrument i;
    i.id = "3001";
    i.symbol = "AAPL";
    i.quantityIncrement = 1;
    i.priceIncrement = 0.01;
    return i;
}

// Builds a market order on AAPL, the kind that counts as a close under way. Cases that need a
// stop, a signed quantity or another symbol overwrite the fields afterwards. Order id and chain id
// are the same text.
Order working(std::string id, std::string side, double quantity, std::string status = "WORKING") {
    Order o;
    o.orderId = o.orderChainId = std::move(id);
    o.account = "1029384";
    o.type = "MARKET";
    o.instrument = "AAPL";
    o.side = std::move(side);
    o.quantity = quantity;
    o.status = std::move(status);
    return o;
}

// A healthy state: connected, on the account the request names, AAPL listed, a fresh quote,
// long 100 with nothing working.
GuardState healthy() {
    // Bid and ask are deliberately far apart, so an expected number shows which side was used: 190
    // for a sell, 200 for a buy. The quote's age of 100 ms is well below the limit of 5000 ms, and
    // `freshness` keeps its defaults until a case changes it.
    GuardState g;
    g.account = Account{"1029384", "DEMO1029384", {}, {}, {}, true};
    g.instrument = aapl();
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 190;
    q.ask = 200;
    q.last = 195;
    g.quote = q;
    g.quote_age_ms = 100;
    Position p;
    p.symbol = "AAPL";
    p.quantity = 100;
    g.position = p;
    return g;
}

// Account, symbol and instrument id agree with healthy(), so the identity guards pass unless a
// case changes one of them.
OrderRequest limit_buy(double quantity, double price) {
    OrderRequest r;
    r.account_id = "1029384";
    r.symbol = "AAPL";
    r.instrument_id = "3001";
    r.side = Side::Buy;
    r.type = OrderType::Limit;
    r.quantity = quantity;
    r.limit_price = price;
    return r;
}

// Reuses the identity fields of limit_buy. The price of 0 is only a filler and is removed again,
// so that a market order has no limit price for the tick and band guards to look at.
OrderRequest market_sell(double quantity) {
    OrderRequest r = limit_buy(quantity, 0);
    r.side = Side::Sell;
    r.type = OrderType::Market;
    r.limit_price.reset();
    return r;
}

TEST(Judge, EveryGuardThroughTheOneCall) {
    // The first four values show up in the expected texts: 5000 ms as "limit 5 s", the quantity
    // limit 1000, the notional limit 100000 and the band of 10 %.
    const GuardSettings limits{5000, 1000, 100000, 10, 2000};
    using Change = std::function<void(OrderRequest&, GuardState&)>;
    // For rows where the request alone decides the verdict and the state stays healthy.
    const auto none = [](OrderRequest&, GuardState&) {};
    const struct {
        const char* name;
        OrderRequest request;
        Change change;
        // The whole verdict is compared: kind, guard name and text. An empty {} is the default
        // Verdict, meaning the order passes without refusal or question.
        Verdict verdict;
    } cases[] = {
        {"healthy", limit_buy(10, 200.5), none, {}},
        // link and view
        {"link lost", limit_buy(10, 200.5),
         [](OrderRequest&, GuardState& g) { g.freshness.link = events::LinkStatus{events::LinkPhase::Lost, "reset", 0, 0, {}}; },
         {K::Refuse, "link", "the link is down (Lost: reset)"}},
        {"handle says disconnected", limit_buy(10, 200.5), [](OrderRequest&, GuardState& g) { g.freshness.connected = false; },
         {K::Refuse, "link", "the connection is lost: the screen shows the last known state"}},
        {"stream ended", limit_buy(10, 200.5), [](OrderRequest&, GuardState& g) { g.freshness.stream_ended = true; },
         {K::Refuse, "stale view", "the event stream ended: the screen no longer updates"}},
        {"switching", limit_buy(10, 200.5), [](OrderRequest&, GuardState& g) { g.freshness.switching = true; },
         {K::Refuse, "stale view", "an account switch is under way"}},
        {"rows loading, acting on rows", market_sell(10),
         [](OrderRequest&, GuardState& g) {
             // Loading alone does not refuse: the next row has the same flag without `on_rows`,
             // and its new order passes. Only an action based on the listed rows has to wait for
             // them.
             g.freshness.account_loading = true;
             g.on_rows = true;
         },
         {K::Refuse, "stale view", "the account's positions and orders are still loading"}},
        {"rows loading, a new order", limit_buy(10, 200.5), [](OrderRequest&, GuardState& g) { g.freshness.account_loading = true; },
         {}},
        // account
        {"no current account", limit_buy(10, 200.5), [](OrderRequest&, GuardState& g) { g.account.reset(); },
         {K::Refuse, "account", "no account is current"}},
        {"account changed since the key", limit_buy(10, 200.5),
         [](OrderRequest&, GuardState& g) { g.account->id = "1029385"; },
         {K::Refuse, "account", "the request is for account 1029384, the current account is 1029385"}},
        {"request names no account", limit_buy(10, 200.5), [](OrderRequest& r, GuardState&) { r.account_id.clear(); },
         {K::Refuse, "account", "the request names no account"}},
        // instrument
        {"unknown instrument", limit_buy(10, 200.5),
         [](OrderRequest& r, GuardState& g) {
             // The symbol and the instrument change together, as after a lookup that found no
             // match. The text must then come from the request, since there is no instrument left
             // to name.
             r.symbol = "ZZZZ";
             g.instrument.reset();
         },
         {K::Refuse, "instrument", "the broker lists no instrument ZZZZ"}},
        {"typed spelling, not the broker's", limit_buy(10, 200.5), [](OrderRequest& r, GuardState&) { r.symbol = "aapl"; },
         {K::Refuse, "instrument", "aapl is not the broker's spelling (AAPL)"}},
        {"another instrument's id", limit_buy(10, 200.5), [](OrderRequest& r, GuardState&) { r.instrument_id = "9"; },
         {K::Refuse, "instrument", "instrument id 9 is not AAPL's (3001)"}},
        // step and tick
        {"quantity off the step", limit_buy(0.5, 200.5), none,
         {K::Refuse, "quantity step", "quantity 0.5 is not a multiple of AAPL's quantity step 1"}},
        {"limit off the tick", limit_buy(1, 191.455), none,
         {K::Refuse, "price tick", "limit price 191.455 is not a multiple of AAPL's tick 0.01"}},
        {"on the tick despite binary noise", limit_buy(1, 189.52), none, {}},
        {"stop-loss off the tick", limit_buy(1, 200.5),
         [](OrderRequest& r, GuardState&) { r.attached.stop_loss = 180.001; },
         {K::Refuse, "price tick", "stop-loss price 180.001 is not a multiple of AAPL's tick 0.01"}},
        // stale quote: only for a price taken from the quote
        {"quote from a hotkey, too old", limit_buy(1, 200.02),
         [](OrderRequest&, GuardState& g) {
             // The age of 9000 ms exceeds 5000 ms and is shown in seconds. Without this flag the
             // age is not held against the order, as the row "typed price, old quote" shows with
             // the same 9000 ms.
             g.priced_from_quote = true;
             g.quote_age_ms = 9000;
         },
         {K::Refuse, "stale quote", "the AAPL ask is 9 s old (limit 5 s)"}},
        {"no quote seen for a hotkey", market_sell(1),
         [](OrderRequest&, GuardState& g) {
             // An absent age means that no quote was seen, which is refused just like an old one.
             // The quote itself is still set here, so the verdict rests on the age. A sell is told
             // about the bid, a buy about the ask.
             g.priced_from_quote = true;
             g.quote_age_ms.reset();
         },
         {K::Refuse, "stale quote", "no bid for AAPL yet"}},
        {"typed price, old quote", limit_buy(1, 200.5), [](OrderRequest&, GuardState& g) { g.quote_age_ms = 9000; }, {}},
        // fat finger
        {"quantity above the limit", limit_buy(1001, 200), none,
         {K::Refuse, "quantity", "quantity 1001 is above the limit of 1000"}},
        {"notional of a market sell at the bid", market_sell(527),
         [](OrderRequest&, GuardState& g) { g.position.reset(); },
         {K::Refuse, "notional", "notional 100130.00 is above the limit of 100000"}},
        {"notional with the multiplier", limit_buy(10, 200), [](OrderRequest&, GuardState& g) { g.instrument->multiplier = 100; },
         {K::Refuse, "notional", "notional 200000.00 is above the limit of 100000"}},
        {"a close is held to no fat-finger limit", market_sell(100),
         [](OrderRequest& r, GuardState& g) {
             // 2000 is above the quantity limit of 1000, and 2000 x 190 = 380000 is above the
             // notional limit of 100000. `is_close` lifts both, so that a large position can still
             // be closed. The position grows along with the request, so the sell does not exceed
             // what is held.
             r.quantity = 2000;
             g.position->quantity = 2000;
             g.is_close = true;
         },
         {}},
        {"limit far from the ask", limit_buy(1, 300), none,
         {K::Refuse, "price band", "limit price 300 is 50 % away from the ask 200 (band 10 %)"}},
        {"no quote: no band", limit_buy(1, 300), [](OrderRequest&, GuardState& g) { g.quote.reset(); }, {}},
        {"an attached take-profit far from the market", limit_buy(1, 200.5),
         [](OrderRequest& r, GuardState&) { r.attached.take_profit = 1.0; },
         {K::Refuse, "price band", "take-profit price 1 is 99.5 % away from the ask 200 (band 10 %)"}},
        {"an attached stop-loss far from the market", limit_buy(1, 200.5),
         [](OrderRequest& r, GuardState&) { r.attached.stop_loss = 150.0; },
         {K::Refuse, "price band", "stop-loss price 150 is 25 % away from the ask 200 (band 10 %)"}},
        {"attached exits within the band", limit_buy(1, 200.5),
         [](OrderRequest& r, GuardState&) {
             // Measured from the ask of 200, both exits are 5 % away and so inside the band of 10
             // %. The rows above use the same measure: 150 is 50 / 200 = 25 % away, and 1 is 199 /
             // 200 = 99.5 %.
             r.attached.take_profit = 210.0;
             r.attached.stop_loss = 190.0;
         },
         {}},
        // questions
        {"auto-repeat asks", limit_buy(1, 200), [](OrderRequest&, GuardState& g) { g.repeated = true; },
         {K::Ask, "repeat", "again so soon"}},
        {"auto-repeat answered", limit_buy(1, 200),
         [](OrderRequest&, GuardState& g) {
             // An answer is recorded under the guard's name, the same "repeat" that the question
             // in the row above carries. With that name in the list the question is not asked
             // again.
             g.repeated = true;
             g.answered = {"repeat"};
         },
         {}},
        {"a close while the same close is working asks", market_sell(100),
         [](OrderRequest&, GuardState& g) { g.working = {working("7", "SELL", 100)}; },
         {K::Ask, "working orders", "MARKET SELL 100 AAPL is already working"}},
        {"DXtrade signs a sell's quantity", market_sell(100),
         [](OrderRequest&, GuardState& g) {
             // A negative quantity has to count by its size, or the working sell would seem to
             // free shares instead of using them. The text shows 100 without the sign. In the next
             // row 60 working plus 40 new just make up the long 100, so no question is asked.
             g.working = {working("7", "SELL", -100)};
             g.working[0].remainingQuantity = -100;
         },
         {K::Ask, "working orders", "MARKET SELL 100 AAPL is already working"}},
        {"a sell that fits beside the working one", market_sell(40),
         [](OrderRequest&, GuardState& g) { g.working = {working("7", "SELL", 60)}; }, {}},
        {"finished and same-side orders do not count", market_sell(100),
         [](OrderRequest&, GuardState& g) { g.working = {working("7", "SELL", 100, "FILLED"), working("8", "BUY", 50)}; },
         {}},
        {"a protective stop is no close under way", market_sell(100),
         [](OrderRequest&, GuardState& g) {
             // working() makes a MARKET order, so the type is changed to STOP. A stop waits for
             // its trigger price, and a user must be able to close by hand beside it without being
             // asked.
             g.working = {working("7", "SELL", 100)};
             g.working[0].type = "STOP";
         },
         {}},
        {"the order a modify changes does not count", market_sell(100),
         [](OrderRequest&, GuardState& g) {
             // The id matches the working order above. Counting the order that is being replaced
             // would add its 100 to the new 100 and raise a question about the order itself.
             g.working = {working("7", "SELL", 100)};
             g.modifies = "7";
         },
         {}},
        {"a refusal comes before any question", limit_buy(0.5, 200),
         [](OrderRequest&, GuardState& g) { g.repeated = true; },
         {K::Refuse, "quantity step", "quantity 0.5 is not a multiple of AAPL's quantity step 1"}},
    };
    // Request and state are built anew for each row, so a change made by one case cannot leak into
    // the next. The row's name is printed on failure, because the line number is the same for all
    // rows.
    for (const auto& c : cases) {
        OrderRequest request = c.request;
        GuardState state = healthy();
        c.change(request, state);
        EXPECT_EQ(judge(request, state, limits), c.verdict) << c.name;
    }
}

TEST(Judge, TheReasonNamesTheGuard) {
    const Verdict v{VerdictKind::Refuse, "stale quote", "the MSFT ask is 9 s old (limit 5 s)"};
    EXPECT_EQ(v.reason(), "stale quote: the MSFT ask is 9 s old (limit 5 s)");
    // An order that passes has an empty reason, not a lone ": " between two empty parts.
    EXPECT_EQ(Verdict{}.reason(), "");
}

// Covers the helpers beside judge(): which live orders could open a position again, and the
// rounding and step arithmetic.
TEST(Guards, ReopeningOrdersAndRounding) {
    Order stop = working("42", "BUY", 20);
    stop.instrument = "SPY";
    stop.type = "STOP";
    // The second order is on AAPL but cancelled. It is therefore absent from the SPY list by its
    // symbol, and from the AAPL list below although the symbol matches.
    const std::vector<Order> orders = {stop, working("43", "SELL", 5, "CANCELLED")};
    EXPECT_EQ(reopening_orders("SPY", orders), std::vector<std::string>{"STOP BUY 20 SPY (order 42)"});
    EXPECT_TRUE(reopening_orders("AAPL", orders).empty());

    const Instrument i = aapl();
    // The input is a double just below 189.52, as arithmetic on prices leaves behind. Rounding
    // must give exactly the double nearest to 189.52, since EXPECT_EQ allows no tolerance.
    EXPECT_EQ(round_price(189.51999999999998, &i), 189.52);
    // 191.455 lies half way between two ticks and goes to the upper one.
    EXPECT_EQ(round_price(191.455, &i), 191.46);
    EXPECT_TRUE(on_step(3, 1));
    EXPECT_FALSE(on_step(0.4, 1));
    // In doubles 0.3 / 0.1 gives 2.9999999999999996, so a test for an exact whole number would
    // reject a valid quantity. The check needs a tolerance, yet one small enough to reject 0.4 on
    // a step of 1.
    EXPECT_TRUE(on_step(0.3, 0.1));
}

}  // namespace
}  // namespace corvane::orders
