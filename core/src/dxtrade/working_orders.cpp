#include "dxtrade/working_orders.h"

#include <algorithm>

namespace corvane::dxtrade {

void WorkingOrders::observe(std::string_view account_id, const std::vector<Order>& orders) {
    std::vector<std::string> chains;
    for (const Order& order : orders) {
        if (!types::is_pending(order) || order.foreign.value_or(false)) continue;
        if (auto id = order.orderChainId ? order.orderChainId : order.orderId) chains.push_back(std::move(*id));
    }
    if (chains.empty() && !orders.empty()) return;  // only finished orders: a history answer
    std::lock_guard lock(mutex_);
    chains_.insert_or_assign(std::string(account_id), std::move(chains));
}

std::optional<std::vector<std::string>> WorkingOrders::of(std::string_view account_id) const {
    std::lock_guard lock(mutex_);
    const auto it = chains_.find(std::string(account_id));
    if (it == chains_.end()) return std::nullopt;
    return it->second;
}

}  // namespace corvane::dxtrade
