#include "kept_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <utility>

namespace corvane::tui {

namespace {

constexpr std::size_t kBatchLimit = 4096;
constexpr auto kStopCheck = std::chrono::milliseconds(250);

std::optional<double> reference(const PriceQuote& q) {
    if (q.last) return q.last;
    if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
    return std::nullopt;
}

bool finished(const Order& o) { return !types::is_pending(o); }

}  // namespace

Mark quote_mark(const PriceQuote& before, const PriceQuote& after) {
    const auto old_price = reference(before);
    const auto new_price = reference(after);
    if (!old_price || !new_price || *old_price == *new_price) return Mark::None;
    return *new_price > *old_price ? Mark::Up : Mark::Down;
}

KeptState::KeptState(AppState initial, Now now) {
    data_.state = std::move(initial);
    // The connect-time quotes arrived just now.
    for (const auto& [symbol, quote] : data_.state.quotes) data_.quote_seen_ms[symbol] = now.steady_ms;
    data_.updated_wall_ms = now.wall_ms;
}

bool KeptData::watch(const std::string& symbol) {
    if (symbol.empty() || !watched.insert(symbol).second) return false;
    watchlist.push_back(symbol);
    return true;
}

void KeptData::watch_held_symbols() {
    for (const Position& p : state.positions) {
        if (p.symbol) watch(*p.symbol);
    }
    for (const Order& o : state.orders) {
        if (o.instrument) watch(*o.instrument);
    }
}

bool KeptData::frozen() const {
    if (link_down) return true;
    return state.link &&
           (state.link->phase == events::LinkPhase::Lost || state.link->phase == events::LinkPhase::Reconnecting);
}

void KeptData::remember_finished(const std::vector<Order>& orders, Now now) {
    for (const Order& o : orders) {
        if (!finished(o)) continue;
        const std::string id = order_row_id(o);
        if (left_unknown.erase(id))
            if (auto notice = history_notice(o)) tell({std::move(*notice)}, now);
        const auto it = id.empty() ? history_index.end() : history_index.find(id);
        if (it != history_index.end()) {
            history[it->second] = o;
            continue;
        }
        if (!id.empty()) history_index.emplace(id, history.size());
        history.push_back(o);
    }
}

bool KeptData::said_by_its_fill(const Notice& notice) const {
    if (!notice.filled) return false;
    const auto it = order_fills.find(notice.filled->order_id);
    // Several fills: the order's line says it is complete, and at what average.
    return it != order_fills.end() && it->second.count == 1 &&
           std::fabs(it->second.quantity - notice.filled->quantity) < 1e-9;
}

void KeptData::tell_fills(const std::vector<Fill>& fresh, Now now) {
    for (const Fill& f : fresh) {
        if (!f.order_id) continue;
        FillTally& tally = order_fills[*f.order_id];
        ++tally.count;
        tally.quantity += std::fabs(f.quantity);
    }
    // The order's line may have come first (DXtrade tells the list, then the fill it shows).
    std::erase_if(notices, [&](const Notice& n) {
        const bool drop = said_by_its_fill(n);
        if (drop && n.alert) --alerts;
        return drop;
    });
    tell(fill_notices(fresh), now);
}

void KeptData::tell(std::vector<Notice> said, Now now) {
    for (Notice& n : said) {
        if (said_by_its_fill(n)) continue;
        if (!n.row_id.empty()) flashes[n.row_id] = now.steady_ms + kFlashMs;
        if (n.alert) ++alerts;
        notices.push_back(std::move(n));
    }
}

bool KeptData::for_current(std::string_view account_id) const {
    return state.current_account && state.is_current_account(account_id);
}

void KeptData::on_orders(events::Orders&& event, Now now) {
    if (!for_current(event.account_id)) return state.apply(std::move(event));
    // The answer to a history request: today's finished orders, not the working list.
    if (history_awaited_until && now.steady_ms <= *history_awaited_until && !event.orders.empty() &&
        std::ranges::all_of(event.orders, finished)) {
        history_awaited_until.reset();
        return remember_finished(event.orders, now);
    }
    remember_finished(event.orders, now);
    // Moved out, not copied: the current account's list is replaced by the event's whole.
    std::vector<Order> before = std::exchange(state.orders, {});
    state.apply(std::move(event));
    if (!orders_loading) {
        auto said = order_notices(before, state.orders, [this](const std::string& id) -> const Order* {
            const auto it = history_index.find(id);
            return it == history_index.end() ? nullptr : &history[it->second];
        });
        for (const Notice& n : said)
            if (n.outcome_unknown) history_wanted = left_unknown.insert(n.row_id).second || history_wanted;
        tell(std::move(said), now);
    }
    orders_loading = orders_not_loaded = false;
    updated_wall_ms = now.wall_ms;
    watch_held_symbols();
}

void KeptData::on_positions(events::Positions&& event, Now now) {
    if (!for_current(event.account_id)) return state.apply(std::move(event));
    std::vector<Position> before = std::exchange(state.positions, {});
    state.apply(std::move(event));
    if (!positions_loading) {
        tell(position_notices(before, state.positions), now);
        tell(reopen_notices(before, state.positions, state.orders), now);
    }
    positions_loading = positions_not_loaded = false;
    updated_wall_ms = now.wall_ms;
    watch_held_symbols();
}

void KeptData::account_changed(const std::optional<std::string>& left, AccountLists lists) {
    if (left) saved[*left] = std::move(lists);
    flashes.clear();
    positions_loading = orders_loading = true;
    positions_not_loaded = orders_not_loaded = false;
    const auto id = state.current_account_id();
    if (!id) return;
    // The last known lists of the account, shown as loading until its own arrive.
    if (const auto it = saved.find(*id); it != saved.end()) {
        state.apply(events::Positions{*id, it->second.positions});
        state.apply(events::Orders{*id, it->second.orders});
    }
}

void KeptData::apply(BrokerEvent&& event, Now now) {
    if (auto* update = std::get_if<events::PriceUpdate>(&event)) {
        const std::string symbol = update->quote.symbol;
        const auto before = state.quotes.find(symbol);
        const PriceQuote old = before == state.quotes.end() ? PriceQuote{} : before->second;
        state.apply(std::move(event));
        const Mark mark = quote_mark(old, state.quotes[symbol]);
        if (mark != Mark::None) marks[symbol] = {mark, now.steady_ms};
        quote_seen_ms[symbol] = now.steady_ms;
        watch(symbol);
        return;
    }
    if (!std::holds_alternative<events::QuoteStatus>(event) && !std::holds_alternative<events::Tick>(event) &&
        !std::holds_alternative<events::AccountMetrics>(event) && !std::holds_alternative<events::LinkStatus>(event) &&
        !std::holds_alternative<events::Fills>(event))
        ++lists_version;
    const bool account_data = std::holds_alternative<events::Orders>(event) ||
                              std::holds_alternative<events::Positions>(event) ||
                              std::holds_alternative<events::AccountMetrics>(event);
    if (account_data && frozen()) return;
    if (auto* orders = std::get_if<events::Orders>(&event)) return on_orders(std::move(*orders), now);
    if (auto* positions = std::get_if<events::Positions>(&event)) return on_positions(std::move(*positions), now);
    if (auto* fills = std::get_if<events::Fills>(&event)) {
        // Only executions not seen before are news: a fill may be reported again, also within
        // one event (the execution, then the same with its commission).
        std::vector<Fill> fresh;
        for (const Fill& f : fills->fills) {
            const bool told = std::ranges::any_of(
                fresh, [&](const Fill& t) { return t.execution_id == f.execution_id; });
            if (!told && !state.knows_fill(f.execution_id)) fresh.push_back(f);
        }
        tell_fills(fresh, now);
        return state.apply(std::move(event));
    }
    if (auto* metrics = std::get_if<events::AccountMetrics>(&event)) {
        if (for_current(metrics->account_id)) updated_wall_ms = now.wall_ms;
        return state.apply(std::move(event));
    }
    const auto left = state.current_account_id();
    const bool switches = std::holds_alternative<events::Accounts>(event) ||
                          std::holds_alternative<events::AccountSwitched>(event);
    AccountLists lists;
    if (switches) lists = {state.positions, state.orders};
    state.apply(std::move(event));
    if (switches && state.current_account_id() != left) account_changed(left, std::move(lists));
}

void KeptData::apply_lists(const std::string& account, std::optional<std::vector<Position>> positions,
                           std::optional<std::vector<Order>> orders, Now now) {
    if (state.current_account_id() != account) return;
    ++lists_version;
    if (positions) on_positions(events::Positions{account, std::move(*positions)}, now);
    else if (positions_loading) positions_not_loaded = true;
    if (orders) on_orders(events::Orders{account, std::move(*orders)}, now);
    else if (orders_loading) orders_not_loaded = true;
}

void run_event_loop(Receiver<BrokerEvent> events, KeptState& kept, const std::atomic<bool>& stop,
                    MessageLog& log, std::function<bool()> connected) {
    std::vector<BrokerEvent> batch;
    std::vector<Notice> said;
    while (!stop.load()) {
        batch.clear();
        auto got = events.recv_all_until(batch, std::chrono::steady_clock::now() + kStopCheck);
        if (!got) {
            if (got.error() == RecvError::Disconnected) break;
            continue;
        }
        const bool down = connected && !connected();
        // Applied in slices so that the drawing thread never waits long for the state lock.
        for (std::size_t from = 0; from < batch.size(); from += kBatchLimit) {
            const std::size_t to = std::min(batch.size(), from + kBatchLimit);
            const Now t = now();
            kept.update([&](KeptData& data) {
                data.link_down = down;
                for (std::size_t i = from; i < to; ++i) data.apply(std::move(batch[i]), t);
                said = std::exchange(data.notices, {});
            });
            for (const Notice& n : said) log.add(n.text);
        }
    }
    if (stop.load()) return;
    kept.update([](KeptData& data) { data.stream_ended = true; });
    log.add("[tui] the event stream ended; the screen no longer updates");
}

}  // namespace corvane::tui
