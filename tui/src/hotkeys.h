#pragma once
// The configured hotkeys: their chords bound to keys, and the orders they turn into.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "keys.h"
#include "orders/order_request.h"
#include "types.h"

namespace corvane::tui {

enum class HotkeyAction { LimitBuy, LimitSell, ClosePosition, CloseHalf, Flatten, NudgeUp, NudgeDown };

struct Hotkey {
    Key key;
    std::string chord;  // as configured, for help and messages
    HotkeyAction action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    std::int64_t ticks = 1;  // nudges
};

struct HotkeyTable {
    std::vector<Hotkey> hotkeys;
    std::vector<std::string> problems;  // one line per binding that was left out

    const Hotkey* find(const Key& key) const;
};

// Binds each configured entry whose action is known and whose chord can be typed; the others,
// and chords that collide with `reserved` keys or an earlier binding, land in `problems`.
HotkeyTable bind_hotkeys(const std::vector<HotkeyBinding>& bindings, const std::vector<Key>& reserved);

// The request's account is the caller's to set.
// limit_buy: LIMIT BUY at the best ask plus the offset; limit_sell: LIMIT SELL at the best bid
// minus it. Without that side of the quote nothing is to be sent: the error says why.
std::expected<orders::OrderRequest, std::string> hotkey_limit_order(const Hotkey& hotkey, std::string_view symbol,
                                                            const std::optional<PriceQuote>& quote,
                                                            const Instrument* instrument);

// An opposite-side market order for half of the position, rounded down to the instrument's
// quantity step and at least one step.
std::expected<orders::OrderRequest, std::string> close_half_order(const Position& position,
                                                          const Instrument* instrument);

// Half of `quantity` (its absolute value) rounded down to `step`, at least one step, never
// more than the whole.
double half_in_steps(double quantity, double step);

// The price `ticks` minimum ticks (the instrument's price increment, else 0.01) from `price`,
// rounded to the tick; nothing when that would be 0 or below.
std::optional<double> nudged_price(double price, std::int64_t ticks, const Instrument* instrument);

}  // namespace corvane::tui
