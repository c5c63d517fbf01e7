/*
 * Asks TWS for finished orders and converts each reply into the core's Order as it arrives.
 * Failure is not returned to the caller: it is logged, and the orders gathered so far, possibly
 * none, come back.
 */
#include "ibkr/completed_orders.h"

#include "ibkr/fills.h"
#include "ibkr/types.h"
#include "util/diag.h"

namespace corvane::ibkr {

Order order_from_completed(const tws::messages::CompletedOrder& completed) {
    Order order;
    order.account = completed.order.account;
    if (!completed.order.order_ref.empty()) order.clientOrderId = completed.order.order_ref;
    order.instrument = completed.contract.symbol;
    // Anything but exactly "BUY" counts as a sell.
    order.side = completed.order.action == "BUY" ? "BUY" : "SELL";
    order.quantity = completed.order.total_quantity;
    order.filledQuantity = completed.filled_quantity;
    order.status = types::normalize_order_status(completed.status);
    order.finalStatus = true;
    if (!completed.completed_status.empty()) order.statusReason = completed.completed_status;
    // A completion time that cannot be read leaves modifiedTime as it was.
    if (auto at = execution_time_ms(completed.completed_time)) order.modifiedTime = *at;
    return order;
}

std::vector<Order> fetch_completed_orders(const std::shared_ptr<tws::Client>& client,
                                          std::chrono::milliseconds idle_limit) {
    std::vector<Order> out;
    auto sub = client->req_completed_orders();
    if (!sub) {
        util::diag("[ibkr] asking for today's finished orders failed: {}", sub.error().message());
        return out;
    }
    for (;;) {
        // The limit restarts for each item: at 5000 ms, three orders arriving 4 s apart are all
        // kept, though they take 12 s.
        auto item = sub->next_for(idle_limit);
        if (item) {
            out.push_back(order_from_completed(*item));
            continue;
        }
        if (item.error() == tws::NextError::Timeout) {
            util::diag("[ibkr] today's finished orders: no answer within {} ms", idle_limit.count());
            sub->cancel();
        } else if (auto st = sub->status(); !st) {
            // The stream ended without a timeout; status() tells a failure, which is logged, from
            // a normal end.
            util::diag("[ibkr] today's finished orders: {}", st.error().message());
        }
        return out;
    }
}

}  // namespace corvane::ibkr
