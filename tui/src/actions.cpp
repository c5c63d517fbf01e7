#include "actions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clock.h"
#include "mode.h"
#include "orders/instrument_lookup.h"
#include "requests.h"
#include "screen.h"
#include "util/ascii.h"

namespace corvane::tui {

namespace {

// How long a history request's answer is waited for on the stream.
constexpr std::int64_t kHistoryAnswerMs = 15000;
// How long flatten waits for each cancel to be seen before it closes nothing.
constexpr std::int64_t kFlattenCancelWaitMs = 10000;

std::string quantity_text(const std::optional<double>& q) { return q ? fmt::format("{}", *q) : "?"; }

std::string order_id_of(const Order& o) { return o.orderChainId.value_or(o.orderId.value_or("")); }

// The question the guard's verdict asks, for the confirm prompt.
std::string question(const Attempt& a, const orders::Verdict& v, const std::string& account) {
    const std::string order = orders::describe(a.request);
    if (v.guard == "repeat") return fmt::format("{} again so soon: {} on {}?", a.what, order, account);
    if (v.guard == "working orders") {
        if (a.origin.is_close) return fmt::format("{}: {}: close anyway? ({})", a.what, v.text, account);
        return fmt::format("{}: {}: send {} anyway? ({})", a.what, v.text, order, account);
    }
    return fmt::format("{}: {}: {} on {}?", a.what, v.text, order, account);
}

// The working orders of the kept data on `symbol`.
std::vector<Order> working_on(const KeptData& d, const std::string& symbol) {
    std::vector<Order> out;
    for (const Order& o : d.state.orders) {
        if (o.instrument == symbol && types::is_pending(o)) out.push_back(o);
    }
    return out;
}

// The request a working order stands for, as far as its row tells.
std::optional<OrderRequest> request_of(const Order& o, const std::string& account_id) {
    const auto side = o.side ? orders::parse_side(*o.side) : std::nullopt;
    const auto type = o.type ? orders::parse_order_type(*o.type) : std::nullopt;
    if (!side || !type || !o.instrument) return std::nullopt;
    OrderRequest r;
    r.account_id = account_id;
    r.symbol = *o.instrument;
    r.side = *side;
    r.type = *type;
    const std::string tif = o.tif.value_or(o.timeInForce.value_or("DAY"));
    r.time_in_force = orders::parse_time_in_force(tif).value_or(orders::TimeInForce::Day);
    r.quantity = types::shown_quantity(o.quantity).value_or(0);
    r.limit_price = o.limitPrice;
    r.stop_price = o.stopPrice;
    return r;
}

}  // namespace

bool Actions::refused(std::string_view what, bool on_rows) {
    const auto why = orders::judge_view(s_.view().freshness, on_rows);
    if (!why) return false;
    s_.log().add(fmt::format("{}: not sent: {}", what, why->reason()));
    return true;
}

std::string Actions::account_text() {
    const auto& account = s_.view().current_account;
    return account ? orders::account_label(*account) : "no account";
}

std::optional<std::string> Actions::current_account_id() {
    const auto& account = s_.view().current_account;
    if (!account) return std::nullopt;
    return account->id;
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

std::optional<Order> Actions::selected_order() {
    const ViewModel& view = s_.view();
    const auto i = s_.selection(Pane::Orders).index();
    if (s_.focus() != Pane::Orders || !i || *i >= view.order_rows.size()) return std::nullopt;
    return view.order_rows[*i];
}

std::optional<PriceQuote> Actions::quote_of(const std::string& symbol) {
    return s_.kept().read([&](const KeptData& d) -> std::optional<PriceQuote> {
        const auto q = d.state.quotes.find(symbol);
        if (q == d.state.quotes.end()) return std::nullopt;
        return q->second;
    });
}

void Actions::attempt(Attempt a) {
    s_.refresh_view();
    KeptState& kept = s_.kept();
    // The broker's instrument first: the guards judge that one, and the request names it as the
    // broker spells it.
    const auto listed = kept.read([&](const KeptData& d) -> std::optional<Instrument> {
        const Instrument* i = resolve_instrument(d.state, a.request.symbol);
        return i ? std::optional(*i) : std::nullopt;
    });
    if (listed && listed->symbol) {
        a.request.symbol = *listed->symbol;
        if (listed->id) a.request.instrument_id = listed->id;
    } else if (!a.looked_up) {
        a.looked_up = true;
        const std::string typed(util::trim(a.request.symbol));
        if (a.refuse_on_form) a.refuse_on_form(fmt::format("looking up {} ...", typed));
        a.refuse_on_form = {};
        s_.lanes().lookup(fmt::format("looking up {}", typed),
                          [inbox = s_.inbox(), &kept, a = std::move(a), typed](BrokerHandle& h, MessageLog& log) mutable {
                              auto info = orders::look_up_instrument(h, typed);
                              if (!info) return log.add(fmt::format("{}: not sent: {}", a.what, info.error().message()));
                              a.request.symbol = *info->symbol;
                              kept.update([&](KeptData& d) { d.apply(events::Instruments{{*info}}, now()); });
                              inbox->deliver([a = std::move(a)](Screen& s) mutable { s.actions().attempt(std::move(a)); });
                          });
        return;
    }

    const bool connected = s_.context().handle->connected();
    const auto [verdict, snapshot] = kept.read([&](const KeptData& d) {
        orders::GuardState state = guard_state(d, a.request, a.origin, connected, now().steady_ms);
        state.answered = a.answered;
        const RowSnapshot row =
            a.watched_order ? snapshot_order(d, *a.watched_order) : snapshot_position(d, a.request.symbol);
        return std::pair{orders::judge(a.request, state, s_.context().guards), row};
    });
    if (verdict.kind == orders::VerdictKind::Refuse) {
        if (a.refuse_on_form) return a.refuse_on_form("not sent: " + verdict.reason());
        return s_.log().add(fmt::format("{}: not sent: {}", a.what, verdict.reason()));
    }
    std::string prompt;
    std::string guard;
    if (verdict.kind == orders::VerdictKind::Ask) {
        prompt = question(a, verdict, account_text());
        guard = verdict.guard;
    } else if ((a.confirm_place || !a.confirm.empty()) &&
               std::ranges::find(a.answered, "confirm") == a.answered.end()) {
        prompt = a.confirm_place ? fmt::format("Place {} on {}?", orders::describe(a.request), account_text()) : a.confirm;
        guard = "confirm";
    }
    if (prompt.empty()) return a.send(s_, a.request);
    auto watch = [snapshot](Screen& s) { return s.kept().read([&](const KeptData& d) { return row_change(d, snapshot); }); };
    a.answered.push_back(guard);
    s_.open(confirm_mode(
        std::move(prompt), [a = std::move(a)](Screen& s) mutable { s.actions().attempt(std::move(a)); }, {},
        std::move(watch)));
}

void Actions::place(const OrderRequest& order) {
    // An unknown outcome: the day's history is one more source that may settle it.
    const auto refused = s_.lanes().order(fmt::format("placing {}", orders::describe(order)),
                                          [order, &kept = s_.kept()](BrokerHandle& h, MessageLog& log) {
                                              if (tui::place(h, order, log))
                                                  kept.update([](KeptData& d) { d.history_wanted = true; });
                                          });
    if (refused) s_.log().add(fmt::format("{}: not sent: {}", orders::describe(order), *refused));
}

void Actions::close(const Position& position, bool half, std::optional<double> quantity) {
    std::optional<Instrument> instrument;
    if (position.symbol) {
        s_.kept().read([&](const KeptData& d) {
            if (const Instrument* i = find_instrument(d.state, *position.symbol)) instrument = *i;
        });
    }
    const std::string symbol = position.symbol.value_or("?");
    const std::string label = quantity ? fmt::format("closing {} of {}", *quantity, symbol)
                              : half   ? fmt::format("closing half of {}", symbol)
                                       : fmt::format("closing {}", symbol);
    const auto refused = s_.lanes().order(label, [position, instrument, half, quantity](BrokerHandle& h, MessageLog& log) {
        if (quantity) {
            const Result<std::string> done = h.close_holding(position, *quantity);
            const std::string what = fmt::format("close {} of {}", *quantity, position.symbol.value_or("?"));
            if (done) return log.add(fmt::format("{}: {}", what, first_line(*done)));
            return log.add(fmt::format("{} failed: {}", what, done.error()));
        }
        tui::close(h, position, instrument, half, log);
    });
    if (refused) s_.log().add(fmt::format("close {}: not sent: {}", symbol, *refused));
}

void Actions::close_position(const Position& position, std::string what, bool half, bool repeated, bool asks) {
    const auto account = current_account_id();
    if (!position.symbol || !position.quantity || *position.quantity == 0)
        return s_.log().add(fmt::format("{}: the position has no quantity, nothing sent", what));
    const double held = std::fabs(*position.quantity);
    const auto [instrument, working] = s_.kept().read([&](const KeptData& d) {
        const Instrument* i = find_instrument(d.state, *position.symbol);
        return std::pair{i ? std::optional(*i) : std::nullopt, working_on(d, *position.symbol)};
    });
    double quantity = held;
    if (half) {
        auto part = close_half_order(position, instrument ? &*instrument : nullptr);
        if (!part) return s_.log().add(part.error());
        quantity = part->quantity;
    }
    // What working orders on the other side already close is not closed twice.
    const orders::Reducing reducing = orders::reducing_orders(position, working);
    const double left = held - reducing.quantity;
    std::optional<double> part;
    if (reducing.quantity > 0 && left > 0 && quantity > left) {
        quantity = left;
        part = left;
        s_.log().add(fmt::format("{}: {} already working: closing the other {}", what,
                                 fmt::join(reducing.orders, " and "), left));
    } else if (half) {
        part = quantity;
    }
    Attempt a;
    a.what = std::move(what);
    a.request.account_id = account.value_or("");
    a.request.symbol = *position.symbol;
    a.request.side = *position.quantity > 0 ? orders::Side::Sell : orders::Side::Buy;
    a.request.type = orders::OrderType::Market;
    a.request.quantity = quantity;
    a.request.position_effect = "CLOSING";
    if (position.positionKey && position.positionKey->instrumentId) a.request.instrument_id = position.positionKey->instrumentId;
    a.origin.on_rows = true;
    a.origin.is_close = true;
    a.origin.repeated = repeated;
    if (asks)
        a.confirm = part ? fmt::format("Close {} of position {} ({}) on {}?", *part, *position.symbol,
                                       quantity_text(position.quantity), account_text())
                         : fmt::format("Close position {} ({}) on {}?", *position.symbol,
                                       quantity_text(position.quantity), account_text());
    a.send = [position, part, half](Screen& s, const OrderRequest&) {
        s.actions().close_now(position, half && !part, part);
    };
    attempt(std::move(a));
}

void Actions::hotkey(const Hotkey& hotkey) {
    s_.refresh_view();
    const std::string name = fmt::format("hotkey {}", hotkey.chord);
    if (hotkey.action == HotkeyAction::NudgeUp) return nudge(hotkey, 1);
    if (hotkey.action == HotkeyAction::NudgeDown) return nudge(hotkey, -1);
    const auto symbol = selected_symbol();
    if (!symbol) return s_.log().add(fmt::format("{}: no row selected, nothing sent", name));
    if (hotkey.action == HotkeyAction::Flatten) return flatten(*symbol);
    const bool limit = hotkey.action == HotkeyAction::LimitBuy || hotkey.action == HotkeyAction::LimitSell;
    const Now t = now();
    const HotkeyFiring firing{hotkey.chord, *symbol, t.steady_ms};
    const bool again = repeats(last_hotkey_, firing, s_.context().guards.repeat_window_ms);
    last_hotkey_ = firing;

    if (limit) {
        const auto order = s_.kept().read([&](const KeptData& d) {
            const auto q = d.state.quotes.find(*symbol);
            const std::optional<PriceQuote> quote = q == d.state.quotes.end() ? std::nullopt : std::optional(q->second);
            return hotkey_limit_order(hotkey, *symbol, quote, resolve_instrument(d.state, *symbol));
        });
        if (!order) return s_.log().add(order.error());
        Attempt a;
        a.what = name;
        a.request = *order;
        a.request.account_id = current_account_id().value_or("");
        a.origin.priced_from_quote = true;
        a.origin.repeated = again;
        a.send = [name](Screen& s, const OrderRequest& r) {
            s.log().add(fmt::format("{}: {}", name, orders::describe(r)));
            s.actions().place_now(r);
        };
        return attempt(std::move(a));
    }
    const auto position = selected_position();
    if (!position) return s_.log().add(fmt::format("{}: no position in {}, nothing sent", name, *symbol));
    close_position(*position, name, hotkey.action == HotkeyAction::CloseHalf, again, false);
}

void Actions::nudge(const Hotkey& hotkey, int direction) {
    const std::string name = fmt::format("hotkey {}", hotkey.chord);
    const auto order = selected_order();
    if (!order) return s_.log().add(fmt::format("{}: select a working order in the Orders pane first", name));
    if (!types::is_pending(*order)) return s_.log().add(fmt::format("{}: the order is no longer working", name));
    const bool limit_priced = order->limitPrice && order->type != "STOP";
    const std::optional<double> price = limit_priced ? order->limitPrice : order->stopPrice;
    if (!price) return s_.log().add(fmt::format("{}: the order has no limit or stop price to move", name));
    const auto instrument = s_.kept().read([&](const KeptData& d) -> std::optional<Instrument> {
        const Instrument* i = order->instrument ? find_instrument(d.state, *order->instrument) : nullptr;
        return i ? std::optional(*i) : std::nullopt;
    });
    const auto moved = nudged_price(*price, direction * hotkey.ticks, instrument ? &*instrument : nullptr);
    if (!moved) return s_.log().add(fmt::format("{}: the price would fall to 0 or below, nothing sent", name));
    auto request = request_of(*order, current_account_id().value_or(""));
    if (!request) return s_.log().add(fmt::format("{}: the order's row does not say what it is, nothing sent", name));
    orders::OrderChanges changes;
    (limit_priced ? changes.limit_price : changes.stop_price) = *moved;
    (limit_priced ? request->limit_price : request->stop_price) = *moved;
    // A cancel-then-replace is never done without asking: between the two the trader is flat.
    const bool replace = s_.context().handle->capabilities().modify == ModifyKind::CancelThenReplace;
    modify(*order, changes, *request, replace);
}

void Actions::modify(const Order& order, const orders::OrderChanges& changes, OrderRequest request, bool asks) {
    const std::string id = order_id_of(order);
    const ModifyKind kind = s_.context().handle->capabilities().modify;
    if (kind == ModifyKind::None)
        return s_.log().add(fmt::format("modify order {}: {} does not offer changing a working order", id,
                                        s_.context().handle->broker_name()));
    std::vector<std::string> moves;
    const auto move = [&](std::string_view name, const std::optional<double>& was, const std::optional<double>& to) {
        if (to) moves.push_back(fmt::format("{} {} \u2192 {}", name, quantity_text(was), *to));
    };
    move("limit", order.limitPrice, changes.limit_price);
    move("stop", order.stopPrice, changes.stop_price);
    move("quantity", types::shown_quantity(order.quantity), changes.quantity);
    if (changes.time_in_force)
        moves.push_back(fmt::format("TIF {} \u2192 {}", order.tif.value_or("?"), orders::time_in_force_text(*changes.time_in_force)));
    const std::string what = fmt::format("modify order {} ({})", id, fmt::join(moves, ", "));
    Attempt a;
    a.what = what;
    a.request = std::move(request);
    a.origin.on_rows = true;
    a.origin.modifies = id;
    a.watched_order = id;
    if (asks || kind == ModifyKind::CancelThenReplace) {
        a.confirm = kind == ModifyKind::CancelThenReplace
                        ? fmt::format("Replace on {}: cancel {}, then place {}?", account_text(), id,
                                      orders::describe(a.request))
                        : fmt::format("Modify order {} on {}: {}?", id, account_text(), fmt::join(moves, ", "));
    }
    a.send = [order, changes, what](Screen& s, const OrderRequest&) {
        const auto refused = s.lanes().order(what, [order, changes, what](BrokerHandle& h, MessageLog& log) {
            tui::modify(h, order, changes, what, log);
        });
        if (refused) s.log().add(fmt::format("{}: not sent: {}", what, *refused));
    };
    attempt(std::move(a));
}

void Actions::open_ticket(const std::string& side) {
    s_.refresh_view();
    TicketForm form(side, s_.context().handle->capabilities());
    if (const auto symbol = selected_symbol()) {
        form.ticket.symbol = *symbol;
        const auto parsed = orders::parse_side(side).value_or(orders::Side::Buy);
        if (const auto market = orders::market_price(parsed, quote_of(*symbol)); market && market->name != "last price")
            form.ticket.limit_price = fmt::format("{}", market->price);
        form.focus(TicketField::Quantity);
    }
    s_.open(ticket_mode(std::move(form)));
}

void Actions::submit_ticket(TicketForm& form) {
    if (form.modifies) return submit_modify(form);
    s_.refresh_view();
    auto order = validate_ticket(form.ticket, form.capabilities());
    if (!order) {
        form.error = order.error();
        return;
    }
    order->account_id = current_account_id().value_or("");
    Attempt a;
    a.what = "order";
    a.request = std::move(*order);
    a.confirm_place = true;
    a.refuse_on_form = [&form](const std::string& why) { form.error = why; };
    a.send = [](Screen& s, const OrderRequest& r) { s.actions().place_now(r); };
    attempt(std::move(a));
}

void Actions::open_modify() {
    s_.refresh_view();
    const auto order = selected_order();
    if (!order) return s_.log().add("modify: select a working order in the Orders pane first");
    if (!types::is_pending(*order)) return s_.log().add("modify: the order is no longer working");
    if (order->foreign.value_or(false))
        return s_.log().add(fmt::format("modify: order {} was placed by another client, not by this one", order_id_of(*order)));
    if (s_.context().handle->capabilities().modify == ModifyKind::None)
        return s_.log().add(fmt::format("modify: {} does not offer changing a working order", s_.context().handle->broker_name()));
    TicketForm form(order->side.value_or("BUY"), s_.context().handle->capabilities());
    form.modifies = *order;
    form.ticket.symbol = order->instrument.value_or("");
    form.ticket.order_type = order->type.value_or("LIMIT");
    form.ticket.quantity = quantity_text(types::shown_quantity(order->quantity));
    if (order->limitPrice) form.ticket.limit_price = fmt::format("{}", *order->limitPrice);
    if (order->stopPrice) form.ticket.stop_price = fmt::format("{}", *order->stopPrice);
    form.ticket.time_in_force = order->tif.value_or(order->timeInForce.value_or("DAY"));
    form.focus(form.fields().front());
    s_.open(ticket_mode(std::move(form)));
}

void Actions::submit_modify(TicketForm& form) {
    const Order& order = *form.modifies;
    auto request = validate_ticket(form.ticket, form.capabilities());
    if (!request) {
        form.error = request.error();
        return;
    }
    orders::OrderChanges changes;
    if (request->limit_price != order.limitPrice) changes.limit_price = request->limit_price;
    if (request->stop_price != order.stopPrice) changes.stop_price = request->stop_price;
    if (types::shown_quantity(order.quantity) != request->quantity) changes.quantity = request->quantity;
    const std::string tif = order.tif.value_or(order.timeInForce.value_or("DAY"));
    if (orders::time_in_force_text(request->time_in_force) != tif) changes.time_in_force = request->time_in_force;
    if (changes.empty()) {
        form.error = "nothing changed";
        return;
    }
    request->account_id = current_account_id().value_or("");
    const Order copy = order;
    s_.close_mode();
    modify(copy, changes, std::move(*request), true);
}

void Actions::ask_cancel() {
    s_.refresh_view();
    const auto o = selected_order();
    if (!o) return s_.log().add("cancel: select an order in the Orders pane first");
    const auto id = o->orderChainId ? o->orderChainId : o->orderId;
    if (!id) return s_.log().add("cancel: the order has no id");
    if (o->foreign.value_or(false))
        return s_.log().add(fmt::format("cancel: order {} was placed by another client, not by this one", *id));
    if (refused("cancel", true)) return;
    const auto account = current_account_id();
    const std::string account_id = account.value_or(o->account.value_or(""));
    const RowSnapshot snapshot = s_.kept().read([&](const KeptData& d) { return snapshot_order(d, *id); });
    s_.open(confirm_mode(
        fmt::format("Cancel order {} ({} {} {}) on {}?", *id, o->side.value_or("?"), quantity_text(types::shown_quantity(o->quantity)),
                    o->instrument.value_or("?"), account_text()),
        [account, account_id, id = *id, snapshot](Screen& s) {
            // Judged again on the state now: the account, the view, and the order itself.
            const ViewModel& now_view = s.refresh_view();
            const auto current = now_view.current_account ? std::optional(now_view.current_account->id) : std::nullopt;
            if (current != account)
                return s.log().add(fmt::format("cancel {}: not sent: account: the account changed since you were asked", id));
            if (const auto why = orders::judge_view(now_view.freshness, true))
                return s.log().add(fmt::format("cancel {}: not sent: {}", id, why->reason()));
            if (const auto changed = s.kept().read([&](const KeptData& d) { return row_change(d, snapshot); }))
                return s.log().add(fmt::format("cancel {}: not sent: {}", id, *changed));
            const auto refused = s.lanes().order(fmt::format("cancelling order {}", id),
                                                 [account_id, id](BrokerHandle& h, MessageLog& log) {
                                                     cancel(h, account_id, id, log);
                                                 });
            if (refused) s.log().add(fmt::format("cancel {}: not sent: {}", id, *refused));
        },
        {}, [snapshot](Screen& s) { return s.kept().read([&](const KeptData& d) { return row_change(d, snapshot); }); }));
}

void Actions::ask_cancel_all() {
    s_.refresh_view();
    const auto account = current_account_id();
    if (!account) return s_.log().add("cancel all: no account is current");
    if (refused("cancel all", true)) return;
    const std::size_t count = s_.kept().read([&](const KeptData& d) {
        std::size_t n = 0;
        for (const Order& o : d.state.orders) {
            if (types::is_pending(o) && !o.foreign.value_or(false)) ++n;
        }
        return n;
    });
    // "of this client" only where the broker tells whose an order is.
    const std::string_view whose = s_.context().handle->capabilities().tells_order_owner ? " of this client" : "";
    if (count == 0) return s_.log().add(fmt::format("cancel all: no working order{} on {}", whose, account_text()));
    s_.open(confirm_mode(
        fmt::format("Cancel all {} working order{}{} on {}?", count, count == 1 ? "" : "s", whose, account_text()),
        [account](Screen& s) {
            const ViewModel& now_view = s.refresh_view();
            if (!now_view.current_account || now_view.current_account->id != *account)
                return s.log().add("cancel all: not sent: account: the account changed since you were asked");
            if (const auto why = orders::judge_view(now_view.freshness, true))
                return s.log().add(fmt::format("cancel all: not sent: {}", why->reason()));
            const auto refused = s.lanes().order(fmt::format("cancelling all orders on {}", *account),
                                                 [id = *account](BrokerHandle& h, MessageLog& log) {
                                                     cancel_everything(h, id, log);
                                                 });
            if (refused) s.log().add(fmt::format("cancel all: not sent: {}", *refused));
        }));
}

void Actions::ask_close() {
    s_.refresh_view();
    const auto position = s_.focus() == Pane::Positions ? selected_position() : std::nullopt;
    if (!position) return s_.log().add("close: select a position in the Positions pane first");
    if (refused("close", true)) return;
    close_position(*position, fmt::format("close {}", position->symbol.value_or("?")), false, false, true);
}

void Actions::ask_flatten() {
    s_.refresh_view();
    const auto symbol = selected_symbol();
    if (!symbol) return s_.log().add("flatten: select a row first");
    flatten(*symbol);
}

void Actions::flatten(const std::string& symbol) {
    if (refused(fmt::format("flatten {}", symbol), true)) return;
    const auto account = current_account_id();
    if (!account) return s_.log().add("flatten: no account is current");
    const auto [working, held] = s_.kept().read([&](const KeptData& d) {
        double q = 0;
        for (const Position& p : d.state.positions) {
            if (p.symbol == symbol) q = p.quantity.value_or(0);
        }
        return std::pair{working_on(d, symbol), q};
    });
    if (working.empty() && held == 0) return s_.log().add(fmt::format("flatten {}: nothing working, nothing held", symbol));
    for (const Order& o : working) {
        if (o.foreign.value_or(false))
            return s_.log().add(fmt::format("flatten {}: not sent: order {} was placed by another client", symbol,
                                            order_id_of(o)));
    }
    const RowSnapshot snapshot = s_.kept().read([&](const KeptData& d) { return snapshot_position(d, symbol); });
    KeptState& kept = s_.kept();
    s_.open(confirm_mode(
        fmt::format("Flatten {} on {}: cancel {} working order{}, then close {}?", symbol, account_text(),
                    working.size(), working.size() == 1 ? "" : "s", held),
        [account, symbol, working, &kept](Screen& s) {
            const ViewModel& now_view = s.refresh_view();
            if (!now_view.current_account || now_view.current_account->id != *account)
                return s.log().add(fmt::format("flatten {}: not sent: account: the account changed since you were asked", symbol));
            if (const auto why = orders::judge_view(now_view.freshness, true))
                return s.log().add(fmt::format("flatten {}: not sent: {}", symbol, why->reason()));
            const auto refused = s.lanes().order(fmt::format("flattening {}", symbol),
                                                 [id = *account, symbol, working, &kept](BrokerHandle& h, MessageLog& log) {
                                                     tui::flatten(h, id, symbol, working, kept, kFlattenCancelWaitMs, log);
                                                 });
            if (refused) s.log().add(fmt::format("flatten {}: not sent: {}", symbol, *refused));
        },
        {}, [snapshot](Screen& s) { return s.kept().read([&](const KeptData& d) { return row_change(d, snapshot); }); }));
}

void Actions::pick_account() {
    std::vector<Account> accounts;
    std::optional<std::string> current;
    s_.kept().read([&](const KeptData& d) {
        accounts = d.state.accounts;
        current = d.state.current_account_id();
    });
    if (accounts.empty()) return s_.log().add("switch account: the broker listed no accounts");
    PickList list;
    list.title = "Switch account (Enter switches, Esc cancels)";
    for (const Account& a : accounts)
        list.items.push_back(fmt::format("{} {}", a.id == current ? "*" : " ", orders::account_label(a)));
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
        const bool busy = s.kept().update([](KeptData& d) { return std::exchange(d.switching, true); });
        if (busy) return s.log().add("switch account: a switch is already under way");
        KeptState& kept = s.kept();
        const auto refused = s.lanes().order(fmt::format("switching to {}", target.id),
                                             [id = target.id, &kept](BrokerHandle& h, MessageLog& log) {
                                                 tui::switch_account(h, id, kept, log);
                                             });
        if (refused) {
            kept.update([](KeptData& d) { d.switching = false; });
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
                fmt::format("Switch to LIVE account {}? Orders there trade real money.", orders::account_label(target)), go,
                fmt::format("not switched: {} stays", account_text())));
    }
}

