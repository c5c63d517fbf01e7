#include "ibkr/order_table.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "ibkr/types.h"

namespace corvane::ibkr {

namespace {

constexpr std::string_view kPermPrefix = "perm:";

// Errors that say the order was never accepted: rejected (201), duplicate id (103), price off
// the tick (110), time in force and type incompatible (111), submit failed (133), size 0 (434).
bool is_rejection(int code) {
    switch (code) {
        case 103: case 110: case 111: case 133: case 201: case 434:
            return true;
        default:
            return false;
    }
}

// Answers to a cancel request (order not found, not cancellable): the cancel's caller gets
// them; the order itself is unchanged.
bool is_cancel_refusal(int code) {
    return code == 135 || code == 161 || code == 10147 || code == 10148;
}

}  // namespace

std::string foreign_order_id(int client_id, int order_id, std::int64_t perm_id) {
    if (order_id == 0) return fmt::format("{}{}", kPermPrefix, perm_id);
    return fmt::format("{}:{}", client_id, order_id);
}

bool is_foreign_order_id(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

std::size_t OrderTable::KeyHash::operator()(const Key& k) const {
    const std::size_t ids = (static_cast<std::size_t>(static_cast<std::uint32_t>(k.client_id)) << 32) ^
                            static_cast<std::uint32_t>(k.order_id);
    return std::hash<std::size_t>{}(ids) ^ std::hash<std::int64_t>{}(k.perm_id);
}

bool OrderTable::is_own(int client_id) const {
    return client_id == own_client_id_ ||
           std::find(earlier_own_ids_.begin(), earlier_own_ids_.end(), client_id) != earlier_own_ids_.end();
}

OrderTable::Key OrderTable::key_of(int client_id, int order_id, std::int64_t perm_id) {
    if (order_id == 0) return Key{0, 0, perm_id};
    return Key{client_id, order_id, 0};
}

OrderTable::Entry* OrderTable::find(const Key& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_.at(it->second);
}

OrderTable::Entry* OrderTable::entry_for(const Key& key) {
    if (forgotten_.contains(key)) return nullptr;
    if (Entry* e = find(key)) return e;
    const std::uint64_t seq = next_seq_++;
    index_.emplace(key, seq);
    Entry& e = entries_[seq];
    e.key = key;
    return &e;
}

bool OrderTable::add_open_order(tws::OpenOrder data) {
    if (data.order.what_if) return false;
    Entry* e = entry_for(key_of(data.order.client_id, data.order_id, data.order.perm_id));
    if (!e) return false;
    e->data = std::move(data);
    if (e->change_pending) {
        e->change_pending = false;
        e->reason.reset();
    }
    return true;
}

bool OrderTable::mark_change_pending(int order_id) {
    Entry* e = find(key_of(own_client_id_, order_id, 0));
    if (!e || e->change_pending) return false;
    e->change_pending = true;
    return listed(*e);
}

bool OrderTable::add_placed(tws::OpenOrder data) {
    Entry* e = entry_for(key_of(data.order.client_id, data.order_id, data.order.perm_id));
    if (!e || e->data) return false;
    e->data = std::move(data);
    return true;
}

bool OrderTable::add_status(tws::OrderStatus status) {
    Entry* e = entry_for(key_of(status.client_id, status.order_id, status.perm_id));
    if (!e) return false;
    e->status = std::move(status);
    return listed(*e);
}

OrderTable::ErrorOutcome OrderTable::add_error(const tws::ErrorMessage& error) {
    if (error.id <= 0 || error.is_notice()) return {};
    const Key key = key_of(own_client_id_, error.id, 0);
    if (is_cancel_refusal(error.code)) {
        // Also the answer to a change of an order that can no longer change (10148: filled).
        Entry* pending = find(key);
        if (!pending || !pending->change_pending) return {};
    }
    const bool rejected = is_rejection(error.code);
    // An id nothing is known about may be a request's: only a rejection names an order for sure.
    Entry* e = rejected ? entry_for(key) : find(key);
    if (!e) return {};
    if (e->change_pending && error.code != 202) {
        // The change was refused; the order works on as it was.
        e->change_pending = false;
        e->reason = fmt::format("change refused: {} (TWS error {})", error.text, error.code);
        return {listed(*e), fmt::format("order {}: {}", error.id, *e->reason)};
    }
    e->reason = error.text;
    if (rejected) {
        e->forced_status = "REJECTED";
        return {true, fmt::format("order {} rejected: {} (TWS error {})", error.id, error.text, error.code)};
    }
    if (error.code == 202) {
        e->forced_status = "CANCELLED";
        return {listed(*e), {}};
    }
    return {listed(*e), fmt::format("order {}: {} (TWS error {})", error.id, error.text, error.code)};
}

std::string OrderTable::status_text(const Entry& e) const {
    if (e.forced_status) return *e.forced_status;
    if (e.status) return types::normalize_order_status(e.status->status);
    return e.data ? types::normalize_order_status(e.data->state.status) : std::string();
}

bool OrderTable::ended(const Entry& e) const {
    const std::string status = status_text(e);
    return status == "FILLED" || status == "CANCELLED" || status == "REJECTED";
}

Order OrderTable::to_order(const Entry& e) const {
    Order order;
    if (e.data) {
        order = types::order_from_ibkr(*e.data, e.status ? &*e.status : nullptr);
    } else {  // refused before TWS described it, and not sent from this handle
        order.orderId = std::to_string(e.key.order_id);
        order.orderChainId = order.orderId;
    }
    order.status = status_text(e);
    order.statusReason = e.reason;
    if (e.change_pending) order.pendingChange = true;
    if (of_earlier_id(e.key)) order.otherClientId = e.key.client_id;
    if (e.key.order_id == 0 || !is_own(e.key.client_id)) {
        order.orderId = foreign_order_id(e.key.client_id, e.key.order_id, e.key.perm_id);
        order.orderChainId = order.orderId;
        order.foreign = true;
    }
    return order;
}

std::vector<Order> OrderTable::orders(std::optional<std::string_view> account) const {
    std::vector<Order> out;
    out.reserve(entries_.size());
    for (const auto& [seq, e] : entries_) {
        if (!listed(e)) continue;
        if (account && e.data && !e.data->order.account.empty() && e.data->order.account != *account)
            continue;
        out.push_back(to_order(e));
    }
    return out;
}

bool OrderTable::has_earlier_orders() const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& item) {
        return of_earlier_id(item.second.key) && listed(item.second) && !ended(item.second);
    });
}

