#pragma once
// The terminal's order guards, each a plain function of what the screen knows: no order goes
// out on a stale view, none past the fat-finger limits, none on a live account unannounced.
// A guard answers with the reason it refuses (or asks), in words for the message pane; nothing
// means the order may go.

#include <cstdint>
#include <optional>
#include <string>

#include "config.h"
#include "events.h"
#include "order_request.h"
#include "types.h"

namespace corvane::tui {

struct GuardSettings {
    std::int64_t quote_max_age_ms = 5000;
    double max_order_quantity = 1000;
    double max_order_notional = 100000;
    double price_band_pct = 10;
    std::int64_t repeat_window_ms = 2000;
};

GuardSettings guard_settings(const TuiConfig& tui);

// ---- stale view ----

// What the screen knows about how current it is.
struct Freshness {
    bool stream_ended = false;
    bool connected = true;                      // BrokerHandle::connected()
    std::optional<events::LinkStatus> link;     // absent for a plain session
    bool switching = false;                     // an account switch is under way
    bool account_loading = false;               // the current account's lists have not arrived
};

// Why no order may go out now, or nothing. `on_rows`: the action acts on a position or order
// row (close, cancel), which must not be one still loading.
std::optional<std::string> stale_view(const Freshness& view, bool on_rows);

// Why a limit hotkey may not price from a quote received `age_ms` ago (absent: never received).
std::optional<std::string> stale_quote(std::string_view symbol, std::string_view side_name,
                                       std::optional<std::int64_t> age_ms, std::int64_t max_age_ms);

// ---- fat finger ----

struct MarketPrice {
    double price = 0;
    std::string_view name;  // "ask", "bid" or "last price"
};

// The market price an order is measured against: the ask for a buy, the bid for a sell, else
// the last price.
std::optional<MarketPrice> market_price(std::string_view side, const std::optional<PriceQuote>& quote);

// Why `order` looks like a typing accident: above the quantity or notional limit (quantity
// times the limit, stop or market price, times the instrument's multiplier), or a limit or stop
// price outside the band around the market. Without any price the notional cannot be known and
// only the quantity is checked; without a quote there is no band.
std::optional<std::string> fat_finger(const OrderRequest& order, const std::optional<PriceQuote>& quote,
                                      std::optional<double> multiplier, const GuardSettings& settings);

// One firing of a hotkey, to tell an auto-repeat from a second thought.
struct HotkeyFiring {
    std::string chord;
    std::string symbol;
    std::int64_t at_ms = 0;  // steady clock
};

// True when `next` repeats `previous` (same hotkey, same symbol) within the window.
bool repeats(const std::optional<HotkeyFiring>& previous, const HotkeyFiring& next, std::int64_t window_ms);

// ---- live account ----

bool is_live(const Account& account);  // anything not marked paper counts as live

// "1029384 (DEMO1029384) PAPER", "U7654321 (U7654321) LIVE": how confirmations name the account.
std::string account_label(const Account& account);

enum class SwitchVerdict { Go, AskFirst, Refuse };

// A paper account is switched to at once; a live one only after asking, and never without
// [account] allow_live.
SwitchVerdict switch_verdict(const Account& target, bool allow_live);

}  // namespace corvane::tui
