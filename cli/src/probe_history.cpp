#include "probe_history.h"

#include <chrono>
#include <expected>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "history_window.h"
#include "output.h"
#include "reports.h"
#include "types.h"
#include "util/diag.h"

namespace corvane::cli {

namespace {

constexpr auto kListenWindow = std::chrono::seconds(10);

// The event's kind by name; a kind added to BrokerEvent must be named here to compile.
struct EventName {
    std::string_view operator()(const events::Accounts&) const { return "Accounts"; }
    std::string_view operator()(const events::AccountSwitched&) const { return "AccountSwitched"; }
    std::string_view operator()(const events::AccountMetrics&) const { return "AccountMetrics"; }
    std::string_view operator()(const events::Orders&) const { return "Orders"; }
    std::string_view operator()(const events::Positions&) const { return "Positions"; }
    std::string_view operator()(const events::Instruments&) const { return "Instruments"; }
    std::string_view operator()(const events::PriceUpdate&) const { return "PriceUpdate"; }
    std::string_view operator()(const events::ShortLocateDestinations&) const { return "ShortLocateDestinations"; }
    std::string_view operator()(const events::Tick&) const { return "Tick"; }
    std::string_view operator()(const events::QuoteStatus&) const { return "QuoteStatus"; }
    std::string_view operator()(const events::LinkStatus&) const { return "LinkStatus"; }
    std::string_view operator()(const events::Fills&) const { return "Fills"; }
};

void print_snapshot_orders(const AppState& state) {
    util::diag("Orders from WS handshake: {}", state.orders.size());
    for (const Order& order : state.orders) {
        util::diag("  [handshake] {} {} chain={}", or_unknown(order.instrument),
                   or_unknown(order.status), or_unknown(order.orderChainId));
    }
}

// Whatever queued up before the request is reported and thrown away, so that what is
// printed afterwards is what the request produced.
void drain(Receiver<BrokerEvent>& events) {
    while (auto event = events.try_recv()) {
        if (const auto* orders = std::get_if<events::Orders>(&*event)) {
            util::diag("[pre-POST ws] got {} orders", orders->orders.size());
        }
    }
}

std::expected<void, std::string> dump_orders(const events::Orders& event) {
    std::string text = fmt::format("=== ORDERS event: account={} count={} ===\n", event.account_id,
                                   event.orders.size());
    for (const Order& order : event.orders) {
        text += types::order_to_json(order, /*indented=*/true);
        text += '\n';
    }
    return write_output(text);
}

// The number of orders dumped, or why the dump could not be written.
std::expected<std::size_t, std::string> listen(Receiver<BrokerEvent>& events) {
    const auto deadline = std::chrono::steady_clock::now() + kListenWindow;
    std::size_t total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_until(deadline);
        if (!event) {
            if (event.error() == RecvError::Disconnected) util::diag("[ws] disconnected");
            break;
        }
        if (std::holds_alternative<events::Tick>(*event)) continue;
        if (const auto* orders = std::get_if<events::Orders>(&*event)) {
            if (auto written = dump_orders(*orders); !written) {
                return std::unexpected(written.error());
            }
            total += orders->orders.size();
        } else {
            util::diag("[ws] other event: {}", std::visit(EventName{}, *event));
        }
    }
    return total;
}

}  // namespace

int run_probe_history(BrokerSession& session) {
    print_snapshot_orders(session.state);

    auto started = session.streamer->start();
    if (!started) {
        util::diag("Failed to start WS stream: {}", started.error());
        return 1;
    }
    Receiver<BrokerEvent>& events = started->events;
    drain(events);

    const auto window = history_window(std::chrono::system_clock::now());
    if (!window) {
        util::diag("Failed to compute the history window: {}", window.error());
        return 1;
    }
    util::diag("POST /api/orders/historyToOrders from={} to={} ({} -> {})",
               window->from_ms, window->to_ms, window->midnight_text, window->now_text);
    if (auto sent = session.handle->request_order_history(window->from_ms, window->to_ms); !sent) {
        util::diag("POST failed: {}", sent.error());
        return 1;
    }
    util::diag("POST sent, listening for WS response...");

    const auto total = listen(events);
    if (!total) return output_failed(total.error());
    const auto written =
        write_output(*total > 0 ? fmt::format("Total orders received: {}\n", *total)
                                : std::string("No ORDERS events received within 10s after POST.\n"));
    return written ? 0 : output_failed(written.error());
}

}  // namespace corvane::cli
