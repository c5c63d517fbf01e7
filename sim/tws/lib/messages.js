'use strict';
// Encoders of the server messages, one per message, each returning the
// list of field texts for the negotiated server version S. Version fields
// are written where S still carries them, with the highest message version
// so that every per-version condition of the layout holds.

const V = require('./versions');
const { DBL_MAX_TEXT, INT_MAX, str, plain, jdbl, int, bool, escapeAscii7 } = require('./codec');

const ID = Object.freeze({
  TICK_PRICE: 1,
  TICK_SIZE: 2,
  ORDER_STATUS: 3,
  ERR_MSG: 4,
  OPEN_ORDER: 5,
  NEXT_VALID_ID: 9,
  CONTRACT_DATA: 10,
  EXECUTION_DATA: 11,
  MANAGED_ACCTS: 15,
  TICK_STRING: 46,
  CURRENT_TIME: 49,
  CONTRACT_DATA_END: 52,
  OPEN_ORDER_END: 53,
  EXECUTION_DATA_END: 55,
  MARKET_DATA_TYPE: 58,
  COMMISSION_REPORT: 59,
  POSITION_DATA: 61,
  POSITION_END: 62,
  ACCOUNT_SUMMARY: 63,
  ACCOUNT_SUMMARY_END: 64,
  SYMBOL_SAMPLES: 79,
  TICK_REQ_PARAMS: 81,
  PNL: 94,
  PNL_SINGLE: 95,
  COMPLETED_ORDER: 101,
  COMPLETED_ORDERS_END: 102,
});

// Merge that lets a caller's value replace a default unless it is undefined
// (null stays: it means "unset" and encodes as an empty field).
function withDefaults(defaults, given) {
  const out = { ...defaults };
  for (const [k, v] of Object.entries(given || {})) if (v !== undefined) out[k] = v;
  return out;
}

const text = (S, s) => (S >= V.ENCODE_MSG_ASCII7 ? escapeAscii7(str(s)) : str(s));

function serverHello(S, connectionTime) {
  return [String(S), str(connectionTime)];
}

function managedAccounts(S, accounts) {
  const list = Array.isArray(accounts) ? accounts.join(',') : str(accounts);
  return [ID.MANAGED_ACCTS, 1, list].map(String);
}

function nextValidId(S, orderId) {
  return [ID.NEXT_VALID_ID, 1, orderId].map(String);
}

function currentTime(S, epochSeconds) {
  return [ID.CURRENT_TIME, 1, epochSeconds].map(String);
}

function errMsg(S, { id, code, message, advancedOrderRejectJson }) {
  const f = [String(ID.ERR_MSG), '2', int(id), int(code), text(S, message)];
  if (S >= V.ADVANCED_ORDER_REJECT) f.push(str(advancedOrderRejectJson));
  return f;
}

function accountSummary(S, { reqId, account, tag, value, currency }) {
  return [String(ID.ACCOUNT_SUMMARY), '1', int(reqId), str(account), str(tag), str(value), str(currency)];
}

function accountSummaryEnd(S, reqId) {
  return [String(ID.ACCOUNT_SUMMARY_END), '1', int(reqId)];
}

const POSITION_CONTRACT = {
  conId: 0, symbol: '', secType: 'STK', lastTradeDateOrContractMonth: '', strike: '0.0', right: '',
  multiplier: '', exchange: '', currency: 'USD', localSymbol: '', tradingClass: '',
};

function positionData(S, { account, contract, position, avgCost }) {
  const c = withDefaults(POSITION_CONTRACT, contract);
  return [
    String(ID.POSITION_DATA), '3', str(account),
    int(c.conId), str(c.symbol), str(c.secType), str(c.lastTradeDateOrContractMonth), jdbl(c.strike),
    str(c.right), str(c.multiplier), str(c.exchange), str(c.currency), str(c.localSymbol), str(c.tradingClass),
    plain(position), jdbl(avgCost),
  ];
}

function positionEnd() {
  return [String(ID.POSITION_END), '1'];
}

function openOrderEnd() {
  return [String(ID.OPEN_ORDER_END), '1'];
}

