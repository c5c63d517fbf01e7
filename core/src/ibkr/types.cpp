#include "ibkr/types.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "ibkr/unicode_upper.h"
#include "tws/codec.h"
#include "util/debug.h"

namespace corvane::ibkr::types {

namespace {

std::string order_type_text(std::string_view tws_type) {
    if (tws_type == "MKT") return "MARKET";
    if (tws_type == "LMT") return "LIMIT";
    if (tws_type == "STP") return "STOP";
    if (tws_type == "STP LMT") return "STOP_LIMIT";
    if (tws_type == "TRAIL") return "TRAIL";
    if (tws_type == "TRAIL LIMIT") return "TRAIL_LIMIT";
    return std::string(tws_type);
}

std::string tif_text(std::string_view tws_tif) {
    if (tws_tif == "GTC" || tws_tif == "IOC" || tws_tif == "GTD") return std::string(tws_tif);
    return "DAY";  // also OPG, FOK, DTC, AUC
}

}  // namespace

Account account_from_ibkr(std::string_view code) {
    Account account;
    account.id = std::string(code);
    account.accountCode = std::string(code);
    account.currency = "USD";
    account.paperMoney = code.starts_with("DU");
    return account;
}

Order order_from_ibkr(const tws::OpenOrder& data, const tws::OrderStatus* status) {
    Order order;
    order.account = data.order.account;
    order.orderId = std::to_string(data.order_id);
    order.orderChainId = order.orderId;
    // The client-side reference the order was sent with, for the journal's match.
    if (!data.order.order_ref.empty()) order.clientOrderId = data.order.order_ref;
    order.type = order_type_text(data.order.order_type);
    order.instrument = data.contract.symbol;
    order.status = normalize_order_status(status ? status->status : data.state.status);
    order.side = data.order.action == "BUY" ? "BUY" : "SELL";
    order.tif = tif_text(data.order.tif);
    order.timeInForce = order.tif;
    order.quantity = data.order.total_quantity;
    order.limitPrice = data.order.lmt_price;
    const std::string& type = data.order.order_type;
    if (type == "STP" || type == "STP LMT") order.stopPrice = data.order.aux_price;
    if (type == "TRAIL" || type == "TRAIL LIMIT") {
        if (data.order.trailing_percent)
            order.trailPercent = data.order.trailing_percent;
        else
            order.trailAmount = data.order.aux_price;
        order.stopPrice = data.order.trail_stop_price;
        if (type == "TRAIL LIMIT" && data.order.lmt_price_offset)
            order.limitPrice = data.order.lmt_price_offset;
    }
    if (data.order.parent_id > 0) order.parentId = std::to_string(data.order.parent_id);
    if (!data.order.order_ref.empty()) order.clientOrderId = data.order.order_ref;
    if (status) {
        if (status->avg_fill_price > 0) order.averagePrice = status->avg_fill_price;
        order.filledQuantity = status->filled;
        order.remainingQuantity = status->remaining;
    }
    return order;
}

SymbolSuggest symbol_suggest_from_ibkr(const tws::ContractDescription& hit) {
    SymbolSuggest s;
    s.id = std::to_string(hit.contract.con_id);
    s.name = hit.contract.symbol;
    if (!hit.description.empty()) s.description = hit.description;
    s.type = security_type_text(hit.contract.sec_type);
    return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument i;
    i.id = std::to_string(c.con_id);
    i.symbol = c.symbol;
    // Contract details carry no separate description; the long name is the company name.
    i.description = details.long_name;
    i.type = security_type_text(c.sec_type);
    i.currency = c.currency;
    if (details.min_tick > 0) i.priceIncrement = details.min_tick;
    if (!c.multiplier.empty()) i.multiplier = parse_number(c.multiplier);
    const auto sessions = details.trading_hours_entries();
    if (!sessions.empty()) {
        std::string joined;
        for (const auto& s : sessions) {
            if (!joined.empty()) joined += "; ";
            joined += s;
        }
        i.tradingHours = std::move(joined);
    }
    return i;
}

std::string normalize_order_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted")
        return "PENDING";
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    return to_upper_full(status);
}

std::string security_type_text(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"STK", "Stock"},       {"OPT", "Option"},         {"FUT", "Future"},
        {"IND", "Index"},       {"FOP", "FuturesOption"},  {"CASH", "ForexPair"},
        {"BAG", "Spread"},      {"WAR", "Warrant"},        {"BOND", "Bond"},
        {"CMDTY", "Commodity"}, {"NEWS", "News"},          {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},   {"CFD", "CFD"},
    };
    for (const auto& [tws_code, text] : kTypes)
        if (code == tws_code) return std::string(text);
    return "Other(" + util::debug_text(code) + ")";
}

std::optional<double> parse_number(std::string_view text) {
    auto value = tws::parse_double(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace corvane::ibkr::types
