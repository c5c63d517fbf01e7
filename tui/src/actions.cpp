#include "actions.h"

#include <fmt/format.h>

#include "clock.h"
#include "mode.h"
#include "requests.h"
#include "screen.h"

namespace corvane::tui {

namespace {

// How long a history request's answer is waited for on the stream.
constexpr std::int64_t kHistoryAnswerMs = 15000;

std::string quantity_text(const std::optional<double>& q) { return q ? fmt::format("{}", *q) : "?"; }

std::optional<std::string> account_id_of(const ViewModel& view) {
    if (!view.current_account) return std::nullopt;
    return view.current_account->id;
}

// A confirmed request goes only if the account is still the one the question named and the
// view is still current.
std::function<void(Screen&)> still_then(std::string what, std::optional<std::string> account, bool on_rows,
                                        std::function<void(Screen&)> go) {
    return [what = std::move(what), account = std::move(account), on_rows, go = std::move(go)](Screen& s) {
        const ViewModel& view = s.refresh_view();
        if (account_id_of(view) != account)
            return s.log().add(fmt::format("{}: not sent: the account changed since you were asked", what));
        if (const auto why = stale_view(view.freshness, on_rows))
            return s.log().add(fmt::format("{}: not sent: {}", what, *why));
        go(s);
    };
}

}  // namespace

bool Actions::refused(std::string_view what, bool on_rows) {
    const auto why = stale_view(s_.view().freshness, on_rows);
    if (!why) return false;
    s_.log().add(fmt::format("{}: not sent: {}", what, *why));
    return true;
}

std::string Actions::account_text() {
    const auto& account = s_.view().current_account;
    return account ? account_label(*account) : "no account";
}

std::optional<std::string> Actions::selected_symbol() {
    const ViewModel& view = s_.view();
    const auto i = s_.selection(s_.focus()).index();
    if (!i) return std::nullopt;
    switch (s_.focus()) {
        case Pane::Positions: return *i < view.position_rows.size() ? view.position_rows[*i].symbol : std::nullopt;
        case Pane::Orders: return *i < view.order_rows.size() ? view.order_rows[*i].instrument : std::nullopt;
        case Pane::Watchlist:
            return *i < view.watch_symbols.size() ? std::optional(view.watch_symbols[*i]) : std::nullopt;
    }
    return std::nullopt;
}

// The selected position, or on another pane the position in the selected row's symbol.
std::optional<Position> Actions::selected_position() {
    const ViewModel& view = s_.view();
    if (s_.focus() == Pane::Positions) {
        const auto i = s_.selection(Pane::Positions).index();
        if (i && *i < view.position_rows.size()) return view.position_rows[*i];
        return std::nullopt;
    }
    const auto symbol = selected_symbol();
    if (!symbol) return std::nullopt;
    for (const Position& p : view.position_rows) {
        if (p.symbol == symbol) return p;
    }
    return std::nullopt;
}

std::optional<PriceQuote> Actions::quote_of(const std::string& symbol) {
    return s_.live().read([&](const LiveData& d) -> std::optional<PriceQuote> {
        const auto q = d.state.quotes.find(symbol);
        if (q == d.state.quotes.end()) return std::nullopt;
        return q->second;
    });
}

std::optional<double> Actions::multiplier_of(const std::string& symbol) {
    return s_.live().read([&](const LiveData& d) -> std::optional<double> {
        const Instrument* i = find_instrument(d.state, symbol);
        return i ? i->multiplier : std::nullopt;
    });
}

void Actions::place(const OrderRequest& order) {
    // An unknown outcome: the day's history is one more source that may settle it.
    const auto refused = s_.lanes().order(fmt::format("placing {}", describe(order)),
                                          [order, &live = s_.live()](BrokerHandle& h, MessageLog& log) {
                                              if (tui::place(h, order, log))
                                                  live.update([](LiveData& d) { d.history_wanted = true; });
                                          });
    if (refused) s_.log().add(fmt::format("{}: not sent: {}", describe(order), *refused));
}

void Actions::close(const Position& position, bool half) {
    std::optional<Instrument> instrument;
    if (position.symbol) {
        s_.live().read([&](const LiveData& d) {
            if (const Instrument* i = find_instrument(d.state, *position.symbol)) instrument = *i;
        });
    }
    const std::string symbol = position.symbol.value_or("?");
    const auto refused = s_.lanes().order(
        half ? fmt::format("closing half of {}", symbol) : fmt::format("closing {}", symbol),
        [position, instrument, half](BrokerHandle& h, MessageLog& log) { tui::close(h, position, instrument, half, log); });
    if (refused) s_.log().add(fmt::format("close {}: not sent: {}", symbol, *refused));
}

void Actions::hotkey(const Hotkey& hotkey) {
    const ViewModel& view = s_.refresh_view();
    const std::string name = fmt::format("hotkey {}", hotkey.chord);
    const auto symbol = selected_symbol();
    if (!symbol) return s_.log().add(fmt::format("{}: no row selected, nothing sent", name));
    const bool limit = hotkey.action == HotkeyAction::LimitBuy || hotkey.action == HotkeyAction::LimitSell;
    if (refused(name, !limit)) return;
    const Now t = now();
    const HotkeyFiring firing{hotkey.chord, *symbol, t.steady_ms};
    const bool again = repeats(last_hotkey_, firing, s_.context().guards.repeat_window_ms);
    const auto account = account_id_of(view);

    if (limit) {
        std::optional<PriceQuote> quote;
        std::optional<std::int64_t> age;
        std::expected<OrderRequest, std::string> order = std::unexpected(std::string());
        s_.live().read([&](const LiveData& d) {
            const auto q = d.state.quotes.find(*symbol);
            if (q != d.state.quotes.end()) quote = q->second;
            if (const auto seen = d.quote_seen_ms.find(*symbol); seen != d.quote_seen_ms.end())
                age = t.steady_ms - seen->second;
            order = hotkey_limit_order(hotkey, *symbol, quote, find_instrument(d.state, *symbol));
        });
        if (!order) return s_.log().add(order.error());
        const std::string_view side = hotkey.action == HotkeyAction::LimitBuy ? "ask" : "bid";
        if (const auto why = stale_quote(*symbol, side, age, s_.context().guards.quote_max_age_ms))
            return s_.log().add(fmt::format("{}: not sent: {}", name, *why));
        if (const auto why = fat_finger(*order, quote, multiplier_of(*symbol), s_.context().guards))
            return s_.log().add(fmt::format("{}: not sent: {}", name, *why));
        last_hotkey_ = firing;
        if (again) {
            return s_.open(confirm_mode(
                fmt::format("{} again so soon: {} on {}?", name, describe(*order), account_text()),
                still_then(name, account, false, [this, o = *order](Screen&) { place(o); })));
        }
        s_.log().add(fmt::format("{}: {}", name, describe(*order)));
        return place(*order);
    }
    const auto position = selected_position();
    if (!position) return s_.log().add(fmt::format("{}: no position in {}, nothing sent", name, *symbol));
    last_hotkey_ = firing;
    const bool half = hotkey.action == HotkeyAction::CloseHalf;
    if (again) {
        return s_.open(confirm_mode(
            fmt::format("{} again so soon: close {}{} on {}?", name, half ? "half of " : "", *symbol, account_text()),
            still_then(name, account, true, [this, p = *position, half](Screen&) { close(p, half); })));
    }
    close(*position, half);
}

void Actions::open_ticket(const std::string& side) {
    s_.refresh_view();
    TicketForm form(side, s_.context().handle->capabilities());
    if (const auto symbol = selected_symbol()) {
        form.ticket.symbol = *symbol;
        if (const auto market = market_price(side, quote_of(*symbol)); market && market->name != "last price")
            form.ticket.limit_price = fmt::format("{}", market->price);
        form.focus(TicketField::Quantity);
    }
    s_.open(ticket_mode(std::move(form)));
}

void Actions::submit_ticket(TicketForm& form) {
    const ViewModel& view = s_.refresh_view();
    auto order = validate_ticket(form.ticket, form.capabilities());
    if (!order) {
        form.error = order.error();
        return;
    }
    if (const auto why = stale_view(view.freshness, false)) {
        form.error = "not sent: " + *why;
        return;
    }
    s_.live().read([&](const LiveData& d) {
        if (const Instrument* i = find_instrument(d.state, order->symbol)) order->instrument_id = i->id;
    });
    if (const auto why = fat_finger(*order, quote_of(order->symbol), multiplier_of(order->symbol), s_.context().guards)) {
        form.error = "not sent: " + *why;
        return;
    }
    const auto account = account_id_of(view);
    s_.open(confirm_mode(fmt::format("Place {} on {}?", describe(*order), account_text()),
                         still_then("order", account, false, [this, o = *order](Screen&) { place(o); })));
}

void Actions::ask_cancel() {
    const ViewModel& view = s_.refresh_view();
    const auto i = s_.selection(Pane::Orders).index();
    if (s_.focus() != Pane::Orders || !i || *i >= view.order_rows.size())
        return s_.log().add("cancel: select an order in the Orders pane first");
    const Order o = view.order_rows[*i];
    const auto id = o.orderChainId ? o.orderChainId : o.orderId;
    if (!id) return s_.log().add("cancel: the order has no id");
    if (o.foreign.value_or(false))
        return s_.log().add(fmt::format("cancel: order {} was placed by another client, not by this one", *id));
    if (refused("cancel", true)) return;
    const auto account = account_id_of(view);
    const std::string account_id = account.value_or(o.account.value_or(""));
    s_.open(confirm_mode(
        fmt::format("Cancel order {} ({} {} {}) on {}?", *id, o.side.value_or("?"),
                    quantity_text(types::shown_quantity(o.quantity)),
                    o.instrument.value_or("?"), account_text()),
        still_then("cancel", account, true, [account_id, id = *id](Screen& s) {
            const auto refused = s.lanes().order(fmt::format("cancelling order {}", id),
                                                 [account_id, id](BrokerHandle& h, MessageLog& log) {
                                                     cancel(h, account_id, id, log);
                                                 });
            if (refused) s.log().add(fmt::format("cancel {}: not sent: {}", id, *refused));
        })));
}

void Actions::ask_close() {
    const ViewModel& view = s_.refresh_view();
    const auto position = s_.focus() == Pane::Positions ? selected_position() : std::nullopt;
    if (!position) return s_.log().add("close: select a position in the Positions pane first");
    if (refused("close", true)) return;
    const auto account = account_id_of(view);
    s_.open(confirm_mode(fmt::format("Close position {} ({}) on {}?", position->symbol.value_or("?"),
                                     quantity_text(position->quantity), account_text()),
                         still_then("close", account, true, [this, p = *position](Screen&) { close(p, false); })));
}

void Actions::pick_account() {
    std::vector<Account> accounts;
    std::optional<std::string> current;
    s_.live().read([&](const LiveData& d) {
        accounts = d.state.accounts;
        current = d.state.current_account_id();
    });
    if (accounts.empty()) return s_.log().add("switch account: the broker listed no accounts");
    PickList list;
    list.title = "Switch account (Enter switches, Esc cancels)";
    for (const Account& a : accounts)
        list.items.push_back(fmt::format("{} {}", a.id == current ? "*" : " ", account_label(a)));
    list.on_pick = [accounts](Screen& s, std::size_t i) { s.actions().switch_account(accounts[i]); };
    s_.open(pick_mode(std::move(list)));
}

void Actions::switch_account(const Account& target) {
    const auto go = [target, from = account_text()](Screen& s) {
        // An order request under way is sent on the account current when it goes out: a switch
        // now could put an order confirmed for this account on the next one.
        if (const std::size_t pending = s.lanes().orders_pending(); pending > 0)
            return s.log().add(fmt::format("switch to {}: not sent: {} order request(s) still under way on {}",
                                           target.id, pending, from));
        const bool busy = s.live().update([](LiveData& d) { return std::exchange(d.switching, true); });
        if (busy) return s.log().add("switch account: a switch is already under way");
        LiveState& live = s.live();
        const auto refused = s.lanes().order(fmt::format("switching to {}", target.id),
                                             [id = target.id, &live](BrokerHandle& h, MessageLog& log) {
                                                 tui::switch_account(h, id, live, log);
                                             });
        if (refused) {
            live.update([](LiveData& d) { d.switching = false; });
            s.log().add(fmt::format("switch to {}: not sent: {}", target.id, *refused));
        }
    };
    switch (switch_verdict(target, s_.context().allow_live)) {
        case SwitchVerdict::Go: return go(s_);
        case SwitchVerdict::Refuse:
            return s_.log().add(fmt::format("switch to {} refused: it is a LIVE account and [account] allow_live is false",
                                            target.id));
        case SwitchVerdict::AskFirst:
            return s_.open(confirm_mode(
                fmt::format("Switch to LIVE account {}? Orders there trade real money.", account_label(target)), go,
                fmt::format("not switched: {} stays", account_text())));
    }
}

void Actions::show_history() {
    s_.open(history_mode());
    if (!s_.context().handle->capabilities().history_on_stream) {
        s_.log().add("order history: the back end offers none; the view lists the orders finished since the start");
        return;
    }
    LiveState& live = s_.live();
    live.update([](LiveData& d) { d.await_history(now().steady_ms + kHistoryAnswerMs); });
    s_.lanes().lookup("asking for today's order history", [&live](BrokerHandle& h, MessageLog& log) {
        if (!request_history(h, log)) live.update([](LiveData& d) { d.history_awaited_until.reset(); });
    });
}

void Actions::ask_history_if_wanted() {
    LiveState& live = s_.live();
    if (!live.read([](const LiveData& d) { return d.history_wanted; })) return;
    const bool asked = s_.context().handle->capabilities().history_on_stream;
    live.update([asked](LiveData& d) {
        d.history_wanted = false;
        if (asked) d.await_history(now().steady_ms + kHistoryAnswerMs);
    });
    if (!asked) return;
    s_.lanes().lookup("asking the day's history for orders that left the list",
                      [&live](BrokerHandle& h, MessageLog& log) {
                          if (!request_history(h, log)) live.update([](LiveData& d) { d.history_awaited_until.reset(); });
                      });
}

void Actions::show_info() {
    s_.refresh_view();
    if (s_.focus() != Pane::Watchlist) return;
    const auto symbol = selected_symbol();
    if (!symbol) return;
    s_.lanes().lookup(fmt::format("instrument {}", *symbol),
                      [sym = *symbol](BrokerHandle& h, MessageLog& log) { show_instrument(h, sym, log); });
}

void Actions::search(const std::string& text) {
    s_.lanes().lookup(fmt::format("searching \"{}\"", text), [inbox = s_.inbox(), text](BrokerHandle& h, MessageLog& log) {
        auto hits = h.search_symbol(text);
        if (!hits) return log.add(fmt::format("search \"{}\" failed: {}", text, hits.error()));
        if (hits->empty()) return log.add(fmt::format("search \"{}\": nothing found", text));
        PickList list;
        list.title = "Pick a symbol (Enter adds it to the watchlist, Esc cancels)";
        std::vector<std::string> symbols;
        for (const SymbolSuggest& s : *hits) {
            if (!s.name) continue;
            symbols.push_back(*s.name);
            list.items.push_back(fmt::format("{:<10} {:<10} {}", *s.name, s.type.value_or(""), s.description.value_or("")));
        }
        if (symbols.empty()) return log.add("search: no hit had a symbol");
        list.on_pick = [symbols](Screen& s, std::size_t i) { s.actions().watch(symbols[i]); };
        inbox->deliver([list = std::move(list)](Screen& s) mutable { s.open(pick_mode(std::move(list))); });
    });
}

void Actions::watch(const std::string& symbol) {
    std::vector<std::string> all;
    const bool added = s_.live().update([&](LiveData& d) {
        const bool fresh = d.watch(symbol);
        all = d.watchlist;
        return fresh;
    });
    s_.log().add(added ? fmt::format("{} added to the watchlist", symbol) : fmt::format("{} is on the watchlist", symbol));
    s_.lanes().lookup("quote subscription",
                      [all](BrokerHandle& h, MessageLog& log) { subscribe_watchlist(h, all, log); });
}

void Actions::ask_quit() {
    const auto pending = s_.lanes().pending();
    if (pending.empty()) return s_.quit();
    s_.open(confirm_mode(
        fmt::format("{} request{} still pending ({}). Quit anyway?", pending.size(), pending.size() == 1 ? " is" : "s are",
                    pending.front().label),
        [](Screen& s) { s.quit(); }, "not quitting: requests are still pending"));
}

}  // namespace corvane::tui
