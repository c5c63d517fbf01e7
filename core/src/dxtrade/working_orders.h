#pragma once
// The chain ids of each account's working orders as the push channel last listed them, for a
// cancel-all: the handle has no order list of its own. The stream thread replaces an account's
// ids with every ORDERS list (a history answer, which lists only finished orders, leaves them);
// the handle reads them. The lock is held only while the ids are copied.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types.h"

namespace corvane::dxtrade {

class WorkingOrders {
public:
    // One account's order list as pushed.
    void observe(std::string_view account_id, const std::vector<Order>& orders);
    // The account's working order chains, in list order; none when no list of it has come yet.
    std::optional<std::vector<std::string>> of(std::string_view account_id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::string>> chains_;  // by account id
};

}  // namespace corvane::dxtrade
