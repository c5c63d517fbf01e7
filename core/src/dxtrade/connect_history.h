#pragma once
// The day's history read once at connect, so that what happened while no session was open is
// known: orders that filled, were cancelled or rejected meanwhile (for the journal's
// reconciliation) and their fills. The history answer is what ORDERS lists of the account made
// only of finished orders tell after the request (an empty list when none came yet); every other
// message read meanwhile, a working list included, goes into the snapshot.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dxtrade/handle.h"
#include "net/websocket.h"
#include "state.h"
#include "types.h"

namespace corvane::dxtrade {

struct HistoryTimings {
    // The channel is read at least this long (a wait the connect makes anyway), ...
    std::chrono::milliseconds at_least{0};
    // ... and at most this long while no answer has come.
    std::chrono::milliseconds answer_wait{std::chrono::milliseconds(1500)};
};

struct ConnectHistory {
    std::vector<Order> orders;  // today's, as the history tells them
    std::vector<Fill> fills;    // one per order with a filled quantity
    bool asked = false;     // the request went out
    bool answered = false;  // and its answer came within the wait
};

// How long after the connect a history answer that did not come within the wait may still come.
inline constexpr std::chrono::seconds kLateHistoryAnswer{15};

// Asks for today's history and reads `connection` for its answer; messages of other kinds (or
// of other accounts) are applied to `state`.
ConnectHistory read_connect_history(DxTradeHandle& handle, net::WebSocket& connection, AppState& state,
                                    const HistoryTimings& timings);

// The fills the history's orders tell, with the fill tracker's execution ids (order id and
// cumulative quantity), so a fill the stream told already is the same fill.
std::vector<Fill> history_fills(const std::vector<Order>& orders, const std::string& account_id, std::int64_t now_ms);

}  // namespace corvane::dxtrade