void Actions::show_history() {
    s_.open(history_mode());
    if (!s_.context().handle->capabilities().history_on_stream) {
        s_.log().add("order history: the back end offers none; the view lists the orders finished since the start");
        return;
    }
    KeptState& kept = s_.kept();
    kept.update([](KeptData& d) { d.await_history(now().steady_ms + kHistoryAnswerMs); });
    s_.lanes().lookup("asking for today's order history", [&kept](BrokerHandle& h, MessageLog& log) {
        if (!request_history(h, log)) kept.update([](KeptData& d) { d.history_awaited_until.reset(); });
    });
}

void Actions::ask_history_if_wanted() {
    KeptState& kept = s_.kept();
    if (!kept.read([](const KeptData& d) { return d.history_wanted; })) return;
    const bool asked = s_.context().handle->capabilities().history_on_stream;
    kept.update([asked](KeptData& d) {
        d.history_wanted = false;
        if (asked) d.await_history(now().steady_ms + kHistoryAnswerMs);
    });
    if (!asked) return;
    s_.lanes().lookup("asking the day's history for orders that left the list",
                      [&kept](BrokerHandle& h, MessageLog& log) {
                          if (!request_history(h, log)) kept.update([](KeptData& d) { d.history_awaited_until.reset(); });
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
    const bool added = s_.kept().update([&](KeptData& d) {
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
