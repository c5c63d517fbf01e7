#include "live_state.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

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

std::vector<Order> LiveData::merged_orders(std::vector<Order>&& changed) const {
    std::vector<Order> merged = state.orders;
    std::unordered_map<std::string, std::size_t> by_id;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i].orderId) by_id.emplace(*merged[i].orderId, i);
    }
    for (Order& o : changed) {
        const auto it = o.orderId ? by_id.find(*o.orderId) : by_id.end();
        if (it != by_id.end()) {
            merged[it->second] = std::move(o);
        } else {
            if (o.orderId) by_id.emplace(*o.orderId, merged.size());
            merged.push_back(std::move(o));
        }
    }
    return merged;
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
    if (auto* link = std::get_if<events::LinkStatus>(&event); link && link->phase == events::LinkPhase::Reconnecting)
        orders_whole_next = true;
    if (auto* orders = std::get_if<events::Orders>(&event)) {
        if (std::exchange(orders_whole_next, false)) {
            // the fresh session's snapshot: the list as the broker has it now
        } else if (orders_are_changes && state.current_account && state.is_current_account(orders->account_id)) {
            orders->orders = merged_orders(std::move(orders->orders));
        }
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
