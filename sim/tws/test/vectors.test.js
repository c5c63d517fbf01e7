'use strict';
// The simulator's encoders against the shared byte vectors: same inputs,
// same server version, same bytes. Requests recorded from real clients must
// decode with the layout of their version, and only with it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const msg = require('../lib/messages');
const { encodeFrame, splitFields } = require('../lib/codec');
const { decodeRequest, RequestError } = require('../lib/requests');

const VECTORS = path.join(__dirname, '..', '..', '..', 'core', 'tests', 'tws', 'vectors');

function vector(name) {
  return Buffer.from(fs.readFileSync(path.join(VECTORS, `${name}.hex`), 'utf8').trim(), 'hex');
}

const AAPL = { conId: 265598, symbol: 'AAPL', secType: 'STK', currency: 'USD', localSymbol: 'AAPL', tradingClass: 'NMS' };
const LMT_ORDER = {
  orderId: 42,
  contract: { ...AAPL, exchange: 'SMART' },
  order: { action: 'BUY', totalQuantity: 100, orderType: 'LMT', lmtPrice: 150.25, tif: 'DAY', account: 'DU111', clientId: 2001, permId: 1234567890 },
  state: { status: 'Submitted' },
};
const EXTRAS_ORDER = {
  orderId: 77,
  contract: { conId: 272093, symbol: 'MSFT', secType: 'STK', exchange: 'SMART', currency: 'USD', localSymbol: 'MSFT', tradingClass: 'NMS' },
  order: {
    action: 'SELL', totalQuantity: 3, orderType: 'MKT', tif: 'GTC', account: 'DU222', clientId: 0, permId: 9876543210,
    algoStrategy: 'Adaptive', algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }],
    conditions: [{ type: 1, conjunction: 'a', isMore: true, value: 400, conId: 272093, exchange: 'SMART', triggerMethod: 0 }],
    customerAccount: 'C1', professionalCustomer: true, bondAccruedInterest: 'BAI', includeOvernight: true,
    extOperator: 'EXT', manualOrderIndicator: 1,
  },
  state: { status: 'PreSubmitted' },
};
const STATUS_42 = {
  orderId: 42, status: 'Submitted', filled: 0, remaining: 100, avgFillPrice: 0, permId: 1234567890, parentId: 0,
  lastFillPrice: 0, clientId: 2001, whyHeld: '', mktCapPrice: 0,
};
const PNL_9 = { reqId: 9, dailyPnL: -12.5, unrealizedPnL: 250.75, realizedPnL: null };
const AAPL_SAMPLES = {
  reqId: 11,
  descriptions: [
    { conId: 265598, symbol: 'AAPL', secType: 'STK', primaryExchange: 'NASDAQ', currency: 'USD', derivativeSecTypes: ['CFD', 'OPT'], description: 'APPLE INC' },
    { conId: 38708077, symbol: 'AAPL', secType: 'STK', primaryExchange: 'MEXI', currency: 'MXN', derivativeSecTypes: [], description: 'APPLE INC' },
  ],
};
const AAPL_DETAILS = {
  reqId: 12,
  details: {
    ...AAPL, exchange: 'SMART', marketName: 'NMS', minTick: 0.01, orderTypes: 'ACTIVETIM,AD,ALERT,LMT,MKT',
    validExchanges: 'SMART,NASDAQ,ARCA', longName: 'APPLE INC', primaryExchange: 'NASDAQ', industry: 'Technology',
    category: 'Computers', subcategory: 'Computers', timeZoneId: 'US/Eastern',
    tradingHours: '20240102:0400-20240102:2000;20240103:0400-20240103:2000',
    liquidHours: '20240102:0930-20240102:1600;20240103:0930-20240103:1600',
    secIdList: [{ tag: 'ISIN', value: 'US0378331005' }], marketRuleIds: '26,26,26', stockType: 'COMMON',
    minSize: 0.0001, sizeIncrement: 0.0001, suggestedSizeIncrement: 100,
  },
};
const EXECUTION_42 = {
  reqId: -1,
  orderId: 42,
  contract: { ...AAPL, exchange: 'ISLAND' },
  execution: {
    execId: '0000e0d5.65a1b2c3.01.01', time: '20240102 10:15:00 US/Eastern', acctNumber: 'DU111', exchange: 'ISLAND',
    side: 'BOT', shares: 100, price: 150.25, permId: 1234567890, clientId: 2001, liquidation: 0, cumQty: 100, avgPrice: 150.25,
  },
};

