#pragma once
// Data records the TWS client hands out and takes in. Field names follow the TWS API's own
// names in snake_case. Optional values are std::optional: a field TWS leaves unset (empty text,
// 2147483647 or the DBL_MAX text) is absent, never a sentinel.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::tws {

struct Contract {
    std::int64_t con_id = 0;
    std::string symbol;
    std::string sec_type;  // STK, OPT, FUT, ...
    std::string last_trade_date_or_contract_month;
    double strike = 0;
    std::string right;
    std::string multiplier;  // text; usually empty for stocks
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;

    // A plain US stock routed through SMART in USD: the only contract this client places.
    static Contract us_stock(std::string symbol);
    bool operator==(const Contract&) const = default;
};

// The order fields this client sends (first block) and those OPEN_ORDER reports back.
struct Order {
    std::string action;      // BUY, SELL, SSHORT
    double total_quantity = 0;
    std::string order_type;  // MKT, LMT, ...
    std::optional<double> lmt_price;  // absent for MKT (also when TWS reports 0.0 for one)
    std::string tif;         // DAY, GTC, IOC, ...
    std::string account;
    bool transmit = true;
    // Sent and reported: the stop of STP / STP LMT, the trailing amount of TRAIL / TRAIL LIMIT.
    std::optional<double> aux_price;
    std::optional<double> trail_stop_price;   // a trailing order's initial stop
    std::optional<double> trailing_percent;   // TRAIL by percent, in place of aux_price
    std::optional<double> lmt_price_offset;   // TRAIL LIMIT: the limit's distance from the stop
    std::string order_ref;
    int parent_id = 0;
    std::string oca_group;
    int oca_type = 0;  // 1: cancel the others of the group with block
    bool outside_rth = false;
    std::string good_till_date;
    bool what_if = false;

    // Reported by OPEN_ORDER only; ignored when placing.
    int client_id = 0;
    std::int64_t perm_id = 0;
    bool hidden = false;
    std::string model_code;
    std::string good_after_time;
    std::string algo_strategy;
    std::vector<std::pair<std::string, std::string>> algo_params;
    std::optional<double> cash_qty;
    bool operator==(const Order&) const = default;
};

struct OrderState {
    std::string status;  // PreSubmitted, Submitted, Filled, Cancelled, ...
    // From server version 142 (what-if answers); DBL_MAX text when unknown.
    std::string init_margin_before;
    std::string maint_margin_before;
    std::string equity_with_loan_before;
    std::string init_margin_change;
    std::string maint_margin_change;
    std::string equity_with_loan_change;
    std::string init_margin_after;
    std::string maint_margin_after;
    std::string equity_with_loan_after;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;
    bool operator==(const OrderState&) const = default;
};

// One OPEN_ORDER message.
struct OpenOrder {
    int order_id = 0;
    Contract contract;
    Order order;
    OrderState state;
    bool operator==(const OpenOrder&) const = default;
};

// One ORDER_STATUS message.
struct OrderStatus {
    int order_id = 0;
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
    std::int64_t perm_id = 0;
    int parent_id = 0;
    double last_fill_price = 0;
    int client_id = 0;
    std::string why_held;
    double mkt_cap_price = 0;

    // Filled, Cancelled, ApiCancelled, Inactive: nothing more happens to the order.
    bool is_terminal() const;
    bool operator==(const OrderStatus&) const = default;
};

// One EXECUTION_DATA message (req_id -1 for fills that arrive unasked).
struct Execution {
    int req_id = -1;
    int order_id = 0;
    Contract contract;
    std::string exec_id;
    std::string time;
    std::string account;
    std::string exchange;
    std::string side;  // BOT / SLD
    double shares = 0;
    double price = 0;
    std::int64_t perm_id = 0;
    int client_id = 0;
    int liquidation = 0;
    double cum_qty = 0;
    double avg_price = 0;
    std::string order_ref;
    std::string ev_rule;
    double ev_multiplier = 0;
    std::string model_code;
    int last_liquidity = 0;
    bool pending_price_revision = false;
    bool operator==(const Execution&) const = default;
};

// One COMMISSION_REPORT message; joins an Execution through exec_id.
struct CommissionReport {
    std::string exec_id;
    std::optional<double> commission;
    std::string currency;
    std::optional<double> realized_pnl;
    std::optional<double> yield;
    std::optional<int> yield_redemption_date;
    bool operator==(const CommissionReport&) const = default;
};

// One POSITION_DATA row.
struct PositionRow {
    std::string account;
    Contract contract;
    double position = 0;  // signed; negative is short
    double avg_cost = 0;
    bool operator==(const PositionRow&) const = default;
};

// One ACCOUNT_SUMMARY row.
struct AccountSummaryRow {
    std::string account;
    std::string tag;
    std::string value;  // text: numbers as decimal text, some tags are words
    std::string currency;  // empty for non-money tags; BASE for base-currency ledger rows
    bool operator==(const AccountSummaryRow&) const = default;
};

// One PNL update. Each value is absent when TWS reports it unavailable; unrealized needs server
// version 129 and realized 135, below that they are always absent.
struct PnL {
    std::optional<double> daily_pnl;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;
    bool operator==(const PnL&) const = default;
};

