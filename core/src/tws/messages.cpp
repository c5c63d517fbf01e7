#include "tws/messages.h"

#include <type_traits>

#include <fmt/format.h>

#include "tws/codec.h"
#include "tws/versions.h"

namespace corvane::tws::messages {

namespace {

using namespace versions;

// Text fields that TWS escapes from ENCODE_MSG_ASCII7 on.
void text_field(FieldReader& r, int s, std::string& out) {
    if (s >= kEncodeMsgAscii7) r.escaped_str_into(out);
    else out = r.raw();
}

// The decoders below fill a record that starts out empty, as a fresh one would.

void decode_managed_accounts(FieldReader& r, ManagedAccounts& m) {
    r.skip();  // version
    m.accounts = split_list(r.raw(), ',');
}

NextValidId decode_next_valid_id(FieldReader& r) {
    r.skip();
    return {r.int32()};
}

void decode_error(FieldReader& r, int s, ErrorMessage& e) {
    r.skip();  // version
    e.id = r.int32();
    e.code = r.int32();
    text_field(r, s, e.text);
    if (s >= kAdvancedOrderReject) text_field(r, s, e.advanced_order_reject_json);
}

void decode_order_status(FieldReader& r, int s, OrderStatus& o) {
    const int v = s < kMarketCapPrice ? r.int32() : 6;
    o.order_id = r.int32();
    o.status = r.raw();
    o.filled = r.decimal().value_or(0);
    o.remaining = r.decimal().value_or(0);
    o.avg_fill_price = r.dbl();
    if (v >= 2) o.perm_id = r.int64();
    if (v >= 3) o.parent_id = r.int32();
    if (v >= 4) o.last_fill_price = r.dbl();
    if (v >= 5) o.client_id = r.int32();
    if (v >= 6) o.why_held = r.raw();
    if (s >= kMarketCapPrice) o.mkt_cap_price = r.dbl();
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
    c.symbol = r.raw();
    c.sec_type = r.raw();
    c.last_trade_date_or_contract_month = r.raw();
    c.strike = r.dbl();
    c.right = r.raw();
    if (v >= 32) c.multiplier = r.raw();
    c.exchange = r.raw();
    c.currency = r.raw();
    if (v >= 2) c.local_symbol = r.raw();
    if (v >= 32) c.trading_class = r.raw();
}

// Everything between the order's basic fields and its state: read to keep the position.
void skip_open_order_middle(FieldReader& r, int v, int s, Order& o) {
    if (v >= 5) o.good_after_time = r.raw();
    if (v >= 6) r.skip();  // sharesAllocation
    if (v >= 7) {
        r.skip(3);  // faGroup, faMethod, faPercentage
        if (s < kFaProfileDesupport) r.skip();
    }
    if (s >= kModelsSupport) o.model_code = r.raw();
    if (v >= 8) o.good_till_date = r.raw();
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
        o.algo_strategy = r.raw();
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
    st.status = r.raw();
    if (s >= kWhatIfExtFields) {
        st.init_margin_before = r.raw();
        st.maint_margin_before = r.raw();
        st.equity_with_loan_before = r.raw();
        st.init_margin_change = r.raw();
        st.maint_margin_change = r.raw();
        st.equity_with_loan_change = r.raw();
    }
    st.init_margin_after = r.raw();
    st.maint_margin_after = r.raw();
    st.equity_with_loan_after = r.raw();
    st.commission = r.dbl_unset();
    st.min_commission = r.dbl_unset();
    st.max_commission = r.dbl_unset();
    st.commission_currency = r.raw();
    st.warning_text = r.raw();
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
    o.action = r.raw();
    o.total_quantity = r.decimal().value_or(0);
    o.order_type = r.raw();
    o.lmt_price = r.dbl_unset();
    // TWS reports 0.0 as the limit price of orders that have none.
    if (o.order_type == "MKT") o.lmt_price.reset();
    o.aux_price = r.dbl_unset();
    o.tif = r.raw();
    o.oca_group = r.raw();
    o.account = r.raw();
    r.skip(2);  // openClose, origin
    o.order_ref = r.raw();
}

void decode_open_order(FieldReader& r, int s, OpenOrder& oo) {
    const int v = s < kOrderContainer ? r.int32() : s;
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
}

// COMPLETED_ORDER: no version field, no order id nor client id; otherwise OPEN_ORDER's layout
// at its highest version, less the fields only a working order has (auction strategy, block
// order, parent id, the what-if state, the adjusted-order parameters...), plus the fill and
// the ending at its tail.
void decode_completed_order(FieldReader& r, int s, CompletedOrder& co) {
    constexpr int kAll = 1000;  // every version-gated contract field is present
    Order& o = co.order;
    decode_open_order_contract(r, kAll, co.contract);
    decode_order_head(r, o);
    o.perm_id = r.int64();
    o.outside_rth = r.boolean();
    o.hidden = r.boolean();
    r.skip();  // discretionaryAmt
    o.good_after_time = r.raw();
    r.skip(3);  // faGroup, faMethod, faPercentage
    if (s < kFaProfileDesupport) r.skip();
    if (s >= kModelsSupport) o.model_code = r.raw();
    o.good_till_date = r.raw();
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
    o.algo_strategy = r.raw();
    if (!o.algo_strategy.empty()) {
        const int algo_params = r.count();
        for (int i = 0; i < algo_params && r.ok(); ++i) {
            std::string tag = r.str();
            o.algo_params.emplace_back(std::move(tag), r.str());
        }
    }
    r.skip();  // solicited
    co.status = r.raw();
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
    co.completed_time = r.raw();
    co.completed_status = r.raw();
    if (s >= kPegBestPegMidOffsets) r.skip(5);
    if (s >= kCustomerAccount) r.skip();
    if (s >= kProfessionalCustomer) r.skip();
}

void decode_execution(FieldReader& r, int s, Execution& e) {
    const int v = s < kLastLiquidity ? r.int32() : s;
    e.req_id = v >= 7 ? r.int32() : -1;
    e.order_id = r.int32();
    Contract& c = e.contract;
    if (v >= 5) c.con_id = r.int64();
    c.symbol = r.raw();
    c.sec_type = r.raw();
    c.last_trade_date_or_contract_month = r.raw();
    c.strike = r.dbl();
    c.right = r.raw();
    if (v >= 9) c.multiplier = r.raw();
    c.exchange = r.raw();
    c.currency = r.raw();
    c.local_symbol = r.raw();
    if (v >= 10) c.trading_class = r.raw();
    e.exec_id = r.raw();
    e.time = r.raw();
    e.account = r.raw();
    e.exchange = r.raw();
    e.side = r.raw();
    e.shares = r.decimal().value_or(0);
    e.price = r.dbl();
    if (v >= 2) e.perm_id = r.int64();
    if (v >= 3) e.client_id = r.int32();
    if (v >= 4) e.liquidation = r.int32();
    if (v >= 6) {
        e.cum_qty = r.decimal().value_or(0);
        e.avg_price = r.dbl();
    }
    if (v >= 8) e.order_ref = r.raw();
    if (v >= 9) {
        e.ev_rule = r.raw();
        e.ev_multiplier = r.dbl();
    }
    if (s >= kModelsSupport) e.model_code = r.raw();
    if (s >= kLastLiquidity) e.last_liquidity = r.int32();
    if (s >= kPendingPriceRevision) e.pending_price_revision = r.boolean();
}

void decode_commission_report(FieldReader& r, CommissionReport& c) {
    r.skip();
    c.exec_id = r.raw();
    c.commission = r.dbl_max_unset();
    c.currency = r.raw();
    c.realized_pnl = r.dbl_max_unset();
    c.yield = r.dbl_max_unset();
    c.yield_redemption_date = r.int32_unset();
}

void decode_position(FieldReader& r, PositionRow& p) {
    const int v = r.int32();
    p.account = r.raw();
    Contract& c = p.contract;
    c.con_id = r.int64();
    c.symbol = r.raw();
    c.sec_type = r.raw();
    c.last_trade_date_or_contract_month = r.raw();
    c.strike = r.dbl();
    c.right = r.raw();
    c.multiplier = r.raw();
    c.exchange = r.raw();
    c.currency = r.raw();
    c.local_symbol = r.raw();
    if (v >= 2) c.trading_class = r.raw();
    p.position = r.decimal().value_or(0);
    if (v >= 3) p.avg_cost = r.dbl();
}

void decode_account_summary(FieldReader& r, AccountSummary& a) {
    r.skip();
    a.req_id = r.int32();
    a.row.account = r.raw();
    a.row.tag = r.raw();
    a.row.value = r.raw();
    a.row.currency = r.raw();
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

void decode_symbol_samples(FieldReader& r, int s, SymbolSamples& out) {
    out.req_id = r.int32();
    const int n = r.count();
    for (int i = 0; i < n && r.ok(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.int64();
        d.contract.symbol = r.raw();
        d.contract.sec_type = r.raw();
        d.contract.primary_exchange = r.raw();
        d.contract.currency = r.raw();
        const int derivs = r.count();
        for (int j = 0; j < derivs && r.ok(); ++j) d.derivative_sec_types.push_back(r.str());
        if (s >= kBondIssuerId) {
            d.description = r.raw();
            d.issuer_id = r.raw();
        }
        if (r.ok()) out.descriptions.push_back(std::move(d));
    }
}

void decode_contract_details_tail(FieldReader& r, int s, ContractDetails& d) {
    if (s >= kAggGroup) d.agg_group = r.int32();
    if (s >= kUnderlyingInfo) {
        d.under_symbol = r.raw();
        d.under_sec_type = r.raw();
    }
    if (s >= kMarketRules) d.market_rule_ids = r.raw();
    if (s >= kRealExpirationDate) d.real_expiration_date = r.raw();
    if (s >= kStockType) d.stock_type = r.raw();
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

void decode_contract_data(FieldReader& r, int s, ContractData& out) {
    const int v = s < kSizeRules ? r.int32() : 8;
    out.req_id = v >= 3 ? r.int32() : -1;
    ContractDetails& d = out.details;
    Contract& c = d.contract;
    c.symbol = r.raw();
    c.sec_type = r.raw();
    c.last_trade_date_or_contract_month = r.raw();
    if (s >= kLastTradeDate) d.last_trade_date = r.raw();
    c.strike = r.dbl();
    c.right = r.raw();
    c.exchange = r.raw();
    c.currency = r.raw();
    c.local_symbol = r.raw();
    d.market_name = r.raw();
    c.trading_class = r.raw();
    c.con_id = r.int64();
    d.min_tick = r.dbl();
    if (s >= kMdSizeMultiplier && s < kSizeRules) r.skip();  // mdSizeMultiplier
    c.multiplier = r.raw();
    d.order_types = r.raw();
    d.valid_exchanges = r.raw();
    if (v >= 2) d.price_magnifier = r.int32();
    if (v >= 4) d.under_con_id = r.int32();
    if (v >= 5) {
        text_field(r, s, d.long_name);
        c.primary_exchange = r.raw();
    }
    if (v >= 6) {
        d.contract_month = r.raw();
        d.industry = r.raw();
        d.category = r.raw();
        d.subcategory = r.raw();
        d.time_zone_id = r.raw();
        d.trading_hours = r.raw();
        d.liquid_hours = r.raw();
    }
    if (v >= 8) {
        d.ev_rule = r.raw();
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
void tick_head(FieldReader& r, Tick& t) {
    t.req_id = decode_end_req_id(r);
    t.tick_type = r.int32();
}

void decode_tick_size(FieldReader& r, TickSize& t) {
    tick_head(r, t);
    t.size = r.decimal();
}

void decode_tick_string(FieldReader& r, TickString& t) {
    tick_head(r, t);
    t.value = r.raw();
}

void decode_tick_req_params(FieldReader& r, TickRequestParams& t) {
    t.req_id = r.int32();
    t.min_tick = r.dbl();
    t.bbo_exchange = r.raw();
    t.snapshot_permissions = r.int32();
}

MarketDataTypeReport decode_market_data_type(FieldReader& r) {
    MarketDataTypeReport m;
    m.req_id = decode_end_req_id(r);
    m.type = r.int32();
    return m;
}

// The index of T among the alternatives of Incoming.
template <class T, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < sizeof...(Ts) && !same[i]) ++i;
    return i;
}
template <class T>
constexpr std::size_t kIndexOf = index_in<T>(static_cast<const Incoming*>(nullptr));

}  // namespace

template <class T, class Decode>
Incoming* Decoder::fill(Decode decode) {
    // Copy-assigning an empty record empties every member as a new record starts, while its
    // strings and vectors keep their buffers.
    static const T empty{};
    Incoming& record = records_[kIndexOf<T>];
    if (T* kept = std::get_if<T>(&record)) {
        *kept = empty;
        decode(*kept);
    } else {
        decode(record.emplace<T>());
    }
    return &record;
}

Incoming* Decoder::decode_by_id(int id, FieldReader& r) {
    const int s = server_version_;
    switch (id) {
        case kManagedAccts: return fill<ManagedAccounts>([&](auto& m) { decode_managed_accounts(r, m); });
        case kNextValidId: return fill<NextValidId>([&](auto& m) { m = decode_next_valid_id(r); });
        case kErrMsg: return fill<ErrorMessage>([&](auto& m) { decode_error(r, s, m); });
        case kOrderStatus: return fill<OrderStatus>([&](auto& m) { decode_order_status(r, s, m); });
        case kOpenOrder: return fill<OpenOrder>([&](auto& m) { decode_open_order(r, s, m); });
        case kOpenOrderEnd: return fill<OpenOrderEnd>([&](auto&) { r.skip(); });
        case kCompletedOrder: return fill<CompletedOrder>([&](auto& m) { decode_completed_order(r, s, m); });
        case kCompletedOrdersEnd: return fill<CompletedOrdersEnd>([](auto&) {});
        case kExecutionData: return fill<Execution>([&](auto& m) { decode_execution(r, s, m); });
        case kExecutionDataEnd: return fill<ExecutionDataEnd>([&](auto& m) { m.req_id = decode_end_req_id(r); });
        case kCommissionReport: return fill<CommissionReport>([&](auto& m) { decode_commission_report(r, m); });
        case kPositionData: return fill<PositionRow>([&](auto& m) { decode_position(r, m); });
        case kPositionEnd: return fill<PositionEnd>([&](auto&) { r.skip(); });
        case kAccountSummary: return fill<AccountSummary>([&](auto& m) { decode_account_summary(r, m); });
        case kAccountSummaryEnd: return fill<AccountSummaryEnd>([&](auto& m) { m.req_id = decode_end_req_id(r); });
        case kPnl: return fill<PnlUpdate>([&](auto& m) { m = decode_pnl(r, s); });
        case kPnlSingle: return fill<PnlSingleUpdate>([&](auto& m) { m = decode_pnl_single(r, s); });
        case kSymbolSamples: return fill<SymbolSamples>([&](auto& m) { decode_symbol_samples(r, s, m); });
        case kContractData: return fill<ContractData>([&](auto& m) { decode_contract_data(r, s, m); });
        case kContractDataEnd: return fill<ContractDataEnd>([&](auto& m) { m.req_id = decode_end_req_id(r); });
        case kTickPrice: return fill<TickPrice>([&](auto& m) { m = decode_tick_price(r, s); });
        case kTickSize: return fill<TickSize>([&](auto& m) { decode_tick_size(r, m); });
        case kTickString: return fill<TickString>([&](auto& m) { decode_tick_string(r, m); });
        case kTickReqParams: return fill<TickRequestParams>([&](auto& m) { decode_tick_req_params(r, m); });
        case kMarketDataType: return fill<MarketDataTypeReport>([&](auto& m) { m = decode_market_data_type(r); });
        default: return nullptr;
    }
}

Result<Incoming*> Decoder::decode(std::string_view payload) {
    FieldReader r(payload);
    const int id = r.int32();
    if (!r.ok())
        return std::unexpected(Error::io(fmt::format("undecodable message id: {}", r.failure())));
    Incoming* message = decode_by_id(id, r);
    if (!r.ok())
        return std::unexpected(
            Error::io(fmt::format("undecodable message {}: {}", id, r.failure())));
    return message;
}

Result<std::optional<Incoming>> decode(int server_version, std::string_view payload) {
    Decoder decoder(server_version);
    auto message = decoder.decode(payload);
    if (!message) return std::unexpected(message.error());
    if (!*message) return std::optional<Incoming>();
    return std::optional<Incoming>(std::move(**message));
}

Result<ServerHello> decode_server_hello(std::string_view payload) {
    FieldReader r(payload);
    ServerHello hello;
    hello.server_version = r.int32();
    hello.connection_time = r.raw();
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
