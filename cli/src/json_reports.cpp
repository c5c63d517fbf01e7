#include "json_reports.h"

#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvane::cli {

namespace {

using util::JsonWriter;

// The value written by `write`, or null when it is absent.
template <class T, class Write>
void opt_value(JsonWriter& w, const std::optional<T>& value, Write write) {
    if (value)
        write(*value);
    else
        w.null();
}

void opt_time(JsonWriter& w, const std::optional<std::int64_t>& ms) {
    w.opt_string(ms ? iso_utc_millis(*ms) : std::nullopt);
}

void opt_raw(JsonWriter& w, const std::optional<RawJson>& value) {
    opt_value(w, value, [&](const RawJson& json) { w.raw(json.text); });
}

// The account members shared by `status` and `accounts`; the caller opens and closes the object.
void write_account_members(JsonWriter& w, const Account& a) {
    w.key("id").string(a.id);
    w.key("accountCode").opt_string(a.accountCode);
    w.key("type").string(a.is_paper() ? "Paper" : "Live");
    w.key("paperMoney").opt_boolean(a.paperMoney);
    w.key("currency").opt_string(a.currency);
    w.key("cashType").opt_string(a.cashType);
    w.key("tradeAssetTypes");
    opt_value(w, a.tradeAssetTypes, [&](const std::vector<std::string>& types) {
        w.begin_array();
        for (const std::string& type : types) w.string(type);
        w.end_array();
    });
}

}  // namespace

void write_metrics(JsonWriter& w, const AccountMetrics& m) {
    w.begin_object();
    w.key("availableFunds").opt_number(m.availableFunds);
    w.key("openPl").opt_number(m.openPl);
    w.key("equity").opt_number(m.equity);
    w.key("initialMargin").opt_number(m.initialMargin);
    w.key("maintenanceMargin").opt_number(m.maintenanceMargin);
    w.key("netLiquidation").opt_number(m.netLiquidation);
    w.key("cashWithoutLoan").opt_number(m.cashWithoutLoan);
    w.key("stockBuyingPower").opt_number(m.stockBuyingPower);
    w.key("settledFunds").opt_number(m.settledFunds);
    w.key("dayClosedPl").opt_number(m.dayClosedPl);
    w.key("dayNetPl").opt_number(m.dayNetPl);
    w.key("dayOpenPl").opt_number(m.dayOpenPl);
    w.end_object();
}

void write_position(JsonWriter& w, const Position& p, const Currencies& currencies) {
    const std::optional<std::string> instrument_id = p.positionKey ? p.positionKey->instrumentId : std::nullopt;
    w.begin_object();
    w.key("uid").opt_string(p.uid);
    w.key("accountId").opt_string(p.accountId);
    w.key("positionKey");
    opt_value(w, p.positionKey, [&](const PositionKey& key) {
        w.begin_object();
        w.key("instrumentId").opt_string(key.instrumentId);
        w.key("positionCode").opt_string(key.positionCode);
        w.end_object();
    });
    w.key("quantity").opt_number(p.quantity);
    w.key("cost").opt_number(p.cost);
    w.key("costBasis").opt_number(p.costBasis);
    w.key("openCost").opt_number(p.openCost);
    w.key("marginRate").opt_number(p.marginRate);
    w.key("time");
    opt_time(w, p.time);
    w.key("modifiedTime");
    opt_time(w, p.modifiedTime);
    w.key("userLogin").opt_string(p.userLogin);
    w.key("takeProfit");
    opt_raw(w, p.takeProfit);
    w.key("stopLoss");
    opt_raw(w, p.stopLoss);
    w.key("symbol").opt_string(p.symbol);
    w.key("currency").opt_string(currencies.of(instrument_id, p.symbol));
    w.end_object();
}

void write_order(JsonWriter& w, const Order& o, const Currencies& currencies) {
    w.begin_object();
    types::write_order_members(w, o);
    w.key("createdTime");
    opt_time(w, o.createdTime);
    w.key("modifiedTime");
    opt_time(w, o.modifiedTime);
    w.key("lastFillTime");
    opt_time(w, o.lastFillTime);
    w.key("instruments");
    opt_raw(w, o.instruments);
    w.key("statusReason").opt_string(o.statusReason);
    w.key("foreign").opt_boolean(o.foreign);
    w.key("currency").opt_string(currencies.of(std::nullopt, o.instrument));
    w.end_object();
}

namespace {

// One indented document and a line end.
std::string finish(JsonWriter& w) {
    std::string text = w.take();
    text += '\n';
    return text;
}

// The current account's id and its list under `name`, each item written by `write`.
template <class Item, class Write>
std::string render_account_list(const AppState& state, std::string_view name, const std::vector<Item>& items,
                                Write write) {
    const Currencies currencies(state.instruments);
    JsonWriter w(JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("accountId").opt_string(state.current_account_id());
    w.key(name).begin_array();
    for (const Item& item : items) write(w, item, currencies);
    w.end_array();
    w.end_object();
    return finish(w);
}

}  // namespace

std::optional<std::string> iso_utc_millis(std::int64_t ms) {
    // Far outside the calendar range anyway; keeps the rounding down below from overflowing.
    if (ms < std::numeric_limits<std::int64_t>::min() + 1000) return std::nullopt;
    std::int64_t millis = ms % 1000;
    if (millis < 0) millis += 1000;
    std::string text = types::epoch_ms_to_iso(ms - millis);
    if (text.empty()) return std::nullopt;
    text.insert(text.size() - 1, fmt::format(".{:03}", millis));
    return text;
}

std::string render_status_json(const AppState& state) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("account");
    opt_value(w, state.current_account, [&](const Account& account) {
        w.begin_object();
        write_account_members(w, account);
        w.end_object();
    });
    w.key("metrics");
    opt_value(w, state.metrics, [&](const AccountMetrics& metrics) { write_metrics(w, metrics); });
    w.key("positionCount").unsigned_integer(state.positions.size());
    w.key("orderCount").unsigned_integer(state.orders.size());
    w.end_object();
    return finish(w);
}

std::string render_positions_json(const AppState& state) {
    return render_account_list(state, "positions", state.positions, write_position);
}

std::string render_orders_json(const AppState& state) {
    return render_account_list(state, "orders", state.orders, write_order);
}

std::string render_accounts_json(const AppState& state) {
    const std::optional<std::string> current = state.current_account_id();
    JsonWriter w(JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("currentAccountId").opt_string(current);
    w.key("accounts").begin_array();
    for (const Account& a : state.accounts) {
        w.begin_object();
        write_account_members(w, a);
        w.key("current").boolean(current == a.id);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return finish(w);
}

}  // namespace corvane::cli
