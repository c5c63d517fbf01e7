#pragma once
// Reconciliation: journal entries that are not final, those whose outcome is unknown (the answer
// was lost, or the program ended before it came) and orders accepted and still working, matched
// with what the broker lists (orders, today's fills) by the client-side reference and the
// broker's id. The outcome found is appended and the trader told (of a working order only once
// it has ended); nothing is ever sent again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "journal/recorder.h"
#include "journal/records.h"
#include "types.h"

namespace corvane::journal {

struct Settlement {
    std::int64_t entry_id = 0;
    std::optional<OutcomeRecord> outcome;  // absent: the broker's lists do not tell (yet)
    // For the trader: "order 10:31:02 LIMIT BUY 100 AAPL @ 190.00 DAY (outcome was unknown):
    // filled 100 @ 189.98".
    std::string message;
};

// What the broker's lists tell of the open entries among `entries`, at `now_ms`: a settlement for
// each unknown one, and for each working one that has ended. The entries that are final are
// read too: a cancel finds its order through the entry that placed it, a cancel-all the orders
// it went to. `modify`: how the back end changes an order (a cancel-then-replace that left the
// order cancelled and placed nothing is told so).
std::vector<Settlement> settle(const std::vector<Entry>& entries, const std::vector<Order>& orders,
                               const std::vector<Fill>& fills, std::int64_t now_ms,
                               ModifyKind modify = ModifyKind::InPlace);

// While a session is open: what `listed` (one account's order list, as pushed) tells of the
// order `entry` placed, with the session's `fills`. Only an order the list shows counts: its end
// (the entry is then final), or, for an entry whose answer was lost, that it is at the broker.
// Absent when the list tells nothing new. An entry still waiting for its answer is left to it.
std::optional<Settlement> settle_listed(const Entry& entry, const std::vector<Order>& listed,
                                        const std::vector<Fill>& fills, std::int64_t now_ms);

// How far back reconciliation looks: the broker lists only today's fills and finished orders.
inline constexpr std::int64_t kReconcileWindowMs = 24LL * 3600 * 1000;

// Settles the recorder's open entries of `broker` from the last day against the lists, writes
// the outcomes found and tells each result as a "[journal] ..." line. Returns how many outcomes
// were written.
std::size_t reconcile(Recorder& recorder, const std::string& broker, const std::vector<Order>& orders,
                      const std::vector<Fill>& fills, std::int64_t now_ms,
                      ModifyKind modify = ModifyKind::InPlace);

}  // namespace corvane::journal