function pnl(S, { reqId, dailyPnL, unrealizedPnL, realizedPnL }) {
  const unset = (v) => (v === null || v === undefined ? Number.MAX_VALUE : v);
  const f = [String(ID.PNL), int(reqId), jdbl(unset(dailyPnL))];
  if (S >= V.UNREALIZED_PNL) f.push(jdbl(unset(unrealizedPnL)));
  if (S >= V.REALIZED_PNL) f.push(jdbl(unset(realizedPnL)));
  return f;
}

function pnlSingle(S, { reqId, pos, dailyPnL, unrealizedPnL, realizedPnL, value }) {
  const unset = (v) => (v === null || v === undefined ? Number.MAX_VALUE : v);
  const f = [String(ID.PNL_SINGLE), int(reqId), plain(pos ?? 0), jdbl(unset(dailyPnL))];
  if (S >= V.UNREALIZED_PNL) f.push(jdbl(unset(unrealizedPnL)));
  if (S >= V.REALIZED_PNL) f.push(jdbl(unset(realizedPnL)));
  f.push(jdbl(unset(value)));
  return f;
}

const STATUS_DEFAULTS = {
  filled: 0, remaining: 0, avgFillPrice: 0, permId: 0, parentId: 0, lastFillPrice: 0, clientId: 0,
  whyHeld: '', mktCapPrice: 0,
};

function orderStatus(S, status) {
  const s = withDefaults(STATUS_DEFAULTS, status);
  const f = [String(ID.ORDER_STATUS)];
  if (S < V.MARKET_CAP_PRICE) f.push('6');
  f.push(int(s.orderId), str(s.status), plain(s.filled), plain(s.remaining), plain(s.avgFillPrice),
    int(s.permId), int(s.parentId), plain(s.lastFillPrice), int(s.clientId), str(s.whyHeld));
  if (S >= V.MARKET_CAP_PRICE) f.push(plain(s.mktCapPrice));
  return f;
}

// ---- OPEN_ORDER ---------------------------------------------------------

const OPEN_ORDER_VERSION = 34;

const OO_CONTRACT = {
  conId: 0, symbol: '', secType: 'STK', lastTradeDateOrContractMonth: '', strike: '0', right: '?',
  multiplier: '', exchange: 'SMART', currency: 'USD', localSymbol: '', tradingClass: '',
  comboLegsDescrip: '', comboLegs: [], deltaNeutralContract: null,
};

const OO_ORDER = {
  action: 'BUY', totalQuantity: 0, orderType: 'LMT', lmtPrice: '0.0', auxPrice: '0.0', tif: 'DAY',
  ocaGroup: '', account: '', openClose: '', origin: 0, orderRef: '', clientId: 0, permId: 0,
  outsideRth: false, hidden: false, discretionaryAmt: '0', goodAfterTime: '', sharesAllocation: '',
  faGroup: '', faMethod: '', faPercentage: '', faProfile: '', modelCode: '', goodTillDate: '',
  rule80A: '', percentOffset: null, settlingFirm: '', shortSaleSlot: 0, designatedLocation: '',
  exemptCode: -1, auctionStrategy: 0, startingPrice: null, stockRefPrice: null, delta: null,
  stockRangeLower: null, stockRangeUpper: null, displaySize: INT_MAX, blockOrder: false,
  sweepToFill: false, allOrNone: false, minQty: null, ocaType: 3, eTradeOnly: false,
  firmQuoteOnly: false, nbboPriceCap: null, parentId: 0, triggerMethod: 0, volatility: null,
  volatilityType: 0, deltaNeutralOrderType: 'None', deltaNeutralAuxPrice: null, deltaNeutralConId: 0,
  deltaNeutralSettlingFirm: '', deltaNeutralClearingAccount: '', deltaNeutralClearingIntent: '',
  deltaNeutralOpenClose: '?', deltaNeutralShortSale: false, deltaNeutralShortSaleSlot: 0,
  deltaNeutralDesignatedLocation: '', continuousUpdate: false, referencePriceType: 0,
  trailStopPrice: null, trailingPercent: null, basisPoints: null, basisPointsType: null,
  orderComboLegs: [], smartComboRoutingParams: [], scaleInitLevelSize: null, scaleSubsLevelSize: null,
  scalePriceIncrement: null, scalePriceAdjustValue: null, scalePriceAdjustInterval: null,
  scaleProfitOffset: null, scaleAutoReset: false, scaleInitPosition: null, scaleInitFillQty: null,
  scaleRandomPercent: false, hedgeType: '', hedgeParam: '', optOutSmartRouting: false,
  clearingAccount: '', clearingIntent: 'IB', notHeld: false, algoStrategy: '', algoParams: [],
  solicited: false, whatIf: false, randomizeSize: false, randomizePrice: false,
  referenceContractId: 0, isPeggedChangeAmountDecrease: false, peggedChangeAmount: 0,
  referenceChangeAmount: 0, referenceExchangeId: '', conditions: [], conditionsIgnoreRth: false,
  conditionsCancelOrder: false, adjustedOrderType: 'None', triggerPrice: DBL_MAX_TEXT,
  lmtPriceOffset: DBL_MAX_TEXT, adjustedStopPrice: DBL_MAX_TEXT, adjustedStopLimitPrice: DBL_MAX_TEXT,
  adjustedTrailingAmount: DBL_MAX_TEXT, adjustableTrailingUnit: 0, softDollarTier: null, cashQty: '0',
  dontUseAutoPriceForHedge: true, isOmsContainer: false, discretionaryUpToLimitPrice: false,
  usePriceMgmtAlgo: false, duration: null, postToAts: null, autoCancelParent: false, minTradeQty: null,
  minCompeteSize: null, competeAgainstBestOffset: null, midOffsetAtWhole: null, midOffsetAtHalf: null,
  customerAccount: '', professionalCustomer: false, bondAccruedInterest: '', includeOvernight: false,
  extOperator: '', manualOrderIndicator: null,
};

