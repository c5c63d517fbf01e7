/*
 * Carries orders whose outcome a lost link left open until the broker accounts for them.
 * session_lost copies them out of the last list seen for an account, on_orders adds them to later
 * lists that lack their ids, and on_fills applies executions to them and returns the updated
 * lists. Only orders in a list that passed through on_orders can be carried.
 */
#include "session/unsettled_orders.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace corvane::session {

namespace {

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000) : fmt::format("{} ms", d.count());
}

const std::string& id_of(const Order& o) {
    static const std::string none;
    return o.orderId ? *o.orderId : none;
}

}  // namespace

void UnsettledOrders::on_orders(events::Orders& event) {
    const auto carried = carried_.find(event.account_id);
    if (carried != carried_.end()) {
        std::unordered_set<std::string> listed;
        for (const Order& o : event.orders) listed.insert(id_of(o));
        auto& mine = carried->second;
        // A listed id means the broker knows the order, so its own version replaces the carried
        // one, whatever its status.
        std::erase_if(mine, [&](const Carried& c) { return listed.contains(id_of(c.order)); });
        const auto now = Clock::now();
        for (Carried& c : mine) {
            // The settle time runs from the first list that lacks the order, not from the loss, so
            // a long outage does not use it up.
            if (!c.since) c.since = now;
            event.orders.push_back(c.order);
        }
        if (mine.empty()) carried_.erase(carried);
    }
    // Stored with the carried orders included, since on_fills sends this whole list again.
    last_[event.account_id] = event.orders;
}

std::vector<BrokerEvent> UnsettledOrders::on_fills(const std::vector<Fill>& fills) {
    std::unordered_set<std::string> touched;
    for (const Fill& fill : fills) {
        if (!fill.order_id || !(fill.quantity > 0)) continue;
        const auto carried = carried_.find(fill.account_id);
        if (carried == carried_.end()) continue;
        auto& mine = carried->second;
        const auto it = std::find_if(mine.begin(), mine.end(), [&](const Carried& c) {
            return id_of(c.order) == *fill.order_id && (!fill.client_id || !c.client_id || *fill.client_id == *c.client_id);
        });
        if (it == mine.end()) continue;
        // An execution id already counted for this order is skipped, so a repeated fill does not
        // raise the quantity twice.
        if (!fill.execution_id.empty() && !it->executions.insert(fill.execution_id).second) continue;
        Order& order = it->order;
        const double before = order.filledQuantity.value_or(0.0);
        const double filled = before + fill.quantity;
        // Weighted by quantity: 40 filled at 10, then 60 at 11, gives (400 + 660) / 100 = 10.6.
        order.averagePrice = (order.averagePrice.value_or(0.0) * before + fill.price * fill.quantity) / filled;
        order.filledQuantity = filled;
        // A partial fill keeps the unknown status, so the order stays carried.
        if (order.quantity && filled >= *order.quantity) {
            order.status = "FILLED";
            order.statusReason.reset();
        }
        touched.insert(fill.account_id);
    }
    std::vector<BrokerEvent> out;
    for (const std::string& account : touched) {
        auto& mine = carried_[account];
        std::vector<Order>& list = last_[account];
        for (const Carried& c : mine) {
            auto same = std::find_if(list.begin(), list.end(), [&](const Order& l) { return id_of(l) == id_of(c.order); });
            if (same != list.end()) *same = c.order;
        }
        // A filled order is told once more, as FILLED, and then no longer carried.
        std::erase_if(mine, [](const Carried& c) { return c.order.status.value_or("") != kUnknownStatus; });
        if (mine.empty()) carried_.erase(account);
        out.push_back(events::Orders{account, list});
    }
    return out;
}

void UnsettledOrders::session_lost(std::optional<std::int32_t> client_id) {
    for (auto& [account, list] : last_) {
        auto& mine = carried_[account];
        for (const Order& o : list) {
            const std::string status = o.status.value_or("");
            if (o.foreign.value_or(false) || id_of(o).empty() || (status != "PENDING" && status != kUnknownStatus))
                continue;
            // An order still carried from an earlier loss is in the last list too; keeping its
            // entry preserves its timer and counted executions.
            if (std::any_of(mine.begin(), mine.end(), [&](const Carried& c) { return id_of(c.order) == id_of(o); }))
                continue;
            Order unknown = o;
            unknown.status = std::string(kUnknownStatus);
            unknown.statusReason = "outcome unknown: the broker had not acknowledged it when the link was lost";
            mine.push_back(Carried{std::move(unknown), std::nullopt, false, client_id, {}});
        }
        if (mine.empty()) carried_.erase(account);
    }
}

std::vector<std::string> UnsettledOrders::still_unknown(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto& [account, mine] : carried_) {
        for (Carried& c : mine) {
            // With a settle time of 10 s and a first list at second 2, the line comes once, at the
            // first call from second 12 on; the order stays carried.
            if (c.told || !c.since || now - *c.since < settle_) continue;
            c.told = true;
            lines.push_back(fmt::format(
                "[order] order {}: outcome still unknown after {} \u2014 the broker's lists and fills "
                "since the reconnect do not show it; check the orders in TWS",
                id_of(c.order), duration_text(settle_)));
        }
    }
    return lines;
}

}  // namespace corvane::session
