#pragma once
// BrokerEvent: what the back ends' stream threads send and AppState::apply consumes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Where a symbol's quotes come from, as the broker says (IBKR's market data types).
enum class QuoteFeed { Live, Frozen, Delayed, DelayedFrozen };

// The market data state of one watched symbol: its feed, or why no quotes come.
struct QuoteStatus {
    std::string symbol;
    std::optional<QuoteFeed> feed;
    std::optional<std::string> problem;  // e.g. no market data permission; absent when fine
};

// Executions, new or updated (a commission report arrives after its execution: the same
// execution id again, now with the commission).
struct Fills {
    std::vector<Fill> fills;
};

enum class LinkPhase { Connected, Lost, Reconnecting, Restored };

// The link to the broker as the reconnecting layer sees it.
struct LinkStatus {
    LinkPhase phase = LinkPhase::Connected;
    std::string cause;            // why the link was lost (Lost, Reconnecting); else empty
    std::int64_t since_ms = 0;    // wall-clock ms when this phase (for Lost: the loss) began
    int attempt = 0;              // Reconnecting: the attempt about to be made, from 1
    std::optional<std::int64_t> next_try_ms;  // Reconnecting: when that attempt starts
};
}  // namespace events

std::string_view quote_feed_text(events::QuoteFeed feed);  // "LIVE", "FROZEN", "DELAYED", ...
std::string_view link_phase_text(events::LinkPhase phase);  // "Connected", "Lost", ...

// Alternative order is the event kind's number (index()). QuoteStatus, LinkStatus and Fills were
// appended to the original nine.
using BrokerEvent = std::variant<events::Accounts, events::AccountSwitched, events::AccountMetrics,
                                 events::Orders, events::Positions, events::Instruments,
                                 events::PriceUpdate, events::ShortLocateDestinations, events::Tick,
                                 events::QuoteStatus, events::LinkStatus, events::Fills>;

}  // namespace corvane