const OO_STATE = {
  status: 'Submitted', initMarginBefore: DBL_MAX_TEXT, maintMarginBefore: DBL_MAX_TEXT,
  equityWithLoanBefore: DBL_MAX_TEXT, initMarginChange: DBL_MAX_TEXT, maintMarginChange: DBL_MAX_TEXT,
  equityWithLoanChange: DBL_MAX_TEXT, initMarginAfter: DBL_MAX_TEXT, maintMarginAfter: DBL_MAX_TEXT,
  equityWithLoanAfter: DBL_MAX_TEXT, commission: null, minCommission: null, maxCommission: null,
  commissionCurrency: '', warningText: '',
};

// Fields after the condition type, per condition type.
function conditionFields(c) {
  const head = [str(c.conjunction ?? 'a')];
  switch (c.type) {
    case 1: // price
      return [...head, bool(c.isMore), condValue(c.value), int(c.conId), str(c.exchange), int(c.triggerMethod ?? 0)];
    case 3: // time
    case 4: // margin
      return [...head, bool(c.isMore), condValue(c.value)];
    case 5: // execution
      return [...head, str(c.secType), str(c.exchange), str(c.symbol)];
    case 6: // volume
    case 7: // percent change
      return [...head, bool(c.isMore), condValue(c.value), int(c.conId), str(c.exchange)];
    default:
      throw new Error(`unknown order condition type ${c.type}`);
  }
}

const condValue = (v) => (typeof v === 'number' ? jdbl(v) : str(v));

// The stretches OPEN_ORDER and COMPLETED_ORDER lay out alike: the combo legs, smart-routing
// parameters, scale and hedge fields; the delta-neutral contract and the algo; the pegged-to-
// benchmark fields and the conditions.
function comboAndScaleFields(put, c, o) {
  put(String(c.comboLegs.length));
  for (const leg of c.comboLegs) {
    put(int(leg.conId), int(leg.ratio), str(leg.action), str(leg.exchange), int(leg.openClose ?? 0),
      int(leg.shortSaleSlot ?? 0), str(leg.designatedLocation), int(leg.exemptCode ?? -1));
  }
  put(String(o.orderComboLegs.length));
  for (const price of o.orderComboLegs) put(plain(price));
  put(String(o.smartComboRoutingParams.length));
  for (const p of o.smartComboRoutingParams) put(str(p.tag), str(p.value));
  put(int(o.scaleInitLevelSize), int(o.scaleSubsLevelSize), plain(o.scalePriceIncrement));
  if (typeof o.scalePriceIncrement === 'number' && o.scalePriceIncrement > 0 && o.scalePriceIncrement !== Number.MAX_VALUE) {
    put(plain(o.scalePriceAdjustValue), int(o.scalePriceAdjustInterval), plain(o.scaleProfitOffset),
      bool(o.scaleAutoReset), int(o.scaleInitPosition), int(o.scaleInitFillQty), bool(o.scaleRandomPercent));
  }
  put(str(o.hedgeType));
  if (str(o.hedgeType) !== '') put(str(o.hedgeParam));
}

