#pragma once
// The AppState the event thread keeps current, with what the screen adds to it (the
// watchlist, the up/down marks, whether the stream ended), behind one lock that both the event
// thread and the drawing thread take only briefly.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "broker.h"
#include "message_log.h"
#include "view_model.h"

namespace corvane::tui {

struct LiveData {
    AppState state;
    std::vector<std::string> watchlist;
    std::unordered_set<std::string> watched;
    std::unordered_map<std::string, Mark> marks;
    bool stream_ended = false;
    // The back end's Orders events carry only the orders that changed (IBKR), not the whole
    // list: they are merged into the current list by order id before being applied.
    bool orders_are_changes = false;
    // After a reconnect the next Orders event is the fresh session's whole list, merged or not:
    // set while the layer reconnects, cleared by that list.
    bool orders_whole_next = false;

    // Applies the event to the state; a quote also moves its symbol's mark and puts a symbol
    // not yet watched on the watchlist.
    void apply(BrokerEvent&& event);
    // Appends `symbol` to the watchlist; false when it is there already.
    bool watch(const std::string& symbol);
    // Watches the symbols of the positions, then those of the orders.
    void watch_held_symbols();

private:
    // The current orders with each changed order replaced (same id) or appended.
    std::vector<Order> merged_orders(std::vector<Order>&& changed) const;
};

class LiveState {
public:
    explicit LiveState(AppState initial) { data_.state = std::move(initial); }

    template <class F>
    decltype(auto) read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(data_);
    }
    template <class F>
    decltype(auto) update(F&& f) {
        std::lock_guard lock(mutex_);
        version_.fetch_add(1, std::memory_order_relaxed);
        return f(data_);
    }
    // Moves with every update; the screen redraws when it changed.
    std::uint64_t version() const { return version_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    LiveData data_;
    std::atomic<std::uint64_t> version_{0};
};

// The event thread: applies every event until the stream ends (then marks it ended and says
// so in the log) or `stop` is set. Events are taken in batches, each batch under one lock, so a
// burst of quotes costs one lock and one redraw per batch rather than per quote.
void run_event_loop(Receiver<BrokerEvent> events, LiveState& live, const std::atomic<bool>& stop,
                    MessageLog& log);

}  // namespace corvane::tui
