#pragma once
// A fresh session's first state as events, so that a front end that applies them takes the
// broker's view as the truth after a reconnect: whole lists, empty ones included, so that
// what closed or filled while the link was down leaves the screen.

#include <vector>

#include "events.h"
#include "state.h"

namespace corvane::session {

// Accounts, the current account's metrics, instruments, positions, orders, quotes, quote
// states and short-locate destinations, in an order AppState::apply keeps: the account first,
// so that the lists after it belong to it.
std::vector<BrokerEvent> snapshot_events(AppState state);

}  // namespace corvane::session
