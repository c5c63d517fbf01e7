#pragma once
// A fill that tells an order's whole filled quantity so far (DXtrade's history of the day names
// no executions, only the total and its average price) holds the parts already told once more:
// only the rest is a new fill.

#include <optional>
#include <string>
#include <unordered_map>

#include "types.h"

namespace corvane {

// What is known to have filled of one order.
struct OrderFilled {
    double quantity = 0;
    double value = 0;  // quantity times price, summed
    void add(const Fill& fill);
};

// The part of `total` (a cumulative fill) beyond `known`: the remaining quantity, priced so that
// the known part and it average to the total's price, as an ordinary fill under the total's
// execution id; nothing when nothing remains. With nothing known, the total itself, still
// cumulative (a later look with more knowledge takes off what it knows).
std::optional<Fill> fill_remainder(Fill total, const OrderFilled& known);

// Per order id, what `fills` hold.
std::unordered_map<std::string, OrderFilled> filled_by_order(const std::vector<Fill>& fills);

}  // namespace corvane
