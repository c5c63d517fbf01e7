#include "requests.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "clock.h"
#include "history_window.h"
#include "hotkeys.h"
#include "kept_state.h"

namespace corvane::tui {

namespace {

void report(MessageLog& log, std::string_view what, const Result<std::string>& result) {
    if (result) log.add(fmt::format("{}: {}", what, first_line(*result)));
    else log.add(fmt::format("{} failed: {}", what, result.error()));
}

std::string order_id_of(const Order& o) { return o.orderChainId.value_or(o.orderId.value_or("")); }

bool still_working(const KeptData& d, const std::string& id) {
    for (const Order& o : d.state.orders) {
        if (order_id_of(o) == id || o.orderId == id) return types::is_pending(o);
    }
    return false;
}

}  // namespace

std::string first_line(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.size() > 200) return std::string(text.substr(0, 200)) + "...";
    return std::string(text);
}

std::string outcome_text(const orders::LegOutcome& leg) {
    std::string text(orders::outcome_kind_text(leg.kind));
    if (leg.order_id) text += fmt::format(" (order {})", first_line(*leg.order_id));
    if (!leg.reason.empty()) text += ": " + first_line(leg.reason);
    return text;
}

bool place(BrokerHandle& handle, const orders::OrderRequest& order, MessageLog& log) {
    const std::string what = orders::describe(order);
    log.add(fmt::format("placing {}", what));
    const auto outcome = handle.submit_order(order);
    if (!outcome) {
        log.add(fmt::format("{} failed: {}", what, outcome.error()));
        return outcome.error().kind() == ErrorKind::OutcomeUnknown;
    }
    bool unknown = false;
    for (const orders::LegOutcome& leg : outcome->legs) unknown = unknown || leg.kind == orders::OutcomeKind::Unknown;
    if (outcome->legs.size() == 1) {
        log.add(fmt::format("{}: {}", what, outcome_text(outcome->legs.front())));
        return unknown;
    }
    for (const orders::LegOutcome& leg : outcome->legs)
        log.add(fmt::format("{}: {} {}", what, orders::leg_role_text(leg.role), outcome_text(leg)));
    if (!outcome->all_accepted()) log.add(fmt::format("{}: not every leg was accepted", what));
    return unknown;
}

void modify(BrokerHandle& handle, const Order& order, const orders::OrderChanges& changes, const std::string& what,
            MessageLog& log) {
    log.add(fmt::format("sending {}", what));
    const auto outcome = handle.modify_order(order, changes);
    if (!outcome) return log.add(fmt::format("{} failed: {}", what, outcome.error()));
    log.add(fmt::format("{}: {}", what, outcome_text(*outcome)));
}

void cancel_everything(BrokerHandle& handle, const std::string& account_id, MessageLog& log) {
    const auto outcomes = handle.cancel_all(account_id);
    if (!outcomes) return log.add(fmt::format("cancel all on {} failed: {}", account_id, outcomes.error()));
    if (outcomes->empty()) return log.add(fmt::format("cancel all on {}: no working order of this client", account_id));
    std::size_t left = 0;
    for (const orders::LegOutcome& leg : *outcomes) {
        if (leg.kind == orders::OutcomeKind::Refused) ++left;
        log.add(fmt::format("cancel all: order {}: {}", leg.order_id.value_or("?"), outcome_text(leg)));
    }
    if (left == 0) return log.add(fmt::format("cancel all on {}: {} request(s) answered", account_id, outcomes->size()));
    log.add(fmt::format("cancel all on {}: {} request(s) answered; {} order(s) left working, their cancel not sent (see above)",
                        account_id, outcomes->size() - left, left));
}

