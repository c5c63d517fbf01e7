#include "ibkr/order_owner.h"

#include <string>

#include <fmt/format.h>

namespace corvane::ibkr {

std::optional<Error> other_client_refusal(OrderChange change, int order_id, int placed_under,
                                          const SessionClientIds& ids) {
    if (placed_under == ids.current) return std::nullopt;
    const bool cancel = change == OrderChange::Cancel;
    std::string text = fmt::format(
        "{} of order {} not sent: it was placed under client id {}, and TWS lets only that client id "
        "change it; this session is client id {}",
        cancel ? "cancel" : "change", order_id, placed_under, ids.current);
    const std::string_view act = cancel ? "cancel" : "change";
    if (placed_under == ids.first)
        text += fmt::format(
            ", because TWS still held {0} when the link came back. The next reconnect asks for {0} "
            "again; until then {1} it in TWS itself",
            placed_under, act);
    else if (ids.first != 0)
        text += fmt::format(", and reconnects ask for {} first: {} it in TWS itself", ids.first, act);
    else
        text += fmt::format(": {} it in TWS itself", act);
    return Error::refused(std::move(text));
}

}  // namespace corvane::ibkr