function deltaNeutralAndAlgoFields(put, c, o) {
  const dn = c.deltaNeutralContract;
  put(bool(!!dn));
  if (dn) put(int(dn.conId), plain(dn.delta), plain(dn.price));
  put(str(o.algoStrategy));
  if (str(o.algoStrategy) !== '') {
    put(String(o.algoParams.length));
    for (const p of o.algoParams) put(str(p.tag), str(p.value));
  }
}

function pegBenchAndConditionFields(put, o) {
  if (o.orderType === 'PEG BENCH') {
    put(int(o.referenceContractId), bool(o.isPeggedChangeAmountDecrease), plain(o.peggedChangeAmount),
      plain(o.referenceChangeAmount), str(o.referenceExchangeId));
  }
  put(String(o.conditions.length));
  for (const cond of o.conditions) put(int(cond.type), ...conditionFields(cond));
  if (o.conditions.length > 0) put(bool(o.conditionsIgnoreRth), bool(o.conditionsCancelOrder));
}

function openOrder(S, { orderId, contract, order, state }) {
  const c = withDefaults(OO_CONTRACT, contract);
  const o = withDefaults(OO_ORDER, order);
  const st = withDefaults(OO_STATE, state);
  const f = [String(ID.OPEN_ORDER)];
  const put = (...values) => f.push(...values);

  if (S < V.ORDER_CONTAINER) put(String(OPEN_ORDER_VERSION));
  put(int(orderId));
  put(int(c.conId), str(c.symbol), str(c.secType), str(c.lastTradeDateOrContractMonth), plain(c.strike),
    str(c.right), str(c.multiplier), str(c.exchange), str(c.currency), str(c.localSymbol || c.symbol),
    str(c.tradingClass));
  put(str(o.action), plain(o.totalQuantity), str(o.orderType), jdbl(o.lmtPrice), jdbl(o.auxPrice), str(o.tif),
    str(o.ocaGroup), str(o.account), str(o.openClose), int(o.origin), str(o.orderRef), int(o.clientId),
    int(o.permId), bool(o.outsideRth), bool(o.hidden), plain(o.discretionaryAmt), str(o.goodAfterTime),
    str(o.sharesAllocation), str(o.faGroup), str(o.faMethod), str(o.faPercentage));
  if (S < V.FA_PROFILE_DESUPPORT) put(str(o.faProfile));
  if (S >= V.MODELS_SUPPORT) put(str(o.modelCode));
  put(str(o.goodTillDate), str(o.rule80A), plain(o.percentOffset), str(o.settlingFirm), int(o.shortSaleSlot),
    str(o.designatedLocation), int(o.exemptCode), int(o.auctionStrategy), plain(o.startingPrice),
    plain(o.stockRefPrice), plain(o.delta), plain(o.stockRangeLower), plain(o.stockRangeUpper),
    int(o.displaySize), bool(o.blockOrder), bool(o.sweepToFill), bool(o.allOrNone), int(o.minQty),
    int(o.ocaType), bool(o.eTradeOnly), bool(o.firmQuoteOnly), plain(o.nbboPriceCap), int(o.parentId),
    int(o.triggerMethod), plain(o.volatility), int(o.volatilityType), str(o.deltaNeutralOrderType),
    plain(o.deltaNeutralAuxPrice));
  if (str(o.deltaNeutralOrderType) !== '') {
    put(int(o.deltaNeutralConId), str(o.deltaNeutralSettlingFirm), str(o.deltaNeutralClearingAccount),
      str(o.deltaNeutralClearingIntent));
    put(str(o.deltaNeutralOpenClose), bool(o.deltaNeutralShortSale), int(o.deltaNeutralShortSaleSlot),
      str(o.deltaNeutralDesignatedLocation));
  }
  put(bool(o.continuousUpdate), int(o.referencePriceType), plain(o.trailStopPrice), plain(o.trailingPercent),
    plain(o.basisPoints), int(o.basisPointsType), str(c.comboLegsDescrip));
  comboAndScaleFields(put, c, o);
  put(bool(o.optOutSmartRouting), str(o.clearingAccount), str(o.clearingIntent), bool(o.notHeld));
  deltaNeutralAndAlgoFields(put, c, o);
  put(bool(o.solicited), bool(o.whatIf), str(st.status));
  if (S >= V.WHAT_IF_EXT_FIELDS) {
    put(str(st.initMarginBefore), str(st.maintMarginBefore), str(st.equityWithLoanBefore),
      str(st.initMarginChange), str(st.maintMarginChange), str(st.equityWithLoanChange));
  }
  put(str(st.initMarginAfter), str(st.maintMarginAfter), str(st.equityWithLoanAfter), jdbl(st.commission),
    jdbl(st.minCommission), jdbl(st.maxCommission), str(st.commissionCurrency), str(st.warningText));
  put(bool(o.randomizeSize), bool(o.randomizePrice));
  if (S >= V.PEGGED_TO_BENCHMARK) {
    pegBenchAndConditionFields(put, o);
    const trailAgain = o.trailStopPrice === null || o.trailStopPrice === undefined ? DBL_MAX_TEXT : o.trailStopPrice;
    put(str(o.adjustedOrderType), jdbl(o.triggerPrice), jdbl(trailAgain), jdbl(o.lmtPriceOffset),
      jdbl(o.adjustedStopPrice), jdbl(o.adjustedStopLimitPrice), jdbl(o.adjustedTrailingAmount),
      int(o.adjustableTrailingUnit));
  }
  if (S >= V.SOFT_DOLLAR_TIER) {
    const t = o.softDollarTier || {};
    put(str(t.name), str(t.value), str(t.displayName));
  }
  if (S >= V.CASH_QTY) put(plain(o.cashQty));
  if (S >= V.AUTO_PRICE_FOR_HEDGE) put(bool(o.dontUseAutoPriceForHedge));
  if (S >= V.ORDER_CONTAINER) put(bool(o.isOmsContainer));
  if (S >= V.D_PEG_ORDERS) put(bool(o.discretionaryUpToLimitPrice));
  if (S >= V.PRICE_MGMT_ALGO) put(bool(o.usePriceMgmtAlgo));
  if (S >= V.DURATION) put(int(o.duration));
  if (S >= V.POST_TO_ATS) put(int(o.postToAts));
  if (S >= V.AUTO_CANCEL_PARENT) put(bool(o.autoCancelParent));
  if (S >= V.PEGBEST_PEGMID_OFFSETS) {
    put(int(o.minTradeQty), int(o.minCompeteSize), plain(o.competeAgainstBestOffset), plain(o.midOffsetAtWhole),
      plain(o.midOffsetAtHalf));
  }
  if (S >= V.CUSTOMER_ACCOUNT) put(str(o.customerAccount));
  if (S >= V.PROFESSIONAL_CUSTOMER) put(bool(o.professionalCustomer));
  if (S >= V.BOND_ACCRUED_INTEREST) put(str(o.bondAccruedInterest));
  if (S >= V.INCLUDE_OVERNIGHT) put(bool(o.includeOvernight));
  if (S >= V.CME_TAGGING_FIELDS_IN_OPEN_ORDER) put(str(o.extOperator), int(o.manualOrderIndicator));
  return f;
}