std::vector<std::pair<int, int>> OrderTable::earlier_orders() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [seq, e] : entries_)
        if (of_earlier_id(e.key) && listed(e) && !ended(e)) out.emplace_back(e.key.order_id, e.key.client_id);
    return out;
}

bool OrderTable::follow_earlier(const OrderTable& fresh) {
    bool changed = false;
    for (const auto& [seq, f] : fresh.entries_) {
        if (!of_earlier_id(f.key) || !f.data) continue;
        Entry* e = entry_for(f.key);
        if (!e) continue;
        const bool was_listed = listed(*e);
        const Order before = was_listed ? to_order(*e) : Order{};
        e->data = f.data;
        e->status = f.status;
        e->forced_status.reset();
        e->reason.reset();
        changed = changed || !was_listed || to_order(*e) != before;
    }
    for (auto& [seq, e] : entries_) {
        if (!of_earlier_id(e.key) || !listed(e) || ended(e) || fresh.index_.contains(e.key)) continue;
        if (e.forced_status == std::optional<std::string>("UNKNOWN")) continue;
        e.forced_status = "UNKNOWN";
        e.reason = fmt::format(
            "outcome unknown: no longer among TWS's open orders (placed under client id {}, whose "
            "updates this connection does not get)",
            e.key.client_id);
        changed = true;
    }
    return changed;
}

void OrderTable::drop_ended() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!ended(it->second)) {
            ++it;
            continue;
        }
        forgotten_.insert(it->second.key);
        index_.erase(it->second.key);
        it = entries_.erase(it);
    }
}

}  // namespace corvane::ibkr
