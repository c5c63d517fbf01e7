// The order ticket: its named fields follow the order type and the back end's capabilities,
// and its check says what is sent or what the trader is told instead.

#include <gtest/gtest.h>

#include "ticket.h"

namespace corvane::tui {
namespace {

using orders::OrderType;
using orders::TimeInForce;
const BrokerCapabilities kAll{{OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit},
                              {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Fok}, true};
const BrokerCapabilities kTwo{{OrderType::Market, OrderType::Limit},
                              {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc}, false};

Ticket ticket(std::string side, std::string symbol, std::string quantity, std::string type, std::string limit,
              std::string stop = "", std::string tif = "DAY") {
    Ticket t;
    t.side = std::move(side);
    t.symbol = std::move(symbol);
    t.quantity = std::move(quantity);
    t.order_type = std::move(type);
    t.limit_price = std::move(limit);
    t.stop_price = std::move(stop);
    t.time_in_force = std::move(tif);
    return t;
}

orders::OrderRequest order(std::string symbol, orders::Side side, double quantity, orders::OrderType type,
                           std::optional<double> limit, std::optional<double> stop, orders::TimeInForce tif) {
    orders::OrderRequest r;
    r.symbol = std::move(symbol);
    r.side = side;
    r.quantity = quantity;
    r.type = type;
    r.limit_price = limit;
    r.stop_price = stop;
    r.time_in_force = tif;
    return r;
}

using orders::OrderType;
using orders::Side;
using orders::TimeInForce;

TEST(ValidateTicket, ValidTicketsBecomeOrders) {
    const struct {
        Ticket in;
        orders::OrderRequest out;
    } cases[] = {
        {ticket("BUY", "AAPL", "10", "LIMIT", "189.5"),
         order("AAPL", Side::Buy, 10, OrderType::Limit, 189.5, std::nullopt, TimeInForce::Day)},
        {ticket("SELL", " MSFT ", " 2.5 ", "MARKET", "", "", "GTC"),
         order("MSFT", Side::Sell, 2.5, OrderType::Market, std::nullopt, std::nullopt, TimeInForce::Gtc)},
        {ticket("SELL", "SPY", "1", "STOP", "", "600", "IOC"),
         order("SPY", Side::Sell, 1, OrderType::Stop, std::nullopt, 600.0, TimeInForce::Ioc)},
        {ticket("BUY", "ÄPFEL", "3", "STOP_LIMIT", "1e2", "99.5", "FOK"),
         order("ÄPFEL", Side::Buy, 3, OrderType::StopLimit, 100.0, 99.5, TimeInForce::Fok)},
    };
    for (const auto& c : cases) {
        const auto order = validate_ticket(c.in, kAll);
        ASSERT_TRUE(order.has_value()) << c.in.symbol << ": " << order.error();
        EXPECT_EQ(*order, c.out) << c.in.symbol;
    }
}

TEST(ValidateTicket, InvalidTicketsSayWhat) {
    const struct {
        Ticket in;
        const BrokerCapabilities& capabilities;
        const char* error;
    } cases[] = {
        {ticket("HOLD", "AAPL", "1", "LIMIT", "1"), kAll, "side must be BUY or SELL"},
        {ticket("BUY", "  ", "1", "LIMIT", "1"), kAll, "symbol is empty"},
        {ticket("BUY", "AAPL", "", "LIMIT", "1"), kAll, "quantity is not a number"},
        {ticket("BUY", "AAPL", "10x", "LIMIT", "1"), kAll, "quantity is not a number"},
        {ticket("BUY", "AAPL", "inf", "LIMIT", "1"), kAll, "quantity is not a number"},
        {ticket("BUY", "AAPL", "nan", "LIMIT", "1"), kAll, "quantity is not a number"},
        {ticket("BUY", "AAPL", "0", "LIMIT", "1"), kAll, "quantity must be above 0"},
        {ticket("BUY", "AAPL", "-5", "LIMIT", "1"), kAll, "quantity must be above 0"},
        {ticket("BUY", "AAPL", "1", "ICEBERG", "1"), kAll, "order type must be one of MARKET, LIMIT, STOP, STOP_LIMIT"},
        // What the back end cannot send is refused, not sent as something else.
        {ticket("BUY", "AAPL", "1", "STOP", "", "1"), kTwo, "order type must be one of MARKET, LIMIT"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "1", "", "FOK"), kTwo, "time in force must be one of DAY, GTC, IOC"},
        {ticket("BUY", "AAPL", "1", "LIMIT", ""), kAll, "LIMIT needs a limit price"},
        {ticket("BUY", "AAPL", "1", "STOP", "", " "), kAll, "STOP needs a stop price"},
        {ticket("BUY", "AAPL", "1", "STOP_LIMIT", "5", ""), kAll, "STOP_LIMIT needs a stop price"},
        {ticket("BUY", "AAPL", "1", "STOP_LIMIT", "", "5"), kAll, "STOP_LIMIT needs a limit price"},
        {ticket("BUY", "AAPL", "1", "STOP", "", "abc"), kAll, "stop price is not a number"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "0"), kAll, "limit price must be above 0"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "-1"), kAll, "limit price must be above 0"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "1", "2"), kAll, "a LIMIT order takes no stop price"},
        {ticket("BUY", "AAPL", "1", "MARKET", "5"), kAll, "a MARKET order takes no limit price"},
    };
    for (const auto& c : cases) {
        const auto order = validate_ticket(c.in, c.capabilities);
        ASSERT_FALSE(order.has_value()) << c.error;
        EXPECT_EQ(order.error(), c.error);
    }
}