// ---- COMPLETED_ORDER ----------------------------------------------------

const CO_STATE = { status: 'Filled', filled: 0, completedTime: '', completedStatus: '' };

// OPEN_ORDER's layout without a version field, order id or client id, less the fields only a
// working order carries, with the fill and the ending at the tail.
function completedOrder(S, { contract, order, state }) {
  const c = withDefaults(OO_CONTRACT, contract);
  const o = withDefaults(OO_ORDER, order);
  const st = withDefaults(CO_STATE, state);
  const f = [String(ID.COMPLETED_ORDER)];
  const put = (...values) => f.push(...values);

  put(int(c.conId), str(c.symbol), str(c.secType), str(c.lastTradeDateOrContractMonth), plain(c.strike),
    str(c.right), str(c.multiplier), str(c.exchange), str(c.currency), str(c.localSymbol || c.symbol),
    str(c.tradingClass));
  put(str(o.action), plain(o.totalQuantity), str(o.orderType), jdbl(o.lmtPrice), jdbl(o.auxPrice), str(o.tif),
    str(o.ocaGroup), str(o.account), str(o.openClose), int(o.origin), str(o.orderRef),
    int(o.permId), bool(o.outsideRth), bool(o.hidden), plain(o.discretionaryAmt), str(o.goodAfterTime),
    str(o.faGroup), str(o.faMethod), str(o.faPercentage));
  if (S < V.FA_PROFILE_DESUPPORT) put(str(o.faProfile));
  if (S >= V.MODELS_SUPPORT) put(str(o.modelCode));
  put(str(o.goodTillDate), str(o.rule80A), plain(o.percentOffset), str(o.settlingFirm), int(o.shortSaleSlot),
    str(o.designatedLocation), int(o.exemptCode), plain(o.startingPrice), plain(o.stockRefPrice),
    plain(o.delta), plain(o.stockRangeLower), plain(o.stockRangeUpper), int(o.displaySize),
    bool(o.sweepToFill), bool(o.allOrNone), int(o.minQty), int(o.ocaType), int(o.triggerMethod),
    plain(o.volatility), int(o.volatilityType), str(o.deltaNeutralOrderType), plain(o.deltaNeutralAuxPrice));
  if (str(o.deltaNeutralOrderType) !== '') {
    put(int(o.deltaNeutralConId), bool(o.deltaNeutralShortSale), int(o.deltaNeutralShortSaleSlot),
      str(o.deltaNeutralDesignatedLocation));
  }
  put(bool(o.continuousUpdate), int(o.referencePriceType), plain(o.trailStopPrice), plain(o.trailingPercent),
    str(c.comboLegsDescrip));
  comboAndScaleFields(put, c, o);
  put(str(o.clearingAccount), str(o.clearingIntent), bool(o.notHeld));
  deltaNeutralAndAlgoFields(put, c, o);
  put(bool(o.solicited), str(st.status), bool(o.randomizeSize), bool(o.randomizePrice));
  if (S >= V.PEGGED_TO_BENCHMARK) {
    pegBenchAndConditionFields(put, o);
  }
  const trailAgain = o.trailStopPrice === null || o.trailStopPrice === undefined ? DBL_MAX_TEXT : o.trailStopPrice;
  put(jdbl(trailAgain), jdbl(o.lmtPriceOffset));
  if (S >= V.CASH_QTY) put(plain(o.cashQty));
  if (S >= V.AUTO_PRICE_FOR_HEDGE) put(bool(o.dontUseAutoPriceForHedge));
  if (S >= V.ORDER_CONTAINER) put(bool(o.isOmsContainer));
  // autoCancelDate, filledQuantity, refFuturesConId, autoCancelParent, shareholder,
  // imbalanceOnly, routeMarketableToBbo, parentPermId, completedTime, completedStatus.
  put('', plain(st.filled), '0', bool(o.autoCancelParent), '', '0', '0', '0', str(st.completedTime),
    str(st.completedStatus));
  if (S >= V.PEGBEST_PEGMID_OFFSETS) {
    put(int(o.minTradeQty), int(o.minCompeteSize), plain(o.competeAgainstBestOffset), plain(o.midOffsetAtWhole),
      plain(o.midOffsetAtHalf));
  }
  if (S >= V.CUSTOMER_ACCOUNT) put(str(o.customerAccount));
  if (S >= V.PROFESSIONAL_CUSTOMER) put(bool(o.professionalCustomer));
  return f;
}

