#include "tws/requests.h"

#include <cmath>

#include <fmt/format.h>

#include "tws/codec.h"
#include "tws/versions.h"

namespace corvane::tws::requests {

namespace {

using namespace versions;

// How a contract's unset numbers are spelled: "0" and "0.0" as IB's reference client writes them,
// or empty fields as the public Node client does in its market data requests.
enum class UnsetNumbers { Zero, Empty };

void contract_fields(FieldWriter& w, const Contract& c, UnsetNumbers unset = UnsetNumbers::Zero) {
    const bool empty = unset == UnsetNumbers::Empty;
    if (empty && c.con_id == 0)
        w.add_empty();
    else
        w.add(c.con_id);
    w.add_text("symbol", c.symbol)
        .add_text("security type", c.sec_type)
        .add_text("contract month", c.last_trade_date_or_contract_month)
        .add_double(empty && c.strike == 0 ? std::nullopt : std::optional(c.strike))
        .add_text("right", c.right)
        .add_text("multiplier", c.multiplier)
        .add_text("exchange", c.exchange)
        .add_text("primary exchange", c.primary_exchange)
        .add_text("currency", c.currency)
        .add_text("local symbol", c.local_symbol)
        .add_text("trading class", c.trading_class);
}

bool takes_limit(std::string_view type) { return type == "LMT" || type == "STP LMT"; }
bool takes_stop(std::string_view type) { return type == "STP" || type == "STP LMT"; }
bool is_trail(std::string_view type) { return type == "TRAIL" || type == "TRAIL LIMIT"; }

Status refuse(std::string text) { return std::unexpected(Error::config(std::move(text))); }

// Not-a-number or infinite values would go out as "nan" / "inf" text.
Status check_finite(std::string_view name, std::optional<double> value) {
    if (value && !std::isfinite(*value))
        return refuse(fmt::format("{} {} is not a number", name, *value));
    return {};
}

Status check_order_fields(int server_version, const Contract& contract, const Order& order) {
    const std::string_view type = order.order_type;
    if (type != "MKT" && !takes_limit(type) && !takes_stop(type) && !is_trail(type))
        return refuse(fmt::format("order type '{}' is not supported", order.order_type));
    if (contract.sec_type == "BAG" || contract.exchange == "IBKRATS")
        return refuse(fmt::format("{} orders on {} are not supported", contract.sec_type, contract.exchange));
    if (takes_limit(type) && !order.lmt_price)
        return refuse(fmt::format("{} order without a limit price", type));
    if (takes_stop(type) && !order.aux_price)
        return refuse(fmt::format("{} order without a stop price", type));
    if (is_trail(type) && !order.aux_price == !order.trailing_percent)
        return refuse(fmt::format("{} order needs a trailing amount or a trailing percent", type));
    if (type == "TRAIL LIMIT" && !order.lmt_price_offset && !order.lmt_price)
        return refuse("TRAIL LIMIT order without a limit offset");
    if (order.lmt_price_offset && server_version < kPeggedToBenchmark)
        return refuse(fmt::format("a limit offset needs server version {}", kPeggedToBenchmark));
    if (!std::isfinite(order.total_quantity))
        return refuse(fmt::format("order quantity {} is not a number", order.total_quantity));
    for (const auto& [name, value] :
         {std::pair{"limit price", order.lmt_price}, std::pair{"aux price", order.aux_price},
          std::pair{"trail stop price", order.trail_stop_price},
          std::pair{"trailing percent", order.trailing_percent},
          std::pair{"limit offset", order.lmt_price_offset}})
        if (auto ok = check_finite(name, value); !ok) return ok;
    if (server_version < kFractionalPositions &&
        order.total_quantity != std::floor(order.total_quantity))
        return refuse(fmt::format("fractional quantity {} needs server version {}",
                                  order.total_quantity, kFractionalPositions));
    // The whole-number spelling goes through a 64-bit integer.
    if (server_version < kFractionalPositions && std::fabs(order.total_quantity) >= 0x1p63)
        return refuse(fmt::format("order quantity {} is too large", order.total_quantity));
    return {};
}

}  // namespace

Result<std::string> start_api(int client_id) {
    FieldWriter w;
    w.add(kStartApi).add(2).add(client_id).add_empty();
    return std::move(w).finish();
}

Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags) {
    FieldWriter w;
    w.add(kReqAccountSummary).add(1).add(req_id).add_text("group", group).add_text("tags", tags);
    return std::move(w).finish();
}

Result<std::string> cancel_account_summary(int req_id) {
    FieldWriter w;
    w.add(kCancelAccountSummary).add(1).add(req_id);
    return std::move(w).finish();
}

