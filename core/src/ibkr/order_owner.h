#pragma once
// Which client id may change an order at TWS. TWS lets only the client id that placed an order
// modify or cancel it (others get error 10147). After a reconnect that had to take another id
// (TWS still held the first one: a 326 refusal), the orders placed under the earlier id stay
// ours, listed and followed, but this connection cannot change them: such a change is refused
// here, before anything is sent, saying why and what to do.

#include <optional>
#include <vector>

#include "error.h"

namespace corvane::ibkr {

// The client ids of a layer's sessions as one of its sessions sees them.
struct SessionClientIds {
    int current = 0;           // this connection's
    std::vector<int> earlier;  // the other ids earlier sessions had: their orders are ours too
    int first = 0;             // the id every reconnect asks for first; 0 when none is known
};

enum class OrderChange { Modify, Cancel };

// Why this session may not send `change` of our order `order_id`, placed under client id
// `placed_under`; nullopt when it may (placed under the current id).
std::optional<Error> other_client_refusal(OrderChange change, int order_id, int placed_under,
                                          const SessionClientIds& ids);

}  // namespace corvane::ibkr
