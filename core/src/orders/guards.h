#pragma once
// The order guards every front end runs before an order-changing request goes out, and again
// when a question about it is answered: no order on a stale view or a down link, none on an
// account other than the current one, none for an instrument the broker does not list or off
// its quantity step and price tick, none priced from an old quote, none past the fat-finger
// limits; an auto-repeat and an order that would double a working close ask first.
//
// One call judges: judge(request, state, settings). The state is what the front end knows at
// that moment; the verdict names the guard that refused or asks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "orders/guard_settings.h"
#include "orders/order_request.h"
#include "types.h"

namespace corvane::orders {

// How current the front end's view of the account is.
struct Freshness {
    bool stream_ended = false;
    bool connected = true;                   // BrokerHandle::connected()
    std::optional<events::LinkStatus> link;  // absent for a plain session
    bool switching = false;                  // an account switch is under way
    bool account_loading = false;            // the current account's lists have not arrived
};

// Everything an order is judged on, as the front end knows it at the moment of judging.
struct GuardState {
    Freshness freshness;
    // The request acts on a position or order row (close, cancel, modify), which must not be
    // one still loading.
    bool on_rows = false;
    std::optional<Account> account;        // the current account
    std::optional<Instrument> instrument;  // the request's symbol resolved; absent: not known
    std::optional<PriceQuote> quote;
    std::optional<std::int64_t> quote_age_ms;  // since the quote arrived; absent: never
    // The price was taken from the quote (a limit hotkey, a nudge), so the quote must be fresh.
    bool priced_from_quote = false;
    std::optional<Position> position;  // the account's position in the symbol
    std::vector<Order> working;        // the account's orders (only working ones count)
    std::optional<std::string> modifies;  // the id of the order a modify changes: not counted
    bool is_close = false;                // the request closes the position
    bool repeated = false;                // a hotkey fired again within the repeat window
    // Questions the trader already said yes to, by guard name: not asked again.
    std::vector<std::string> answered;
};

enum class VerdictKind { Go, Ask, Refuse };

struct Verdict {
    VerdictKind kind = VerdictKind::Go;
    std::string guard;  // "link", "stale view", "account", "instrument", "quantity step", ...
    std::string text;   // why it refuses, or what it asks about
    // "stale quote: the MSFT ask is 9 s old"; empty for Go.
    std::string reason() const;
    bool operator==(const Verdict&) const = default;
};

// The one call: Refuse with the first guard that refuses; else Ask with the first question not
// yet answered; else Go.
Verdict judge(const OrderRequest& request, const GuardState& state, const GuardSettings& settings);

// ---- parts the front ends also show on their own ----

// Why no order may go out on this view, or nothing.
std::optional<std::string> stale_view(const Freshness& view, bool on_rows);
// The same as the verdict of the "link" or "stale view" guard, for requests that are no order
// (a cancel, a switch): the first guards judge() runs.
std::optional<Verdict> judge_view(const Freshness& view, bool on_rows);

struct MarketPrice {
    double price = 0;
    std::string_view name;  // "ask", "bid" or "last price"
};

// What an order is measured against: the ask for a buy, the bid for a sell, else the last price.
std::optional<MarketPrice> market_price(Side side, const std::optional<PriceQuote>& quote);

// The working market and limit orders on the position's symbol that reduce it (the other side),
// their open quantity summed, with their descriptions ("MARKET SELL 100 AAPL", ...). Stop and
// trailing orders are conditional and not counted.
struct Reducing {
    double quantity = 0;
    std::vector<std::string> orders;
};
Reducing reducing_orders(const Position& position, const std::vector<Order>& working,
                         const std::optional<std::string>& except_id = std::nullopt);

// The open quantity of a working order, unsigned: remaining, else quantity less filled.
double open_quantity(const Order& order);

// The working orders on `symbol` that would open a position again once it is flat (any side):
// descriptions like "STOP BUY 20 SPY (order 42)".
std::vector<std::string> reopening_orders(std::string_view symbol, const std::vector<Order>& orders);

// `value` rounded to the nearest multiple of the instrument's price increment (its minimum
// tick), else to its price precision, else to eight decimals, so an offset added to a quote
// sends 189.52 rather than 189.51999999999998.
double round_price(double value, const Instrument* instrument);

// Whether `value` is a whole number of `step`s (within binary noise).
bool on_step(double value, double step);

// "1029384 (DEMO1029384) PAPER", "U7654321 (U7654321) LIVE": how questions name an account.
bool is_live(const Account& account);  // anything not marked paper counts as live
std::string account_label(const Account& account);

}  // namespace corvane::orders
