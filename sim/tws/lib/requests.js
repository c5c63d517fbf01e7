'use strict';
// Decoders of the client requests at server version S. Each returns
// { name, values } or throws RequestError when the fields do not fit the
// layout (too few, too many, or a feature the simulator does not model).

const V = require('./versions');

const REQ = Object.freeze({
  REQ_MKT_DATA: 1,
  CANCEL_MKT_DATA: 2,
  PLACE_ORDER: 3,
  CANCEL_ORDER: 4,
  REQ_OPEN_ORDERS: 5,
  REQ_EXECUTIONS: 7,
  REQ_IDS: 8,
  REQ_CONTRACT_DATA: 9,
  REQ_AUTO_OPEN_ORDERS: 15,
  REQ_ALL_OPEN_ORDERS: 16,
  REQ_MANAGED_ACCTS: 17,
  REQ_CURRENT_TIME: 49,
  REQ_MARKET_DATA_TYPE: 59,
  REQ_POSITIONS: 61,
  REQ_ACCOUNT_SUMMARY: 62,
  CANCEL_ACCOUNT_SUMMARY: 63,
  CANCEL_POSITIONS: 64,
  START_API: 71,
  REQ_MATCHING_SYMBOLS: 81,
  REQ_PNL: 92,
  CANCEL_PNL: 93,
  REQ_PNL_SINGLE: 94,
  CANCEL_PNL_SINGLE: 95,
  REQ_COMPLETED_ORDERS: 99,
});

const NAMES = Object.fromEntries(Object.entries(REQ).map(([k, v]) => [v, k]));

class RequestError extends Error {
  constructor(message, { unsupported = false } = {}) {
    super(message);
    this.unsupported = unsupported;
  }
}

class Cursor {
  constructor(fields, start) {
    this.fields = fields;
    this.pos = start;
  }

  next(name) {
    if (this.pos >= this.fields.length) {
      throw new RequestError(`message ends before field #${this.pos} (${name})`);
    }
    return this.fields[this.pos++];
  }

  // Reads several named fields into target.
  into(target, names) {
    for (const n of names) target[n] = this.next(n);
    return target;
  }

  expectEnd() {
    if (this.pos !== this.fields.length) {
      throw new RequestError(`message has ${this.fields.length} fields, layout ends after ${this.pos}`);
    }
  }
}

const CONTRACT_REQ_FIELDS = ['conId', 'symbol', 'secType', 'lastTradeDateOrContractMonth', 'strike', 'right',
  'multiplier', 'exchange', 'primaryExchange', 'currency', 'localSymbol', 'tradingClass'];

// Requests with a plain list of fields: names after the message id.
const SIMPLE = {
  [REQ.START_API]: () => ['version', 'clientId', 'optionalCapabilities'],
  [REQ.REQ_IDS]: () => ['version', 'numIds'],
  [REQ.REQ_MANAGED_ACCTS]: () => ['version'],
  [REQ.REQ_ACCOUNT_SUMMARY]: () => ['version', 'reqId', 'group', 'tags'],
  [REQ.CANCEL_ACCOUNT_SUMMARY]: () => ['version', 'reqId'],
  [REQ.REQ_POSITIONS]: () => ['version'],
  [REQ.CANCEL_POSITIONS]: () => ['version'],
  [REQ.REQ_ALL_OPEN_ORDERS]: () => ['version'],
  [REQ.REQ_OPEN_ORDERS]: () => ['version'],
  [REQ.REQ_AUTO_OPEN_ORDERS]: () => ['version', 'autoBind'],
  [REQ.REQ_CURRENT_TIME]: () => ['version'],
  [REQ.REQ_MARKET_DATA_TYPE]: () => ['version', 'marketDataType'],
  [REQ.CANCEL_MKT_DATA]: () => ['version', 'reqId'],
  [REQ.REQ_PNL]: () => ['reqId', 'account', 'modelCode'],
  [REQ.CANCEL_PNL]: () => ['reqId'],
  [REQ.REQ_PNL_SINGLE]: () => ['reqId', 'account', 'modelCode', 'conId'],
  [REQ.CANCEL_PNL_SINGLE]: () => ['reqId'],
  [REQ.REQ_COMPLETED_ORDERS]: () => ['apiOnly'],
  [REQ.REQ_MATCHING_SYMBOLS]: () => ['reqId', 'pattern'],
  [REQ.REQ_EXECUTIONS]: () => ['version', 'reqId', 'clientId', 'acctCode', 'time', 'symbol', 'secType',
    'exchange', 'side'],
  [REQ.REQ_CONTRACT_DATA]: (S) => ['version', 'reqId', ...CONTRACT_REQ_FIELDS, 'includeExpired', 'secIdType',
    'secId', ...(S >= V.BOND_ISSUERID ? ['issuerId'] : [])],
  [REQ.CANCEL_ORDER]: (S) => {
    if (S >= V.CME_TAGGING_FIELDS) return ['orderId', 'manualOrderCancelTime', 'extOperator', 'manualOrderIndicator'];
    if (S >= V.RFQ_FIELDS && S < V.UNDO_RFQ_FIELDS) {
      return ['version', 'orderId', 'manualOrderCancelTime', 'rfqText1', 'rfqText2', 'rfqInt'];
    }
    if (S >= V.MANUAL_ORDER_TIME) return ['version', 'orderId', 'manualOrderCancelTime'];
    return ['version', 'orderId'];
  },
};

