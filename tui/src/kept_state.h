#pragma once
// The AppState the event thread keeps current, with what the screen adds to it (the watchlist,
// the up/down marks, when each quote arrived, whether the stream ended or the link is down,
// which account is still loading, today's finished orders, fills and rejections to tell), behind
// one lock that both the event thread and the drawing thread take only briefly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "broker.h"
#include "clock.h"
#include "message_log.h"
#include "order_events.h"

namespace corvane::tui {

enum class Mark { None, Up, Down };

// Up or down when the quote's last price (else its bid/ask midpoint) moved.
Mark quote_mark(const PriceQuote& before, const PriceQuote& after);

struct MarkAt {
    Mark mark = Mark::None;
    std::int64_t at_ms = 0;  // steady clock
};

// How long a fill or a rejection keeps its row highlighted, and a ▲/▼ its place.
inline constexpr std::int64_t kFlashMs = 3000;
inline constexpr std::int64_t kMarkFadeMs = 3000;

struct AccountLists {
    std::vector<Position> positions;
    std::vector<Order> orders;
};

struct KeptData {
    AppState state;
    std::vector<std::string> watchlist;
    std::unordered_set<std::string> watched;
    std::unordered_map<std::string, MarkAt> marks;
    std::unordered_map<std::string, std::int64_t> quote_seen_ms;  // steady clock, per symbol
    bool stream_ended = false;
    // A plain session's handle says its link is gone: what its stream still sends is not taken
    // for the account.
    bool link_down = false;
    // Wall-clock time the current account's lists or metrics last arrived.
    std::optional<std::int64_t> updated_wall_ms;
    // After an account change, until that account's lists arrive.
    bool positions_loading = false;
    bool orders_loading = false;
    // While loading, the request for that list failed: the last known list stays, marked.
    bool positions_not_loaded = false;
    bool orders_not_loaded = false;
    bool switching = false;  // an account switch request is under way
    // The lists of accounts left by a switch, shown again (as loading) on the way back.
    std::unordered_map<std::string, AccountLists> saved;
    // Today's finished orders as seen (the history view), and the history request's answer.
    std::vector<Order> history;
    std::unordered_map<std::string, std::size_t> history_index;
    std::optional<std::int64_t> history_awaited_until;  // steady clock
    // Orders that left the working list unsaid (row ids), until the history tells them, and
    // whether the history should be asked for them.
    std::unordered_set<std::string> left_unknown;
    bool history_wanted = false;
    std::vector<Notice> notices;  // taken by the event loop into the message pane
    // The fills told so far, per order id: how many and how much.
    struct FillTally {
        int count = 0;
        double quantity = 0;
    };
    std::unordered_map<std::string, FillTally> order_fills;
    std::unordered_map<std::string, std::int64_t> flashes;  // row id -> steady ms it ends
    std::uint64_t alerts = 0;  // fills and rejections so far
    // Moves whenever the account, its positions or orders, or the instruments may have changed
    // (never on a quote): the view re-derives its lists only then.
    std::uint64_t lists_version = 0;

    // Applies the event to the state (a quote also moves its symbol's mark and puts a symbol not
    // yet watched on the watchlist).
    void apply(BrokerEvent&& event, Now now);
    // Lists fetched on request (after a switch) for `account`: applied whole when it is current;
    // a list whose request failed (nullopt) is marked not loaded while it was still loading.
    void apply_lists(const std::string& account, std::optional<std::vector<Position>> positions,
                     std::optional<std::vector<Order>> orders, Now now);
    // Appends `symbol` to the watchlist; false when it is there already.
    bool watch(const std::string& symbol);
    // Watches the symbols of the positions, then those of the orders.
    void watch_held_symbols();
    // Account data is not taken while the link is down.
    bool frozen() const;
    bool account_loading() const { return positions_loading || orders_loading; }
    // A history answer is expected until `until`.
    void await_history(std::int64_t until_steady_ms) { history_awaited_until = until_steady_ms; }

private:
    // An account's event that is the current account's (not one buffered or dropped by AppState).
    bool for_current(std::string_view account_id) const;
    void on_orders(events::Orders&& event, Now now);
    void on_positions(events::Positions&& event, Now now);
    void account_changed(const std::optional<std::string>& left, AccountLists lists);
    // Keeps the finished orders; those that had left the list unsaid are told now.
    void remember_finished(const std::vector<Order>& orders, Now now);
    void tell(std::vector<Notice> said, Now now);
    // Fills that are news: counted per order, told, and standing for the order lines they say
    // all of.
    void tell_fills(const std::vector<Fill>& fresh, Now now);
    // An order's "filled" line that one fill line already told whole.
    bool said_by_its_fill(const Notice& notice) const;
};

class KeptState {
public:
    explicit KeptState(AppState initial, Now now = tui::now());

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
    KeptData data_;
    std::atomic<std::uint64_t> version_{0};
};

// The event thread: applies every event until the stream ends (then marks it ended and says
// so in the log) or `stop` is set; fills, rejections and moved positions go to the log. Events
// are taken in batches, each batch under one lock, so a burst of quotes costs one lock and one
// redraw per batch rather than per quote. `connected`, when given, is asked before each batch
// (BrokerHandle::connected()).
void run_event_loop(Receiver<BrokerEvent> events, KeptState& kept, const std::atomic<bool>& stop,
                    MessageLog& log, std::function<bool()> connected = {});

}  // namespace corvane::tui
