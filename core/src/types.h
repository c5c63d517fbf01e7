#pragma once
// Broker-neutral domain records. Field names follow the DXtrade JSON member names so that the
// JSON readers (types_json.h) and the Order writer map one to one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

namespace util {
class JsonWriter;
}  // namespace util

// A JSON value kept unchanged, as compact JSON text.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};

struct Account {
    std::string id;
    std::optional<std::string> accountCode;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;
    std::optional<bool> paperMoney;

    // Paper only when the flag is present and true.
    bool is_paper() const { return paperMoney.value_or(false); }
    bool operator==(const Account&) const = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;
    bool operator==(const AccountMetrics&) const = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;
    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<RawJson> takeProfit;
    std::optional<RawJson> stopLoss;
    std::optional<std::string> symbol;
    // The currency of the position's prices and costs, when the broker names it.
    std::optional<std::string> currency;
    // The broker's own P&L of the position (IBKR REQ_PNL_SINGLE); absent where the broker tells
    // none, and a front end computes it from quotes. Never read from or written to JSON.
    std::optional<double> dailyPnl;
    std::optional<double> unrealizedPnl;
    std::optional<double> realizedPnl;
    bool operator==(const Position&) const = default;
};

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;
    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> timeInForce;
    std::optional<RawJson> instruments;  // read only, never written
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;
    // Not DXtrade members; never read from or written to JSON.
    std::optional<std::string> statusReason;  // why the broker rejected (or cancelled) it
    std::optional<bool> foreign;  // placed by another client of the account; not ours to cancel
    // The stop price of a STOP or STOP_LIMIT order: read from DXtrade's "stopPrice" member,
    // from TWS's aux price; never written.
    std::optional<double> stopPrice;
    // Trailing orders: the trail as a price distance or a percent (TWS's aux price or
    // trailingPercent); never written.
    std::optional<double> trailAmount;
    std::optional<double> trailPercent;
    // The order this one is a child of (a bracket's take-profit or stop-loss); never written.
    std::optional<std::string> parentId;
    // A change was sent and the broker has not confirmed it yet ("modify pending").
    std::optional<bool> pendingChange;
    // IBKR: ours, but placed under this other client id of the session than the connection's
    // current one; TWS lets only that id change it. Never read or written.
    std::optional<std::int32_t> otherClientId;
    bool operator==(const Order&) const = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    std::optional<std::map<std::string, RawJson>> additionalFields;
    bool operator==(const Instrument&) const = default;
};

struct PriceQuote {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;
    std::string symbol;
    // Defaulted, so that a quote written {bid, ask, last, time, symbol} needs no sizes.
    std::optional<double> bid_size = std::nullopt;
    std::optional<double> ask_size = std::nullopt;
    std::optional<double> last_size = std::nullopt;
    bool operator==(const PriceQuote&) const = default;
};

// One execution of an order, as the broker reports it.
struct Fill {
    std::string execution_id;  // the broker's id of this execution: one fill, however often seen
    std::optional<std::string> order_id;
    std::optional<std::int32_t> client_id;  // IBKR: the client that placed the order
    std::string account_id;
    std::string symbol;
    std::string side;  // "BUY" or "SELL"
    double quantity = 0;
    double price = 0;
    std::int64_t time_ms = 0;  // when it executed, ms since the epoch
    std::optional<double> commission;
    std::optional<std::string> commission_currency;
    std::optional<double> realized_pnl;
    std::optional<std::string> order_ref;  // the client-side reference the order carried
    // The order's whole fill so far, not one execution (DXtrade's history tells only the total):
    // what is already known of the order is taken off it (fill_remainder.h) before it counts.
    bool cumulative = false;
    bool operator==(const Fill&) const = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    bool operator==(const SymbolSuggest&) const = default;
};

namespace types {

// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SSZ" in UTC; empty text for a negative
// non-whole second or an instant outside the calendar range.
std::string epoch_ms_to_iso(std::int64_t ms);

// Order and OrderLeg as JSON: every member in declared order, absent ones as null.
// `indented` gives two spaces per level, one member per line.
std::string order_to_json(const Order& order, bool indented);
std::string order_leg_to_json(const OrderLeg& leg, bool indented);
// The members of order_to_json's object, written into an object the caller opened (and closes),
// so that a document can add members of its own after them.
void write_order_members(util::JsonWriter& writer, const Order& order);

// False once the order can no longer fill: marked final, or its status is a terminal one of
// either back end (IBKR's normalized FILLED, CANCELLED, REJECTED; DXtrade's COMPLETED,
// CANCELED, REJECTED, EXPIRED). An order without status or flag counts as pending.
bool is_pending(const Order& order);

// A quantity as shown beside its side: unsigned (DXtrade signs SELL quantities).
std::optional<double> shown_quantity(std::optional<double> quantity);

}  // namespace types
}  // namespace corvane