// Features that gate whole requests.
const MIN_VERSION = {
  [REQ.REQ_PNL]: V.PNL,
  [REQ.CANCEL_PNL]: V.PNL,
  [REQ.REQ_PNL_SINGLE]: V.PNL,
  [REQ.CANCEL_PNL_SINGLE]: V.PNL,
  [REQ.REQ_MATCHING_SYMBOLS]: V.REQ_MATCHING_SYMBOLS,
};

function decodeRequest(S, fields) {
  const id = Number(fields[0]);
  const name = NAMES[id];
  if (!name || !/^\d+$/.test(fields[0] ?? '')) return { id, name: 'UNKNOWN', values: {} };
  if (MIN_VERSION[id] && S < MIN_VERSION[id]) {
    throw new RequestError(`${name} needs server version ${MIN_VERSION[id]}, connection is at ${S}`, { unsupported: true });
  }
  if (id === REQ.PLACE_ORDER) return { id, name, values: decodePlaceOrder(S, fields) };
  if (id === REQ.REQ_MKT_DATA) return { id, name, values: decodeMktData(S, fields) };
  const cur = new Cursor(fields, 1);
  const values = cur.into({}, SIMPLE[id](S));
  cur.expectEnd();
  return { id, name, values };
}

// PLACE_ORDER walks the positional layout for S, including the blocks that
// earlier fields switch on, and insists that the message ends where the
// layout does: a client that writes the layout of another version is caught.
function decodePlaceOrder(S, fields) {
  const cur = new Cursor(fields, 1);
  const o = { contract: {} };
  if (S < V.ORDER_CONTAINER) o.version = cur.next('version');
  o.orderId = cur.next('orderId');
  cur.into(o.contract, [...CONTRACT_REQ_FIELDS, 'secIdType', 'secId']);
  cur.into(o, ['action', 'totalQuantity', 'orderType', 'lmtPrice', 'auxPrice', 'tif', 'ocaGroup', 'account',
    'openClose', 'origin', 'orderRef', 'transmit', 'parentId', 'blockOrder', 'sweepToFill', 'displaySize',
    'triggerMethod', 'outsideRth', 'hidden']);
  if (o.contract.secType === 'BAG') throw new RequestError('combo (BAG) orders are not simulated', { unsupported: true });
  cur.into(o, ['sharesAllocation', 'discretionaryAmt', 'goodAfterTime', 'goodTillDate', 'faGroup', 'faMethod',
    'faPercentage']);
  if (S < V.FA_PROFILE_DESUPPORT) o.faProfile = cur.next('faProfile');
  if (S >= V.MODELS_SUPPORT) o.modelCode = cur.next('modelCode');
  cur.into(o, ['shortSaleSlot', 'designatedLocation', 'exemptCode', 'ocaType', 'rule80A', 'settlingFirm',
    'allOrNone', 'minQty', 'percentOffset', 'eTradeOnly', 'firmQuoteOnly', 'nbboPriceCap', 'auctionStrategy',
    'startingPrice', 'stockRefPrice', 'delta', 'stockRangeLower', 'stockRangeUpper',
    'overridePercentageConstraints', 'volatility', 'volatilityType', 'deltaNeutralOrderType',
    'deltaNeutralAuxPrice']);
  if (o.deltaNeutralOrderType !== '') {
    cur.into(o, ['deltaNeutralConId', 'deltaNeutralSettlingFirm', 'deltaNeutralClearingAccount',
      'deltaNeutralClearingIntent', 'deltaNeutralOpenClose', 'deltaNeutralShortSale',
      'deltaNeutralShortSaleSlot', 'deltaNeutralDesignatedLocation']);
  }
  cur.into(o, ['continuousUpdate', 'referencePriceType', 'trailStopPrice', 'trailingPercent',
    'scaleInitLevelSize', 'scaleSubsLevelSize', 'scalePriceIncrement']);
  const increment = Number(o.scalePriceIncrement);
  if (o.scalePriceIncrement !== '' && increment > 0 && increment < Number.MAX_VALUE) {
    cur.into(o, ['scalePriceAdjustValue', 'scalePriceAdjustInterval', 'scaleProfitOffset', 'scaleAutoReset',
      'scaleInitPosition', 'scaleInitFillQty', 'scaleRandomPercent']);
  }
  cur.into(o, ['scaleTable', 'activeStartTime', 'activeStopTime', 'hedgeType']);
  if (o.hedgeType !== '') o.hedgeParam = cur.next('hedgeParam');
  cur.into(o, ['optOutSmartRouting', 'clearingAccount', 'clearingIntent', 'notHeld',
    'deltaNeutralContractPresent']);
  if (flag(o.deltaNeutralContractPresent)) {
    o.deltaNeutralContract = cur.into({}, ['conId', 'delta', 'price']);
  }
  o.algoStrategy = cur.next('algoStrategy');
  if (o.algoStrategy !== '') o.algoParams = readPairs(cur, 'algoParams');
  cur.into(o, ['algoId', 'whatIf', 'orderMiscOptions', 'solicited', 'randomizeSize', 'randomizePrice']);
  if (S >= V.PEGGED_TO_BENCHMARK) {
    if (o.orderType === 'PEG BENCH') {
      cur.into(o, ['referenceContractId', 'isPeggedChangeAmountDecrease', 'peggedChangeAmount',
        'referenceChangeAmount', 'referenceExchangeId']);
    }
    o.conditions = readConditions(cur);
    if (o.conditions.length > 0) cur.into(o, ['conditionsIgnoreRth', 'conditionsCancelOrder']);
    cur.into(o, ['adjustedOrderType', 'triggerPrice', 'lmtPriceOffset', 'adjustedStopPrice',
      'adjustedStopLimitPrice', 'adjustedTrailingAmount', 'adjustableTrailingUnit']);
  }
  const optional = [
    [V.EXT_OPERATOR, ['extOperator']],
    [V.SOFT_DOLLAR_TIER, ['softDollarTierName', 'softDollarTierValue']],
    [V.CASH_QTY, ['cashQty']],
    [V.DECISION_MAKER, ['mifid2DecisionMaker', 'mifid2DecisionAlgo']],
    [V.MIFID_EXECUTION, ['mifid2ExecutionTrader', 'mifid2ExecutionAlgo']],
    [V.AUTO_PRICE_FOR_HEDGE, ['dontUseAutoPriceForHedge']],
    [V.ORDER_CONTAINER, ['isOmsContainer']],
    [V.D_PEG_ORDERS, ['discretionaryUpToLimitPrice']],
    [V.PRICE_MGMT_ALGO, ['usePriceMgmtAlgo']],
    [V.DURATION, ['duration']],
    [V.POST_TO_ATS, ['postToAts']],
    [V.AUTO_CANCEL_PARENT, ['autoCancelParent']],
    [V.ADVANCED_ORDER_REJECT, ['advancedErrorOverride']],
    [V.MANUAL_ORDER_TIME, ['manualOrderTime']],
  ];
  for (const [since, names] of optional) if (S >= since) cur.into(o, names);
  if (S >= V.PEGBEST_PEGMID_OFFSETS &&
      (o.contract.exchange === 'IBKRATS' || o.orderType === 'PEG BEST' || o.orderType === 'PEG MID')) {
    throw new RequestError('IBKRATS, PEG BEST and PEG MID orders are not simulated', { unsupported: true });
  }
  if (S >= V.CUSTOMER_ACCOUNT) o.customerAccount = cur.next('customerAccount');
  if (S >= V.PROFESSIONAL_CUSTOMER) o.professionalCustomer = cur.next('professionalCustomer');
  if (S >= V.RFQ_FIELDS && S < V.UNDO_RFQ_FIELDS) cur.into(o, ['rfqText', 'rfqInt']);
  if (S >= V.INCLUDE_OVERNIGHT) o.includeOvernight = cur.next('includeOvernight');
  if (S >= V.CME_TAGGING_FIELDS) o.manualOrderIndicator = cur.next('manualOrderIndicator');
  cur.expectEnd();
  return o;
}

