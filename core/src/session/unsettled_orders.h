#pragma once
// Orders whose fate a lost session left unknown. An order the broker had not acknowledged when
// the link went down (its status PENDING) may or may not have reached it: the fresh session's
// lists do not show it if it never arrived, nor if it filled at once. Such an order is carried
// into every later list of its account with the status UNKNOWN, until a list names it (the
// broker's word then stands) or fills settle it, so that it never reads as "no longer working"
// while nobody knows what became of it.

#include <chrono>
#include <string>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "events.h"

namespace corvane::session {

inline constexpr std::string_view kUnknownStatus = "UNKNOWN";

class UnsettledOrders {
public:
    using Clock = std::chrono::steady_clock;

    // `settle`: how long after the first list that does not name it a carried order is said
    // to be still unknown.
    explicit UnsettledOrders(std::chrono::milliseconds settle) : settle_(settle) {}

    // An Orders event on its way to the front end: the carried orders it does not list are
    // added to it; those it lists are settled.
    void on_orders(events::Orders& event);
    // Fills on their way: a carried order they fill completely is settled as FILLED, told by a
    // fresh Orders event of its account (returned); a part fill stays UNKNOWN with its quantity.
    // Each execution counts once, however often it is told (IBKR tells it again with its
    // commission, and again in a fresh session's snapshot); a fill of another client's order of
    // the same id counts not at all.
    std::vector<BrokerEvent> on_fills(const std::vector<Fill>& fills);
    // The session is gone: the pending orders of its last lists become of unknown outcome.
    // `client_id`: the session's TWS client id, which a fill of one of them carries.
    void session_lost(std::optional<std::int32_t> client_id);
    // One line for each carried order that lists have not settled for `settle` since the first
    // one that did not name it ("[order] order 108: outcome still unknown after 10 s ..."); each
    // is said once.
    std::vector<std::string> still_unknown(Clock::time_point now);

private:
    struct Carried {
        Order order;                            // as listed, UNKNOWN
        std::optional<Clock::time_point> since;  // the first list that did not name it
        bool told = false;
        std::optional<std::int32_t> client_id;      // of the session that placed it
        std::unordered_set<std::string> executions;  // the fills already counted
    };
    const std::chrono::milliseconds settle_;
    std::unordered_map<std::string, std::vector<Order>> last_;       // per account, as sent
    std::unordered_map<std::string, std::vector<Carried>> carried_;  // per account
};

}  // namespace corvane::session
