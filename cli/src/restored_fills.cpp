#include "restored_fills.h"

#include <algorithm>

namespace corvane::cli {

void RestoredFills::pass(BrokerEvent& event, const AppState& state) {
    if (const auto* link = std::get_if<events::LinkStatus>(&event)) {
        restoring_ = link->phase == events::LinkPhase::Restored;
        return;
    }
    auto* told = std::get_if<events::Fills>(&event);
    if (!told || !restoring_) return;
    std::erase_if(told->fills, [&](const Fill& f) { return state.knows_fill(f.execution_id); });
}

}  // namespace corvane::cli