void flatten(BrokerHandle& handle, const std::string& account_id, const std::string& symbol,
             const std::vector<Order>& working, KeptState& kept, std::int64_t wait_ms, MessageLog& log) {
    for (const Order& o : working) {
        const std::string id = order_id_of(o);
        log.add(fmt::format("flatten {}: cancelling order {}", symbol, id));
        const auto cancelled = handle.cancel_order(account_id, id);
        if (!cancelled) return log.add(fmt::format("flatten {}: cancel of order {} failed: {}; nothing closed", symbol,
                                                   id, cancelled.error()));
        // The close may go only once the order can no longer fill: wait for the broker's word.
        const std::int64_t until = now().steady_ms + wait_ms;
        while (kept.read([&](const KeptData& d) { return still_working(d, id); })) {
            if (now().steady_ms >= until)
                return log.add(fmt::format("flatten {}: order {} is not seen cancelled after {} ms; nothing closed",
                                           symbol, id, wait_ms));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        log.add(fmt::format("flatten {}: order {} cancelled", symbol, id));
    }
    const auto position = kept.read([&](const KeptData& d) -> std::optional<Position> {
        for (const Position& p : d.state.positions) {
            if (p.symbol == symbol && p.quantity && *p.quantity != 0) return p;
        }
        return std::nullopt;
    });
    if (!position) return log.add(fmt::format("flatten {}: no position left to close", symbol));
    report(log, fmt::format("flatten {}: closing {}", symbol, *position->quantity),
           handle.close_holding(*position, std::nullopt));
}

void cancel(BrokerHandle& handle, const std::string& account_id, const std::string& order_id, MessageLog& log) {
    report(log, fmt::format("cancel order {}", order_id), handle.cancel_order(account_id, order_id));
}

void close(BrokerHandle& handle, const Position& position, const std::optional<Instrument>& instrument,
           bool half, MessageLog& log) {
    if (!half) return report(log, fmt::format("close {}", position.symbol.value_or("?")),
                             handle.close_holding(position, std::nullopt));
    auto part = close_half_order(position, instrument ? &*instrument : nullptr);
    if (!part) return log.add(part.error());
    report(log, describe(*part), handle.close_holding(position, part->quantity));
}

void switch_account(BrokerHandle& handle, const std::string& account_id, KeptState& kept, MessageLog& log) {
    const auto done = handle.switch_account(account_id);
    if (!done) {
        kept.update([](KeptData& d) { d.switching = false; });
        return log.add(fmt::format("switch to {} failed: {}", account_id, done.error()));
    }
    // The back end now works on the new account; the state follows it.
    kept.update([&](KeptData& d) {
        d.switching = false;
        d.apply(events::AccountSwitched{account_id}, now());
    });
    log.add(fmt::format("switched to account {}", account_id));
    if (!handle.capabilities().lists_on_request) return;
    auto positions = handle.get_positions();
    if (!positions) log.add(fmt::format("positions of {} failed: {}", account_id, positions.error()));
    auto orders = handle.get_orders();
    if (!orders) log.add(fmt::format("orders of {} failed: {}", account_id, orders.error()));
    std::optional<std::vector<Order>> own;
    if (orders) {
        own.emplace();
        for (Order& o : *orders) {
            if (!o.account || *o.account == account_id) own->push_back(std::move(o));
        }
    }
    kept.update([&](KeptData& d) {
        d.apply_lists(account_id, positions ? std::optional(std::move(*positions)) : std::nullopt, std::move(own),
                      now());
    });
}

void subscribe_watchlist(BrokerHandle& handle, const std::vector<std::string>& symbols, MessageLog& log) {
    if (auto s = handle.watch_quotes(symbols); !s) log.add(fmt::format("quote subscription failed: {}", s.error()));
}

void show_instrument(BrokerHandle& handle, const std::string& symbol, MessageLog& log) {
    const auto info = handle.get_instrument_info(symbol);
    if (!info) return log.add(fmt::format("instrument {} failed: {}", symbol, info.error()));
    const auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("?"); };
    const auto num = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("?"); };
    log.add(fmt::format("{}: {} | {} {} | {}", text(info->symbol), text(info->description), text(info->type),
                        text(info->subtype), text(info->currency)));
    log.add(fmt::format("{}: price step {}, quantity step {}, lot {}, multiplier {}, {}, hours {}",
                        text(info->symbol), num(info->priceIncrement), num(info->quantityIncrement),
                        num(info->lotSize), num(info->multiplier),
                        info->open ? (*info->open ? "open" : "closed") : "open ?", text(info->tradingHours)));
}

bool request_history(BrokerHandle& handle, MessageLog& log) {
    if (!handle.capabilities().history_on_stream) {
        log.add("order history: the back end offers none; the view lists the orders finished since the start");
        return false;
    }
    const auto window = history_window(std::chrono::system_clock::now());
    if (!window) {
        log.add(fmt::format("order history failed: {}", window.error()));
        return false;
    }
    const auto status = handle.request_order_history(window->from_ms, window->to_ms);
    if (!status) {
        log.add(fmt::format("order history failed: {}", status.error()));
        return false;
    }
    log.add(fmt::format("order history requested from {}; the orders arrive on the stream", window->midnight_text));
    return true;
}

}  // namespace corvane::tui
