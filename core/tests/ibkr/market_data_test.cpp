// IBKR market data: what a line's items mean as events (tables), then watch_quotes against the
// TWS simulator: contracts resolved before each line, the lines' ticks, data types and errors
// in the state, lines cancelled when their symbol leaves or the account switches, the line limit
// and the configured market data type.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/ibkr.h"
#include "ibkr/quote_events.h"
#include "tws_sim.h"

namespace corvane::ibkr {
namespace {

using namespace std::chrono_literals;
using events::QuoteFeed;
using testing::TwsRecord;
using testing::TwsSim;
using testing::tws_scenario;

// ---- a line's items as events ----------------------------------------------------------------

std::vector<BrokerEvent> apply(QuoteLineState& line, std::vector<tws::MarketDataItem> items) {
    std::vector<BrokerEvent> out;
    apply_line_items(line, items, out);
    return out;
}

TEST(QuoteEvents, TicksMakeOnePriceUpdatePerBatch) {
    namespace tt = tws::tick_types;
    struct Case {
        const char* name;
        std::vector<tws::MarketDataItem> items;
        std::optional<PriceQuote> expected;  // nothing: no PriceUpdate
    };
    const auto quote = [](std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
                          std::optional<std::int64_t> time, std::optional<double> bid_size,
                          std::optional<double> ask_size, std::optional<double> last_size) {
        return PriceQuote{bid, ask, last, time, "AAPL", bid_size, ask_size, last_size};
    };
    const Case cases[] = {
        {"live prices with their sizes, and the trade time in ms",
         {tws::TickPrice{7, tt::kBid, 191.42, 100.0, {}}, tws::TickPrice{7, tt::kAsk, 191.45, 200.0, {}},
          tws::TickPrice{7, tt::kLast, 191.44, 300.0, {}}, tws::TickString{7, tt::kLastTimestamp, "1704207600"}},
         quote(191.42, 191.45, 191.44, 1704207600000, 100, 200, 300)},
        {"delayed ticks fill the same fields",
         {tws::TickPrice{7, tt::kDelayedBid, 10.5, std::nullopt, {}}, tws::TickSize{7, tt::kDelayedAskSize, 7.0},
          tws::TickString{7, tt::kDelayedLastTimestamp, "1704207601"}},
         quote(10.5, std::nullopt, std::nullopt, 1704207601000, std::nullopt, 7, std::nullopt)},
        {"-1 means no price: the known one stays; the size still counts",
         {tws::TickPrice{7, tt::kBid, -1, 0.0, {}}}, quote(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt)},
        {"a later tick of the batch wins", {tws::TickPrice{7, tt::kAsk, 1.0, {}, {}}, tws::TickPrice{7, tt::kAsk, 2.0, {}, {}}},
         quote(std::nullopt, 2.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        {"ticks this client does not show, and a time that is no number",
         {tws::TickPrice{7, 6 /* high */, 200, {}, {}}, tws::TickSize{7, 8 /* volume */, 1e6},
          tws::TickString{7, tt::kLastTimestamp, "soon"}, tws::TickString{7, 32 /* bid exchange */, "Q"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        QuoteLineState line{"AAPL", {}, {}, {}};
        const auto out = apply(line, c.items);
        if (!c.expected) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        const auto* update = std::get_if<events::PriceUpdate>(&out[0]);
        ASSERT_TRUE(update) << c.name;
        EXPECT_EQ(update->quote, *c.expected) << c.name;
    }
}

TEST(QuoteEvents, DataTypeErrorsAndTheMinimumTick) {
    Instrument aapl;
    aapl.symbol = "AAPL";
    aapl.priceIncrement = 0.01;
    QuoteLineState line{"AAPL", aapl, {}, {}};

    auto out = apply(line, {tws::ErrorMessage{7, 10167, "Displaying delayed market data.", ""},
                            tws::MarketDataTypeReport{7, 3}, tws::TickRequestParams{7, 0.05, "9c0001", 3}});
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<events::Instruments>(out[0]));
    EXPECT_EQ(std::get<events::Instruments>(out[0]).instruments.at(0).priceIncrement, 0.05);
    EXPECT_EQ(std::get<events::Instruments>(out[0]).instruments.at(0).symbol, "AAPL");
    const auto& status = std::get<events::QuoteStatus>(out[1]);
    EXPECT_EQ(status.symbol, "AAPL");
    EXPECT_EQ(status.feed, QuoteFeed::Delayed);
    EXPECT_EQ(status.problem, "no live permission (10167)");

    // The same again changes nothing; a farm notice and an unknown type are no news either.
    EXPECT_TRUE(apply(line, {tws::MarketDataTypeReport{7, 3}, tws::TickRequestParams{7, 0.05, "", 3},
                             tws::ErrorMessage{7, 2104, "farm OK", ""}, tws::MarketDataTypeReport{7, 9}})
                    .empty());
    out = apply(line, {tws::MarketDataTypeReport{7, 4}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<events::QuoteStatus>(out[0]).feed, QuoteFeed::DelayedFrozen);
}

TEST(QuoteEvents, ProblemTexts) {
    struct Case {
        int code;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {354, "no market data permission (354)"},  {10089, "no market data permission (10089)"},
        {10168, "no market data permission (10168)"}, {10090, "part of the market data not permitted (10090)"},
        {10167, "no live permission (10167)"},     {10197, "competing live session (10197)"},
        {200, "unknown contract (200)"},           {101, "Max number of tickers has been reached (101)"},
        {2104, std::nullopt},                       {2158, std::nullopt},
    };
    for (const Case& c : cases) {
        const tws::ErrorMessage e{7, c.code, c.code == 101 ? "Max number of tickers has been reached" : "x", ""};
        EXPECT_EQ(quote_problem(e), c.problem) << c.code;
    }
    EXPECT_EQ(quote_feed(1), QuoteFeed::Live);
    EXPECT_EQ(quote_feed(2), QuoteFeed::Frozen);
    EXPECT_EQ(quote_feed(0), std::nullopt);
}

// ---- watch_quotes against the simulator ----------------------------------------------------

// AAPL may stream live, MSFT only delayed; NOPE is unknown to TWS. The same values as the
// interop test in sim/tws/test/market_data.test.js, where @stoqey/ib reads them.
const std::string kWorld = R"("contracts": [
      {"conId": 265598, "symbol": "AAPL", "minTick": 0.01, "longName": "APPLE INC"},
      {"conId": 272093, "symbol": "MSFT", "minTick": 0.01, "longName": "MICROSOFT CORP"}],
    "quotes": {"AAPL": {"bid": 191.42, "ask": 191.45}, "MSFT": {"bid": 410.49, "ask": 410.51}},
    "marketData": {"walk": false, "live": ["AAPL"]})";

struct Watching {
    std::unique_ptr<TwsSim> sim;
    std::optional<BrokerSession> session;
    std::optional<Receiver<BrokerEvent>> events;
    AppState state;

    // Applies events until `done` holds for the state.
    bool until(const std::function<bool(const AppState&)>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(state)) {
            auto e = events->recv_until(deadline);
            if (!e) return false;
            state.apply(std::move(*e));
        }
        return true;
    }
    std::vector<TwsRecord> sent(std::string_view name) const { return sim->messages(name); }
};

Watching start_watching(IbkrConfig ibkr = {}) {
    Watching w;
    auto sim = TwsSim::start(R"({"extends": ")" + tws_scenario("ibkr-two-accounts.json") + "\", " + kWorld + "}");
    EXPECT_TRUE(sim) << sim.error();
    if (!sim) return w;
    w.sim = std::move(*sim);
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = w.sim->address();
    c.ibkr = ibkr;
    auto session = connect(c);
    EXPECT_TRUE(session) << session.error().display();
    if (!session) return w;
    w.session.emplace(std::move(*session));
    auto started = w.session->streamer->start();
    EXPECT_TRUE(started);
    if (started) w.events.emplace(std::move(started->events));
    return w;
}

const events::QuoteStatus* status_of(const AppState& s, const std::string& symbol) {
    const auto it = s.quote_status.find(symbol);
    return it == s.quote_status.end() ? nullptr : &it->second;
}

const PriceQuote* quote_of(const AppState& s, const std::string& symbol) {
    const auto it = s.quotes.find(symbol);
    return it == s.quotes.end() ? nullptr : &it->second;
}

TEST(IbkrMarketData, WatchedSymbolsStreamUntilTheyLeaveOrTheAccountSwitches) {
    auto w = start_watching();
    ASSERT_TRUE(w.events);
    BrokerHandle& h = *w.session->handle;
    EXPECT_TRUE(h.capabilities().streams_quotes);
    ASSERT_TRUE(h.subscribe_quotes({"AAPL"}));  // the interface's default: nothing is requested

    ASSERT_TRUE(h.watch_quotes({"AAPL", "MSFT", "NOPE", "AAPL"}));
    ASSERT_TRUE(w.until([](const AppState& s) {
        const auto* aapl = quote_of(s, "AAPL");
        const auto* msft = quote_of(s, "MSFT");
        return aapl && aapl->time && msft && msft->time && status_of(s, "NOPE");
    })) << "no quotes for AAPL and MSFT or no status for NOPE";

    const PriceQuote aapl = *quote_of(w.state, "AAPL");
    EXPECT_EQ(aapl, (PriceQuote{191.42, 191.45, 191.42, aapl.time, "AAPL", 100.0, 200.0, 100.0}));
    EXPECT_EQ(status_of(w.state, "AAPL")->feed, QuoteFeed::Live);
    EXPECT_EQ(status_of(w.state, "AAPL")->problem, std::nullopt);
    EXPECT_EQ(quote_of(w.state, "MSFT")->ask, 410.51);
    EXPECT_EQ(status_of(w.state, "MSFT")->feed, QuoteFeed::Delayed);
    EXPECT_EQ(status_of(w.state, "MSFT")->problem, "no live permission (10167)");
    EXPECT_EQ(status_of(w.state, "NOPE")->feed, std::nullopt);
    EXPECT_EQ(status_of(w.state, "NOPE")->problem, "unknown contract (200)");
    ASSERT_EQ(w.state.instruments.size(), 2u);
    EXPECT_EQ(w.state.instruments[0].symbol, "AAPL");
    EXPECT_EQ(w.state.instruments[0].priceIncrement, 0.01);
    EXPECT_EQ(w.state.instruments[0].description, "APPLE INC");

    // The default type (delayed-frozen) first; each line names the contract resolved before it.
    ASSERT_EQ(w.sent("REQ_MARKET_DATA_TYPE").size(), 1u);
    EXPECT_EQ(w.sent("REQ_MARKET_DATA_TYPE")[0].fields.at(2), "4");
    EXPECT_EQ(w.sent("REQ_CONTRACT_DATA").size(), 3u);
    auto lines = w.sent("REQ_MKT_DATA");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].fields.at(3), "265598");
    EXPECT_EQ(lines[1].fields.at(3), "272093");
    const std::string aapl_line = lines[0].fields.at(2), msft_line = lines[1].fields.at(2);

