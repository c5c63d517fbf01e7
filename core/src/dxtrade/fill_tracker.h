#pragma once
// Tells the fills the push channel's order lists imply. DXtrade pushes orders, not executions:
// an order whose filled quantity rose since it was last seen filled that much. An order first
// seen with a fill (one that filled at once, never listed working) tells it when its fill time
// is not before the session began: a history answer's old fills are not news. Owned by the
// stream thread; seeded with the session's first snapshot so that what had filled before is not
// told again.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state.h"
#include "types.h"

namespace corvane::dxtrade {

// The whole filled quantity of `order` as one fill at its average price, named by its order id
// and cumulative quantity (the tracker's execution id). `now_ms` stands in for a missing time.
Fill cumulative_fill(const Order& order, std::string_view account_id, std::int64_t now_ms);

class FillTracker {
public:
    // The orders the session starts with (every account's), at `since_ms` (wall clock).
    void seed(const AppState& snapshot, std::int64_t since_ms);
    // One account's order list as pushed: the fills it tells, in list order. `now_ms` stands in
    // for an order's fill time when it names none.
    std::vector<Fill> observe(std::string_view account_id, const std::vector<Order>& orders, std::int64_t now_ms);

private:
    struct Seen {
        double filled = 0;     // unsigned
        double average = 0;    // of the `filled` quantity; 0 when unknown
    };
    void remember(const Order& order);

    std::unordered_map<std::string, Seen> seen_;  // by order id
    std::int64_t since_ms_ = 0;
};

}  // namespace corvane::dxtrade
