#include "ibkr/snapshots.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "ibkr/types.h"
#include "util/diag.h"

namespace corvane::ibkr {

const std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

using Values = std::unordered_map<std::string, double>;

std::optional<double> value_of(const Values& values, const char* tag) {
    if (auto it = values.find(tag); it != values.end()) return it->second;
    return std::nullopt;
}

AccountMetrics metrics_from(const Values& values) {
    AccountMetrics m;
    m.availableFunds = value_of(values, "AvailableFunds");
    // Unrealized and realized P&L come with the $LEDGER:ALL rows (the last currency wins).
    m.openPl = value_of(values, "UnrealizedPnL");
    m.equity = value_of(values, "EquityWithLoanValue");
    m.initialMargin = value_of(values, "InitMarginReq");
    m.maintenanceMargin = value_of(values, "MaintMarginReq");
    m.netLiquidation = value_of(values, "NetLiquidation");
    m.cashWithoutLoan = value_of(values, "TotalCashValue");
    m.stockBuyingPower = value_of(values, "BuyingPower");
    m.dayClosedPl = value_of(values, "RealizedPnL");
    return m;
}

}  // namespace

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account) {
    auto sub = client.req_account_summary("All", kSummaryTags);
    if (!sub) return std::nullopt;
    Values values;
    while (auto item = sub->next()) {
        if (std::holds_alternative<tws::SnapshotEnd>(*item)) {
            // TWS allows two live summary subscriptions per connection: stop this one now.
            sub->cancel();
            break;
        }
        auto& row = std::get<tws::AccountSummaryRow>(*item);
        if (row.account != account) continue;
        if (auto number = types::parse_number(row.value))
            values.insert_or_assign(std::move(row.tag), *number);
    }
    if (values.empty()) return std::nullopt;
    return metrics_from(values);
}

Position position_from_ibkr(const tws::PositionRow& row) {
    const std::string con_id = std::to_string(row.contract.con_id);
    Position p;
    p.uid = fmt::format("{}-{}", row.account, con_id);
    p.accountId = row.account;
    p.positionKey = PositionKey{con_id, row.contract.symbol};
    p.quantity = row.position;
    p.cost = std::abs(row.position) * row.avg_cost;
    p.costBasis = row.avg_cost;
    p.symbol = row.contract.symbol;
    return p;
}

std::vector<Position> fetch_positions(tws::Client& client, std::string_view account) {
    auto sub = client.req_positions();
    if (!sub) {
        util::diag("[ibkr] failed to fetch positions: {}", sub.error().message());
        return {};
    }
    std::vector<Position> positions;
    while (auto item = sub->next()) {
        if (std::holds_alternative<tws::SnapshotEnd>(*item)) break;
        const auto& row = std::get<tws::PositionRow>(*item);
        if (row.account != account || row.position == 0) continue;
        positions.push_back(position_from_ibkr(row));
    }
    sub->cancel();
    return positions;
}

std::vector<Order> fetch_open_orders(tws::Client& client) {
    auto sub = client.req_all_open_orders();
    if (!sub) {
        util::diag("[ibkr] failed to fetch open orders: {}", sub.error().message());
        return {};
    }
    std::unordered_map<int, tws::OrderStatus> statuses;
    std::vector<Order> orders;
    while (auto item = sub->next()) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, tws::OrderStatus>) {
                    const int id = v.order_id;
                    statuses.insert_or_assign(id, std::move(v));
                } else if constexpr (std::is_same_v<T, tws::OpenOrder>) {
                    auto it = statuses.find(v.order_id);
                    orders.push_back(
                        types::order_from_ibkr(v, it != statuses.end() ? &it->second : nullptr));
                }
                // Notices and errors about single orders do not end the snapshot.
            },
            *item);
    }
    return orders;
}

}  // namespace corvane::ibkr