Result<std::string> req_positions() {
    FieldWriter w;
    w.add(kReqPositions).add(1);
    return std::move(w).finish();
}

Result<std::string> cancel_positions() {
    FieldWriter w;
    w.add(kCancelPositions).add(1);
    return std::move(w).finish();
}

Result<std::string> req_all_open_orders() {
    FieldWriter w;
    w.add(kReqAllOpenOrders).add(1);
    return std::move(w).finish();
}

Result<std::string> req_completed_orders(bool api_only) {
    FieldWriter w;
    w.add(kReqCompletedOrders).add(api_only ? 1 : 0);
    return std::move(w).finish();
}

Result<std::string> req_current_time() {
    FieldWriter w;
    w.add(kReqCurrentTime).add(1);
    return std::move(w).finish();
}

Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code) {
    FieldWriter w;
    w.add(kReqPnl).add(req_id).add_text("account", account).add_text("model code", model_code);
    return std::move(w).finish();
}

Result<std::string> req_executions(int req_id, const ExecutionFilter& f) {
    FieldWriter w;
    w.add(kReqExecutions).add(3).add(req_id).add(f.client_id);
    w.add_text("account", f.account).add_text("time", f.time).add_text("symbol", f.symbol);
    w.add_text("security type", f.sec_type).add_text("exchange", f.exchange).add_text("side", f.side);
    return std::move(w).finish();
}

Result<std::string> req_pnl_single(int req_id, std::string_view account, std::string_view model_code,
                                   std::int64_t con_id) {
    FieldWriter w;
    w.add(kReqPnlSingle).add(req_id).add_text("account", account).add_text("model code", model_code).add(con_id);
    return std::move(w).finish();
}

Result<std::string> cancel_pnl_single(int req_id) {
    FieldWriter w;
    w.add(kCancelPnlSingle).add(req_id);
    return std::move(w).finish();
}

Result<std::string> cancel_pnl(int req_id) {
    FieldWriter w;
    w.add(kCancelPnl).add(req_id);
    return std::move(w).finish();
}

Result<std::string> req_matching_symbols(int req_id, std::string_view pattern) {
    FieldWriter w;
    w.add(kReqMatchingSymbols).add(req_id).add_text("pattern", pattern);
    return std::move(w).finish();
}

Result<std::string> req_contract_data(int server_version, int req_id, const Contract& c) {
    FieldWriter w;
    w.add(kReqContractData).add(8).add(req_id);
    contract_fields(w, c);
    w.add(false)  // includeExpired
        .add_empty(2);  // secIdType, secId
    if (server_version >= kBondIssuerId) w.add_empty();  // issuerId
    return std::move(w).finish();
}