const S2C = [
  ['s2c_server_hello_v193', () => msg.serverHello(193, '20240102 10:00:00 EST')],
  ['s2c_managed_accts', () => msg.managedAccounts(193, ['DU111', 'DU222'])],
  ['s2c_next_valid_id', () => msg.nextValidId(193, 42)],
  ['s2c_err_2104_v193', () => msg.errMsg(193, { id: -1, code: 2104, message: 'Market data farm connection is OK:usfarm' })],
  ['s2c_err_202_v193', () => msg.errMsg(193, { id: 42, code: 202, message: 'Order Canceled - reason:' })],
  ['s2c_err_202_v165', () => msg.errMsg(165, { id: 42, code: 202, message: 'Order Canceled - reason:' })],
  ['s2c_position', () => msg.positionData(193, { account: 'DU111', contract: { ...AAPL, exchange: 'NASDAQ' }, position: -5, avgCost: 10 })],
  ['s2c_position_end', () => msg.positionEnd(193)],
  ['s2c_order_status_v193', () => msg.orderStatus(193, STATUS_42)],
  ['s2c_order_status_cancelled_v193', () => msg.orderStatus(193, { ...STATUS_42, status: 'Cancelled' })],
  ['s2c_order_status_v130', () => msg.orderStatus(130, STATUS_42)],
  ['s2c_open_order_lmt_v193', () => msg.openOrder(193, LMT_ORDER)],
  ['s2c_open_order_lmt_v176', () => msg.openOrder(176, LMT_ORDER)],
  ['s2c_open_order_lmt_v144', () => msg.openOrder(144, LMT_ORDER)],
  ['s2c_open_order_extras_v193', () => msg.openOrder(193, EXTRAS_ORDER)],
  ['s2c_open_order_end', () => msg.openOrderEnd(193)],
  ['s2c_pnl_v193', () => msg.pnl(193, PNL_9)],
  ['s2c_pnl_v130', () => msg.pnl(130, PNL_9)],
  ['s2c_account_summary', () => msg.accountSummary(193, { reqId: 7, account: 'DU111', tag: 'NetLiquidation', value: '100000.00', currency: 'USD' })],
  ['s2c_account_summary_ledger', () => msg.accountSummary(193, { reqId: 7, account: 'DU111', tag: 'RealizedPnL', value: '12.50', currency: 'BASE' })],
  ['s2c_account_summary_end', () => msg.accountSummaryEnd(193, 7)],
  ['s2c_symbol_samples_v193', () => msg.symbolSamples(193, AAPL_SAMPLES)],
  ['s2c_symbol_samples_v175', () => msg.symbolSamples(175, AAPL_SAMPLES)],
  ['s2c_contract_data_v193', () => msg.contractData(193, AAPL_DETAILS)],
  ['s2c_contract_data_v163', () => msg.contractData(163, AAPL_DETAILS)],
  ['s2c_contract_data_end', () => msg.contractDataEnd(193, 12)],
  ['s2c_execution_data_v193', () => msg.executionData(193, EXECUTION_42)],
  ['s2c_execution_data_end', () => msg.executionDataEnd(193, 5)],
  ['s2c_commission_report', () => msg.commissionReport(193, { execId: '0000e0d5.65a1b2c3.01.01', commission: 1, currency: 'USD' })],
];

test('every server-to-client vector has an encoder case', () => {
  const names = fs.readdirSync(VECTORS).filter((f) => f.startsWith('s2c_') && f.endsWith('.hex')).map((f) => f.slice(0, -4));
  assert.deepEqual(S2C.map(([n]) => n).sort(), names.sort());
});

for (const [name, encode] of S2C) {
  test(`encoder writes ${name}`, () => {
    const expected = vector(name);
    const fields = encode();
    // fields first: a mismatch then names the field instead of a byte offset
    assert.deepEqual(fields, splitFields(expected.subarray(4)));
    assert.equal(encodeFrame(fields).toString('hex'), expected.toString('hex'));
  });
}

