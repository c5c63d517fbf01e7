/*
 * Compares the id an order was placed under with this connection's id and, when they differ,
 * builds a refusal whose hint depends on the id reconnects ask for first.
 */
#include "ibkr/order_owner.h"

#include <string>

#include <fmt/format.h>

namespace corvane::ibkr {

std::optional<Error> other_client_refusal(OrderChange change, int order_id, int placed_under,
                                          const SessionClientIds& ids) {
    if (placed_under == ids.current) return std::nullopt;
    const std::string_view act = change == OrderChange::Cancel ? "cancel" : "change";
    std::string hint;
    // With current 8 and first 7, an order placed under 7 can become changeable after a reconnect;
    // one placed under 9 cannot.
    if (placed_under == ids.first)
        hint = fmt::format("it asks for {} again at its next reconnect; until then use TWS itself", placed_under);
    else if (ids.first != 0)
        hint = fmt::format("reconnects ask for {} first: use TWS itself", ids.first);
    else
        hint = "use TWS itself";
    return Error::refused(fmt::format(
        "not sent: order {} was placed by client id {} and TWS lets only that client {} it; this session is "
        "client id {} ({})",
        order_id, placed_under, act, ids.current, hint));
}

}  // namespace corvane::ibkr
