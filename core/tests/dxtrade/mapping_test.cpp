// DxTradeMessage -> BrokerEvent translation, wire account -> Account, and folding messages
// into an AppState.

#include "dxtrade/mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/debug_capture.h"
#include "dxtrade/ws.h"

namespace corvane::dxtrade::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvane::testing::debug_lines;

DxTradeAccount wire_account(std::string id_json, std::optional<bool> paper = std::nullopt) {
    DxTradeAccount a;
    a.id = RawJson{std::move(id_json)};
    a.paperMoney = paper;
    return a;
}

// Every message of a frame text, decoded.
std::vector<DxTradeMessage> messages_of(std::string_view frame) {
    return parse_atmosphere_frame(frame).messages;
}

TEST(IntoNormalized, CarriesEveryFieldAndRendersTheId) {
    DxTradeAccount full = wire_account("1001", true);
    full.accountCode = "D1";
    full.cashType = "MARGIN";
    full.tradeAssetTypes = std::vector<std::string>{"STOCK", "ETF"};
    full.currency = "USD";
    EXPECT_EQ(into_normalized(full),
              (Account{"1001", "D1", "MARGIN", std::vector<std::string>{"STOCK", "ETF"}, "USD", true}));

    struct Case {
        const char* id_json;
        std::optional<bool> paper;
        const char* id;
    } cases[] = {
        {"1001", std::nullopt, "1001"}, {R"("L-7")", false, "L-7"}, {"null", true, ""}, {"1.5", std::nullopt, "1.5"},
    };
    for (const auto& c : cases) {
        Account a = into_normalized(wire_account(c.id_json, c.paper));
        EXPECT_EQ(a.id, c.id);
        EXPECT_EQ(a.paperMoney, c.paper);
        EXPECT_FALSE(a.accountCode);
        EXPECT_FALSE(a.tradeAssetTypes);
    }
}

TEST(IntoBrokerEvents, OneEventPerMessageKind) {
    Order order;
    order.orderId = "o1";
    Position position;
    position.uid = "p1";
    Instrument instrument;
    instrument.symbol = "AAPL";
    AccountMetrics metrics;
    metrics.equity = 5.0;

    auto switched = into_broker_events(messages::AccountSwitched{"B"});
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(std::get<events::AccountSwitched>(switched[0]).account_id, "B");

    auto m = into_broker_events(messages::AccountMetrics{"A", metrics});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(std::get<events::AccountMetrics>(m[0]).account_id, "A");
    EXPECT_EQ(std::get<events::AccountMetrics>(m[0]).metrics, metrics);

    auto o = into_broker_events(messages::Orders{"A", {order}});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(std::get<events::Orders>(o[0]).orders, std::vector<Order>{order});

    auto p = into_broker_events(messages::Positions{"", {position}});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(std::get<events::Positions>(p[0]).account_id, "");
    EXPECT_EQ(std::get<events::Positions>(p[0]).positions, std::vector<Position>{position});

    auto i = into_broker_events(messages::Instruments{{instrument}});
    ASSERT_EQ(i.size(), 1u);
    EXPECT_EQ(std::get<events::Instruments>(i[0]).instruments, std::vector<Instrument>{instrument});

    auto s = into_broker_events(messages::ShortLocateDestinations{{"X", "Y"}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_THAT(std::get<events::ShortLocateDestinations>(s[0]).destinations, ElementsAre("X", "Y"));
}

TEST(IntoBrokerEvents, AccountsKeepOrderAndOptionalCurrent) {
    messages::Accounts none{{wire_account("1"), wire_account(R"("two")"), wire_account("null")}, std::nullopt};
    auto events = into_broker_events(none);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = std::get<events::Accounts>(events[0]);
    ASSERT_EQ(e.accounts.size(), 3u);
    EXPECT_EQ(e.accounts[0].id, "1");
    EXPECT_EQ(e.accounts[1].id, "two");
    EXPECT_EQ(e.accounts[2].id, "");
    EXPECT_FALSE(e.current);

    auto with_current = into_broker_events(messages::Accounts{{}, wire_account("9", true)});
    const auto& c = std::get<events::Accounts>(with_current[0]);
    EXPECT_THAT(c.accounts, IsEmpty());
    ASSERT_TRUE(c.current);
    EXPECT_EQ(c.current->id, "9");
    EXPECT_EQ(c.current->paperMoney, true);
}

TEST(IntoBrokerEvents, QuoteListsGiveOnePriceUpdateEach) {
    const PriceQuote a{1.0, 2.0, 1.5, 10, "A"};
    const PriceQuote b{std::nullopt, std::nullopt, 3.0, 11, "B"};
    const std::vector<DxTradeMessage> lists = {messages::Quotes{{a, b}}, messages::Trades{{a, b}},
                                               messages::Summaries{{a, b}}};
    for (const auto& message : lists) {
        auto events = into_broker_events(message);
        ASSERT_EQ(events.size(), 2u) << message.index();
        EXPECT_EQ(std::get<events::PriceUpdate>(events[0]).quote, a);
        EXPECT_EQ(std::get<events::PriceUpdate>(events[1]).quote, b);
    }
    EXPECT_THAT(into_broker_events(messages::Quotes{}), IsEmpty());
    EXPECT_THAT(into_broker_events(messages::Summaries{}), IsEmpty());
}

TEST(IntoBrokerEvents, UnhandledGivesNothingAndOneCutDebugLine) {
    std::string long_body = "[\"";
    for (int i = 0; i < 300; ++i) long_body += "ü";
    long_body += "\"]";
    std::vector<BrokerEvent> events;
    auto lines = debug_lines([&] { events = into_broker_events(messages::Unhandled{"NEWS", RawJson{long_body}}); });
    EXPECT_THAT(events, IsEmpty());
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "[ws] Unhandled message type=NEWS body=";
    ASSERT_TRUE(lines[0].starts_with(prefix));
    EXPECT_EQ(lines[0].substr(prefix.size()), std::string(utf8_prefix(long_body, 200)));
    EXPECT_EQ(lines[0].size(), prefix.size() + 2 + 198 * 2);

    auto short_lines = debug_lines([] { into_broker_events(messages::Unhandled{"X", RawJson{"{}"}}); });
    EXPECT_THAT(short_lines, ElementsAre("[ws] Unhandled message type=X body={}"));
}

// A stream in which every rule of the state gets exercised: buffering before ACCOUNTS, symbol
// filling, metrics cache, quotes merging, an unhandled message and a switch.
const char* kSession[] = {
    R"(1|{"type":"ORDERS","accountId":1001,"body":[{"orderId":1,"quantity":-2}]}|)",
    R"(1|{"type":"INSTRUMENTS","body":[{"id":42,"symbol":"AAPL"},{"id":43,"symbol":"MSFT"}]}|)",
    R"(1|{"type":"POSITIONS","accountId":"1001","body":[{"uid":"p","positionKey":{"instrumentId":42}}]}|)",
    R"(1|{"type":"ACCOUNT_METRICS","accountId":1002,"body":{"allMetrics":{"equity":7}}}|)",
    R"(1|{"type":"ACCOUNTS","body":{"currentAccount":{"id":1001,"paperMoney":true},
        "availableAccounts":[{"id":1001,"paperMoney":true},{"id":1002}]}}|)",
    R"(1|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1,"ask":1.1,"markPrice":1.05,"date":5}]}|)",
    R"(1|{"type":"TRADE","body":[{"symbol":"AAPL","last":1.2,"time":6}]}|)",
    R"(1|{"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["L1"]}}|)",
    R"(1|{"type":"MYSTERY","body":{}}|)",
    R"(1|{"type":"POSITIONS","accountId":"1001","body":[{"uid":"q","positionKey":{"instrumentId":43}}]}|)",
    R"(1|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"1002"}}|)",
};

