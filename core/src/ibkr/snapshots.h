#pragma once
// One-shot snapshots of an account over TWS: summary metrics, positions, open orders. Each call
// sends a fresh request and waits for its end marker; none of them fails: trouble yields an
// empty result (positions and orders also write an "[ibkr]" line).

#include <optional>
#include <string_view>
#include <vector>

#include "tws/client.h"
#include "../types.h"

namespace corvane::ibkr {

// The 30 account-summary tags, in request order, joined with ",".
extern const std::string_view kSummaryTags;

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account);
std::vector<Position> fetch_positions(tws::Client& client, std::string_view account);
std::vector<Order> fetch_open_orders(tws::Client& client);

// Pieces of the snapshots, exposed for tests.
Position position_from_ibkr(const tws::PositionRow& row);

}  // namespace corvane::ibkr
