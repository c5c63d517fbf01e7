#pragma once
// Order requests whose outcome is unknown, and what the push channel later tells about them.
// The handle adds a request that went out without a usable answer; the stream thread checks
// every ORDERS push against them and writes an "[order]" line for each one the push settles,
// so the trader learns what became of it. Shared by the two threads; the lock is held only
// while the list is searched.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace corvane::dxtrade {

class OutcomeWatch {
public:
    // An order (or close) the site would list with this request id as its clientOrderId.
    void expect_order(std::string request_id);
    // A cancel of this order of this account: settled once the account's list shows the order
    // final or no longer lists it.
    void expect_cancel(std::string account_id, std::string order_chain_id);
    // The account's order list as pushed: one "[order]" line for each request it settles.
    void observe(std::string_view account_id, const std::vector<Order>& orders);
    // Requests still waiting to be settled.
    std::size_t size() const;

private:
    struct Expected {
        std::string id;  // the request id, or the order chain id of a cancel
        std::optional<std::string> cancel_account;
    };
    // The oldest is dropped beyond this many: a request the site never shows must not pile up.
    static constexpr std::size_t kMaxExpected = 64;

    static std::optional<std::string> settled_by(const Expected& expected, std::string_view account_id,
                                                 const std::vector<Order>& orders);
    void add(Expected expected);

    mutable std::mutex mutex_;
    std::atomic<bool> any_{false};  // lets every push pass without the lock while nothing waits
    std::vector<Expected> expected_;
};

}  // namespace corvane::dxtrade
