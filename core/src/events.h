#pragma once
// BrokerEvent: what the back ends' stream threads send and AppState::apply consumes.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types.h"

namespace corvane {

namespace events {
struct Accounts {
    std::vector<Account> accounts;
    std::optional<Account> current;
};
struct AccountSwitched {
    std::string account_id;
};
struct AccountMetrics {
    std::string account_id;
    corvane::AccountMetrics metrics;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
};
struct Instruments {
    std::vector<Instrument> instruments;
};
struct PriceUpdate {
    PriceQuote quote;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};
struct Tick {};
}  // namespace events

// Alternative order is the event kind's number (index()).
using BrokerEvent = std::variant<events::Accounts, events::AccountSwitched, events::AccountMetrics,
                                 events::Orders, events::Positions, events::Instruments,
                                 events::PriceUpdate, events::ShortLocateDestinations, events::Tick>;

}  // namespace corvane