// REQ_MKT_DATA: the contract, a delta-neutral block when flagged, then the options; combos are
// refused (their legs are not simulated).
function decodeMktData(S, fields) {
  const cur = new Cursor(fields, 1);
  const v = cur.into({ contract: {} }, ['version', 'reqId']);
  cur.into(v.contract, CONTRACT_REQ_FIELDS);
  if (v.contract.secType === 'BAG') throw new RequestError('market data for combos (BAG) is not simulated', { unsupported: true });
  v.deltaNeutralContractPresent = cur.next('deltaNeutralContractPresent');
  if (flag(v.deltaNeutralContractPresent)) v.deltaNeutralContract = cur.into({}, ['conId', 'delta', 'price']);
  cur.into(v, ['genericTickList', 'snapshot']);
  if (S >= V.REQ_SMART_COMPONENTS) v.regulatorySnapshot = cur.next('regulatorySnapshot');
  v.mktDataOptions = cur.next('mktDataOptions');
  cur.expectEnd();
  return v;
}

const flag = (text) => text !== '' && Number(text) !== 0;

function readCount(cur, name) {
  const text = cur.next(name);
  const n = text === '' ? 0 : Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 1000) throw new RequestError(`bad ${name} count ${JSON.stringify(text)}`);
  return n;
}

function readPairs(cur, name) {
  const n = readCount(cur, name);
  const pairs = [];
  for (let i = 0; i < n; i++) pairs.push(cur.into({}, ['tag', 'value']));
  return pairs;
}

const CONDITION_FIELDS = {
  1: ['conjunction', 'isMore', 'value', 'conId', 'exchange', 'triggerMethod'],
  3: ['conjunction', 'isMore', 'value'],
  4: ['conjunction', 'isMore', 'value'],
  5: ['conjunction', 'secType', 'exchange', 'symbol'],
  6: ['conjunction', 'isMore', 'value', 'conId', 'exchange'],
  7: ['conjunction', 'isMore', 'value', 'conId', 'exchange'],
};

function readConditions(cur) {
  const n = readCount(cur, 'conditions');
  const list = [];
  for (let i = 0; i < n; i++) {
    const type = cur.next('condition type');
    const names = CONDITION_FIELDS[type];
    if (!names) throw new RequestError(`unknown order condition type ${JSON.stringify(type)}`);
    list.push(cur.into({ type: Number(type) }, names));
  }
  return list;
}

module.exports = { REQ, NAMES, RequestError, decodeRequest, decodePlaceOrder, decodeMktData };
