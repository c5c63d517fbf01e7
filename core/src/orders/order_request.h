#pragma once
// The typed order request: everything one order is, built by a front end (ticket, hotkey,
// command line), checked once and carried unchanged to the back end that sends it. Also the
// change of a working order and the outcome of every order-changing request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::orders {

enum class Side { Buy, Sell };

enum class OrderType {
    Market,
    Limit,
    Stop,               // stop_price
    StopLimit,          // stop_price and limit_price
    TrailingStop,       // trail_amount or trail_percent
    TrailingStopLimit,  // a trail, and limit_price as the offset IBKR calls lmtPriceOffset
};

enum class TimeInForce { Day, Gtc, Ioc, Fok, Gtd };

// The words front ends and diagnostics use: "BUY", "SELL"; "MARKET", "LIMIT", "STOP",
// "STOP_LIMIT", "TRAIL", "TRAIL_LIMIT"; "DAY", "GTC", "IOC", "FOK", "GTD".
std::string_view side_text(Side side);
std::string_view order_type_text(OrderType type);
std::string_view time_in_force_text(TimeInForce tif);
// The same words back, case-sensitive; nothing for any other text.
std::optional<Side> parse_side(std::string_view text);
std::optional<OrderType> parse_order_type(std::string_view text);
std::optional<TimeInForce> parse_time_in_force(std::string_view text);

Side opposite(Side side);

// An attached exit: a take-profit LIMIT or a stop-loss STOP on the other side, for the entry's
// quantity, cancelled with the entry and with each other (one OCA group on IBKR).
struct AttachedLegs {
    std::optional<double> take_profit;  // limit price of the take-profit leg
    std::optional<double> stop_loss;    // stop price of the stop-loss leg
    bool operator==(const AttachedLegs&) const = default;
    bool empty() const { return !take_profit && !stop_loss; }
};

struct OrderRequest {
    // The account the order goes to: the request names it; nothing reads a "current account"
    // between the check and the send.
    std::string account_id;
    std::string symbol;                        // the broker's own spelling once resolved
    std::optional<std::string> instrument_id;  // DXtrade instrument id, IBKR contract id
    Side side = Side::Buy;
    OrderType type = OrderType::Market;
    TimeInForce time_in_force = TimeInForce::Day;
    double quantity = 0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::optional<double> trail_amount;   // trailing stops: a price distance ...
    std::optional<double> trail_percent;  // ... or a percent of the price, never both
    bool outside_rth = false;
    std::optional<std::string> good_till;  // GTD: "YYYYMMDD HH:MM:SS" in the exchange's zone
    std::optional<std::string> position_effect;  // DXtrade "OPEN" / "CLOSE"
    // The client-side reference the broker echoes back (IBKR orderRef), so the journal can
    // match the order after a lost answer or a restart. Empty: the sender makes one.
    std::string client_ref;
    AttachedLegs attached;
    bool operator==(const OrderRequest&) const = default;
};

// What a modify may change on a working order; absent members stay as they are.
struct OrderChanges {
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::optional<double> quantity;
    std::optional<TimeInForce> time_in_force;
    std::optional<double> trail_amount;
    std::optional<double> trail_percent;
    // The reference a replacing order carries (cancel-then-replace); not a change itself.
    std::string client_ref;
    bool operator==(const OrderChanges&) const = default;
    bool empty() const {
        return !limit_price && !stop_price && !quantity && !time_in_force && !trail_amount &&
               !trail_percent;
    }
};

// How an order-changing request ended, as far as this program knows.
enum class OutcomeKind {
    Accepted,  // the broker took it (and, on IBKR, acknowledged it)
    Refused,   // our own checks refused it: nothing was sent
    Rejected,  // the broker refused it, with its reason
    Unknown,   // sent, but whether it took effect is not known (yet)
};
std::string_view outcome_kind_text(OutcomeKind kind);  // "accepted", "refused", ...

enum class LegRole { Entry, TakeProfit, StopLoss };
std::string_view leg_role_text(LegRole role);  // "entry", "take-profit", "stop-loss"

// The outcome of one order on the wire (a plain order has one, a bracket three).
struct LegOutcome {
    LegRole role = LegRole::Entry;
    OutcomeKind kind = OutcomeKind::Unknown;
    std::optional<std::string> order_id;  // the broker's id once it has one
    std::string client_ref;
    std::string reason;  // why refused, rejected or unknown; empty when accepted
    bool operator==(const LegOutcome&) const = default;
};

struct OrderOutcome {
    std::vector<LegOutcome> legs;
    // Accepted only when every leg was; otherwise the first leg that was not says why.
    bool all_accepted() const;
    bool operator==(const OrderOutcome&) const = default;
};

// What an order would do to the account, asked without placing it (IBKR whatIf).
struct WhatIf {
    std::optional<double> initial_margin_change;
    std::optional<double> maintenance_margin_change;
    std::optional<double> equity_with_loan_change;
    std::optional<double> initial_margin_after;
    std::optional<double> maintenance_margin_after;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::optional<std::string> commission_currency;
    std::optional<std::string> warning;
    bool operator==(const WhatIf&) const = default;
};

// "LIMIT BUY 10 AAPL @ 190.00 DAY", "STOP_LIMIT SELL 1 SPY @ 599.00 stop 600.00 GTC",
// "TRAIL SELL 5 MSFT trail 1.5% DAY", plus " +TP 200.00 SL 180.00" for attached legs: for
// confirmations, the message pane, the journal and --dry-run.
std::string describe(const OrderRequest& request);

}  // namespace corvane::orders
