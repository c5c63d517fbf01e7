#include "requests.h"

#include <chrono>

#include <fmt/format.h>

#include "history_window.h"
#include "hotkeys.h"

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

void place(BrokerHandle& handle, const OrderRequest& order, MessageLog& log) {
    const std::string what = describe(order);
    log.add(fmt::format("placing {}", what));
    report(log, what,
           handle.place_order(order.symbol, order.side, order.quantity, order.order_type, order.price,
                              order.time_in_force, optional_view(order.position_effect),
                              optional_view(order.instrument_id)));
}

void cancel(BrokerHandle& handle, const std::string& account_id, const std::string& order_id, MessageLog& log) {
    report(log, fmt::format("cancel order {}", order_id), handle.cancel_order(account_id, order_id));
}

void close(BrokerHandle& handle, const Position& position, const std::optional<Instrument>& instrument,
           bool half, MessageLog& log) {
    const std::string symbol = position.symbol.value_or("?");
    std::optional<OrderRequest> part;
    if (half) {
        auto order = close_half_order(position, instrument ? &*instrument : nullptr);
        if (!order) return log.add(order.error());
        part = std::move(*order);
    }
    // IBKR refuses close_position: its close_holding closes by symbol, on its current account.
    // Asked through the interface, so that a handle standing in for it (the reconnecting
    // layer's) closes the same way.
    if (handle.broker_name() == "ibkr") {
        if (!position.symbol) return log.add("close: the position has no symbol, nothing sent");
        const std::optional<double> quantity = part ? std::optional(part->quantity) : std::nullopt;
        const std::string what = part ? describe(*part) : fmt::format("close {}", symbol);
        return report(log, what, handle.close_holding(position, quantity));
    }
    if (part) return place(handle, *part, log);
    const std::string what = fmt::format("close {}", symbol);
    const auto code = position.positionKey ? position.positionKey->positionCode : std::nullopt;
    if (!code) return log.add(fmt::format("{}: the position has no position code, nothing sent", what));
    report(log, what, handle.close_position(*code, symbol));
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

void request_history(BrokerHandle& handle, MessageLog& log) {
    if (handle.broker_name() == "ibkr") return log.add("order history: not offered by the IBKR back end");
    const auto window = history_window(std::chrono::system_clock::now());
    if (!window) return log.add(fmt::format("order history failed: {}", window.error()));
    const auto status = handle.request_order_history(window->from_ms, window->to_ms);
    if (!status) return log.add(fmt::format("order history failed: {}", status.error()));
    log.add(fmt::format("order history requested from {}; the orders arrive on the stream", window->midnight_text));
}

}  // namespace corvane::tui
