#include "fill_wait.h"

#include <unordered_map>
#include <vector>

namespace corvane::cli {

namespace {

bool matches(const Fill& fill, const orders::LegOutcome& leg) {
    if (leg.order_id && fill.order_id == leg.order_id) return true;
    return !leg.client_ref.empty() && fill.order_ref == leg.client_ref;
}

}  // namespace

void follow_fills(Receiver<BrokerEvent>& events, CommandOutcome& outcome,
                  std::chrono::steady_clock::time_point until) {
    const orders::LegOutcome* entry = nullptr;
    for (const auto& leg : outcome.legs)
        if (leg.role == orders::LegRole::Entry && leg.kind == orders::OutcomeKind::Accepted) entry = &leg;
    if (!entry || !outcome.request) return;
    std::unordered_map<std::string, std::size_t> seen;  // execution id -> index in outcome.fills
    std::vector<BrokerEvent> batch;
    while (outcome.filled_quantity < outcome.request->quantity) {
        batch.clear();
        if (!events.recv_all_until(batch, until)) return;  // the wait is over, or the stream ended
        for (BrokerEvent& event : batch) {
            auto* fills = std::get_if<events::Fills>(&event);
            if (!fills) continue;
            for (Fill& f : fills->fills) {
                if (!matches(f, *entry)) continue;
                if (auto known = seen.find(f.execution_id); known != seen.end()) {
                    outcome.filled_quantity += f.quantity - outcome.fills[known->second].quantity;
                    outcome.fills[known->second] = std::move(f);
                    continue;
                }
                // Once filled, further executions in the same batch are not this order's.
                if (outcome.filled_quantity >= outcome.request->quantity) continue;
                seen.emplace(f.execution_id, outcome.fills.size());
                outcome.filled_quantity += f.quantity;
                outcome.fills.push_back(std::move(f));
            }
        }
    }
}

}  // namespace corvane::cli
