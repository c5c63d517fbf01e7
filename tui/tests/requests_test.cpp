// The requests the screen sends, against a recording handle: what reaches the back end and
// what the message pane says.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "requests.h"

namespace corvane::tui {
namespace {

// Records every call as one line; answers with a fixed confirmation.
class RecordingHandle final : public BrokerHandle {
public:
    std::vector<std::string> calls;
    bool fail = false;
    std::optional<Error> place_error;  // what place_order fails with, when set

    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> price,
                                    std::string_view time_in_force, std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override {
        calls.push_back(fmt::format("place {} {} {} {} {} {} {} {}", symbol, side, quantity, order_type,
                                    price ? fmt::format("{}", *price) : "-", time_in_force,
                                    position_effect.value_or("-"), instrument_id.value_or("-")));
        if (stop_price) calls.back() += fmt::format(" stop {}", *stop_price);
        if (place_error) return std::unexpected(*place_error);
        return answer("{\"status\":\"PLACED\"}\n{\"more\":1}");
    }
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_chain_id) override {
        calls.push_back(fmt::format("cancel {} {}", account_id, order_chain_id));
        return answer("cancelled");
    }
    // What cancel_all answers.
    std::vector<orders::LegOutcome> cancel_all_legs;
    Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id) override {
        calls.push_back(fmt::format("cancel all {}", account_id));
        return cancel_all_legs;
    }
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override {
        calls.push_back(fmt::format("close {} {}", position_code, symbol));
        return answer("closed");
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return {}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "dxtrade"; }

private:
    Result<std::string> answer(std::string text) {
        if (fail) return std::unexpected(Error::http("HTTP 400 from http://127.0.0.1/api: refused"));
        return text;
    }
};

Position position(std::optional<double> quantity, std::optional<std::string> code) {
    Position p;
    p.symbol = "AAPL";
    p.quantity = quantity;
    p.positionKey = PositionKey{"3001", std::move(code)};
    return p;
}

std::string newest(const MessageLog& log) { return log.newest(1).at(0).substr(9); }  // past "HH:MM:SS "

TEST(Requests, ClosesGoWhereTheyShould) {
    const struct {
        const char* name;
        Position pos;
        bool half;
        std::vector<std::string> calls;
        std::string message;
    } cases[] = {
        {"whole by position code", position(100, "77810"), false, {"close 77810 AAPL"}, "close AAPL: closed"},
        {"half of a long as a sell", position(100, "77810"), true, {"place AAPL SELL 50 MARKET - DAY CLOSING 3001"},
         "MARKET SELL 50 AAPL DAY: {\"status\":\"PLACED\"}"},
        {"half of a short as a buy", position(-7, "1"), true, {"place AAPL BUY 3 MARKET - DAY CLOSING 3001"},
         "MARKET BUY 3 AAPL DAY: {\"status\":\"PLACED\"}"},
        {"no position code: nothing sent", position(100, std::nullopt), false, {},
         "close AAPL failed: config error: The position in AAPL has no position code"},
        {"no quantity: nothing sent", position(std::nullopt, "1"), true, {},
         "AAPL: the position has no quantity, nothing sent"},
    };
    for (const auto& c : cases) {
        RecordingHandle handle;
        MessageLog log;
        close(handle, c.pos, std::nullopt, c.half, log);
        EXPECT_EQ(handle.calls, c.calls) << c.name;
        EXPECT_EQ(newest(log), c.message) << c.name;
    }
}

orders::OrderRequest request(std::string symbol, orders::Side side, double quantity, orders::OrderType type,
                             std::optional<double> limit, std::optional<double> stop, orders::TimeInForce tif,
                             std::optional<std::string> instrument_id = std::nullopt) {
    orders::OrderRequest r;
    r.account_id = "1029384";
    r.symbol = std::move(symbol);
    r.side = side;
    r.quantity = quantity;
    r.type = type;
    r.limit_price = limit;
    r.stop_price = stop;
    r.time_in_force = tif;
    r.instrument_id = std::move(instrument_id);
    return r;
}

