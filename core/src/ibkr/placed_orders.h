#pragma once
// Orders the handle has sent, handed to the order stream, which lists them from the start: TWS
// refuses some orders (a price off the tick, a rejection) without ever describing them, and the
// stream still has to show what was refused. Kept only once a stream takes them, so a session
// without one holds nothing.

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "tws/records.h"

namespace corvane::ibkr {

class PlacedOrders {
public:
    // From now on add() keeps what it is given.
    void keep() {
        std::lock_guard lock(mutex_);
        keeping_ = true;
    }
    // Called under the client's send lock, before the order goes out.
    void add(tws::OpenOrder order) {
        std::lock_guard lock(mutex_);
        if (keeping_) orders_.push_back(std::move(order));
    }
    // An order whose sending failed after all.
    void forget(int order_id) {
        std::lock_guard lock(mutex_);
        std::erase_if(orders_, [&](const tws::OpenOrder& o) { return o.order_id == order_id; });
    }
    // Everything kept so far, in the order sent.
    std::vector<tws::OpenOrder> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(orders_, {});
    }
    // A change of this order is about to go out: the list shows it pending until TWS confirms.
    void add_change(int order_id) {
        std::lock_guard lock(mutex_);
        if (keeping_) changes_.push_back(order_id);
    }
    std::vector<int> take_changes() {
        std::lock_guard lock(mutex_);
        return std::exchange(changes_, {});
    }

private:
    std::mutex mutex_;
    bool keeping_ = false;
    std::vector<tws::OpenOrder> orders_;
    std::vector<int> changes_;
};

}  // namespace corvane::ibkr