Result<std::string> place_order(int server_version, int order_id, const Contract& contract,
                                const Order& order) {
    if (auto ok = check_order_fields(server_version, contract, order); !ok)
        return std::unexpected(ok.error());
    const int s = server_version;
    const std::string_view kUnsetDouble = kUnsetDoubleText;
    const std::string_view kUnsetInt = kUnsetIntText;

    FieldWriter w;
    w.add(kPlaceOrder);
    if (s < kOrderContainer) w.add(45);
    w.add(order_id);
    contract_fields(w, contract);
    w.add_empty(2);  // secIdType, secId

    w.add_text("action", order.action);
    if (s < kFractionalPositions)
        w.add(static_cast<std::int64_t>(order.total_quantity));
    else
        w.add_decimal(order.total_quantity);
    w.add_text("order type", order.order_type);
    w.add_double(order.order_type == "MKT" ? std::nullopt : order.lmt_price);
    w.add_double(order.aux_price)
        .add_text("time in force", order.tif)
        .add_text("OCA group", order.oca_group)
        .add_text("account", order.account)
        .add_empty()  // openClose
        .add(0)       // origin: customer
        .add_text("order reference", order.order_ref)
        .add(order.transmit)
        .add(order.parent_id)
        .add(false)    // blockOrder
        .add(false)    // sweepToFill
        .add(0)        // displaySize
        .add(0)        // triggerMethod
        .add(order.outside_rth)
        .add(false)    // hidden
        .add_empty()   // sharesAllocation
        .add("0")      // discretionaryAmt
        .add_empty()   // goodAfterTime
        .add_text("good-till date", order.good_till_date)
        .add_empty(3);  // faGroup, faMethod, faPercentage
    if (s < kFaProfileDesupport) w.add_empty();  // faProfile
    if (s >= kModelsSupport) w.add_empty();       // modelCode
    w.add(0)           // shortSaleSlot
        .add_empty()   // designatedLocation
        .add(-1)       // exemptCode
        .add(order.oca_type)
        .add_empty(2)  // rule80A, settlingFirm
        .add(false)    // allOrNone
        .add_empty(2)  // minQty, percentOffset
        .add(false)    // eTradeOnly
        .add(false)    // firmQuoteOnly
        .add_empty()   // nbboPriceCap
        .add(0)        // auctionStrategy
        .add_empty(5)  // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
        .add(false)    // overridePercentageConstraints
        .add_empty(4)  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
        .add(false)    // continuousUpdate
        .add_empty()   // referencePriceType
        .add_double(order.trail_stop_price)
        .add_double(order.trailing_percent)
        .add_empty(6)  // scaleInitLevelSize .. activeStopTime
        .add_empty()   // hedgeType
        .add(false)    // optOutSmartRouting
        .add_empty(2)  // clearingAccount, clearingIntent
        .add(false)    // notHeld
        .add(false)    // deltaNeutralContract present
        .add_empty(2)  // algoStrategy, algoId
        .add(order.what_if)
        .add_empty()   // orderMiscOptions
        .add(false)    // solicited
        .add(false)    // randomizeSize
        .add(false);   // randomizePrice
    if (s >= kPeggedToBenchmark) {
        w.add(0)          // conditions count
            .add_empty()   // adjustedOrderType
            .add(kUnsetDouble);  // triggerPrice
        if (order.lmt_price_offset)
            w.add_double(*order.lmt_price_offset);
        else
            w.add(kUnsetDouble);
        for (int i = 0; i < 3; ++i) w.add(kUnsetDouble);  // adjusted stop, stop limit, trailing
        w.add(0);  // adjustableTrailingUnit
    }
    if (s >= kExtOperator) w.add_empty();
    if (s >= kSoftDollarTier) w.add_empty(2);
    if (s >= kCashQty) w.add(kUnsetDouble);
    if (s >= kDecisionMaker) w.add_empty(2);
    if (s >= kMifidExecution) w.add_empty(2);
    if (s >= kAutoPriceForHedge) w.add(false);
    if (s >= kOrderContainer) w.add(false);
    if (s >= kDPegOrders) w.add(false);
    if (s >= kPriceMgmtAlgo) w.add_empty();  // usePriceMgmtAlgo: TWS default
    if (s >= kDuration) w.add(kUnsetInt);
    if (s >= kPostToAts) w.add(kUnsetInt);
    if (s >= kAutoCancelParent) w.add(false);
    if (s >= kAdvancedOrderReject) w.add_empty();
    if (s >= kManualOrderTime) w.add_empty();
    if (s >= kCustomerAccount) w.add_empty();
    if (s >= kProfessionalCustomer) w.add(false);
    if (s >= kRfqFields && s < kUndoRfqFields) w.add_empty().add(kUnsetInt);
    if (s >= kIncludeOvernight) w.add(false);
    if (s >= kCmeTaggingFields) w.add(kUnsetInt);
    return std::move(w).finish();
}

Result<std::string> cancel_order(int server_version, int order_id,
                                 std::string_view manual_order_cancel_time) {
    const int s = server_version;
    FieldWriter w;
    w.add(kCancelOrder);
    if (s < kCmeTaggingFields) w.add(1);
    w.add(order_id);
    if (s >= kManualOrderTime) w.add_text("manual order cancel time", manual_order_cancel_time);
    if (s >= kRfqFields && s < kUndoRfqFields) w.add_empty(2).add(kUnsetIntText);
    if (s >= kCmeTaggingFields) w.add_empty().add(kUnsetIntText);
    return std::move(w).finish();
}

Result<std::string> req_mkt_data(int server_version, int req_id, const Contract& contract,
                                 const MarketDataRequest& options) {
    if (contract.sec_type == "BAG")
        return std::unexpected(Error::config("market data for combos (BAG) is not supported"));
    FieldWriter w;
    w.add(kReqMktData).add(11).add(req_id);
    contract_fields(w, contract, UnsetNumbers::Empty);
    w.add(false)  // no delta-neutral contract
        .add_text("generic tick list", options.generic_ticks)
        .add(options.snapshot);
    if (server_version >= kReqSmartComponents) w.add(options.regulatory_snapshot);
    w.add_empty();  // market data options: none
    return std::move(w).finish();
}

Result<std::string> cancel_mkt_data(int req_id) {
    FieldWriter w;
    w.add(kCancelMktData).add(1).add(req_id);
    return std::move(w).finish();
}

Result<std::string> req_market_data_type(MarketDataType type) {
    FieldWriter w;
    w.add(kReqMarketDataType).add(1).add(static_cast<int>(type));
    return std::move(w).finish();
}

}  // namespace corvane::tws::requests