TEST(TicketForm, FieldsFollowTheTypeAndChoicesFollowTheBackEnd) {
    using F = TicketField;
    TicketForm form("BUY", kTwo);
    EXPECT_EQ(form.ticket.order_type, "LIMIT");
    EXPECT_EQ(form.fields(), (std::vector<F>{F::Side, F::Symbol, F::Quantity, F::Type, F::LimitPrice, F::TimeInForce}));
    form.ticket.limit_price = "191.45";
    form.focus(F::Type);
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        form.cycle(1);
        seen.push_back(form.ticket.order_type);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"MARKET", "LIMIT", "MARKET"}));  // no STOP on this back end
    // MARKET takes no price: it is cleared and its field is not shown.
    EXPECT_EQ(form.ticket.limit_price, "");
    EXPECT_EQ(form.fields(), (std::vector<F>{F::Side, F::Symbol, F::Quantity, F::Type, F::TimeInForce}));
    form.focus(F::TimeInForce);
    for (int i = 0; i < 3; ++i) form.cycle(-1);
    EXPECT_EQ(form.ticket.time_in_force, "DAY");  // DAY, IOC, GTC, DAY: never FOK

    TicketForm both("SELL", kAll);
    both.focus(F::Type);
    both.cycle(1);
    both.cycle(1);
    EXPECT_EQ(both.ticket.order_type, "STOP_LIMIT");
    EXPECT_EQ(both.fields(), (std::vector<F>{F::Side, F::Symbol, F::Quantity, F::Type, F::LimitPrice, F::StopPrice,
                                             F::TimeInForce}));
    // Moving through the fields visits the shown ones only, and wraps.
    both.focus(F::TimeInForce);
    both.next_field(1);
    EXPECT_EQ(both.field(), F::Side);
    both.next_field(-1);
    EXPECT_EQ(both.field(), F::TimeInForce);
    both.next_field(-1);
    EXPECT_EQ(both.field(), F::StopPrice);
    ASSERT_NE(both.text(), nullptr);
    *both.text() = "600";
    EXPECT_EQ(both.ticket.stop_price, "600");
    both.focus(F::Side);
    EXPECT_EQ(both.text(), nullptr);
    both.cycle(1);
    EXPECT_EQ(both.ticket.side, "BUY");
}

