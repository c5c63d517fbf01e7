#include "ibkr/snapshots.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/types.h"

namespace corvane::ibkr {

const std::string_view kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

// The values of one tag. Ledger tags come once per currency and once more as BASE, the
// account's base currency; the other tags come once, in the base currency.
struct TagValues {
    std::optional<double> base;                               // the BASE row
    std::vector<std::pair<std::string, double>> by_currency;  // the latest per currency
};

struct SummaryRows {
    std::unordered_map<std::string, TagValues> tags;
    std::optional<std::string> base_currency;

    void add(const tws::AccountSummaryRow& row, double value) {
        TagValues& t = tags[row.tag];
        if (row.currency == "BASE") {
            t.base = value;
            return;
        }
        // A requested (non-ledger) amount is in the base currency.
        if (!base_currency && !row.currency.empty() && is_summary_tag(row.tag))
            base_currency = row.currency;
        auto same = std::find_if(t.by_currency.begin(), t.by_currency.end(),
                                 [&](const auto& v) { return v.first == row.currency; });
        if (same != t.by_currency.end()) same->second = value;
        else t.by_currency.emplace_back(row.currency, value);
    }

    // The tag's figure for the whole account: the BASE row, else the row in the base currency
    // (or without a currency); a row in another currency only when it is the only one and the
    // base currency is unknown. Figures in other currencies are never taken for the account's.
    std::optional<double> value_of(const char* tag) const {
        auto it = tags.find(tag);
        if (it == tags.end()) return std::nullopt;
        const TagValues& t = it->second;
        if (t.base) return t.base;
        for (const auto& [currency, value] : t.by_currency)
            if (currency.empty() || currency == base_currency) return value;
        if (!base_currency && t.by_currency.size() == 1) return t.by_currency.front().second;
        return std::nullopt;
    }

    static bool is_summary_tag(std::string_view tag) {
        for (std::size_t at = 0; at < kSummaryTags.size();) {
            const std::size_t end = std::min(kSummaryTags.find(',', at), kSummaryTags.size());
            if (kSummaryTags.substr(at, end - at) == tag) return true;
            at = end + 1;
        }
        return false;
    }
};

AccountMetrics metrics_from(const SummaryRows& rows) {
    AccountMetrics m;
    m.availableFunds = rows.value_of("AvailableFunds");
    // Unrealized and realized P&L come with the $LEDGER:ALL rows.
    m.openPl = rows.value_of("UnrealizedPnL");
    m.equity = rows.value_of("EquityWithLoanValue");
    m.initialMargin = rows.value_of("InitMarginReq");
    m.maintenanceMargin = rows.value_of("MaintMarginReq");
    m.netLiquidation = rows.value_of("NetLiquidation");
    m.cashWithoutLoan = rows.value_of("TotalCashValue");
    m.stockBuyingPower = rows.value_of("BuyingPower");
    m.dayClosedPl = rows.value_of("RealizedPnL");
    return m;
}


std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000)
                                 : fmt::format("{} ms", d.count());
}

// The wait for the next items of a snapshot, taken all at once into `batch` so that a snapshot
// of many rows crosses threads in batches: true with items, false once the subscription is over,
// or why the wait failed (TWS silent for idle_limit, the connection lost with its cause).
template <class T>
Result<bool> next_batch(tws::Subscription<T>& sub, std::vector<T>& batch, std::string_view request,
                        std::chrono::milliseconds idle_limit) {
    auto got = sub.next_all_for(batch, idle_limit);
    if (got) return true;
    if (got.error() == tws::NextError::Timeout)
        return std::unexpected(failure(fmt::format(
            "no reply from TWS to the {} request for {}", request, duration_text(idle_limit))));
    if (auto status = sub.status(); !status) return std::unexpected(status.error());
    return false;
}

// Reads a live subscription up to its first SnapshotEnd, handing every row to `row`.
template <class Item, class Row>
Status read_to_snapshot_end(tws::Subscription<Item>& sub, std::string_view request,
                            std::chrono::milliseconds idle_limit, Row row) {
    std::vector<Item> batch;
    for (;;) {
        auto more = next_batch(sub, batch, request, idle_limit);
        if (!more) return std::unexpected(more.error());
        if (!*more)
            return std::unexpected(
                failure(fmt::format("the {} request ended before its end marker", request)));
        for (Item& item : batch) {
            if (std::holds_alternative<tws::SnapshotEnd>(item)) return {};
            row(std::move(std::get<0>(item)));
        }
    }
}

// The subscription a request opens; the client is released once the request is sent.
template <class Open>
auto open_and_release(std::shared_ptr<tws::Client> client, Open open) {
    auto sub = open(*client);
    client.reset();
    return sub;
}

}  // namespace

