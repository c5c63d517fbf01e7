#include "view_model.h"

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

// Symbol to instrument, built once per view so that rows look up in constant time.
std::unordered_map<std::string_view, const Instrument*> index_instruments(const AppState& state) {
    std::unordered_map<std::string_view, const Instrument*> index;
    for (const Instrument& i : state.instruments) {
        if (i.symbol) index.emplace(*i.symbol, &i);
    }
    return index;
}

const Instrument* lookup(const std::unordered_map<std::string_view, const Instrument*>& index,
                         std::string_view symbol) {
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

void add_row(Table& table, std::vector<std::string> cells, std::string id, std::size_t index,
             const KeptData& data, std::int64_t now_ms) {
    if (id.empty()) id = fmt::format("row:{}", index);
    const auto flash = data.flashes.find(id);
    table.flash.push_back(flash != data.flashes.end() && flash->second > now_ms);
    table.ids.push_back(std::move(id));
    table.rows.push_back(std::move(cells));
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

ViewModel build_view(const KeptData& data, const ViewInput& input) {
    const AppState& state = data.state;
    const std::int64_t now_ms = input.now.steady_ms;
    ViewModel view;
    view.broker = input.broker;
    view.stream_ended = data.stream_ended;
    view.connection_lost = !input.connected || data.link_down;
    view.link = state.link;
    view.freshness = freshness_of(data, input.connected);
    view.stale = data.stream_ended || view.connection_lost || data.frozen();
    view.updated = data.updated_wall_ms ? local_clock(*data.updated_wall_ms) : "";
    view.positions_loading = data.positions_loading;
    view.orders_loading = data.orders_loading;
    view.current_account = state.current_account;
    if (state.current_account) {
        const Account& a = *state.current_account;
        view.account = fmt::format("{} ({})", a.id, text_or(a.accountCode));
        view.live = orders::is_live(a);
    } else {
        view.account = "no account";
    }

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

    const auto instruments = index_instruments(state);
    view.positions.headers = {"Symbol", "Qty", "Cost basis", "Last", "P/L"};
    view.positions.right = {false, true, true, true, true};
    for (const Position& p : state.positions) {
        if (!belongs(p.accountId, state.current_account)) continue;
        std::optional<double> last;
        if (p.symbol) {
            if (const auto it = state.quotes.find(*p.symbol); it != state.quotes.end()) last = it->second.last;
        }
        const Instrument* instrument = p.symbol ? lookup(instruments, *p.symbol) : nullptr;
        add_row(view.positions,
                {text_or(p.symbol), number(p.quantity), money(p.costBasis), money(last, price_decimals(instrument)),
                 money(unrealized_pnl(p, last, instrument))},
                position_row_id(p), view.position_rows.size(), data, now_ms);
        view.position_rows.push_back(p);
    }

    view.orders.headers = {"Id", "Symbol", "Side", "Type", "Qty", "Price", "Stop", "Filled", "Status", "TIF"};
    view.orders.right = {false, false, false, false, true, true, true, true, false, false};
    for (const Order& o : state.orders) {
        if (!types::is_pending(o) || !belongs(o.account, state.current_account)) continue;
        add_row(view.orders,
                {text_or(o.orderChainId ? o.orderChainId : o.orderId), text_or(o.instrument), text_or(o.side),
                 text_or(o.type), number(o.quantity), number(o.limitPrice), number(o.stopPrice),
                 number(o.filledQuantity), text_or(o.status), text_or(o.timeInForce ? o.timeInForce : o.tif)},
                order_row_id(o), view.order_rows.size(), data, now_ms);
        view.order_rows.push_back(o);
    }

    view.watchlist.headers = {"Symbol", "Bid", "Ask", "Last", "Time", "Data", ""};
    view.watchlist.right = {false, true, true, true, true, false, false};
    for (const std::string& symbol : data.watchlist) {
        const auto q = state.quotes.find(symbol);
        const auto m = data.marks.find(symbol);
        // A move shows for a few seconds, then fades.
        const Mark mark = m == data.marks.end() || now_ms - m->second.at_ms >= kMarkFadeMs ? Mark::None : m->second.mark;
        const int decimals = price_decimals(lookup(instruments, symbol));
        const auto s = state.quote_status.find(symbol);
        std::string feed = quote_state_text(s == state.quote_status.end() ? nullptr : &s->second);
        std::vector<std::string> cells = {symbol, "", "", "", "", feed, ""};
        if (q != state.quotes.end()) {
            const PriceQuote& quote = q->second;
            const auto seen = data.quote_seen_ms.find(symbol);
            const std::int64_t age = seen == data.quote_seen_ms.end() ? 0 : now_ms - seen->second;
            cells = {symbol, money(quote.bid, decimals), money(quote.ask, decimals), money(quote.last, decimals),
                     age > input.quote_max_age_ms ? age_text(age) + " old" : local_clock(quote.time.value_or(0)),
                     std::move(feed), mark == Mark::Up ? "▲" : mark == Mark::Down ? "▼" : ""};
        }
        add_row(view.watchlist, std::move(cells), symbol, view.watch_symbols.size(), data, now_ms);
        view.watch_symbols.push_back(symbol);
        view.watch_marks.push_back(mark);
    }
    return view;
}

}  // namespace corvane::tui
