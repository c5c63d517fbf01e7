#pragma once
// IBKR's finished orders of the day (REQ_COMPLETED_ORDERS): what the open-order lists no longer
// show, so that reconciliation can settle an order cancelled or rejected while no session was
// open.

#include <chrono>
#include <memory>
#include <vector>

#include "tws/client.h"
#include "types.h"

namespace corvane::ibkr {

// A finished order as the core's order: no broker id (TWS gives none), its orderRef as the
// client-side reference, the status normalized ("CANCELLED", "FILLED", "REJECTED") and TWS's
// completed status as the reason.
Order order_from_completed(const tws::messages::CompletedOrder& completed);

// Asks TWS for the day's finished orders. Trouble (an old TWS, no answer in time) writes an
// "[ibkr]" line and gives what arrived: reconciliation then leaves those entries open.
std::vector<Order> fetch_completed_orders(const std::shared_ptr<tws::Client>& client,
                                          std::chrono::milliseconds idle_limit);

}  // namespace corvane::ibkr