function completedOrdersEnd() {
  return [String(ID.COMPLETED_ORDERS_END)];
}

// ---- executions -----------------------------------------------------------

const EXEC_CONTRACT = {
  conId: 0, symbol: '', secType: 'STK', lastTradeDateOrContractMonth: '', strike: '0.0', right: '',
  multiplier: '', exchange: '', currency: 'USD', localSymbol: '', tradingClass: '',
};

const EXECUTION = {
  execId: '', time: '', acctNumber: '', exchange: '', side: '', shares: 0, price: 0, permId: 0,
  clientId: 0, liquidation: 0, cumQty: 0, avgPrice: 0, orderRef: '', evRule: '', evMultiplier: null,
  modelCode: '', lastLiquidity: 2, pendingPriceRevision: false,
};

function executionData(S, { reqId, orderId, contract, execution }) {
  const c = withDefaults(EXEC_CONTRACT, contract);
  const e = withDefaults(EXECUTION, execution);
  const f = [String(ID.EXECUTION_DATA)];
  if (S < V.LAST_LIQUIDITY) f.push('10');
  f.push(int(reqId), int(orderId), int(c.conId), str(c.symbol), str(c.secType), str(c.lastTradeDateOrContractMonth),
    jdbl(c.strike), str(c.right), str(c.multiplier), str(c.exchange), str(c.currency), str(c.localSymbol),
    str(c.tradingClass), str(e.execId), str(e.time), str(e.acctNumber), str(e.exchange), str(e.side),
    plain(e.shares), jdbl(e.price), int(e.permId), int(e.clientId), int(e.liquidation), plain(e.cumQty),
    jdbl(e.avgPrice), str(e.orderRef), str(e.evRule), jdbl(e.evMultiplier));
  if (S >= V.MODELS_SUPPORT) f.push(str(e.modelCode));
  if (S >= V.LAST_LIQUIDITY) f.push(int(e.lastLiquidity));
  if (S >= V.PENDING_PRICE_REVISION) f.push(bool(e.pendingPriceRevision));
  return f;
}

