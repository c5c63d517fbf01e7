#include "requests.h"

#include <chrono>

#include <fmt/format.h>

#include "clock.h"
#include "history_window.h"
#include "hotkeys.h"
#include "live_state.h"

namespace corvane::tui {

namespace {

void report(MessageLog& log, std::string_view what, const Result<std::string>& result) {
    if (result) log.add(fmt::format("{}: {}", what, first_line(*result)));
    else log.add(fmt::format("{} failed: {}", what, result.error()));
}

std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

std::string first_line(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.size() > 200) return std::string(text.substr(0, 200)) + "...";
    return std::string(text);
}

bool place(BrokerHandle& handle, const OrderRequest& order, MessageLog& log) {
    const std::string what = describe(order);
    log.add(fmt::format("placing {}", what));
    // The handle takes a STOP order's stop in `price`, a STOP_LIMIT's stop apart.
    const bool stop_only = order.order_type == "STOP";
    const std::optional<double> price = stop_only ? order.stop_price : order.limit_price;
    const std::optional<double> stop = stop_only ? std::nullopt : order.stop_price;
    const auto placed = handle.place_order(order.symbol, order.side, order.quantity, order.order_type, price,
                                           order.time_in_force, optional_view(order.position_effect),
                                           optional_view(order.instrument_id), stop);
    report(log, what, placed);
    return !placed && placed.error().kind() == ErrorKind::OutcomeUnknown;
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

void switch_account(BrokerHandle& handle, const std::string& account_id, LiveState& live, MessageLog& log) {
    const auto done = handle.switch_account(account_id);
    if (!done) {
        live.update([](LiveData& d) { d.switching = false; });
        return log.add(fmt::format("switch to {} failed: {}", account_id, done.error()));
    }
    // The back end now works on the new account; the state follows it.
    live.update([&](LiveData& d) {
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
    live.update([&](LiveData& d) {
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
