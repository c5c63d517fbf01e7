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
    return {std::move(side), std::move(symbol), std::move(quantity), std::move(type),
            std::move(limit), std::move(stop),  std::move(tif)};
}

TEST(ValidateTicket, ValidTicketsBecomeOrders) {
    const struct {
        Ticket in;
        OrderRequest out;
    } cases[] = {
        {ticket("BUY", "AAPL", "10", "LIMIT", "189.5"), {"AAPL", "BUY", 10, "LIMIT", 189.5, std::nullopt, "DAY", {}, {}}},
        {ticket("SELL", " MSFT ", " 2.5 ", "MARKET", "", "", "GTC"),
         {"MSFT", "SELL", 2.5, "MARKET", std::nullopt, std::nullopt, "GTC", {}, {}}},
        {ticket("SELL", "SPY", "1", "STOP", "", "600", "IOC"),
         {"SPY", "SELL", 1, "STOP", std::nullopt, 600.0, "IOC", {}, {}}},
        {ticket("BUY", "ÄPFEL", "3", "STOP_LIMIT", "1e2", "99.5", "FOK"),
         {"ÄPFEL", "BUY", 3, "STOP_LIMIT", 100.0, 99.5, "FOK", {}, {}}},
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

}  // namespace
}  // namespace corvane::tui
