/*
 * Hands the end of an order chain from the thread that sees order lists to the one waiting for it.
 * Watch adds an entry, observe stores an outcome in it and wakes the waiters, and wait removes it
 * and returns the outcome; forget drops an entry without waiting. The entries are shared under one
 * mutex.
 */
#include "dxtrade/chain_watch.h"

#include <algorithm>
#include <cmath>

namespace corvane::dxtrade {

namespace {

bool is_chain(const Order& order, std::string_view id) {
    return order.orderChainId == id || (!order.orderChainId && order.orderId == id);
}

bool is_cancel_status(const std::optional<std::string>& status) {
    return status == std::optional<std::string>("CANCELED") || status == std::optional<std::string>("CANCELLED");
}

}  // namespace

std::optional<double> listed_filled(const Order& order) {
    std::optional<double> filled = order.filledQuantity;
    if (!filled && order.legs && !order.legs->empty()) filled = order.legs->front().filledQuantity;
    // A NaN must not get through: kept as the first figure in observe, it would make every later
    // "greater than" test false.
    if (!filled || !std::isfinite(*filled)) return std::nullopt;
    return std::fabs(*filled);
}

ChainWatch::Ticket ChainWatch::watch(std::string account_id, std::string order_chain_id) {
    std::lock_guard lock(mutex_);
    // When full, the oldest entry makes room; a wait on its ticket then returns the default
    // outcome, Timeout.
    if (watched_.size() >= kMaxWatched) watched_.erase(watched_.begin());
    const Ticket ticket = next_ticket_++;
    watched_.push_back({ticket, std::move(account_id), std::move(order_chain_id), std::nullopt, std::nullopt});
    return ticket;
}

ChainWatch::Outcome ChainWatch::wait(Ticket ticket, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto find = [&] {
        return std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.ticket == ticket; });
    };
    // The condition is tested before sleeping, so an outcome observed before the wait began is
    // returned at once.
    told_.wait_for(lock, timeout, [&] {
        const auto it = find();
        return it == watched_.end() || it->outcome.has_value();
    });
    // The list may have changed while the lock was released for sleeping, so the entry is searched
    // anew.
    const auto it = find();
    if (it == watched_.end()) return {};
    Outcome outcome = it->outcome.value_or(Outcome{});
    watched_.erase(it);
    return outcome;
}

void ChainWatch::forget(Ticket ticket) {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [&](const Watched& w) { return w.ticket == ticket; });
}

void ChainWatch::observe(std::string_view account_id, const std::vector<Order>& orders) {
    bool any = false;
    {
        std::lock_guard lock(mutex_);
        for (Watched& w : watched_) {
            // The first outcome stands; later lists do not alter it.
            if (w.outcome || w.account_id != account_id) continue;
            const auto order = std::find_if(orders.begin(), orders.end(),
                                            [&](const Order& o) { return is_chain(o, w.chain_id); });
            if (order != orders.end()) {
                // Only a larger figure replaces the stored one: 2, then 5, then a list without a
                // figure leaves 5.
                if (const auto filled = listed_filled(*order); filled && (!w.filled || *filled > *w.filled)) w.filled = filled;
            }
            if (order == orders.end()) {
                w.outcome = Outcome{End::Gone, {}, w.filled};
            } else if (!types::is_pending(*order)) {
                const std::string status = order->status.value_or("");
                w.outcome = Outcome{is_cancel_status(order->status) ? End::Cancelled : End::Filled, status, w.filled};
            } else {
                continue;
            }
            any = true;
        }
    }
    // All waiters share one condition variable, so waking just one could pick a thread whose
    // ticket has no outcome yet.
    if (any) told_.notify_all();
}

}  // namespace corvane::dxtrade
