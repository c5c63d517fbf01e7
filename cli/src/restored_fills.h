#pragma once
// `watch` writes one `fill` line per execution. After a reconnect the layer tells the fresh
// session's state again, between its Restored and Connected link events, the day's fills
// included: those the state already holds were written before and are dropped; a fill made
// while the link was down is new and stays.

#include "events.h"
#include "state.h"

namespace corvane::cli {

class RestoredFills {
public:
    // Follows the link phase; empties a Fills event told while restoring of the executions
    // `state` already holds.
    void pass(BrokerEvent& event, const AppState& state);

private:
    bool restoring_ = false;
};

}  // namespace corvane::cli
