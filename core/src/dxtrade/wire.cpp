// Decoders of the DXtrade body records (accounts, metrics wrapper, quotes, trades, summaries,
// short-locate destinations).

#include <array>
#include <utility>

#include <fmt/format.h>

#include "dxtrade/json_fields.h"
#include "dxtrade/wire.h"
#include "types_json.h"

namespace corvane::dxtrade::types {

using simdjson::dom::element;
using fields::kind_of;

namespace {

template <std::size_t N>
using Members = std::array<std::optional<element>, N>;

// The last value of every listed key (a repeated key keeps its last value; others are skipped).
template <std::size_t N>
Result<Members<N>> members(element value, const std::array<std::string_view, N>& keys,
                           std::string_view expected) {
    simdjson::dom::object object;
    if (value.get_object().get(object))
        return std::unexpected(Error::json(fmt::format("invalid type: {}, expected {}", kind_of(value), expected)));
    Members<N> found;
    for (auto field : object)
        for (std::size_t i = 0; i < N; ++i)
            if (field.key == keys[i]) {
                found[i] = field.value;
                break;
            }
    return found;
}

// Reads the first members into the given fields, in key order; stops at the first failure.
template <std::size_t N, class... Fields>
Status read_fields(const std::array<std::string_view, N>& keys, const Members<N>& found, Fields&... out) {
    static_assert(sizeof...(Fields) <= N);
    Status status;
    std::size_t i = 0;
    auto one = [&](auto& field) {
        if (status && found[i]) status = fields::read(keys[i], *found[i], field);
        ++i;
    };
    (one(out), ...);
    return status;
}

Error missing(std::string_view key) { return Error::json(fmt::format("missing field `{}`", key)); }

}  // namespace

Result<DxTradeAccount> read_account(element value) {
    // "id" last: it is kept as raw JSON, the others are read into their fields in order.
    static constexpr std::array<std::string_view, 6> keys{"accountCode", "paperMoney", "cashType",
                                                          "tradeAssetTypes", "currency", "id"};
    auto found = members(value, keys, "an account object");
    if (!found) return std::unexpected(found.error());
    const auto& id = (*found)[5];
    if (!id) return std::unexpected(missing("id"));
    DxTradeAccount account;
    account.id = RawJson{corvane::types::to_compact_json(*id)};
    auto status = read_fields(keys, *found, account.accountCode, account.paperMoney, account.cashType,
                              account.tradeAssetTypes, account.currency);
    if (!status) return std::unexpected(status.error());
    return account;
}

Result<AccountsBody> read_accounts_body(element value) {
    static constexpr std::array<std::string_view, 2> keys{"currentAccount", "availableAccounts"};
    auto found = members(value, keys, "an ACCOUNTS body object");
    if (!found) return std::unexpected(found.error());
    auto& [current, available] = *found;
    AccountsBody body;
    if (current && !current->is_null()) {
        auto account = read_account(*current);
        if (!account) return std::unexpected(account.error());
        body.currentAccount = std::move(*account);
    }
    if (available) {
        simdjson::dom::array array;
        if (available->get_array().get(array))
            return std::unexpected(Error::json(fmt::format(
                "invalid type for field `availableAccounts`: expected an array, found {}", kind_of(*available))));
        body.availableAccounts.reserve(array.size());
        for (element item : array) {
            auto account = read_account(item);
            if (!account) return std::unexpected(account.error());
            body.availableAccounts.push_back(std::move(*account));
        }
    }
    return body;
}

Result<AccountMetricsBody> read_account_metrics_body(element value) {
    static constexpr std::array<std::string_view, 1> keys{"allMetrics"};
    auto found = members(value, keys, "an ACCOUNT_METRICS body object");
    if (!found) return std::unexpected(found.error());
    AccountMetricsBody body;
    if (auto& metrics = (*found)[0]; metrics && !metrics->is_null()) {
        if (!metrics->is_object())
            return std::unexpected(Error::json(fmt::format(
                "invalid type for field `allMetrics`: expected an object, found {}", kind_of(*metrics))));
        auto read = corvane::types::read_account_metrics(*metrics);
        if (!read) return std::unexpected(read.error());
        body.allMetrics = std::move(*read);
    }
    return body;
}

Result<ShortLocateDestinationsBody> read_short_locate_body(element value) {
    static constexpr std::array<std::string_view, 1> keys{"destinationCodes"};
    auto found = members(value, keys, "a SHORT_LOCATE_DESTINATIONS body object");
    if (!found) return std::unexpected(found.error());
    ShortLocateDestinationsBody body;
    if (auto& codes = (*found)[0]) {
        // Unlike other members, an explicit null is not an empty list.
        if (codes->is_null())
            return std::unexpected(Error::json(
                "invalid type for field `destinationCodes`: expected an array of strings, found null"));
        std::optional<std::vector<std::string>> list;
        if (auto status = fields::read(keys[0], *codes, list); !status) return std::unexpected(status.error());
        body.destinationCodes = std::move(*list);
    }
    return body;
}

Result<QuoteWire> read_quote(element value) {
    static constexpr std::array<std::string_view, 5> keys{"symbol", "bid", "ask", "markPrice", "date"};
    auto found = members(value, keys, "a quote object");
    if (!found) return std::unexpected(found.error());
    QuoteWire quote;
    auto status = read_fields(keys, *found, quote.symbol, quote.bid, quote.ask, quote.markPrice, quote.date);
    if (!status) return std::unexpected(status.error());
    return quote;
}

Result<TradeWire> read_trade(element value) {
    static constexpr std::array<std::string_view, 6> keys{"symbol", "last", "volume", "quantity", "time",
                                                          "lastDirection"};
    auto found = members(value, keys, "a trade object");
    if (!found) return std::unexpected(found.error());
    TradeWire trade;
    auto status = read_fields(keys, *found, trade.symbol, trade.last, trade.volume, trade.quantity, trade.time,
                              trade.lastDirection);
    if (!status) return std::unexpected(status.error());
    return trade;
}

Result<SummaryWire> read_summary(element value) {
    static constexpr std::array<std::string_view, 8> keys{"symbol",        "dayHigh",      "dayLow",
                                                          "dayOpen",       "dayClosePrice", "prevDayClose",
                                                          "openInterest",  "quantity"};
    auto found = members(value, keys, "a summary object");
    if (!found) return std::unexpected(found.error());
    SummaryWire summary;
    auto status = read_fields(keys, *found, summary.symbol, summary.dayHigh, summary.dayLow, summary.dayOpen,
                              summary.dayClosePrice, summary.prevDayClose, summary.openInterest,
                              summary.quantity);
    if (!status) return std::unexpected(status.error());
    return summary;
}

}  // namespace corvane::dxtrade::types
