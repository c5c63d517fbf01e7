#pragma once
// What the order journal holds: one entry per order-changing request, written before anything
// is sent; the outcomes appended to it; and the fills, one per execution id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orders/order_request.h"

namespace corvane::journal {

enum class EntryKind { Place, Modify, Cancel, Close, BracketLeg, CancelAll };
std::string_view entry_kind_text(EntryKind kind);  // "place", "modify", ... "bracket-leg"
std::optional<EntryKind> parse_entry_kind(std::string_view text);

// Where an outcome came from: the request's own answer, or the broker's lists read after a
// reconnect or a restart.
enum class OutcomeSource { Reply, Reconciled };
std::string_view outcome_source_text(OutcomeSource source);  // "reply", "reconciled"

struct Intent {
    EntryKind kind = EntryKind::Place;
    std::string client_ref;
    std::string account_id;
    std::string broker;  // the back end's name
    std::string symbol;
    std::string summary;       // orders::describe() or the like, for people
    std::string request_json;  // the whole request
    std::int64_t time_ms = 0;
    std::optional<std::int64_t> parent_id;      // a bracket leg's entry
    std::optional<std::string> target_order_id; // the order a modify, cancel or close acts on
};

struct OutcomeRecord {
    orders::OutcomeKind kind = orders::OutcomeKind::Unknown;
    std::optional<std::string> order_id;
    std::string reason;  // why refused, rejected or unknown; what reconciliation found
    std::int64_t time_ms = 0;
    OutcomeSource source = OutcomeSource::Reply;
    // Nothing more will become of the request: refused, rejected, filled, cancelled. An
    // accepted order still working is not final.
    bool final = false;
};

struct Entry {
    std::int64_t id = 0;
    Intent intent;
    std::vector<OutcomeRecord> outcomes;  // oldest first
    // The latest outcome; absent when none was ever written (the process ended in between).
    const OutcomeRecord* last() const { return outcomes.empty() ? nullptr : &outcomes.back(); }
    // The broker's id from the latest outcome that named one.
    std::optional<std::string> order_id() const;
    // No outcome, or the latest one is Unknown: reconciliation's to settle.
    bool unsettled() const;
    // Not final yet: unsettled, or an order accepted and (as far as known) still working.
    bool open() const;
};

}  // namespace corvane::journal
