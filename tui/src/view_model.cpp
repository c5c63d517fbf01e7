#include "view_model.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "link_text.h"

namespace corvane::tui {

namespace {

std::optional<double> reference_price(const PriceQuote& q) {
    if (q.last) return q.last;
    if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
    return std::nullopt;
}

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

// Quote times arrive as milliseconds since 1970; shown as local HH:MM:SS.
std::string clock_text(const std::optional<std::int64_t>& ms) {
    if (!ms || *ms <= 0) return "";
    const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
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

}  // namespace

Mark quote_mark(const PriceQuote& before, const PriceQuote& after) {
    const auto old_price = reference_price(before);
    const auto new_price = reference_price(after);
    if (!old_price || !new_price || *old_price == *new_price) return Mark::None;
    return *new_price > *old_price ? Mark::Up : Mark::Down;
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

ViewModel build_view(const AppState& state, const ViewInput& input) {
    ViewModel view;
    view.broker = std::string(input.broker);
    view.stream_ended = input.stream_ended;
    view.connection_lost = !input.connected;
    view.link = state.link;
    if (state.current_account) {
        const Account& a = *state.current_account;
        view.account = fmt::format("{} ({})", a.id, text_or(a.accountCode));
        view.live = !(a.paperMoney && *a.paperMoney);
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
    view.positions.headers = {"Symbol", "Qty", "Cost basis", "Last"};
    for (const Position& p : state.positions) {
        std::optional<double> last;
        if (p.symbol) {
            if (const auto it = state.quotes.find(*p.symbol); it != state.quotes.end()) last = it->second.last;
        }
        const Instrument* instrument = p.symbol ? lookup(instruments, *p.symbol) : nullptr;
        view.positions.rows.push_back({text_or(p.symbol), number(p.quantity), money(p.costBasis),
                                       money(last, price_decimals(instrument))});
        view.position_rows.push_back(p);
    }

    view.orders.headers = {"Id", "Symbol", "Side", "Type", "Qty", "Price", "Filled", "Status", "TIF"};
    for (const Order& o : state.orders) {
        if (!types::is_pending(o)) continue;
        view.orders.rows.push_back({text_or(o.orderChainId ? o.orderChainId : o.orderId), text_or(o.instrument),
                                    text_or(o.side), text_or(o.type), number(o.quantity),
                                    number(o.limitPrice), number(o.filledQuantity), text_or(o.status),
                                    text_or(o.timeInForce ? o.timeInForce : o.tif)});
        view.order_rows.push_back(o);
    }

    view.watchlist.headers = {"Symbol", "Bid", "Ask", "Last", "Time", ""};
    for (const std::string& symbol : input.watchlist) {
        const auto q = state.quotes.find(symbol);
        const auto m = input.marks.find(symbol);
        const Mark mark = m == input.marks.end() ? Mark::None : m->second;
        const int decimals = price_decimals(lookup(instruments, symbol));
        if (q == state.quotes.end()) {
            view.watchlist.rows.push_back({symbol, "", "", "", "", ""});
        } else {
            const PriceQuote& quote = q->second;
            view.watchlist.rows.push_back({symbol, money(quote.bid, decimals), money(quote.ask, decimals),
                                           money(quote.last, decimals), clock_text(quote.time),
                                           mark == Mark::Up ? "▲" : mark == Mark::Down ? "▼" : ""});
        }
        view.watch_symbols.push_back(symbol);
        view.watch_marks.push_back(mark);
    }
    return view;
}

}  // namespace corvane::tui
