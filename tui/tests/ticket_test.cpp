// The order ticket's check: what is sent, and what the trader is told instead.

#include <gtest/gtest.h>

#include "ticket.h"

namespace corvane::tui {
namespace {

Ticket ticket(std::string side, std::string symbol, std::string quantity, std::string type, std::string price,
              std::string tif = "DAY") {
    return {std::move(side), std::move(symbol), std::move(quantity), std::move(type), std::move(price), std::move(tif)};
}

TEST(ValidateTicket, ValidTicketsBecomeOrders) {
    const struct {
        Ticket in;
        OrderRequest out;
    } cases[] = {
        {ticket("BUY", "AAPL", "10", "LIMIT", "189.5"), {"AAPL", "BUY", 10, "LIMIT", 189.5, "DAY", {}, {}}},
        {ticket("SELL", " MSFT ", " 2.5 ", "MARKET", "", "GTC"), {"MSFT", "SELL", 2.5, "MARKET", std::nullopt, "GTC", {}, {}}},
        {ticket("SELL", "SPY", "1", "STOP", "600", "IOC"), {"SPY", "SELL", 1, "STOP", 600.0, "IOC", {}, {}}},
        {ticket("BUY", "ÄPFEL", "3", "STOP_LIMIT", "1e2", "FOK"), {"ÄPFEL", "BUY", 3, "STOP_LIMIT", 100.0, "FOK", {}, {}}},
    };
    for (const auto& c : cases) {
        const auto order = validate_ticket(c.in);
        ASSERT_TRUE(order.has_value()) << c.in.symbol << ": " << order.error();
        EXPECT_EQ(*order, c.out) << c.in.symbol;
    }
}

TEST(ValidateTicket, InvalidTicketsSayWhat) {
    const struct {
        Ticket in;
        const char* error;
    } cases[] = {
        {ticket("HOLD", "AAPL", "1", "LIMIT", "1"), "side must be BUY or SELL"},
        {ticket("BUY", "  ", "1", "LIMIT", "1"), "symbol is empty"},
        {ticket("BUY", "AAPL", "", "LIMIT", "1"), "quantity is not a number"},
        {ticket("BUY", "AAPL", "ten", "LIMIT", "1"), "quantity is not a number"},
        {ticket("BUY", "AAPL", "10x", "LIMIT", "1"), "quantity is not a number"},
        {ticket("BUY", "AAPL", "inf", "LIMIT", "1"), "quantity is not a number"},
        {ticket("BUY", "AAPL", "nan", "LIMIT", "1"), "quantity is not a number"},
        {ticket("BUY", "AAPL", "0", "LIMIT", "1"), "quantity must be above 0"},
        {ticket("BUY", "AAPL", "-5", "LIMIT", "1"), "quantity must be above 0"},
        {ticket("BUY", "AAPL", "1", "ICEBERG", "1"), "order type must be MARKET, LIMIT, STOP or STOP_LIMIT"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "1", "GTD"), "time in force must be DAY, GTC, IOC or FOK"},
        {ticket("BUY", "AAPL", "1", "LIMIT", ""), "LIMIT needs a price"},
        {ticket("BUY", "AAPL", "1", "STOP_LIMIT", " "), "STOP_LIMIT needs a price"},
        {ticket("BUY", "AAPL", "1", "STOP", "abc"), "price is not a number"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "0"), "price must be above 0"},
        {ticket("BUY", "AAPL", "1", "LIMIT", "-1"), "price must be above 0"},
        {ticket("BUY", "AAPL", "1", "MARKET", "5"), "a MARKET order takes no price"},
    };
    for (const auto& c : cases) {
        const auto order = validate_ticket(c.in);
        ASSERT_FALSE(order.has_value()) << c.error;
        EXPECT_EQ(order.error(), c.error);
    }
}

}  // namespace
}  // namespace corvane::tui