function executionDataEnd(S, reqId) {
  return [String(ID.EXECUTION_DATA_END), '1', int(reqId)];
}

function commissionReport(S, { execId, commission, currency, realizedPNL, yield: yld, yieldRedemptionDate }) {
  const unset = (v) => (v === null || v === undefined ? Number.MAX_VALUE : v);
  return [String(ID.COMMISSION_REPORT), '1', str(execId), jdbl(commission), str(currency), jdbl(unset(realizedPNL)),
    jdbl(unset(yld)), int(yieldRedemptionDate)];
}

// ---- lookups --------------------------------------------------------------

function symbolSamples(S, { reqId, descriptions }) {
  const f = [String(ID.SYMBOL_SAMPLES), int(reqId), String(descriptions.length)];
  for (const d of descriptions) {
    const derivs = d.derivativeSecTypes || [];
    f.push(int(d.conId), str(d.symbol), str(d.secType ?? 'STK'), str(d.primaryExchange), str(d.currency ?? 'USD'),
      String(derivs.length), ...derivs.map(str));
    if (S >= V.BOND_ISSUERID) f.push(str(d.description), str(d.issuerId));
  }
  return f;
}

const CONTRACT_DETAILS = {
  symbol: '', secType: 'STK', lastTradeDateOrContractMonth: '', lastTradeDate: '', strike: '0', right: '',
  exchange: 'SMART', currency: 'USD', localSymbol: '', marketName: '', tradingClass: '', conId: 0,
  minTick: 0.01, mdSizeMultiplier: 1, multiplier: '', orderTypes: '', validExchanges: '', priceMagnifier: 1,
  underConId: 0, longName: '', primaryExchange: '', contractMonth: '', industry: '', category: '',
  subcategory: '', timeZoneId: '', tradingHours: '', liquidHours: '', evRule: '', evMultiplier: '0',
  secIdList: [], aggGroup: 1, underSymbol: '', underSecType: '', marketRuleIds: '', realExpirationDate: '',
  stockType: '', sizeMinTick: null, minSize: null, sizeIncrement: null, suggestedSizeIncrement: null,
  fund: {}, ineligibilityReasons: [],
};

const FUND_FIELDS = [
  'fundName', 'fundFamily', 'fundType', 'fundFrontLoad', 'fundBackLoad', 'fundBackLoadTimeInterval',
  'fundManagementFee', 'fundClosed', 'fundClosedForNewInvestors', 'fundClosedForNewMoney', 'fundNotifyAmount',
  'fundMinimumInitialPurchase', 'fundSubsequentMinimumPurchase', 'fundBlueSkyStates', 'fundBlueSkyTerritories',
  'fundDistributionPolicyIndicator', 'fundAssetType',
];
const FUND_BOOLS = new Set(['fundClosed', 'fundClosedForNewInvestors', 'fundClosedForNewMoney']);