TEST(ApplyMessage, EqualsApplyingTheEventsOneByOne) {
    AppState through_messages;
    AppState through_events;
    for (const char* frame : kSession) {
        for (auto& m : messages_of(frame)) ws::apply_message(through_messages, m);
        for (auto& m : messages_of(frame))
            for (auto& e : into_broker_events(m)) through_events.apply(std::move(e));
    }
    EXPECT_EQ(through_messages.current_account, through_events.current_account);
    EXPECT_EQ(through_messages.accounts, through_events.accounts);
    EXPECT_EQ(through_messages.metrics, through_events.metrics);
    EXPECT_EQ(through_messages.positions, through_events.positions);
    EXPECT_EQ(through_messages.orders, through_events.orders);
    EXPECT_EQ(through_messages.instruments, through_events.instruments);
    EXPECT_EQ(through_messages.quotes, through_events.quotes);
    EXPECT_EQ(through_messages.short_locate_destinations, through_events.short_locate_destinations);
    EXPECT_EQ(through_messages.metrics_cache, through_events.metrics_cache);
}

TEST(ApplyMessage, BuildsTheSessionSnapshot) {
    AppState state;
    for (const char* frame : kSession)
        for (auto& m : messages_of(frame)) ws::apply_message(state, std::move(m));

    // After the switch to 1002: its cached metrics, no positions or orders.
    ASSERT_EQ(state.current_account_id(), "1002");
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 7.0);
    EXPECT_THAT(state.positions, IsEmpty());
    EXPECT_THAT(state.orders, IsEmpty());
    ASSERT_EQ(state.accounts.size(), 2u);
    EXPECT_EQ(state.accounts[1].paperMoney, std::nullopt);
    const auto& quote = state.quotes.at("AAPL");
    EXPECT_EQ(quote, (PriceQuote{1.0, 1.1, 1.2, 6, "AAPL"}));
    EXPECT_THAT(state.short_locate_destinations, ElementsAre("L1"));

    // Just before the switch, account 1001 had its buffered order and the filled symbols.
    AppState before;
    for (std::size_t i = 0; i + 1 < std::size(kSession); ++i)
        for (auto& m : messages_of(kSession[i])) ws::apply_message(before, std::move(m));
    ASSERT_EQ(before.orders.size(), 1u);
    EXPECT_EQ(before.orders[0].account, "1001");
    EXPECT_EQ(before.orders[0].side, "SELL");
    ASSERT_EQ(before.positions.size(), 1u);
    EXPECT_EQ(before.positions[0].uid, "q");
    EXPECT_EQ(before.positions[0].symbol, "MSFT");
}

}  // namespace
}  // namespace corvane::dxtrade::types
