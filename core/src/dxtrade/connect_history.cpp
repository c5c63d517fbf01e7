/*
 * Asks for the order history and reads the connection for a bounded time, sorting what arrives:
 * lists recognised as the history's answer are collected, and other messages update the session
 * state. Once reading ends, the collected orders are turned into one cumulative fill per order. A
 * history that cannot be requested is only logged, and the reading still runs for its minimum
 * time.
 */
#include "dxtrade/connect_history.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <variant>

#include "dxtrade/debug_line.h"
#include "dxtrade/fill_tracker.h"
#include "dxtrade/mapping.h"
#include "dxtrade/ws.h"
#include "history_window.h"

namespace corvane::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;
using types::debug_line;

// Fills need time since the epoch; the deadlines use the steady clock, which changes to the system
// time do not move.
std::int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A list of the account made only of finished orders is (part of) the history's answer, an
// empty one too while none came; every other message, a working list included, goes into
// `state`.
bool history_answer(const types::messages::Orders& orders, const AppState& state, bool answered) {
    if (!state.is_current_account(orders.account_id)) return false;
    if (orders.orders.empty()) return !answered;
    return std::ranges::none_of(orders.orders, corvane::types::is_pending);
}

void take_frame(const std::string& text, AppState& state, ConnectHistory& history) {
    auto frame = types::parse_atmosphere_frame(text);
    for (auto& message : frame.messages) {
        if (auto* orders = std::get_if<types::messages::Orders>(&message);
            orders && history_answer(*orders, state, history.answered)) {
            std::ranges::move(orders->orders, std::back_inserter(history.orders));
            // Set inside the loop, so it already counts for the next message of the same frame: of
            // two empty lists, the first is the answer and the second goes into the state.
            history.answered = true;
            continue;
        }
        ws::apply_message(state, std::move(message));
    }
}

}  // namespace

ConnectHistory read_connect_history(DxTradeHandle& handle, net::WebSocket& connection, AppState& state,
                                    const HistoryTimings& timings) {
    ConnectHistory history;
    const Clock::time_point start = Clock::now();
    const Clock::time_point floor = start + timings.at_least;
    // The ceiling never lies before the floor: with at_least 3 s and answer_wait 1 s, both are at
    // 3 s.
    const Clock::time_point ceiling = start + std::max(timings.at_least, timings.answer_wait);
    bool& asked = history.asked;
    if (auto window = history_window(std::chrono::system_clock::now()); !window) {
        debug_line("[orders] no history at connect: {}", window.error().message());
    } else if (auto sent = handle.request_order_history(window->from_ms, window->to_ms); !sent) {
        debug_line("[orders] no history at connect: {}", sent.error().message());
    } else {
        asked = true;
    }
    while (true) {
        // Recomputed on each pass, since an answer lowers the limit. With a floor of 2 s and a
        // ceiling of 10 s, an answer at 1 s keeps the reading going until 2 s, and one at 4 s ends
        // it at once.
        const Clock::time_point limit = asked && !history.answered ? ceiling : floor;
        if (Clock::now() >= limit) break;
        // Without the deadline, a quiet channel could hold the read beyond the limit.
        connection.set_read_deadline(limit);
        auto message = connection.read();
        if (!message) {
            // The stream reports a channel that ended; here only the wait ends.
            if (!message.error().timed_out) break;
            continue;
        }
        if (message->kind == net::WsMessageKind::Close) break;
        if (message->kind == net::WsMessageKind::Text) take_frame(message->data, state, history);
    }
    // The deadline is cleared so that it does not cut short later reads on this connection.
    connection.set_read_deadline(std::nullopt);
    if (history.answered)
        history.fills = history_fills(history.orders, state.current_account_id().value_or(""), wall_ms());
    return history;
}

std::vector<Fill> history_fills(const std::vector<Order>& orders, const std::string& account_id, std::int64_t now_ms) {
    std::vector<Fill> fills;
    for (const Order& order : orders) {
        if (!order.orderId) continue;
        const double filled = order.filledQuantity.value_or(0);
        // The test is for zero, not for sign, so a sell listed as -2 is kept; a missing quantity
        // counts as 0 and is skipped.
        if (!std::isfinite(filled) || filled == 0) continue;
        Fill total = cumulative_fill(order, account_id, now_ms);
        // Marks the quantity as the order's total so far, not a single execution.
        total.cumulative = true;
        fills.push_back(std::move(total));
    }
    return fills;
}

}  // namespace corvane::dxtrade