function contractData(S, { reqId, details }) {
  const d = withDefaults(CONTRACT_DETAILS, details);
  const f = [String(ID.CONTRACT_DATA)];
  const put = (...values) => f.push(...values);
  if (S < V.SIZE_RULES) put('8');
  put(int(reqId), str(d.symbol), str(d.secType), str(d.lastTradeDateOrContractMonth));
  if (S >= V.LAST_TRADE_DATE) put(str(d.lastTradeDate));
  put(plain(d.strike), str(d.right), str(d.exchange), str(d.currency), str(d.localSymbol || d.symbol),
    str(d.marketName), str(d.tradingClass), int(d.conId), plain(d.minTick));
  if (S >= V.MD_SIZE_MULTIPLIER && S < V.SIZE_RULES) put(int(d.mdSizeMultiplier));
  put(str(d.multiplier), str(d.orderTypes), str(d.validExchanges), int(d.priceMagnifier), int(d.underConId),
    text(S, d.longName), str(d.primaryExchange), str(d.contractMonth), str(d.industry), str(d.category),
    str(d.subcategory), str(d.timeZoneId), str(d.tradingHours), str(d.liquidHours), str(d.evRule),
    plain(d.evMultiplier));
  put(String(d.secIdList.length));
  for (const s of d.secIdList) put(str(s.tag), str(s.value));
  if (S >= V.AGG_GROUP) put(int(d.aggGroup));
  if (S >= V.UNDERLYING_INFO) put(str(d.underSymbol), str(d.underSecType));
  if (S >= V.MARKET_RULES) put(str(d.marketRuleIds));
  if (S >= V.REAL_EXPIRATION_DATE) put(str(d.realExpirationDate));
  if (S >= V.STOCK_TYPE) put(str(d.stockType));
  if (S >= V.FRACTIONAL_SIZE_SUPPORT && S < V.SIZE_RULES) put(plain(d.sizeMinTick));
  if (S >= V.SIZE_RULES) put(plain(d.minSize), plain(d.sizeIncrement), plain(d.suggestedSizeIncrement));
  if (S >= V.FUND_DATA_FIELDS && d.secType === 'FUND') {
    for (const name of FUND_FIELDS) put(FUND_BOOLS.has(name) ? bool(d.fund[name]) : str(d.fund[name]));
  }
  if (S >= V.INELIGIBILITY_REASONS) {
    put(String(d.ineligibilityReasons.length));
    for (const r of d.ineligibilityReasons) put(str(r.id), str(r.description));
  }
  return f;
}

function contractDataEnd(S, reqId) {
  return [String(ID.CONTRACT_DATA_END), '1', int(reqId)];
}

// ---- market data ----------------------------------------------------------
// TICK_PRICE, TICK_SIZE and TICK_STRING carry their own version, 6 here (size from 2, the
// attribute mask from 3).

const TICK_VERSION = '6';

// The attribute mask holds only the bits the server version defines: below 109 it is 1 for
// canAutoExecute and 0 otherwise; from 109 bit 1 is pastLimit, from 132 bit 2 preOpen.
function tickAttributeMask(S, { canAutoExecute = false, pastLimit = false, preOpen = false } = {}) {
  if (S < V.PAST_LIMIT) return canAutoExecute ? 1 : 0;
  return (canAutoExecute ? 1 : 0) | (pastLimit ? 2 : 0) | (S >= V.PRE_OPEN_BID_ASK && preOpen ? 4 : 0);
}

function tickPrice(S, { reqId, tickType, price, size, attributes }) {
  return [String(ID.TICK_PRICE), TICK_VERSION, int(reqId), int(tickType), jdbl(price), plain(size),
    String(tickAttributeMask(S, attributes))];
}

function tickSize(S, { reqId, tickType, size }) {
  return [String(ID.TICK_SIZE), TICK_VERSION, int(reqId), int(tickType), plain(size)];
}

function tickString(S, { reqId, tickType, value }) {
  return [String(ID.TICK_STRING), TICK_VERSION, int(reqId), int(tickType), str(value)];
}

function tickReqParams(S, { reqId, minTick, bboExchange, snapshotPermissions }) {
  return [String(ID.TICK_REQ_PARAMS), int(reqId), jdbl(minTick), str(bboExchange), int(snapshotPermissions)];
}

function marketDataType(S, { reqId, type }) {
  return [String(ID.MARKET_DATA_TYPE), '1', int(reqId), int(type)];
}

module.exports = {
  ID,
  serverHello,
  managedAccounts,
  nextValidId,
  currentTime,
  errMsg,
  accountSummary,
  accountSummaryEnd,
  positionData,
  positionEnd,
  openOrder,
  openOrderEnd,
  completedOrder,
  completedOrdersEnd,
  orderStatus,
  pnl,
  pnlSingle,
  executionData,
  executionDataEnd,
  commissionReport,
  symbolSamples,
  contractData,
  contractDataEnd,
  tickPrice,
  tickSize,
  tickString,
  tickReqParams,
  marketDataType,
};