TEST(TicketForm, ADefaultTheBackEndLacksGivesWayToItsFirstChoice) {
    const BrokerCapabilities odd{{OrderType::Market}, {TimeInForce::Gtc}, false};
    const TicketForm form("BUY", odd);
    EXPECT_EQ(form.ticket.order_type, "MARKET");
    EXPECT_EQ(form.ticket.time_in_force, "GTC");
}

TEST(ValidateTicket, TrailsAndAttachedLegsWhereTheBackEndTakesThem) {
    BrokerCapabilities ibkr = kAll;
    ibkr.order_types.push_back(OrderType::TrailingStop);
    ibkr.order_types.push_back(OrderType::TrailingStopLimit);
    ibkr.brackets = true;
    const auto with = [](Ticket t, std::string amount, std::string percent, std::string tp = "", std::string sl = "") {
        t.trail_amount = std::move(amount);
        t.trail_percent = std::move(percent);
        t.take_profit = std::move(tp);
        t.stop_loss = std::move(sl);
        return t;
    };
    {
        const auto r = validate_ticket(with(ticket("SELL", "AAPL", "5", "TRAIL", ""), "1.5", ""), ibkr);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->type, OrderType::TrailingStop);
        EXPECT_EQ(r->trail_amount, 1.5);
        EXPECT_FALSE(r->trail_percent);
    }
    {
        const auto r = validate_ticket(with(ticket("SELL", "AAPL", "5", "TRAIL_LIMIT", "0.1"), "", "2"), ibkr);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->trail_percent, 2.0);
        EXPECT_EQ(r->limit_price, 0.1);  // the limit offset
    }
    {
        const auto r = validate_ticket(with(ticket("BUY", "AAPL", "5", "LIMIT", "190"), "", "", "200", "180"), ibkr);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->attached.take_profit, 200.0);
        EXPECT_EQ(r->attached.stop_loss, 180.0);
    }
    {
        // Offsets from the entry: the take-profit above a buy, the stop-loss below it, and the
        // other way round for a sell.
        const auto buy = validate_ticket(with(ticket("BUY", "AAPL", "5", "LIMIT", "190"), "", "", "+10", " +5"), ibkr);
        ASSERT_TRUE(buy) << buy.error();
        EXPECT_EQ(buy->attached.take_profit, 200.0);
        EXPECT_EQ(buy->attached.stop_loss, 185.0);
        const auto sell = validate_ticket(with(ticket("SELL", "AAPL", "5", "STOP", "", "190"), "", "", "+10", "+5"), ibkr);
        ASSERT_TRUE(sell) << sell.error();
        EXPECT_EQ(sell->attached.take_profit, 180.0);
        EXPECT_EQ(sell->attached.stop_loss, 195.0);
    }
    const struct {
        Ticket in;
        const BrokerCapabilities* capabilities;
        const char* error;
    } refused[] = {
        {with(ticket("BUY", "AAPL", "5", "MARKET", ""), "", "", "+10"), &ibkr,
         "a take-profit price offset needs an entry price (LIMIT or STOP)"},
        {with(ticket("SELL", "AAPL", "5", "LIMIT", "5"), "", "", "+10"), &ibkr, "take-profit price -5 is not above 0"},
        {with(ticket("SELL", "AAPL", "5", "TRAIL", ""), "", ""), &ibkr, "TRAIL needs a trail amount or a trail percent, not both"},
        {with(ticket("SELL", "AAPL", "5", "TRAIL", ""), "1", "2"), &ibkr, "TRAIL needs a trail amount or a trail percent, not both"},
        {with(ticket("SELL", "AAPL", "5", "TRAIL", ""), "-1", ""), &ibkr, "trail amount must be above 0"},
        {with(ticket("BUY", "AAPL", "5", "LIMIT", "190"), "", "", "x"), &ibkr, "take-profit price is not a number"},
        {with(ticket("BUY", "AAPL", "5", "LIMIT", "190"), "", "", "200"), &kAll, "this back end takes no take-profit or stop-loss"},
    };
    for (const auto& c : refused) {
        const auto r = validate_ticket(c.in, *c.capabilities);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // The ticket shows the trail fields for a trailing type, the legs only where brackets are taken.
    using F = TicketField;
    TicketForm form("SELL", ibkr);
    form.ticket.order_type = "TRAIL";
    EXPECT_EQ(form.fields(), (std::vector<F>{F::Side, F::Symbol, F::Quantity, F::Type, F::TrailAmount, F::TrailPercent,
                                             F::TimeInForce, F::TakeProfit, F::StopLoss}));
    form.modifies = Order{};
    form.ticket.order_type = "LIMIT";
    EXPECT_EQ(form.fields(), (std::vector<F>{F::Quantity, F::LimitPrice, F::TimeInForce}));
}