Result<AccountSummary> request_account_summary(std::shared_ptr<tws::Client> client,
                                               std::string_view account,
                                               std::chrono::milliseconds idle_limit) {
    auto sub = open_and_release(std::move(client), [](tws::Client& c) {
        return c.req_account_summary("All", kSummaryTags);
    });
    if (!sub) return std::unexpected(sub.error());
    SummaryRows rows;
    bool any = false;
    auto read = read_to_snapshot_end(*sub, "account summary", idle_limit,
                                     [&](tws::AccountSummaryRow row) {
        if (row.account != account) return;
        if (auto number = types::parse_number(row.value)) {
            rows.add(row, *number);
            any = true;
        }
    });
    // TWS allows two live summary subscriptions per connection: stop this one now.
    sub->cancel();
    if (!read) return std::unexpected(read.error());
    AccountSummary summary;
    if (any) summary.metrics = metrics_from(rows);
    summary.base_currency = std::move(rows.base_currency);
    return summary;
}

Result<OrderTable> request_open_orders(std::shared_ptr<tws::Client> client,
                                       std::chrono::milliseconds idle_limit,
                                       std::vector<int> earlier_own_ids) {
    OrderTable table(client->client_id(), std::move(earlier_own_ids));
    auto sub = open_and_release(std::move(client),
                                [](tws::Client& c) { return c.req_all_open_orders(); });
    if (!sub) return std::unexpected(sub.error());
    std::vector<tws::OpenOrdersItem> batch;
    for (;;) {
        auto more = next_batch(*sub, batch, "open orders", idle_limit);
        if (!more) return std::unexpected(more.error());
        if (!*more) return table;
        for (auto& item : batch) {
            std::visit(
                [&](auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, tws::OrderStatus>) table.add_status(std::move(v));
                    else if constexpr (std::is_same_v<T, tws::OpenOrder>) table.add_open_order(std::move(v));
                    // Notices and errors about single orders do not end the snapshot; the order
                    // stream reports them.
                },
                item);
        }
    }
}


namespace {

// The account's positions snapshot, each row handed to `take` as it arrives (so that a large
// account is never held twice, as rows and as what they become).
template <class Take>
Status read_positions(std::shared_ptr<tws::Client> client, std::string_view account,
                      std::chrono::milliseconds idle_limit, Take take) {
    auto sub = open_and_release(std::move(client),
                                [](tws::Client& c) { return c.req_positions(); });
    if (!sub) return std::unexpected(sub.error());
    auto read = read_to_snapshot_end(*sub, "positions", idle_limit, [&](tws::PositionRow row) {
        if (row.account == account && row.position != 0) take(std::move(row));
    });
    sub->cancel();
    return read;
}

}  // namespace

Result<std::vector<tws::PositionRow>> request_positions(std::shared_ptr<tws::Client> client,
                                                        std::string_view account,
                                                        std::chrono::milliseconds idle_limit) {
    std::vector<tws::PositionRow> rows;
    auto read = read_positions(std::move(client), account, idle_limit,
                               [&](tws::PositionRow row) { rows.push_back(std::move(row)); });
    if (!read) return std::unexpected(read.error());
    return rows;
}

PositionFields position_fields(const tws::PositionRow& row) {
    return {.con_id = row.contract.con_id, .symbol = row.contract.symbol, .currency = row.contract.currency,
            .position = row.position, .avg_cost = row.avg_cost};
}

Position position_from_ibkr(const std::string& account, const PositionFields& fields) {
    const std::string con_id = std::to_string(fields.con_id);
    Position p;
    p.uid = fmt::format("{}-{}", account, con_id);
    p.accountId = account;
    p.positionKey = PositionKey{con_id, fields.symbol};
    p.quantity = fields.position;
    p.cost = std::abs(fields.position) * fields.avg_cost;
    p.costBasis = fields.avg_cost;
    p.symbol = fields.symbol;
    if (!fields.currency.empty()) p.currency = fields.currency;
    return p;
}

Position position_from_ibkr(const tws::PositionRow& row) {
    return position_from_ibkr(row.account, position_fields(row));
}

Result<std::vector<Position>> request_position_list(std::shared_ptr<tws::Client> client,
                                                    std::string_view account,
                                                    std::chrono::milliseconds idle_limit) {
    // The rows are kept as their fields while they arrive, a sixth of a Position each: this
    // thread keeps up with the reader (so that the subscription's queue stays short), and the
    // list grows by doubling at that size. The Positions are made once their number is known.
    std::vector<PositionFields> rows;
    auto read = read_positions(std::move(client), account, idle_limit,
                               [&](const tws::PositionRow& row) { rows.push_back(position_fields(row)); });
    if (!read) return std::unexpected(read.error());
    const std::string owner(account);
    std::vector<Position> positions;
    positions.reserve(rows.size());
    for (const PositionFields& fields : rows) positions.push_back(position_from_ibkr(owner, fields));
    return positions;
}

}  // namespace corvane::ibkr
