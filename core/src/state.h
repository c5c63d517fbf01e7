#pragma once
// AppState: the client-side picture of one broker connection, changed only through apply().
// Owned by one thread at a time; no locking of its own.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "types.h"

namespace corvane {

namespace state {
// True when CORVANE_DEBUG is set (empty included; non-UTF-8 counts as unset). Read once.
bool debug_enabled();
}  // namespace state

class AppState {
public:
    std::optional<Account> current_account;
    std::vector<Account> accounts;
    std::optional<AccountMetrics> metrics;
    std::vector<Position> positions;
    std::vector<Order> orders;
    std::vector<Instrument> instruments;  // at most one entry per symbol
    std::unordered_map<std::string, PriceQuote> quotes;
    std::string connection_status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    std::unordered_map<std::string, std::vector<Position>> buffered_positions;
    std::unordered_map<std::string, std::vector<Order>> buffered_orders;

    void apply(BrokerEvent event);
    std::optional<std::string> current_account_id() const;
    bool is_current_account(std::string_view account_id) const;
};

}  // namespace corvane
