#include "tws/messages.h"

#include <fmt/format.h>

#include "tws/codec.h"
#include "tws/versions.h"

namespace corvane::tws::messages {

namespace {

using namespace versions;

// Text fields that TWS escapes from ENCODE_MSG_ASCII7 on.
std::string text_field(FieldReader& r, int s) {
    return s >= kEncodeMsgAscii7 ? r.escaped_str() : r.str();
}

ManagedAccounts decode_managed_accounts(FieldReader& r) {
    r.skip();  // version
    return {split_list(r.raw(), ',')};
}

NextValidId decode_next_valid_id(FieldReader& r) {
    r.skip();
    return {r.int32()};
}

ErrorMessage decode_error(FieldReader& r, int s) {
    ErrorMessage e;
    r.skip();  // version
    e.id = r.int32();
    e.code = r.int32();
    e.text = text_field(r, s);
    if (s >= kAdvancedOrderReject) e.advanced_order_reject_json = text_field(r, s);
    return e;
}

OrderStatus decode_order_status(FieldReader& r, int s) {
    const int v = s < kMarketCapPrice ? r.int32() : 6;
    OrderStatus o;
    o.order_id = r.int32();
    o.status = r.str();
    o.filled = r.decimal().value_or(0);
    o.remaining = r.decimal().value_or(0);
    o.avg_fill_price = r.dbl();
    if (v >= 2) o.perm_id = r.int64();
    if (v >= 3) o.parent_id = r.int32();
    if (v >= 4) o.last_fill_price = r.dbl();
    if (v >= 5) o.client_id = r.int32();
    if (v >= 6) o.why_held = r.str();
    if (s >= kMarketCapPrice) o.mkt_cap_price = r.dbl();
    return o;
}

// One order condition; its layout depends on its type.
void skip_condition(FieldReader& r) {
    const int type = r.int32();
    switch (type) {
        case 1: r.skip(6); break;  // price
        case 3: r.skip(3); break;  // time
        case 4: r.skip(3); break;  // margin
        case 5: r.skip(4); break;  // execution
        case 6: r.skip(5); break;  // volume
        case 7: r.skip(5); break;  // percent change
        default:  // unknown layout: nothing after it can be read
            r.fail(fmt::format("unknown order condition type {}", type));
    }
}

void decode_open_order_contract(FieldReader& r, int v, Contract& c) {
    if (v >= 17) c.con_id = r.int64();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.dbl();
    c.right = r.str();
    if (v >= 32) c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    if (v >= 2) c.local_symbol = r.str();
    if (v >= 32) c.trading_class = r.str();
}

// Everything between the order's basic fields and its state: read to keep the position.
void skip_open_order_middle(FieldReader& r, int v, int s, Order& o) {
    if (v >= 5) o.good_after_time = r.str();
    if (v >= 6) r.skip();  // sharesAllocation
    if (v >= 7) {
        r.skip(3);  // faGroup, faMethod, faPercentage
        if (s < kFaProfileDesupport) r.skip();
    }
    if (s >= kModelsSupport) o.model_code = r.str();
    if (v >= 8) o.good_till_date = r.str();
    if (v >= 9) r.skip(5);  // rule80A, percentOffset, settlingFirm, shortSaleSlot, location
    if (v >= 23) r.skip();  // exemptCode
    if (v >= 9) r.skip(15);  // auctionStrategy .. nbboPriceCap
    if (v >= 10) {
        o.parent_id = r.int32();
        r.skip();  // triggerMethod
    }
    if (v >= 11) {
        r.skip(2);  // volatility, volatilityType
        const bool delta_neutral = !r.raw().empty();
        r.skip();  // deltaNeutralAuxPrice
        if (v >= 27 && delta_neutral) r.skip(4);
        if (v >= 31 && delta_neutral) r.skip(4);
        r.skip(2);  // continuousUpdate, referencePriceType
    }
    if (v >= 13) o.trail_stop_price = r.dbl_unset();
    if (v >= 30) o.trailing_percent = r.dbl_unset();
    if (v >= 14) r.skip(3);  // basisPoints, basisPointsType, comboLegsDescrip
    if (v >= 29) {
        const int legs = r.count();
        for (int i = 0; i < legs && r.ok(); ++i) r.skip(8);
        const int order_legs = r.count();
        for (int i = 0; i < order_legs && r.ok(); ++i) r.skip();
    }
    if (v >= 26) {
        const int params = r.count();
        for (int i = 0; i < params && r.ok(); ++i) r.skip(2);
    }
    if (v >= 20) r.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
    if (v >= 15) {
        const auto increment = r.dbl_unset();
        if (v >= 28 && increment && *increment > 0) r.skip(7);
    }
    if (v >= 24 && !r.raw().empty()) r.skip();  // hedgeType, hedgeParam
    if (v >= 25) r.skip();  // optOutSmartRouting
    if (v >= 19) r.skip(2);  // clearingAccount, clearingIntent
    if (v >= 22) r.skip();  // notHeld
    if (v >= 20 && r.boolean()) r.skip(3);  // delta-neutral contract
    if (v >= 21) {
        o.algo_strategy = r.str();
        if (!o.algo_strategy.empty()) {
            const int params = r.count();
            for (int i = 0; i < params && r.ok(); ++i) {
                std::string tag = r.str();
                o.algo_params.emplace_back(std::move(tag), r.str());
            }
        }
    }
    if (v >= 33) r.skip();  // solicited
}

void decode_order_state(FieldReader& r, int v, int s, OpenOrder& oo) {
    if (v < 16) return;
    oo.order.what_if = r.boolean();
    OrderState& st = oo.state;
    st.status = r.str();
    if (s >= kWhatIfExtFields) {
        st.init_margin_before = r.str();
        st.maint_margin_before = r.str();
        st.equity_with_loan_before = r.str();
        st.init_margin_change = r.str();
        st.maint_margin_change = r.str();
        st.equity_with_loan_change = r.str();
    }
    st.init_margin_after = r.str();
    st.maint_margin_after = r.str();
    st.equity_with_loan_after = r.str();
    st.commission = r.dbl_unset();
    st.min_commission = r.dbl_unset();
    st.max_commission = r.dbl_unset();
    st.commission_currency = r.str();
    st.warning_text = r.str();
}

void decode_open_order_tail(FieldReader& r, int v, int s, OpenOrder& oo) {
    Order& o = oo.order;
    if (v >= 34) r.skip(2);  // randomizeSize, randomizePrice
    if (s >= kPeggedToBenchmark) {
        if (o.order_type == "PEG BENCH") r.skip(5);
        const int conditions = r.count();
        for (int i = 0; i < conditions && r.ok(); ++i) skip_condition(r);
        if (conditions > 0) r.skip(2);
        r.skip(2);  // adjustedOrderType, triggerPrice
        // The second trailStopPrice is the one that counts.
        o.trail_stop_price = r.dbl_unset();
        o.lmt_price_offset = r.dbl_unset();
        r.skip(4);  // adjustedStopPrice .. adjustableTrailingUnit
    }
    if (s >= kSoftDollarTier) r.skip(3);
    if (s >= kCashQty) o.cash_qty = r.dbl_unset();
    if (s >= kAutoPriceForHedge) r.skip();
    if (s >= kOrderContainer) r.skip();
    if (s >= kDPegOrders) r.skip();
    if (s >= kPriceMgmtAlgo) r.skip();
    if (s >= kDuration) r.skip();
    if (s >= kPostToAts) r.skip();
    if (s >= kAutoCancelParent) r.skip();
    if (s >= kPegBestPegMidOffsets) r.skip(5);
    if (s >= kCustomerAccount) r.skip();
    if (s >= kProfessionalCustomer) r.skip();
    if (s >= kBondAccruedInterest) r.skip();
    if (s >= kIncludeOvernight) r.skip();
    if (s >= kCmeTaggingFieldsInOpenOrder) r.skip(2);
}

// The order's leading fields, alike in OPEN_ORDER and COMPLETED_ORDER: action to orderRef.
void decode_order_head(FieldReader& r, Order& o) {
    o.action = r.str();
    o.total_quantity = r.decimal().value_or(0);
    o.order_type = r.str();
    o.lmt_price = r.dbl_unset();
    // TWS reports 0.0 as the limit price of orders that have none.
    if (o.order_type == "MKT") o.lmt_price.reset();
    o.aux_price = r.dbl_unset();
    o.tif = r.str();
    o.oca_group = r.str();
    o.account = r.str();
    r.skip(2);  // openClose, origin
    o.order_ref = r.str();
}

OpenOrder decode_open_order(FieldReader& r, int s) {
    const int v = s < kOrderContainer ? r.int32() : s;
    OpenOrder oo;
    Order& o = oo.order;
    oo.order_id = r.int32();
    decode_open_order_contract(r, v, oo.contract);
    decode_order_head(r, o);
    if (v >= 3) o.client_id = r.int32();
    if (v >= 4) {
        o.perm_id = r.int64();
        o.outside_rth = r.boolean();
        o.hidden = r.boolean();
        r.skip();  // discretionaryAmt
    }
    skip_open_order_middle(r, v, s, o);
    decode_order_state(r, v, s, oo);
    decode_open_order_tail(r, v, s, oo);
    return oo;
}

// COMPLETED_ORDER: no version field, no order id nor client id; otherwise OPEN_ORDER's layout
// at its highest version, less the fields only a working order has (auction strategy, block
// order, parent id, the what-if state, the adjusted-order parameters...), plus the fill and
// the ending at its tail.
CompletedOrder decode_completed_order(FieldReader& r, int s) {
    constexpr int kAll = 1000;  // every version-gated contract field is present
    CompletedOrder co;
    Order& o = co.order;
    decode_open_order_contract(r, kAll, co.contract);
    decode_order_head(r, o);
    o.perm_id = r.int64();
    o.outside_rth = r.boolean();
    o.hidden = r.boolean();
    r.skip();  // discretionaryAmt
    o.good_after_time = r.str();
    r.skip(3);  // faGroup, faMethod, faPercentage
    if (s < kFaProfileDesupport) r.skip();
    if (s >= kModelsSupport) o.model_code = r.str();
    o.good_till_date = r.str();
    // rule80A .. settlingFirm, the short-sale three, the box three, the two stock ranges,
    // displaySize, sweepToFill, allOrNone, minQty, ocaType, triggerMethod.
    r.skip(17);
    r.skip(2);  // volatility, volatilityType
    const bool delta_neutral = !r.raw().empty();
    r.skip();  // deltaNeutralAuxPrice
    if (delta_neutral) r.skip(4);  // conId; shortSale, shortSaleSlot, designatedLocation
    r.skip(2);  // continuousUpdate, referencePriceType
    o.trail_stop_price = r.dbl_unset();
    o.trailing_percent = r.dbl_unset();
    r.skip();  // comboLegsDescrip
    const int legs = r.count();
    for (int i = 0; i < legs && r.ok(); ++i) r.skip(8);
    const int order_legs = r.count();
    for (int i = 0; i < order_legs && r.ok(); ++i) r.skip();
    const int params = r.count();
    for (int i = 0; i < params && r.ok(); ++i) r.skip(2);
    r.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
    if (const auto increment = r.dbl_unset(); increment && *increment > 0) r.skip(7);
    if (!r.raw().empty()) r.skip();  // hedgeType, hedgeParam
    r.skip(3);  // clearingAccount, clearingIntent, notHeld
    if (r.boolean()) r.skip(3);  // delta-neutral contract
    o.algo_strategy = r.str();
    if (!o.algo_strategy.empty()) {
        const int algo_params = r.count();
        for (int i = 0; i < algo_params && r.ok(); ++i) {
            std::string tag = r.str();
            o.algo_params.emplace_back(std::move(tag), r.str());
        }
    }
    r.skip();  // solicited
    co.status = r.str();
    r.skip(2);  // randomizeSize, randomizePrice
    if (s >= kPeggedToBenchmark) {
        if (o.order_type == "PEG BENCH") r.skip(5);
        const int conditions = r.count();
        for (int i = 0; i < conditions && r.ok(); ++i) skip_condition(r);
        if (conditions > 0) r.skip(2);
    }
    // As in OPEN_ORDER, the second trailStopPrice is the one that counts.
    o.trail_stop_price = r.dbl_unset();
    o.lmt_price_offset = r.dbl_unset();
    if (s >= kCashQty) o.cash_qty = r.dbl_unset();
    if (s >= kAutoPriceForHedge) r.skip();
    if (s >= kOrderContainer) r.skip();
    r.skip();  // autoCancelDate
    co.filled_quantity = r.decimal().value_or(0);
    // refFuturesConId, autoCancelParent, shareholder, imbalanceOnly, routeMarketableToBbo,
    // parentPermId.
    r.skip(6);
    co.completed_time = r.str();
    co.completed_status = r.str();
    if (s >= kPegBestPegMidOffsets) r.skip(5);
    if (s >= kCustomerAccount) r.skip();
    if (s >= kProfessionalCustomer) r.skip();
    return co;
}

Execution decode_execution(FieldReader& r, int s) {
    const int v = s < kLastLiquidity ? r.int32() : s;
    Execution e;
    e.req_id = v >= 7 ? r.int32() : -1;
    e.order_id = r.int32();
    Contract& c = e.contract;
    if (v >= 5) c.con_id = r.int64();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.dbl();
    c.right = r.str();
    if (v >= 9) c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    if (v >= 10) c.trading_class = r.str();
    e.exec_id = r.str();
    e.time = r.str();
    e.account = r.str();
    e.exchange = r.str();
    e.side = r.str();
    e.shares = r.decimal().value_or(0);
    e.price = r.dbl();
    if (v >= 2) e.perm_id = r.int64();
    if (v >= 3) e.client_id = r.int32();
    if (v >= 4) e.liquidation = r.int32();
    if (v >= 6) {
        e.cum_qty = r.decimal().value_or(0);
        e.avg_price = r.dbl();
    }
    if (v >= 8) e.order_ref = r.str();
    if (v >= 9) {
        e.ev_rule = r.str();
        e.ev_multiplier = r.dbl();
    }
    if (s >= kModelsSupport) e.model_code = r.str();
    if (s >= kLastLiquidity) e.last_liquidity = r.int32();
    if (s >= kPendingPriceRevision) e.pending_price_revision = r.boolean();
    return e;
}

CommissionReport decode_commission_report(FieldReader& r) {
    r.skip();
    CommissionReport c;
    c.exec_id = r.str();
    c.commission = r.dbl_max_unset();
    c.currency = r.str();
    c.realized_pnl = r.dbl_max_unset();
    c.yield = r.dbl_max_unset();
    c.yield_redemption_date = r.int32_unset();
    return c;
}

PositionRow decode_position(FieldReader& r) {
    const int v = r.int32();
    PositionRow p;
    p.account = r.str();
    Contract& c = p.contract;
    c.con_id = r.int64();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.dbl();
    c.right = r.str();
    c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    if (v >= 2) c.trading_class = r.str();
    p.position = r.decimal().value_or(0);
    if (v >= 3) p.avg_cost = r.dbl();
    return p;
}

AccountSummary decode_account_summary(FieldReader& r) {
    r.skip();
    AccountSummary a;
    a.req_id = r.int32();
    a.row.account = r.str();
    a.row.tag = r.str();
    a.row.value = r.str();
    a.row.currency = r.str();
    return a;
}

PnlUpdate decode_pnl(FieldReader& r, int s) {
    PnlUpdate p;
    p.req_id = r.int32();
    p.pnl.daily_pnl = r.dbl_max_unset();
    if (s >= kUnrealizedPnl) p.pnl.unrealized_pnl = r.dbl_max_unset();
    if (s >= kRealizedPnl) p.pnl.realized_pnl = r.dbl_max_unset();
    return p;
}

PnlSingleUpdate decode_pnl_single(FieldReader& r, int s) {
    PnlSingleUpdate p;
    p.req_id = r.int32();
    p.pnl.position = r.decimal();
    p.pnl.daily_pnl = r.dbl_max_unset();
    if (s >= kUnrealizedPnl) p.pnl.unrealized_pnl = r.dbl_max_unset();
    if (s >= kRealizedPnl) p.pnl.realized_pnl = r.dbl_max_unset();
    p.pnl.value = r.dbl_max_unset();
    return p;
}

SymbolSamples decode_symbol_samples(FieldReader& r, int s) {
    SymbolSamples out;
    out.req_id = r.int32();
    const int n = r.count();
    for (int i = 0; i < n && r.ok(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.int64();
        d.contract.symbol = r.str();
        d.contract.sec_type = r.str();
        d.contract.primary_exchange = r.str();
        d.contract.currency = r.str();
        const int derivs = r.count();
        for (int j = 0; j < derivs && r.ok(); ++j) d.derivative_sec_types.push_back(r.str());
        if (s >= kBondIssuerId) {
            d.description = r.str();
            d.issuer_id = r.str();
        }
        if (r.ok()) out.descriptions.push_back(std::move(d));
    }
    return out;
}

void decode_contract_details_tail(FieldReader& r, int s, ContractDetails& d) {
    if (s >= kAggGroup) d.agg_group = r.int32();
    if (s >= kUnderlyingInfo) {
        d.under_symbol = r.str();
        d.under_sec_type = r.str();
    }
    if (s >= kMarketRules) d.market_rule_ids = r.str();
    if (s >= kRealExpirationDate) d.real_expiration_date = r.str();
    if (s >= kStockType) d.stock_type = r.str();
    if (s >= kFractionalSizeSupport && s < kSizeRules) r.skip();  // sizeMinTick
    if (s >= kSizeRules) {
        d.min_size = r.decimal();
        d.size_increment = r.decimal();
        d.suggested_size_increment = r.decimal();
    }
    if (s >= kFundDataFields && d.contract.sec_type == "FUND") r.skip(17);
    if (s >= kIneligibilityReasons) {
        const int n = r.count();
        for (int i = 0; i < n && r.ok(); ++i) r.skip(2);
    }
}

ContractData decode_contract_data(FieldReader& r, int s) {
    const int v = s < kSizeRules ? r.int32() : 8;
    ContractData out;
    out.req_id = v >= 3 ? r.int32() : -1;
    ContractDetails& d = out.details;
    Contract& c = d.contract;
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    if (s >= kLastTradeDate) d.last_trade_date = r.str();
    c.strike = r.dbl();
    c.right = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    d.market_name = r.str();
    c.trading_class = r.str();
    c.con_id = r.int64();
    d.min_tick = r.dbl();
    if (s >= kMdSizeMultiplier && s < kSizeRules) r.skip();  // mdSizeMultiplier
    c.multiplier = r.str();
    d.order_types = r.str();
    d.valid_exchanges = r.str();
    if (v >= 2) d.price_magnifier = r.int32();
    if (v >= 4) d.under_con_id = r.int32();
    if (v >= 5) {
        d.long_name = text_field(r, s);
        c.primary_exchange = r.str();
    }
    if (v >= 6) {
        d.contract_month = r.str();
        d.industry = r.str();
        d.category = r.str();
        d.subcategory = r.str();
        d.time_zone_id = r.str();
        d.trading_hours = r.str();
        d.liquid_hours = r.str();
    }
    if (v >= 8) {
        d.ev_rule = r.str();
        d.ev_multiplier = r.dbl();
    }
    if (v >= 7) {
        const int n = r.count();
        for (int i = 0; i < n && r.ok(); ++i) {
            std::string tag = r.str();
            d.sec_ids.emplace_back(std::move(tag), r.str());
        }
    }
    decode_contract_details_tail(r, s, d);
    return out;
}

// A version that changes nothing, then the request id: the whole of the end markers, and the
// start of several other messages.
int decode_end_req_id(FieldReader& r) {
    r.skip();
    return r.int32();
}

// ---- Market data (layouts and gates: market_data_notes.md) -----------------------------------

TickPrice decode_tick_price(FieldReader& r, int s) {
    const int v = r.int32();
    TickPrice t;
    t.req_id = r.int32();
    t.tick_type = r.int32();
    t.price = r.dbl();
    if (v >= 2) t.size = r.decimal();
    if (v >= 3) {
        const int mask = r.int32();
        if (s >= kPastLimit) {
            t.attributes.can_auto_execute = (mask & 1) != 0;
            t.attributes.past_limit = (mask & 2) != 0;
            if (s >= kPreOpenBidAsk) t.attributes.pre_open = (mask & 4) != 0;
        } else {
            t.attributes.can_auto_execute = mask == 1;
        }
    }
    return t;
}

// What TICK_SIZE and TICK_STRING start with: version, request id, tick type.
template <class Tick>
Tick tick_head(FieldReader& r) {
    Tick t;
    t.req_id = decode_end_req_id(r);
    t.tick_type = r.int32();
    return t;
}

TickSize decode_tick_size(FieldReader& r) {
    auto t = tick_head<TickSize>(r);
    t.size = r.decimal();
    return t;
}

TickString decode_tick_string(FieldReader& r) {
    auto t = tick_head<TickString>(r);
    t.value = r.str();
    return t;
}

TickRequestParams decode_tick_req_params(FieldReader& r) {
    TickRequestParams t;
    t.req_id = r.int32();
    t.min_tick = r.dbl();
    t.bbo_exchange = r.str();
    t.snapshot_permissions = r.int32();
    return t;
}

MarketDataTypeReport decode_market_data_type(FieldReader& r) {
    MarketDataTypeReport m;
    m.req_id = decode_end_req_id(r);
    m.type = r.int32();
    return m;
}

std::optional<Incoming> decode_by_id(int id, FieldReader& r, int s) {
    switch (id) {
        case kManagedAccts: return decode_managed_accounts(r);
        case kNextValidId: return decode_next_valid_id(r);
        case kErrMsg: return decode_error(r, s);
        case kOrderStatus: return decode_order_status(r, s);
        case kOpenOrder: return decode_open_order(r, s);
        case kOpenOrderEnd: r.skip(); return OpenOrderEnd{};
        case kCompletedOrder: return decode_completed_order(r, s);
        case kCompletedOrdersEnd: return CompletedOrdersEnd{};
        case kExecutionData: return decode_execution(r, s);
        case kExecutionDataEnd: return ExecutionDataEnd{decode_end_req_id(r)};
        case kCommissionReport: return decode_commission_report(r);
        case kPositionData: return decode_position(r);
        case kPositionEnd: r.skip(); return PositionEnd{};
        case kAccountSummary: return decode_account_summary(r);
        case kAccountSummaryEnd: return AccountSummaryEnd{decode_end_req_id(r)};
        case kPnl: return decode_pnl(r, s);
        case kPnlSingle: return decode_pnl_single(r, s);
        case kSymbolSamples: return decode_symbol_samples(r, s);
        case kContractData: return decode_contract_data(r, s);
        case kContractDataEnd: return ContractDataEnd{decode_end_req_id(r)};
        case kTickPrice: return decode_tick_price(r, s);
        case kTickSize: return decode_tick_size(r);
        case kTickString: return decode_tick_string(r);
        case kTickReqParams: return decode_tick_req_params(r);
        case kMarketDataType: return decode_market_data_type(r);
        default: return std::nullopt;
    }
}

}  // namespace

Result<std::optional<Incoming>> decode(int server_version, std::string_view payload) {
    FieldReader r(payload);
    const int id = r.int32();
    if (!r.ok())
        return std::unexpected(Error::io(fmt::format("undecodable message id: {}", r.failure())));
    std::optional<Incoming> message = decode_by_id(id, r, server_version);
    if (!r.ok())
        return std::unexpected(
            Error::io(fmt::format("undecodable message {}: {}", id, r.failure())));
    return message;
}

Result<ServerHello> decode_server_hello(std::string_view payload) {
    FieldReader r(payload);
    ServerHello hello;
    hello.server_version = r.int32();
    hello.connection_time = r.str();
    if (!r.ok() || hello.server_version <= 0)
        return std::unexpected(Error::io("malformed handshake reply from TWS"));
    return hello;
}

Result<ServerHello> negotiate_server_version(std::string_view payload, int min_version,
                                             int max_version) {
    auto hello = decode_server_hello(payload);
    if (!hello) return hello;
    if (hello->server_version < min_version || hello->server_version > max_version)
        return std::unexpected(Error::io(
            fmt::format("unsupported server version {} (this client speaks {}..{})",
                        hello->server_version, min_version, max_version)));
    return hello;
}

}  // namespace corvane::tws::messages