TEST(Requests, ResultsAndErrorsLandInTheLog) {
    RecordingHandle handle;
    MessageLog log;
    const orders::OrderRequest order = request("AAPL", orders::Side::Buy, 2, orders::OrderType::Limit, 189.52,
                                               std::nullopt, orders::TimeInForce::Gtc, "3001");
    EXPECT_FALSE(place(handle, order, log));
    EXPECT_EQ(handle.calls, std::vector<std::string>{"place AAPL BUY 2 LIMIT 189.52 GTC - 3001"});
    EXPECT_EQ(newest(log), "LIMIT BUY 2 AAPL @ 189.52 GTC: accepted (order {\"status\":\"PLACED\"})");

    // Only an unknown outcome says so (the terminal then asks for the day's history).
    handle.place_error = Error::outcome_unknown("order gwt-1: no answer within 5000 ms");
    EXPECT_TRUE(place(handle, order, log));
    handle.place_error = Error::http("HTTP 400 from http://127.0.0.1/api: refused");
    EXPECT_FALSE(place(handle, order, log));
    handle.place_error.reset();

    handle.fail = true;
    cancel(handle, "1029384", "88123", log);
    EXPECT_EQ(handle.calls.back(), "cancel 1029384 88123");
    EXPECT_EQ(newest(log), "cancel order 88123 failed: HTTP error: HTTP 400 from http://127.0.0.1/api: refused");
}

// Cancel-all says which orders it left working and why, apart from those it asked to cancel.
TEST(Requests, CancelAllTellsTheOrdersItLeft) {
    const auto leg = [](const char* id, orders::OutcomeKind kind, const char* reason) {
        return orders::LegOutcome{.role = orders::LegRole::Entry, .kind = kind, .order_id = id, .client_ref = "",
                                  .reason = reason};
    };
    struct Case {
        std::vector<orders::LegOutcome> legs;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{leg("7", orders::OutcomeKind::Accepted, ""), leg("8", orders::OutcomeKind::Accepted, "")},
         {"cancel all: order 7: accepted (order 7)", "cancel all: order 8: accepted (order 8)",
          "cancel all on DU1: 2 request(s) answered"}},
        {{leg("7", orders::OutcomeKind::Accepted, ""),
          leg("8", orders::OutcomeKind::Refused, "not sent: order 8 was placed by client id 2001")},
         {"cancel all: order 7: accepted (order 7)",
          "cancel all: order 8: refused (order 8): not sent: order 8 was placed by client id 2001",
          "cancel all on DU1: 1 request(s) answered; 1 order(s) left working, their cancel not sent (see above)"}},
        {{}, {"cancel all on DU1: no working order of this client"}},
    };
    for (const auto& c : cases) {
        RecordingHandle handle;
        handle.cancel_all_legs = c.legs;
        MessageLog log;
        cancel_everything(handle, "DU1", log);
        std::vector<std::string> lines;
        for (const auto& line : log.newest(c.lines.size())) lines.push_back(line.substr(9));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(Requests, StopPricesGoWhereTheHandleTakesThem) {
    // A STOP order's stop travels as `price`; a STOP_LIMIT's limit as `price`, its stop apart.
    const struct {
        orders::OrderRequest order;
        std::string call;
    } cases[] = {
        {request("SPY", orders::Side::Sell, 1, orders::OrderType::Stop, std::nullopt, 600.0, orders::TimeInForce::Gtc),
         "place SPY SELL 1 STOP 600 GTC - -"},
        {request("SPY", orders::Side::Buy, 2, orders::OrderType::StopLimit, 601.5, 600.0, orders::TimeInForce::Day),
         "place SPY BUY 2 STOP_LIMIT 601.5 DAY - - stop 600"},
        {request("SPY", orders::Side::Buy, 3, orders::OrderType::Market, std::nullopt, std::nullopt,
                 orders::TimeInForce::Ioc),
         "place SPY BUY 3 MARKET - IOC - -"},
    };
    for (const auto& c : cases) {
        RecordingHandle handle;
        MessageLog log;
        place(handle, c.order, log);
        EXPECT_EQ(handle.calls, std::vector<std::string>{c.call});
    }
}

TEST(FirstLine, CutsAtTheLineBreakAndAtTwoHundredBytes) {
    EXPECT_EQ(first_line("one\ntwo"), "one");
    EXPECT_EQ(first_line("one\r\ntwo"), "one");
    EXPECT_EQ(first_line(std::string(300, 'x')), std::string(200, 'x') + "...");
    EXPECT_EQ(first_line(""), "");
}

}  // namespace
}  // namespace corvane::tui
