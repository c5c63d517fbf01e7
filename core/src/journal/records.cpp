/*
 * Turns entry kinds and outcome sources into their words and kinds back again, one table serving
 * both directions of the kinds. The entry queries are worked out on each call from the outcome
 * list, oldest first.
 */
#include "journal/records.h"

#include <array>
#include <utility>

namespace corvane::journal {

namespace {
constexpr std::array<std::pair<EntryKind, std::string_view>, 6> kKinds{{
    {EntryKind::Place, "place"},
    {EntryKind::Modify, "modify"},
    {EntryKind::Cancel, "cancel"},
    {EntryKind::Close, "close"},
    {EntryKind::BracketLeg, "bracket-leg"},
    {EntryKind::CancelAll, "cancel-all"},
}};
}  // namespace

std::string_view entry_kind_text(EntryKind kind) {
    for (const auto& [k, text] : kKinds)
        if (k == kind) return text;
    // A kind without a row in the table reads as "place", so a new enumerator needs one there.
    return "place";
}

std::optional<EntryKind> parse_entry_kind(std::string_view text) {
    for (const auto& [k, t] : kKinds)
        if (t == text) return k;
    return std::nullopt;
}

std::string_view outcome_source_text(OutcomeSource source) {
    return source == OutcomeSource::Reply ? "reply" : "reconciled";
}

std::optional<std::string> Entry::order_id() const {
    // Walks from the newest back: after an outcome naming A7 and a later one without an id, A7 is
    // still found.
    for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it)
        if (it->order_id) return it->order_id;
    return std::nullopt;
}

bool Entry::unsettled() const {
    return outcomes.empty() || outcomes.back().kind == orders::OutcomeKind::Unknown;
}

bool Entry::open() const { return outcomes.empty() || !outcomes.back().final; }

}  // namespace corvane::journal
