#pragma once
// What the terminal hands the core's order guards (orders/guards.h): the state an order request
// is judged on, gathered from the kept data at the moment of judging; the symbol a ticket names
// resolved to the broker's instrument; and what the screen decides apart from orders (an
// auto-repeated hotkey, a switch to a live account).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orders/guards.h"
#include "orders/order_request.h"
#include "state.h"
#include "types.h"

namespace corvane::tui {

struct KeptData;

using orders::Freshness;
using orders::GuardSettings;
using orders::OrderRequest;

// How the request came about, which decides the guards it meets.
struct Origin {
    bool on_rows = false;            // acts on a position or order row
    bool priced_from_quote = false;  // its price came from the quote (limit hotkey, nudge)
    bool is_close = false;           // closes the position
    bool repeated = false;           // an auto-repeated hotkey
    std::optional<std::string> modifies;  // the order a modify changes
};

// The guards' view of `data` for `request` now. `connected`: BrokerHandle::connected().
orders::GuardState guard_state(const KeptData& data, const OrderRequest& request, const Origin& origin,
                               bool connected, std::int64_t now_steady_ms);

// The broker's instrument for what the trader typed, from the kept list (the core's
// orders::listed_instrument); null when the list has none.
const Instrument* resolve_instrument(const AppState& state, std::string_view typed);

// What changed in a row since a question about it was asked, in words, or nothing: the order
// filled, was cancelled or changed; the position moved or closed.
struct RowSnapshot {
    std::optional<std::string> order_id;  // an order row, by id ...
    std::optional<std::string> symbol;    // ... or the position in a symbol
    std::optional<Order> order;
    std::optional<double> position_quantity;
};
RowSnapshot snapshot_order(const KeptData& data, const std::string& order_id);
RowSnapshot snapshot_position(const KeptData& data, const std::string& symbol);
std::optional<std::string> row_change(const KeptData& data, const RowSnapshot& before);

// One firing of a hotkey, to tell an auto-repeat from a second thought.
struct HotkeyFiring {
    std::string chord;
    std::string symbol;
    std::int64_t at_ms = 0;  // steady clock
};

// True when `next` repeats `previous` (same hotkey, same symbol) within the window.
bool repeats(const std::optional<HotkeyFiring>& previous, const HotkeyFiring& next, std::int64_t window_ms);

enum class SwitchVerdict { Go, AskFirst, Refuse };

// A paper account is switched to at once; a live one only after asking, and never without
// [account] allow_live.
SwitchVerdict switch_verdict(const Account& target, bool allow_live);

}  // namespace corvane::tui
