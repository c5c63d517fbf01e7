/*
 * Builds two lookups from the journaled fills, by execution id and by order, then passes over the
 * new fills once, keeping their order. The execution lookup is tried first, so a total already
 * recorded comes back as its stored copy and is not measured against a sum that includes itself.
 */
#include "journal/fill_totals.h"

#include <unordered_map>
#include <utility>

#include "fill_remainder.h"

namespace corvane::journal {

std::vector<Fill> beyond_journal(std::vector<Fill> fills, const std::vector<Fill>& journaled) {
    std::unordered_map<std::string, const Fill*> by_execution;
    // The map points into `journaled`, which must stay unchanged during the loop.
    for (const Fill& f : journaled) by_execution.emplace(f.execution_id, &f);
    const auto by_order = filled_by_order(journaled);
    std::vector<Fill> out;
    out.reserve(fills.size());
    for (Fill& fill : fills) {
        if (!fill.cumulative) {
            out.push_back(std::move(fill));
            continue;
        }
        if (const auto same = by_execution.find(fill.execution_id); same != by_execution.end()) {
            out.push_back(*same->second);
            continue;
        }
        // Looked up before the fill is moved from. A total without an order id, or for an order
        // with no journaled fills, is measured against an empty OrderFilled.
        const auto known = fill.order_id ? by_order.find(*fill.order_id) : by_order.end();
        if (auto rest = fill_remainder(std::move(fill), known == by_order.end() ? OrderFilled{} : known->second))
            out.push_back(std::move(*rest));
    }
    return out;
}

}  // namespace corvane::journal
