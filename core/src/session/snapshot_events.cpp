#include "session/snapshot_events.h"

#include <utility>

namespace corvane::session {

std::vector<BrokerEvent> snapshot_events(AppState state) {
    std::vector<BrokerEvent> out;
    const std::string account = state.current_account_id().value_or("");
    out.push_back(events::Accounts{std::move(state.accounts), std::move(state.current_account)});
    if (state.metrics) out.push_back(events::AccountMetrics{account, std::move(*state.metrics)});
    if (!state.instruments.empty()) out.push_back(events::Instruments{std::move(state.instruments)});
    out.push_back(events::Positions{account, std::move(state.positions)});
    out.push_back(events::Orders{account, std::move(state.orders)});
    for (auto& [symbol, quote] : state.quotes) out.push_back(events::PriceUpdate{std::move(quote)});
    for (auto& [symbol, status] : state.quote_status) out.push_back(std::move(status));
    if (!state.fills.empty()) out.push_back(events::Fills{std::move(state.fills)});
    if (!state.short_locate_destinations.empty())
        out.push_back(events::ShortLocateDestinations{std::move(state.short_locate_destinations)});
    return out;
}

}  // namespace corvane::session
