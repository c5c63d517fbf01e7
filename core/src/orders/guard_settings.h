#pragma once
// The limits of the order guards (orders/guards.h), one set for every front end, read from the
// configuration's [guards] table (the [tui] keys of the same names are still read).

#include <cstdint>

namespace corvane::orders {

struct GuardSettings {
    std::int64_t quote_max_age_ms = 5000;  // an order priced from a quote refuses an older one
    double max_order_quantity = 1000;      // per order
    double max_order_notional = 100000;    // quantity times price times multiplier, per order
    double price_band_pct = 10;            // limit and stop prices (attached exits too) within this of the market
    std::int64_t repeat_window_ms = 2000;  // the same hotkey again this soon asks first; 0: never
    bool operator==(const GuardSettings&) const = default;
};

}  // namespace corvane::orders
