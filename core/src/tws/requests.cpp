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

Status check_plain_order(int server_version, const Contract& contract, const Order& order) {
    if (order.order_type != "MKT" && order.order_type != "LMT")
        return std::unexpected(
            Error::config(fmt::format("order type '{}' is not supported", order.order_type)));
    if (contract.sec_type == "BAG" || contract.exchange == "IBKRATS")
        return std::unexpected(Error::config(
            fmt::format("{} orders on {} are not supported", contract.sec_type, contract.exchange)));
    if (order.order_type == "LMT" && !order.lmt_price)
        return std::unexpected(Error::config("LMT order without a limit price"));
    // Not-a-number or infinite values would go out as "nan" / "inf" text.
    if (!std::isfinite(order.total_quantity))
        return std::unexpected(
            Error::config(fmt::format("order quantity {} is not a number", order.total_quantity)));
    if (order.order_type == "LMT" && !std::isfinite(*order.lmt_price))
        return std::unexpected(
            Error::config(fmt::format("limit price {} is not a number", *order.lmt_price)));
    if (server_version < kFractionalPositions &&
        order.total_quantity != std::floor(order.total_quantity))
        return std::unexpected(Error::config(fmt::format(
            "fractional quantity {} needs server version {}", order.total_quantity,
            kFractionalPositions)));
    // The whole-number spelling goes through a 64-bit integer.
    if (server_version < kFractionalPositions && std::fabs(order.total_quantity) >= 0x1p63)
        return std::unexpected(Error::config(
            fmt::format("order quantity {} is too large", order.total_quantity)));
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
    if (auto ok = check_plain_order(server_version, contract, order); !ok)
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
    w.add_double(order.order_type == "LMT" ? order.lmt_price : std::nullopt);
    w.add_empty()  // auxPrice
        .add_text("time in force", order.tif)
        .add_empty()  // ocaGroup
        .add_text("account", order.account)
        .add_empty()  // openClose
        .add(0)       // origin: customer
        .add_text("order reference", order.order_ref)
        .add(order.transmit)
        .add(0)        // parentId
        .add(false)    // blockOrder
        .add(false)    // sweepToFill
        .add(0)        // displaySize
        .add(0)        // triggerMethod
        .add(false)    // outsideRth
        .add(false)    // hidden
        .add_empty()   // sharesAllocation
        .add("0")      // discretionaryAmt
        .add_empty(5);  // goodAfterTime, goodTillDate, faGroup, faMethod, faPercentage
    if (s < kFaProfileDesupport) w.add_empty();  // faProfile
    if (s >= kModelsSupport) w.add_empty();       // modelCode
    w.add(0)           // shortSaleSlot
        .add_empty()   // designatedLocation
        .add(-1)       // exemptCode
        .add(0)        // ocaType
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
        .add_empty(9)  // referencePriceType .. activeStopTime
        .add_empty()   // hedgeType
        .add(false)    // optOutSmartRouting
        .add_empty(2)  // clearingAccount, clearingIntent
        .add(false)    // notHeld
        .add(false)    // deltaNeutralContract present
        .add_empty(2)  // algoStrategy, algoId
        .add(false)    // whatIf
        .add_empty()   // orderMiscOptions
        .add(false)    // solicited
        .add(false)    // randomizeSize
        .add(false);   // randomizePrice
    if (s >= kPeggedToBenchmark) {
        w.add(0)          // conditions count
            .add_empty();  // adjustedOrderType
        for (int i = 0; i < 5; ++i) w.add(kUnsetDouble);  // trigger / offsets / adjusted prices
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
