/*
 * Waits on the event stream and adds an accepted entry order's fills to the command's outcome
 * until the requested quantity is reached. Each batch is split by event type: order lists go to
 * Departure, which notices once that the order has left the working list, and fills are matched,
 * counted and stored.
 */
#include "fill_wait.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace corvane::cli {

namespace {

bool matches(const Fill& fill, const orders::LegOutcome& leg) {
    // Both ids are optional, and two empty optionals compare equal, so without the first test a
    // fill with no id would match a leg with none.
    if (leg.order_id && fill.order_id == leg.order_id) return true;
    return !leg.client_ref.empty() && fill.order_ref == leg.client_ref;
}

bool lists(const events::Orders& list, const orders::LegOutcome& leg) {
    return std::ranges::any_of(list.orders, [&](const Order& o) {
        return (leg.order_id && (o.orderId == leg.order_id || o.orderChainId == leg.order_id)) ||
               (!leg.client_ref.empty() && o.clientOrderId == leg.client_ref);
    });
}

// Whether the order has now left the working list it was in: listed before, absent now.
struct Departure {
    bool listed = false;
    bool asked = false;
    bool left(const events::Orders& list, const orders::LegOutcome& leg, const std::optional<std::string>& account) {
        // Another account's list says nothing about this order, so its absence there must not
        // count. For this account, lists with, with and then without the order give false, false,
        // true, and false from then on.
        if (asked || (account && !list.account_id.empty() && list.account_id != *account)) return false;
        if (lists(list, leg)) {
            listed = true;
            return false;
        }
        if (!listed) return false;
        asked = true;
        return true;
    }
};

}  // namespace

void follow_fills(Receiver<BrokerEvent>& events, CommandOutcome& outcome,
                  std::chrono::steady_clock::time_point until, const std::function<void()>& ask_history) {
    const orders::LegOutcome* entry = nullptr;
    for (const auto& leg : outcome.legs)
        if (leg.role == orders::LegRole::Entry && leg.kind == orders::OutcomeKind::Accepted) entry = &leg;
    if (!entry || !outcome.request) return;
    std::unordered_map<std::string, std::size_t> seen;  // execution id -> index in outcome.fills
    std::vector<BrokerEvent> batch;
    Departure departure;
    while (outcome.filled_quantity < outcome.request->quantity) {
        batch.clear();
        if (!events.recv_all_until(batch, until)) return;  // the wait is over, or the stream ended
        for (BrokerEvent& event : batch) {
            if (const auto* list = std::get_if<events::Orders>(&event)) {
                if (departure.left(*list, *entry, outcome.account_id) && ask_history) ask_history();
                continue;
            }
            auto* fills = std::get_if<events::Fills>(&event);
            if (!fills) continue;
            for (Fill& f : fills->fills) {
                if (!matches(f, *entry)) continue;
                if (auto known = seen.find(f.execution_id); known != seen.end()) {
                    // Add only the change, before the old copy is overwritten: a repeat of 100
                    // adds 0, and one that now says 80 takes 20 off, which can keep the wait
                    // going.
                    outcome.filled_quantity += f.quantity - outcome.fills[known->second].quantity;
                    outcome.fills[known->second] = std::move(f);
                    continue;
                }
                // Once filled, further executions in the same batch are not this order's.
                if (outcome.filled_quantity >= outcome.request->quantity) continue;
                // The index is the size before push_back, and the id is read before f is moved
                // from.
                seen.emplace(f.execution_id, outcome.fills.size());
                outcome.filled_quantity += f.quantity;
                outcome.fills.push_back(std::move(f));
            }
        }
    }
}

}  // namespace corvane::cli