    ASSERT_TRUE(h.watch_quotes({"MSFT"}));
    auto cancels = w.sim->wait_for("CANCEL_MKT_DATA", 1);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].fields.at(2), aapl_line);

    ASSERT_TRUE(h.switch_account("DU222"));
    cancels = w.sim->wait_for("CANCEL_MKT_DATA", 2);
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1].fields.at(2), msft_line);
    lines = w.sim->wait_for("REQ_MKT_DATA", 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].fields.at(3), "272093");
    EXPECT_NE(lines[2].fields.at(2), msft_line);
    EXPECT_EQ(w.sent("REQ_CONTRACT_DATA").size(), 3u);  // the contract is known already

    h.disconnect();
    w.until([](const AppState&) { return false; }, 5s);  // until every thread ended
    EXPECT_FALSE(h.watch_quotes({"AAPL"}));
}

TEST(IbkrMarketData, TheLineLimitAndTheConfiguredType) {
    auto w = start_watching(IbkrConfig{.market_data_type = IbkrMarketDataType::Live, .max_market_data_lines = 1});
    ASSERT_TRUE(w.events);
    BrokerHandle& h = *w.session->handle;
    ASSERT_TRUE(h.watch_quotes({"AAPL", "MSFT"}));
    ASSERT_TRUE(w.until([](const AppState& s) { return quote_of(s, "AAPL") && status_of(s, "MSFT"); }));
    EXPECT_EQ(status_of(w.state, "MSFT")->problem, "beyond the 1 market data lines");
    EXPECT_EQ(w.sent("REQ_MARKET_DATA_TYPE").at(0).fields.at(2), "1");
    EXPECT_EQ(w.sent("REQ_MKT_DATA").size(), 1u);

    // AAPL leaves: MSFT gets the line, and live-only data is refused for it.
    ASSERT_TRUE(h.watch_quotes({"MSFT"}));
    ASSERT_TRUE(w.until([](const AppState& s) {
        const auto* msft = status_of(s, "MSFT");
        return msft && msft->problem == std::optional<std::string>("no market data permission (354)");
    })) << "MSFT: " << status_of(w.state, "MSFT")->problem.value_or("none");
    EXPECT_EQ(w.sim->wait_for("REQ_MKT_DATA", 2).size(), 2u);
    h.disconnect();
}

}  // namespace
}  // namespace corvane::ibkr
