#include "ibkr/quote_events.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "tws/codec.h"

namespace corvane::ibkr {

namespace {

namespace tt = tws::tick_types;

// The quote field a price tick sets, live or delayed alike.
std::optional<double>* price_field(PriceQuote& q, int tick_type) {
    switch (tick_type) {
        case tt::kBid: case tt::kDelayedBid: return &q.bid;
        case tt::kAsk: case tt::kDelayedAsk: return &q.ask;
        case tt::kLast: case tt::kDelayedLast: return &q.last;
        default: return nullptr;
    }
}

std::optional<double>* size_field(PriceQuote& q, int tick_type) {
    switch (tick_type) {
        case tt::kBidSize: case tt::kDelayedBidSize: return &q.bid_size;
        case tt::kAskSize: case tt::kDelayedAskSize: return &q.ask_size;
        case tt::kLastSize: case tt::kDelayedLastSize: return &q.last_size;
        default: return nullptr;
    }
}

// The size tick that a price tick's own size belongs to.
int size_tick_of(int price_tick) {
    switch (price_tick) {
        case tt::kBid: return tt::kBidSize;
        case tt::kAsk: return tt::kAskSize;
        case tt::kLast: return tt::kLastSize;
        case tt::kDelayedBid: return tt::kDelayedBidSize;
        case tt::kDelayedAsk: return tt::kDelayedAskSize;
        case tt::kDelayedLast: return tt::kDelayedLastSize;
        default: return -1;
    }
}

// Last trade time: whole seconds since 1970 as text, in milliseconds.
std::optional<std::int64_t> trade_time_ms(const std::string& text) {
    const auto seconds = tws::parse_int64(text);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
    if (!seconds || *seconds <= 0 || *seconds > kMax) return std::nullopt;
    return *seconds * 1000;
}

bool set_size(PriceQuote& q, int size_tick, const std::optional<double>& size) {
    auto* field = size_field(q, size_tick);
    if (!field || !size || *size < 0) return false;
    *field = size;
    return true;
}

}  // namespace

std::optional<events::QuoteFeed> quote_feed(int market_data_type) {
    switch (market_data_type) {
        case 1: return events::QuoteFeed::Live;
        case 2: return events::QuoteFeed::Frozen;
        case 3: return events::QuoteFeed::Delayed;
        case 4: return events::QuoteFeed::DelayedFrozen;
        default: return std::nullopt;
    }
}

std::optional<std::string> quote_problem(const tws::ErrorMessage& error) {
    const int code = error.code;
    switch (code) {
        case 354:    // not subscribed
        case 10089:  // needs an additional subscription for API use
        case 10168:  // not subscribed, delayed data not enabled
            return fmt::format("no market data permission ({})", code);
        case 10090:
        case 10091:
            return fmt::format("part of the market data not permitted ({})", code);
        case 10167:
            return fmt::format("no live permission ({})", code);
        case 10197:
            return fmt::format("competing live session ({})", code);
        case 200:
            return fmt::format("unknown contract ({})", code);
        default:
            if (error.is_notice()) return std::nullopt;
            return fmt::format("{} ({})", error.text, code);
    }
}

void apply_line_items(QuoteLineState& line, const std::vector<tws::MarketDataItem>& items,
                      std::vector<BrokerEvent>& out) {
    PriceQuote quote;
    quote.symbol = line.symbol;
    bool priced = false;
    bool status_changed = false;
    bool tick_changed = false;
    for (const auto& item : items) {
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, tws::TickPrice>) {
                    // TWS sends -1 for a side it has no price for: the last one known stays.
                    if (auto* field = price_field(quote, m.tick_type); field && m.price > 0) {
                        *field = m.price;
                        priced = true;
                    }
                    priced |= set_size(quote, size_tick_of(m.tick_type), m.size);
                } else if constexpr (std::is_same_v<M, tws::TickSize>) {
                    priced |= set_size(quote, m.tick_type, m.size);
                } else if constexpr (std::is_same_v<M, tws::TickString>) {
                    if (m.tick_type == tt::kLastTimestamp || m.tick_type == tt::kDelayedLastTimestamp) {
                        if (auto ms = trade_time_ms(m.value)) {
                            quote.time = ms;
                            priced = true;
                        }
                    }
                } else if constexpr (std::is_same_v<M, tws::TickRequestParams>) {
                    if (line.instrument && m.min_tick > 0 && line.instrument->priceIncrement != m.min_tick) {
                        line.instrument->priceIncrement = m.min_tick;
                        tick_changed = true;
                    }
                } else if constexpr (std::is_same_v<M, tws::MarketDataTypeReport>) {
                    if (auto feed = quote_feed(m.type); feed && feed != line.feed) {
                        line.feed = feed;
                        status_changed = true;
                    }
                } else if constexpr (std::is_same_v<M, tws::ErrorMessage>) {
                    if (auto problem = quote_problem(m); problem && problem != line.problem) {
                        line.problem = std::move(problem);
                        status_changed = true;
                    }
                }
            },
            item);
    }
    if (tick_changed) out.push_back(events::Instruments{{*line.instrument}});
    if (status_changed) out.push_back(events::QuoteStatus{line.symbol, line.feed, line.problem});
    if (priced) out.push_back(events::PriceUpdate{std::move(quote)});
}

}  // namespace corvane::ibkr
