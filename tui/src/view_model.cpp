#include "view_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "link_text.h"
#include "quote_state.h"

namespace corvane::tui {

namespace {

std::string text_or(const std::optional<std::string>& v) { return v ? *v : "?"; }

std::string number(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : ""; }

std::string money(const std::optional<double>& v, int decimals = 2) {
    return v ? fmt::format("{:.{}f}", *v, decimals) : "";
}

int price_decimals(const Instrument* instrument) {
    if (instrument && instrument->precision && *instrument->precision >= 0 && *instrument->precision <= 10)
        return *instrument->precision;
    return 2;
}

using InstrumentIndex = std::unordered_map<std::string_view, const Instrument*>;

// Symbol to instrument, built once per change of the lists so that rows look up in constant time.
InstrumentIndex index_instruments(const AppState& state) {
    InstrumentIndex index;
    index.reserve(state.instruments.size());
    for (const Instrument& i : state.instruments) {
        if (i.symbol) index.emplace(*i.symbol, &i);
    }
    return index;
}

const Instrument* lookup(const InstrumentIndex& index, std::string_view symbol) {
    const auto it = index.find(symbol);
    return it == index.end() ? nullptr : it->second;
}

void add_metric(ViewModel& view, const char* label, const std::optional<double>& value) {
    if (value) view.metrics.emplace_back(label, money(value));
}

// A record that names its account belongs to the current one only under its id or code: the
// lists of another account never show under this one.
bool belongs(const std::optional<std::string>& owner, const std::optional<Account>& current) {
    if (!owner || owner->empty() || !current) return true;
    return *owner == current->id || (current->accountCode && *owner == *current->accountCode);
}

std::string row_id(std::string id, std::size_t index) {
    return id.empty() ? fmt::format("row:{}", index) : id;
}

bool flashing(const KeptData& data, const std::string& id, std::int64_t now_ms) {
    if (data.flashes.empty()) return false;
    const auto flash = data.flashes.find(id);
    return flash != data.flashes.end() && flash->second > now_ms;
}

// The rows of `window` that exist in a list of `size` rows: [first, last).
std::pair<std::size_t, std::size_t> clamp_window(const RowWindow& window, std::size_t size) {
    const std::size_t first = std::min(window.first, size);
    return {first, first + std::min(window.count, size - first)};
}

std::optional<double> last_of(const AppState& state, const std::optional<std::string>& symbol) {
    if (!symbol) return std::nullopt;
    const auto it = state.quotes.find(*symbol);
    return it == state.quotes.end() ? std::nullopt : it->second.last;
}

std::vector<std::string> position_cells(const Position& p, const AppState& state, const InstrumentIndex& instruments) {
    const std::optional<double> last = last_of(state, p.symbol);
    const Instrument* instrument = p.symbol ? lookup(instruments, *p.symbol) : nullptr;
    // The broker's own figure where it tells one (IBKR), marked "*"; else the one from the quote.
    const std::string pnl = p.unrealizedPnl ? money(p.unrealizedPnl) + "*" : money(unrealized_pnl(p, last, instrument));
    return {text_or(p.symbol), number(p.quantity), money(p.costBasis), money(last, price_decimals(instrument)), pnl};
}

std::string trail_text(const Order& o) {
    if (o.trailPercent) return fmt::format("{}%", *o.trailPercent);
    return number(o.trailAmount);
}

// A bracket's child is indented under its parent; a change the broker has not confirmed shows
// in place of the status. An order only another client id of ours can change names that id.
std::vector<std::string> order_cells(const Order& o, bool child) {
    const std::string id = text_or(o.orderChainId ? o.orderChainId : o.orderId);
    std::string status = o.pendingChange.value_or(false) ? "MODIFY PENDING" : text_or(o.status);
    if (o.otherClientId) status += fmt::format(" (client {})", *o.otherClientId);
    return {child ? "└ " + id : id, text_or(o.instrument), text_or(o.side),
            text_or(o.type), number(types::shown_quantity(o.quantity)), number(o.limitPrice),
            number(o.stopPrice), trail_text(o), number(types::shown_quantity(o.filledQuantity)), status,
            text_or(o.timeInForce ? o.timeInForce : o.tif)};
}

// A move shows for a few seconds, then fades.
Mark mark_of(const KeptData& data, const std::string& symbol, std::int64_t now_ms) {
    const auto m = data.marks.find(symbol);
    return m == data.marks.end() || now_ms - m->second.at_ms >= kMarkFadeMs ? Mark::None : m->second.mark;
}

std::vector<std::string> watch_cells(const std::string& symbol, Mark mark, const KeptData& data,
                                     const InstrumentIndex& instruments, const ViewInput& input) {
    const AppState& state = data.state;
    const int decimals = price_decimals(lookup(instruments, symbol));
    const auto s = state.quote_status.find(symbol);
    std::string feed = quote_state_text(s == state.quote_status.end() ? nullptr : &s->second);
    const auto q = state.quotes.find(symbol);
    if (q == state.quotes.end()) return {symbol, "", "", "", "", std::move(feed), ""};
    const PriceQuote& quote = q->second;
    const auto seen = data.quote_seen_ms.find(symbol);
    const std::int64_t age = seen == data.quote_seen_ms.end() ? 0 : input.now.steady_ms - seen->second;
    return {symbol, money(quote.bid, decimals), money(quote.ask, decimals), money(quote.last, decimals),
            age > input.quote_max_age_ms ? age_text(age) + " old" : local_clock(quote.time.value_or(0)),
            std::move(feed), mark == Mark::Up ? "▲" : mark == Mark::Down ? "▼" : ""};
}

void header_and_metrics(ViewModel& view, const KeptData& data, const ViewInput& input) {
    const AppState& state = data.state;
    view.broker = input.broker;
    view.stream_ended = data.stream_ended;
    view.connection_lost = !input.connected || data.link_down;
    view.link = state.link;
    view.freshness = freshness_of(data, input.connected);
    view.stale = data.stream_ended || view.connection_lost || data.frozen();
    view.updated = data.updated_wall_ms ? local_clock(*data.updated_wall_ms) : "";
    view.positions_loading = data.positions_loading;
    view.orders_loading = data.orders_loading;
    view.positions_not_loaded = data.positions_not_loaded;
    view.orders_not_loaded = data.orders_not_loaded;
    view.current_account = state.current_account;
    if (state.current_account) {
        const Account& a = *state.current_account;
        view.account = fmt::format("{} ({})", a.id, text_or(a.accountCode));
        view.live = orders::is_live(a);
    } else {
        view.account = "no account";
        view.live = false;
    }
    view.metrics.clear();
    if (state.metrics) {
        const AccountMetrics& m = *state.metrics;
        add_metric(view, "Equity", m.equity);
        add_metric(view, "Cash", m.cashWithoutLoan);
        add_metric(view, "Available", m.availableFunds);
        add_metric(view, "Buying power", m.stockBuyingPower);
        add_metric(view, "Open P/L", m.openPl);
        add_metric(view, "Day P/L", m.dayNetPl);
        add_metric(view, "Init margin", m.initialMargin);
        add_metric(view, "Maint margin", m.maintenanceMargin);
    }
}

// The rows of the positions and orders panes, by identity, with what each stands for.
void derive_account_lists(ViewModel& view, const AppState& state) {
    view.positions.ids.clear();
    view.position_rows.clear();
    for (const Position& p : state.positions) {
        if (!belongs(p.accountId, state.current_account)) continue;
        view.positions.ids.push_back(row_id(position_row_id(p), view.position_rows.size()));
        view.position_rows.push_back(p);
    }
    view.orders.ids.clear();
    view.order_rows.clear();
    view.order_is_child.clear();
    std::vector<const Order*> shown;
    std::unordered_map<std::string, std::vector<const Order*>> children;  // by parent id
    std::unordered_set<std::string> ids;
    for (const Order& o : state.orders) {
        if (!types::is_pending(o) || !belongs(o.account, state.current_account)) continue;
        shown.push_back(&o);
        if (o.orderId) ids.insert(*o.orderId);
    }
    for (const Order* o : shown) {
        if (o->parentId && ids.contains(*o->parentId)) children[*o->parentId].push_back(o);
    }
    const auto add = [&](const Order& o, bool child) {
        view.orders.ids.push_back(row_id(order_row_id(o), view.order_rows.size()));
        view.order_rows.push_back(o);
        view.order_is_child.push_back(child);
    };
    for (const Order* o : shown) {
        if (o->parentId && ids.contains(*o->parentId)) continue;  // listed under its parent
        add(*o, false);
        if (!o->orderId) continue;
        if (const auto it = children.find(*o->orderId); it != children.end()) {
            for (const Order* c : it->second) add(*c, true);
        }
    }
    view.instruments = index_instruments(state);
}

}  // namespace

std::optional<double> unrealized_pnl(const Position& position, std::optional<double> last,
                                     const Instrument* instrument) {
    if (!last || !position.quantity || !position.costBasis) return std::nullopt;
    const double multiplier =
        instrument && instrument->multiplier && *instrument->multiplier > 0 ? *instrument->multiplier : 1.0;
    return (*last - *position.costBasis) * *position.quantity * multiplier;
}

const Instrument* find_instrument(const AppState& state, std::string_view symbol) {
    for (const Instrument& i : state.instruments) {
        if (i.symbol && *i.symbol == symbol) return &i;
    }
    return nullptr;
}

std::string connection_label(const ViewModel& view, std::int64_t now_ms) {
    if (view.stream_ended) return " STREAM ENDED ";
    if (view.link) {
        const std::string text = link_text(*view.link, now_ms);
        return connection_alarm(view) ? " " + text + " " : text;
    }
    if (view.connection_lost) return " CONNECTION LOST ";
    return "Connected";
}

bool connection_alarm(const ViewModel& view) {
    if (view.stream_ended) return true;
    if (view.link) return view.link->phase != events::LinkPhase::Connected;
    return view.connection_lost;
}

Freshness freshness_of(const KeptData& data, bool connected) {
    return {data.stream_ended, connected && !data.link_down, data.state.link, data.switching, data.account_loading()};
}

ListsChanged update_lists(ViewModel& view, const KeptData& data, const ViewInput& input) {
    header_and_metrics(view, data, input);
    ListsChanged changed;
    if (view.positions.headers.empty()) {
        view.positions.headers = {"Symbol", "Qty", "Cost basis", "Last", "P/L"};
        view.positions.right = {false, true, true, true, true};
        view.orders.headers = {"Id", "Symbol", "Side", "Type", "Qty", "Price", "Stop", "Trail", "Filled", "Status", "TIF"};
        view.orders.right = {false, false, false, false, true, true, true, true, true, false, false};
        view.watchlist.headers = {"Symbol", "Bid", "Ask", "Last", "Time", "Data", ""};
        view.watchlist.right = {false, true, true, true, true, false, false};
    }
    const bool same_source = view.source == &data;
    if (!same_source || view.lists_version != data.lists_version) {
        derive_account_lists(view, data.state);
        changed.positions = changed.orders = true;
    }
    if (!same_source) {
        view.watch_symbols.clear();
        view.watchlist.ids.clear();
        changed.watchlist = true;
    }
    // The watchlist only grows: the symbols added since are appended.
    if (view.watch_symbols.size() < data.watchlist.size()) {
        for (std::size_t i = view.watch_symbols.size(); i < data.watchlist.size(); ++i) {
            view.watch_symbols.push_back(data.watchlist[i]);
            view.watchlist.ids.push_back(data.watchlist[i]);
        }
        changed.watchlist = true;
    }
    view.source = &data;
    view.lists_version = data.lists_version;
    return changed;
}

void format_rows(ViewModel& view, const KeptData& data, const ViewInput& input, const ViewWindows& windows) {
    const std::int64_t now_ms = input.now.steady_ms;
    const auto fill = [&](Table& table, const RowWindow& window, auto&& cells) {
        const auto [first, last] = clamp_window(window, table.size());
        table.first = first;
        table.rows.clear();
        table.flash.clear();
        for (std::size_t r = first; r < last; ++r) {
            table.rows.push_back(cells(r));
            table.flash.push_back(flashing(data, table.ids[r], now_ms));
        }
    };
    fill(view.positions, windows.positions,
         [&](std::size_t r) { return position_cells(view.position_rows[r], data.state, view.instruments); });
    fill(view.orders, windows.orders, [&](std::size_t r) { return order_cells(view.order_rows[r], view.order_is_child[r]); });
    view.watch_marks.clear();
    fill(view.watchlist, windows.watchlist, [&](std::size_t r) {
        const std::string& symbol = view.watch_symbols[r];
        view.watch_marks.push_back(mark_of(data, symbol, now_ms));
        return watch_cells(symbol, view.watch_marks.back(), data, view.instruments, input);
    });
}

ViewModel build_view(const KeptData& data, const ViewInput& input) {
    ViewModel view;
    update_lists(view, data, input);
    format_rows(view, data, input, {});
    view.source = nullptr;  // a view built whole is no cache of `data`
    return view;
}

}  // namespace corvane::tui