const PLACE_VECTORS = [
  ['c2s_place_order_lmt_v100_stoqey', 100, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_lmt_v144_stoqey', 144, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_lmt_v176_stoqey', 176, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_lmt_v188_stoqey', 188, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_lmt_v193_stoqey', 193, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_lmt_v193_official', 193, { symbol: 'AAPL', action: 'BUY', qty: '100', type: 'LMT', price: '150.25', tif: 'DAY' }],
  ['c2s_place_order_mkt_v193_stoqey', 193, { symbol: 'MSFT', action: 'SELL', qty: '5', type: 'MKT', price: '', tif: 'GTC' }],
  ['c2s_place_order_mkt_v193_official', 193, { symbol: 'MSFT', action: 'SELL', qty: '5', type: 'MKT', price: '', tif: 'GTC' }],
];

for (const [name, S, want] of PLACE_VECTORS) {
  test(`PLACE_ORDER decoder reads ${name} at server version ${S}`, () => {
    const { name: kind, values: v } = decodeRequest(S, splitFields(vector(name).subarray(4)));
    assert.equal(kind, 'PLACE_ORDER');
    assert.deepEqual(
      [v.contract.symbol, v.contract.secType, v.contract.exchange, v.contract.currency, v.action, v.totalQuantity, v.orderType, v.lmtPrice, v.tif, v.account, v.transmit],
      [want.symbol, 'STK', 'SMART', 'USD', want.action, want.qty, want.type, want.price, want.tif, 'DU111', '1'],
    );
    assert.equal(v.orderId, want.type === 'LMT' ? '42' : '43');
  });
}

// Field counts of a plain stock order, by server version band.
const PLACE_ORDER_FIELD_COUNTS = [
  [100, 101, 90], [102, 102, 98], [103, 104, 99], [105, 105, 100], [106, 110, 102], [111, 137, 103],
  [138, 138, 105], [139, 140, 107], [141, 147, 108], [148, 150, 109], [151, 157, 110], [158, 159, 111],
  [160, 161, 112], [162, 165, 113], [166, 168, 114], [169, 176, 115], [177, 182, 114], [183, 183, 115],
  [184, 186, 116], [187, 188, 118], [189, 189, 119], [190, 191, 117], [192, 193, 118],
];

test('PLACE_ORDER must have exactly the field count of its server version', () => {
  for (const [from, to, count] of PLACE_ORDER_FIELD_COUNTS) {
    for (let S = from; S <= to; S++) {
      // empty fields everywhere: every block switch reads as "absent"
      const plain = (n) => ['3', ...Array(n - 1).fill('')];
      assert.doesNotThrow(() => decodeRequest(S, plain(count)), `${count} fields at ${S}`);
      assert.throws(() => decodeRequest(S, plain(count - 1)), RequestError, `${count - 1} fields at ${S}`);
      assert.throws(() => decodeRequest(S, plain(count + 1)), RequestError, `${count + 1} fields at ${S}`);
    }
  }
});

test('PLACE_ORDER blocks switched on by earlier fields are read', () => {
  const base = splitFields(vector('c2s_place_order_lmt_v193_stoqey').subarray(4));
  // positions of the switching fields at S = 193
  const POS = { deltaNeutralOrderType: 64, scalePriceIncrement: 72, hedgeType: 76, deltaNeutralContractPresent: 81, algoStrategy: 82, conditions: 89 };
  const at = (name) => POS[name];
  const cases = [
    ['delta-neutral detail', 'deltaNeutralOrderType', 'LMT', 8],
    ['scale detail', 'scalePriceIncrement', '0.05', 7],
    ['hedge parameter', 'hedgeType', 'D', 1],
    ['delta-neutral contract', 'deltaNeutralContractPresent', '1', 3],
    ['algo parameters (count 2)', 'algoStrategy', 'Adaptive', 5, ['2', 'a', '1', 'b', '2']],
  ];
  for (const [label, field, value, extra, inserted] of cases) {
    const fields = [...base];
    fields[at(field)] = value;
    const block = inserted || Array(extra).fill('');
    fields.splice(at(field) + 1, 0, ...block);
    assert.doesNotThrow(() => decodeRequest(193, fields), label);
    fields.splice(at(field) + 1, 1);
    assert.throws(() => decodeRequest(193, fields), RequestError, `${label} one field short`);
  }
  const withCondition = [...base];
  withCondition.splice(at('conditions'), 1, '1', '1', 'a', '1', '400.0', '265598', 'SMART', '0', '0', '0');
  const decoded = decodeRequest(193, withCondition).values;
  assert.deepEqual(decoded.conditions, [{ type: 1, conjunction: 'a', isMore: '1', value: '400.0', conId: '265598', exchange: 'SMART', triggerMethod: '0' }]);
});

const OTHER_REQUESTS = [
  ['c2s_start_api_v193', 193, 'START_API', { version: '2', clientId: '2001', optionalCapabilities: '' }],
  ['c2s_req_ids', 193, 'REQ_IDS', { version: '1', numIds: '1' }],
  ['c2s_req_managed_accts', 193, 'REQ_MANAGED_ACCTS', { version: '1' }],
  ['c2s_req_account_summary', 193, 'REQ_ACCOUNT_SUMMARY', { version: '1', reqId: '7', group: 'All', tags: 'NetLiquidation,$LEDGER:ALL' }],
  ['c2s_cancel_account_summary', 193, 'CANCEL_ACCOUNT_SUMMARY', { version: '1', reqId: '7' }],
  ['c2s_req_positions', 193, 'REQ_POSITIONS', { version: '1' }],
  ['c2s_cancel_positions', 193, 'CANCEL_POSITIONS', { version: '1' }],
  ['c2s_req_all_open_orders', 193, 'REQ_ALL_OPEN_ORDERS', { version: '1' }],
  ['c2s_req_pnl', 193, 'REQ_PNL', { reqId: '9', account: 'DU111', modelCode: '' }],
  ['c2s_cancel_pnl', 193, 'CANCEL_PNL', { reqId: '9' }],
  ['c2s_req_matching_symbols', 193, 'REQ_MATCHING_SYMBOLS', { reqId: '11', pattern: 'AAP' }],
  ['c2s_cancel_order_v168', 168, 'CANCEL_ORDER', { version: '1', orderId: '42' }],
  ['c2s_cancel_order_v169', 169, 'CANCEL_ORDER', { version: '1', orderId: '42', manualOrderCancelTime: '' }],
  ['c2s_cancel_order_v188', 188, 'CANCEL_ORDER', { version: '1', orderId: '42', manualOrderCancelTime: '', rfqText1: '', rfqText2: '', rfqInt: '2147483647' }],
  ['c2s_cancel_order_v193', 193, 'CANCEL_ORDER', { orderId: '42', manualOrderCancelTime: '', extOperator: '', manualOrderIndicator: '2147483647' }],
];

for (const [name, S, kind, values] of OTHER_REQUESTS) {
  test(`request decoder reads ${name}`, () => {
    assert.deepEqual(decodeRequest(S, splitFields(vector(name).subarray(4))), { id: Number(splitFields(vector(name).subarray(4))[0]), name: kind, values });
  });
}

test('REQ_CONTRACT_DATA from both clients decodes to the same stock request', () => {
  for (const name of ['c2s_req_contract_data_v193_stoqey', 'c2s_req_contract_data_v193_official']) {
    const { values: v } = decodeRequest(193, splitFields(vector(name).subarray(4)));
    assert.deepEqual([v.reqId, v.symbol, v.secType, v.exchange, v.currency, v.issuerId], ['12', 'AAPL', 'STK', 'SMART', 'USD', ''], name);
    assert.throws(() => decodeRequest(175, splitFields(vector(name).subarray(4))), RequestError, 'issuerId only from 176');
  }
});

test('CANCEL_ORDER layouts differ between the version bands', () => {
  const at193 = splitFields(vector('c2s_cancel_order_v193').subarray(4));
  for (const S of [100, 168, 169, 186, 187, 189, 190, 191]) assert.throws(() => decodeRequest(S, at193), RequestError, `at ${S}`);
});

// The typed order vectors (make_order_vectors.js): each decodes at its version, not at the
// other, with its type's fields where the layout puts them.
const ORDER_VECTORS = [
  ['stp', { orderType: 'STP', auxPrice: '145.5', tif: 'GTC', orderRef: 'cv-stp' }],
  ['stp_lmt', { orderType: 'STP LMT', lmtPrice: '145.0', auxPrice: '145.5', orderRef: 'cv-stplmt' }],
  ['trail', { orderType: 'TRAIL', auxPrice: '1.25', trailStopPrice: '148.75', trailingPercent: '' }],
  ['trail_pct', { orderType: 'TRAIL', auxPrice: '', trailingPercent: '2.0', outsideRth: '1' }],
  ['trail_limit', { orderType: 'TRAIL LIMIT', auxPrice: '1.25', trailStopPrice: '148.75', lmtPriceOffset: '0.1' }],
  ['lmt_gtd', { orderType: 'LMT', tif: 'GTD', goodTillDate: '20270105 16:00:00' }],
  ['modify', { orderId: '42', orderType: 'LMT', lmtPrice: '151.0', orderRef: 'cv-lmt' }],
  ['bracket_parent', { orderId: '42', transmit: '0', parentId: '0', ocaGroup: '' }],
  ['bracket_take_profit', { orderId: '43', action: 'SELL', lmtPrice: '155.0', transmit: '0', parentId: '42', ocaGroup: 'br-oca', ocaType: '1' }],
  ['bracket_stop_loss', { orderId: '44', orderType: 'STP', auxPrice: '148.0', transmit: '1', parentId: '42', ocaGroup: 'br-oca', ocaType: '1' }],
];

test('the typed order vectors decode at their server version with their fields in place', () => {
  for (const [S, other] of [[144, 193], [193, 144]]) {
    for (const [kind, want] of ORDER_VECTORS) {
      const name = `c2s_place_order_${kind}_v${S}`;
      const fields = splitFields(vector(name).subarray(4));
      const { values } = decodeRequest(S, fields);
      for (const [key, value] of Object.entries(want)) assert.equal(values[key], value, `${name}: ${key}`);
      assert.throws(() => decodeRequest(other, fields), RequestError, `${name} at ${other}`);
    }
  }
});