// A modify ticket starts from the order as it stands, so that checking it unedited passes and
// changes nothing; each edit is one change, a trail's included.
TEST(ModifyTicket, StartsFromTheOrderAndChangesWhatWasEdited) {
    BrokerCapabilities ibkr;
    ibkr.order_types = {orders::OrderType::Limit, orders::OrderType::Stop, orders::OrderType::TrailingStop};
    ibkr.time_in_force = {orders::TimeInForce::Day, orders::TimeInForce::Gtc};
    ibkr.brackets = true;
    Order limit;
    limit.orderId = "7";
    limit.instrument = "AAPL";
    limit.side = "SELL";
    limit.type = "LIMIT";
    limit.quantity = -10;  // DXtrade signs a sell's
    limit.limitPrice = 190.5;
    limit.timeInForce = "GTC";
    Order trail;
    trail.orderId = "8";
    trail.instrument = "AAPL";
    trail.side = "SELL";
    trail.type = "TRAIL";
    trail.quantity = 5;
    trail.trailAmount = 1.5;
    trail.stopPrice = 185;  // its current stop, as TWS tells it
    trail.tif = "DAY";

    struct Case {
        const char* name;
        const Order* order;
        void (*edit)(Ticket&);
        void (*changes)(orders::OrderChanges&);  // what is expected
    };
    const Case cases[] = {
        {"a limit order unedited", &limit, [](Ticket&) {}, [](orders::OrderChanges&) {}},
        {"a trailing stop unedited", &trail, [](Ticket&) {}, [](orders::OrderChanges&) {}},
        {"a new limit price", &limit, [](Ticket& t) { t.limit_price = "191"; }, [](orders::OrderChanges& c) { c.limit_price = 191.0; }},
        {"a new quantity and time in force", &limit,
         [](Ticket& t) {
             t.quantity = "4";
             t.time_in_force = "DAY";
         },
         [](orders::OrderChanges& c) {
             c.quantity = 4.0;
             c.time_in_force = orders::TimeInForce::Day;
         }},
        {"a new trail amount", &trail, [](Ticket& t) { t.trail_amount = "2"; }, [](orders::OrderChanges& c) { c.trail_amount = 2.0; }},
        {"a trail amount given as a percent", &trail,
         [](Ticket& t) {
             t.trail_amount.clear();
             t.trail_percent = "1";
         },
         [](orders::OrderChanges& c) { c.trail_percent = 1.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TicketForm form = modify_form(*c.order, ibkr);
        c.edit(form.ticket);
        const auto edited = validate_ticket(form.ticket, form.capabilities());
        ASSERT_TRUE(edited) << edited.error();
        orders::OrderChanges expected;
        c.changes(expected);
        EXPECT_EQ(modify_changes(*c.order, *edited), expected);
    }
}

}  // namespace
}  // namespace corvane::tui
