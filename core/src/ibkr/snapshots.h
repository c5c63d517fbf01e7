#pragma once
// One-shot snapshots of an account over TWS: summary metrics, positions, open orders. Each call
// sends a fresh request, releases the client it was given (so that a disconnect elsewhere closes
// the connection and ends the wait) and reads until the end marker. A request that failed is an
// error naming it, never an empty list: an empty answer and no answer are different things.
//
// A wait ends with an error naming the request when nothing at all arrived for it within
// `idle_limit`; a TWS that keeps sending is never cut off.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "ibkr/order_table.h"
#include "tws/client.h"
#include "../types.h"

namespace corvane::ibkr {

inline constexpr std::chrono::milliseconds kSnapshotIdleLimit{30'000};

// The 30 account-summary tags, in request order, joined with ",".
extern const std::string_view kSummaryTags;

// The non-zero position rows of `account`, or why the request failed.
Result<std::vector<tws::PositionRow>> request_positions(
    std::shared_ptr<tws::Client> client, std::string_view account,
    std::chrono::milliseconds idle_limit = kSnapshotIdleLimit);

// The account's figures in its base currency, and which currency that is, when TWS says.
struct AccountSummary {
    std::optional<AccountMetrics> metrics;  // absent without a usable row
    std::optional<std::string> base_currency;
};

Result<AccountSummary> request_account_summary(
    std::shared_ptr<tws::Client> client, std::string_view account,
    std::chrono::milliseconds idle_limit = kSnapshotIdleLimit);
// The non-zero positions of `account`.
Result<std::vector<Position>> request_position_list(
    std::shared_ptr<tws::Client> client, std::string_view account,
    std::chrono::milliseconds idle_limit = kSnapshotIdleLimit);
// The open orders of every client and account, keyed as TWS keys them; the orders of
// `earlier_own_ids` count as ours (see OrderTable).
Result<OrderTable> request_open_orders(std::shared_ptr<tws::Client> client,
                                       std::chrono::milliseconds idle_limit = kSnapshotIdleLimit,
                                       std::vector<int> earlier_own_ids = {});

// What a Position of an account is made from: the parts of a POSITION row it keeps, a sixth
// of the Position's size, for books that hold every position of an account.
struct PositionFields {
    std::int64_t con_id = 0;
    std::string symbol;
    std::string currency;
    double position = 0;
    double avg_cost = 0;
    bool operator==(const PositionFields&) const = default;
};
PositionFields position_fields(const tws::PositionRow& row);
Position position_from_ibkr(const std::string& account, const PositionFields& fields);

// Pieces of the snapshots, exposed for tests.
Position position_from_ibkr(const tws::PositionRow& row);

}  // namespace corvane::ibkr
