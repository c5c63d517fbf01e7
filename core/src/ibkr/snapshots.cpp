#include "ibkr/snapshots.h"

#include <chrono>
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


std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000)
                                 : fmt::format("{} ms", d.count());
}

// The wait for the next item of a snapshot: the item, nullopt once the subscription is over,
// or why the wait failed (TWS silent for idle_limit, the connection lost with its cause).
template <class T>
Result<std::optional<T>> next_item(tws::Subscription<T>& sub, std::string_view request,
                                   std::chrono::milliseconds idle_limit) {
    auto item = sub.next_for(idle_limit);
    if (item) return std::optional<T>(std::move(*item));
    if (item.error() == tws::NextError::Timeout)
        return std::unexpected(Error::config(fmt::format(
            "no reply from TWS to the {} request for {}", request, duration_text(idle_limit))));
    if (auto status = sub.status(); !status) return std::unexpected(status.error());
    return std::optional<T>{};
}

// Reads a live subscription up to its first SnapshotEnd, handing every row to `row`.
template <class Item, class Row>
Status read_to_snapshot_end(tws::Subscription<Item>& sub, std::string_view request,
                            std::chrono::milliseconds idle_limit, Row row) {
    for (;;) {
        auto item = next_item(sub, request, idle_limit);
        if (!item) return std::unexpected(item.error());
        if (!*item)
            return std::unexpected(
                Error::config(fmt::format("the {} request ended before its end marker", request)));
        if (std::holds_alternative<tws::SnapshotEnd>(**item)) return {};
        row(std::move(std::get<0>(**item)));
    }
}

// The subscription a request opens; the client is released once the request is sent.
template <class Open>
auto open_and_release(std::shared_ptr<tws::Client> client, Open open) {
    auto sub = open(*client);
    client.reset();
    return sub;
}

Result<std::optional<AccountMetrics>> request_account_summary(
    std::shared_ptr<tws::Client> client, std::string_view account,
    std::chrono::milliseconds idle_limit) {
    auto sub = open_and_release(std::move(client), [](tws::Client& c) {
        return c.req_account_summary("All", kSummaryTags);
    });
    if (!sub) return std::unexpected(sub.error());
    Values values;
    auto read = read_to_snapshot_end(*sub, "account summary", idle_limit,
                                     [&](tws::AccountSummaryRow row) {
        if (row.account != account) return;
        if (auto number = types::parse_number(row.value))
            values.insert_or_assign(std::move(row.tag), *number);
    });
    // TWS allows two live summary subscriptions per connection: stop this one now.
    sub->cancel();
    if (!read) return std::unexpected(read.error());
    if (values.empty()) return std::optional<AccountMetrics>{};
    return metrics_from(values);
}

Result<std::vector<Order>> request_open_orders(std::shared_ptr<tws::Client> client,
                                               std::chrono::milliseconds idle_limit) {
    auto sub = open_and_release(std::move(client),
                                [](tws::Client& c) { return c.req_all_open_orders(); });
    if (!sub) return std::unexpected(sub.error());
    std::unordered_map<int, tws::OrderStatus> statuses;
    std::vector<Order> orders;
    for (;;) {
        auto item = next_item(*sub, "open orders", idle_limit);
        if (!item) return std::unexpected(item.error());
        if (!*item) return orders;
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
            **item);
    }
}

}  // namespace

Result<std::vector<tws::PositionRow>> request_positions(std::shared_ptr<tws::Client> client,
                                                        std::string_view account,
                                                        std::chrono::milliseconds idle_limit) {
    auto sub = open_and_release(std::move(client),
                                [](tws::Client& c) { return c.req_positions(); });
    if (!sub) return std::unexpected(sub.error());
    std::vector<tws::PositionRow> rows;
    auto read = read_to_snapshot_end(*sub, "positions", idle_limit, [&](tws::PositionRow row) {
        if (row.account == account && row.position != 0) rows.push_back(std::move(row));
    });
    sub->cancel();
    if (!read) return std::unexpected(read.error());
    return rows;
}

std::optional<AccountMetrics> fetch_account_summary(std::shared_ptr<tws::Client> client,
                                                    std::string_view account,
                                                    std::chrono::milliseconds idle_limit) {
    auto metrics = request_account_summary(std::move(client), account, idle_limit);
    if (!metrics) {
        util::diag("[ibkr] failed to fetch account summary: {}", metrics.error().message());
        return std::nullopt;
    }
    return *metrics;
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

std::vector<Position> fetch_positions(std::shared_ptr<tws::Client> client,
                                      std::string_view account,
                                      std::chrono::milliseconds idle_limit) {
    auto rows = request_positions(std::move(client), account, idle_limit);
    if (!rows) {
        util::diag("[ibkr] failed to fetch positions: {}", rows.error().message());
        return {};
    }
    std::vector<Position> positions;
    positions.reserve(rows->size());
    for (const auto& row : *rows) positions.push_back(position_from_ibkr(row));
    return positions;
}

std::vector<Order> fetch_open_orders(std::shared_ptr<tws::Client> client,
                                     std::chrono::milliseconds idle_limit) {
    auto orders = request_open_orders(std::move(client), idle_limit);
    if (!orders) {
        util::diag("[ibkr] failed to fetch open orders: {}", orders.error().message());
        return {};
    }
    return std::move(*orders);
}

}  // namespace corvane::ibkr
