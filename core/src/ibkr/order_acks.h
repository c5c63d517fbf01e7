#pragma once
// Whether TWS took the orders just sent, read from the connection's order messages: an
// OPEN_ORDER or ORDER_STATUS for the order acknowledges it, an error that says it was never
// accepted rejects it (a change: any error TWS ties to it other than a notice), and neither
// within the bound leaves its outcome unknown.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orders/order_request.h"
#include "tws/client.h"

namespace corvane::ibkr {

struct Ack {
    orders::OutcomeKind kind = orders::OutcomeKind::Unknown;
    std::string reason;                       // the rejection, or why the outcome is unknown
    std::optional<tws::OpenOrder> open_order;  // TWS's description, when it sent one
};

// A new order is acknowledged by either message; a change or a what-if question only by the
// OPEN_ORDER that describes the result.
enum class AckBy { AnyOrderMessage, OpenOrder };

// One answer per id of this client, waiting at most `timeout` in all. `updates` must have been
// opened before the orders went out.
std::map<int, Ack> await_acks(tws::Subscription<tws::OrderUpdate>& updates,
                              const std::vector<int>& order_ids, int client_id, AckBy by,
                              std::chrono::milliseconds timeout);

// Errors that say an order was never accepted: rejected (201), duplicate id (103), price off
// the tick (110), time in force and type incompatible (111), submit failed (133), size 0 (434).
bool is_order_rejection(int code);

// "5 s", "0.25 s": a bound as the trader reads it.
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace corvane::ibkr
