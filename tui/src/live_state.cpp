#include "live_state.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace corvane::tui {

namespace {

constexpr std::size_t kBatchLimit = 4096;
constexpr auto kStopCheck = std::chrono::milliseconds(250);

}  // namespace

bool LiveData::watch(const std::string& symbol) {
    if (symbol.empty() || !watched.insert(symbol).second) return false;
    watchlist.push_back(symbol);
    return true;
}

void LiveData::watch_held_symbols() {
    for (const Position& p : state.positions) {
        if (p.symbol) watch(*p.symbol);
    }
    for (const Order& o : state.orders) {
        if (o.instrument) watch(*o.instrument);
    }
}

void LiveData::apply(BrokerEvent&& event) {
    if (auto* update = std::get_if<events::PriceUpdate>(&event)) {
        const std::string symbol = update->quote.symbol;
        const auto before = state.quotes.find(symbol);
        const PriceQuote old = before == state.quotes.end() ? PriceQuote{} : before->second;
        state.apply(std::move(event));
        const Mark mark = quote_mark(old, state.quotes[symbol]);
        if (mark != Mark::None) marks[symbol] = mark;
        watch(symbol);
        return;
    }
    const bool held = std::holds_alternative<events::Positions>(event) ||
                      std::holds_alternative<events::Orders>(event);
    state.apply(std::move(event));
    if (held) watch_held_symbols();
}

void run_event_loop(Receiver<BrokerEvent> events, LiveState& live, const std::atomic<bool>& stop,
                    MessageLog& log) {
    std::vector<BrokerEvent> batch;
    while (!stop.load()) {
        batch.clear();
        auto got = events.recv_all_until(batch, std::chrono::steady_clock::now() + kStopCheck);
        if (!got) {
            if (got.error() == RecvError::Disconnected) break;
            continue;
        }
        // Applied in slices so that the drawing thread never waits long for the state lock.
        for (std::size_t from = 0; from < batch.size(); from += kBatchLimit) {
            const std::size_t to = std::min(batch.size(), from + kBatchLimit);
            live.update([&](LiveData& data) {
                for (std::size_t i = from; i < to; ++i) data.apply(std::move(batch[i]));
            });
        }
    }
    if (stop.load()) return;
    live.update([](LiveData& data) { data.stream_ended = true; });
    log.add("[tui] the event stream ended; the screen no longer updates");
}

}  // namespace corvane::tui