// One PNL_SINGLE update: the P&L of one position. Absent values are TWS's "not available".
struct PnlSingle {
    std::optional<double> position;
    std::optional<double> daily_pnl;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;
    std::optional<double> value;
    bool operator==(const PnlSingle&) const = default;
};

// One hit of a symbol search.
struct ContractDescription {
    Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency
    std::vector<std::string> derivative_sec_types;
    std::string description;  // company name; empty below server version 176
    std::string issuer_id;
    bool operator==(const ContractDescription&) const = default;
};

struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0;
    std::string order_types;
    std::string valid_exchanges;
    int price_magnifier = 0;
    int under_con_id = 0;
    std::string long_name;  // the company name
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;  // sessions separated by ';' (see trading_hours_entries)
    std::string liquid_hours;
    std::string ev_rule;
    double ev_multiplier = 0;
    std::vector<std::pair<std::string, std::string>> sec_ids;
    int agg_group = 0;
    std::string under_symbol;
    std::string under_sec_type;
    std::string market_rule_ids;
    std::string real_expiration_date;
    std::string last_trade_date;
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
    std::optional<double> suggested_size_increment;

    // The trading-hours sessions, in order, empty entries dropped.
    std::vector<std::string> trading_hours_entries() const;
    bool operator==(const ContractDetails&) const = default;
};

// One ERR_MSG: an error of a request or order (id = request id or order id), or a notice
// (farm status, warnings; id -1 for notices about the connection itself).
struct ErrorMessage {
    int id = -1;
    int code = 0;
    std::string text;
    std::string advanced_order_reject_json;

    // Warnings and status notices that never fail a request: 2100-2199, 1100-1102, 1300, 399,
    // 404, 10167, 10349.
    bool is_notice() const;
    // "TWS error 200 (id 12): No security definition has been found for the request"
    std::string display() const;
    bool operator==(const ErrorMessage&) const = default;
};

// Marks the end of the first complete set of a live subscription (account summary,
// positions); the subscription itself goes on until cancelled.
struct SnapshotEnd {
    bool operator==(const SnapshotEnd&) const = default;
};

// ---- Market data ----------------------------------------------------------------------------

// What REQ_MARKET_DATA_TYPE asks for and MARKET_DATA_TYPE reports, with TWS's numbers.
enum class MarketDataType { Live = 1, Frozen = 2, Delayed = 3, DelayedFrozen = 4 };

// The tick types this client reads; the delayed ones carry the same values 15-20 minutes late.
namespace tick_types {
inline constexpr int kBidSize = 0;
inline constexpr int kBid = 1;
inline constexpr int kAsk = 2;
inline constexpr int kAskSize = 3;
inline constexpr int kLast = 4;
inline constexpr int kLastSize = 5;
inline constexpr int kLastTimestamp = 45;  // TICK_STRING: seconds since 1970
inline constexpr int kDelayedBid = 66;
inline constexpr int kDelayedAsk = 67;
inline constexpr int kDelayedLast = 68;
inline constexpr int kDelayedBidSize = 69;
inline constexpr int kDelayedAskSize = 70;
inline constexpr int kDelayedLastSize = 71;
inline constexpr int kDelayedLastTimestamp = 88;
}  // namespace tick_types

// The attribute mask of a TICK_PRICE, by the bits the server version defines.
struct TickAttributes {
    bool can_auto_execute = false;
    bool past_limit = false;  // from server version 109
    bool pre_open = false;    // from server version 132
    bool operator==(const TickAttributes&) const = default;
};

// One TICK_PRICE. TWS sends -1 for a bid or ask it has none of; the size belongs to the price's
// own size tick (bid size for a bid, ...).
struct TickPrice {
    int req_id = 0;
    int tick_type = 0;
    double price = 0;
    std::optional<double> size;
    TickAttributes attributes;
    bool operator==(const TickPrice&) const = default;
};

// One TICK_SIZE.
struct TickSize {
    int req_id = 0;
    int tick_type = 0;
    std::optional<double> size;
    bool operator==(const TickSize&) const = default;
};

// One TICK_STRING (the last trade time among others).
struct TickString {
    int req_id = 0;
    int tick_type = 0;
    std::string value;
    bool operator==(const TickString&) const = default;
};

// One TICK_REQ_PARAMS: sent once after a market data request.
struct TickRequestParams {
    int req_id = 0;
    double min_tick = 0;
    std::string bbo_exchange;
    int snapshot_permissions = 0;
    bool operator==(const TickRequestParams&) const = default;
};

// One MARKET_DATA_TYPE: the kind of data a market data request now delivers (the raw number;
// see MarketDataType).
struct MarketDataTypeReport {
    int req_id = 0;
    int type = 0;
    bool operator==(const MarketDataTypeReport&) const = default;
};

// Whether TWS has stopped a market data request with this error: true for the errors of the
// request except the warnings it keeps streaming after (10167 delayed data shown, 10090 part of
// the data not subscribed, 10197 no data during a competing live session, farm notices).
bool ends_market_data(const ErrorMessage& e);

}  // namespace corvane::tws
