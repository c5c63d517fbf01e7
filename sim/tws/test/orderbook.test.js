'use strict';
// The whole order book a trader works with: a modify under the same id, stop, stop-limit and
// trailing orders that trigger on the quote, brackets (children held until the parent fills,
// one OCA group), a parent's cancel taking its children, and what-if answers. Driven through
// the public TWS client the interop tests use; quotes move through the test control.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startSimulator } = require('../testing/harness');
const { Peer } = require('../testing/peer');

const AAPL = { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' };

const WORLD = {
  accounts: ['DU111'],
  nextValidId: 1,
  contracts: [{ conId: 265598, symbol: 'AAPL', minTick: 0.01 }],
  quotes: { AAPL: { bid: 191.42, ask: 191.45 } },
  marketData: { walk: false },
  orderRules: [
    // The parent of the bracket test fills 400 ms after it is placed.
    { match: { orderRef: 'parent' }, life: [{ status: 'Submitted' }, { afterMs: 400, fill: { price: 191 } }] },
    { match: { orderType: 'MKT' }, life: [{ status: 'Submitted' }, { fillIfMarketable: {} }] },
    { match: {}, life: [{ status: 'Submitted' }, { fillIfMarketable: {} }] },
  ],
};

async function session(scenario = WORLD) {
  const sim = await startSimulator(scenario, { control: true });
  const peer = new Peer(sim.port);
  await peer.next('nextValidId');
  return { sim, peer };
}

async function finish({ sim, peer }) {
  peer.close();
  await sim.stop();
}

const base = { tif: 'DAY', account: 'DU111', transmit: true };
const statusOf = (peer, id, from = 0) => peer.events.slice(from)
  .filter((e) => e.name === 'orderStatus' && e.args[0] === id).map((e) => e.args[1]);
const errorsOf = (peer, id, from = 0) => peer.events.slice(from)
  .filter((e) => e.name === 'error' && e.args[2] === id).map((e) => e.args[1]);
const quote = (sim, bid, ask) => sim.control('POST', '/quote', { symbol: 'AAPL', bid, ask });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a modify under the same id moves the price and keeps the id; a refused one leaves the order as it was', async () => {
  const s = await session();
  try {
    const { peer, sim } = s;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 180, totalQuantity: 10 });
    await peer.next('orderStatus', (id, st) => id === 1 && st === 'Submitted');
    const from = peer.events.length;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 181.5, totalQuantity: 10 });
    const [id, , order] = await peer.next('openOrder', (i, c, o) => i === 1 && o.lmtPrice === 181.5, from);
    assert.equal(id, 1);
    // Off the tick: TWS answers 110 and the order keeps its price.
    const before = peer.events.length;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 181.555, totalQuantity: 10 });
    await peer.next('error', (err, code, reqId) => reqId === 1 && code === 110, before);
    assert.equal(order.lmtPrice, 181.5);
    const listFrom = peer.events.length;
    peer.ib.reqOpenOrders();
    const listed = await peer.collect('openOrder', 'openOrderEnd', listFrom);
    assert.deepEqual(listed.map(([i, , o]) => [i, o.lmtPrice]), [[1, 181.5]]);
    assert.deepEqual(sim.orderLog().map((l) => [l.op, l.orderId, l.price]),
      [['place', '1', 180], ['modify', '1', 181.5], ['modify', '1', 181.555]]);
    // A modify that crosses the market fills it.
    const fillFrom = peer.events.length;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 191.45, totalQuantity: 10 });
    await peer.next('orderStatus', (i, st) => i === 1 && st === 'Filled', fillFrom);
    // A filled order cannot change: 104.
    const lateFrom = peer.events.length;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 190, totalQuantity: 10 });
    await peer.next('error', (err, code, reqId) => reqId === 1 && code === 104, lateFrom);
  } finally {
    await finish(s);
  }
});

test('stop, stop-limit and trailing orders rest until the quote reaches their trigger', async () => {
  const s = await session();
  try {
    const { peer, sim } = s;
    const orders = [
      [1, { action: 'SELL', orderType: 'STP', auxPrice: 190, totalQuantity: 1 }],
      [2, { action: 'SELL', orderType: 'STP LMT', auxPrice: 190, lmtPrice: 189.5, totalQuantity: 1 }],
      [3, { action: 'SELL', orderType: 'TRAIL', auxPrice: 1, totalQuantity: 1 }],
      [4, { action: 'BUY', orderType: 'TRAIL', trailingPercent: 1, totalQuantity: 1 }],
    ];
    for (const [id, o] of orders) peer.ib.placeOrder(id, AAPL, { ...base, ...o });
    for (const [id] of orders) await peer.next('orderStatus', (i, st) => i === id && st === 'Submitted');
    await sleep(100);
    for (const [id] of orders) assert.ok(!statusOf(peer, id).includes('Filled'), `order ${id} filled too early`);
    // Up: the sell trail's stop follows to 194.00; the buy trail's stop stays at 193.36 (1 % over 191.45)
    // and triggers at an ask of 195.05.
    await quote(sim, 195, 195.05);
    await peer.next('orderStatus', (i, st) => i === 4 && st === 'Filled');
    for (const id of [1, 2, 3]) assert.ok(!statusOf(peer, id).includes('Filled'), `order ${id} filled on the way up`);
    // Down to 193.90: the sell trail (stop 194.00) triggers and sells at the bid; the stops wait.
    await quote(sim, 193.9, 193.95);
    const [, , , , avg] = await peer.next('orderStatus', (i, st) => i === 3 && st === 'Filled');
    assert.equal(avg, 193.9);
    for (const id of [1, 2]) assert.ok(!statusOf(peer, id).includes('Filled'));
    // Through 190: the stop sells at the bid; the stop-limit's limit of 189.50 is above the bid.
    await quote(sim, 189.4, 189.45);
    await peer.next('orderStatus', (i, st) => i === 1 && st === 'Filled');
    assert.ok(!statusOf(peer, 2).includes('Filled'));
    // Back to its limit: the triggered stop-limit fills.
    await quote(sim, 189.5, 189.55);
    await peer.next('orderStatus', (i, st) => i === 2 && st === 'Filled');
  } finally {
    await finish(s);
  }
});

test('a bracket: children wait until the parent fills, the first child to fill cancels the other', async () => {
  const s = await session();
  try {
    const { peer, sim } = s;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 191, totalQuantity: 5, transmit: false, orderRef: 'parent' });
    peer.ib.placeOrder(2, AAPL, { ...base, action: 'SELL', orderType: 'LMT', lmtPrice: 195, totalQuantity: 5, parentId: 1, ocaGroup: 'g1', ocaType: 1, transmit: false });
    await sleep(150);
    // Staged: nothing is told before the last leg transmits the bracket.
    assert.deepEqual(statusOf(peer, 1), []);
    peer.ib.placeOrder(3, AAPL, { ...base, action: 'SELL', orderType: 'STP', auxPrice: 185, totalQuantity: 5, parentId: 1, ocaGroup: 'g1', ocaType: 1, transmit: true });
    await peer.next('orderStatus', (i, st) => i === 2 && st === 'PreSubmitted');
    await peer.next('orderStatus', (i, st) => i === 3 && st === 'PreSubmitted');
    // The take-profit's price is reached before the parent fills: it is not live yet.
    await quote(sim, 196, 196.05);
    await sleep(100);
    assert.ok(!statusOf(peer, 2).includes('Filled'), 'the take-profit filled before its parent');
    await peer.next('orderStatus', (i, st) => i === 1 && st === 'Filled');
    await peer.next('orderStatus', (i, st) => i === 2 && st === 'Filled');
    await peer.next('orderStatus', (i, st) => i === 3 && st === 'Cancelled');
    const log = sim.orderLog();
    assert.deepEqual(log.map((l) => [l.orderId, l.parentId ?? null, l.ocaGroup ?? null, l.staged ?? false]),
      [['1', null, null, true], ['2', 1, 'g1', true], ['3', 1, 'g1', false]]);
  } finally {
    await finish(s);
  }
});

test('cancelling a bracket\'s parent cancels its children; what-if answers place nothing', async () => {
  const s = await session({ ...WORLD, orderRules: [{ match: {}, life: [{ status: 'Submitted' }] }] });
  try {
    const { peer } = s;
    peer.ib.placeOrder(1, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 180, totalQuantity: 5, transmit: false });
    peer.ib.placeOrder(2, AAPL, { ...base, action: 'SELL', orderType: 'LMT', lmtPrice: 195, totalQuantity: 5, parentId: 1, ocaGroup: 'g', transmit: false });
    peer.ib.placeOrder(3, AAPL, { ...base, action: 'SELL', orderType: 'STP', auxPrice: 175, totalQuantity: 5, parentId: 1, ocaGroup: 'g', transmit: true });
    await peer.next('orderStatus', (i, st) => i === 1 && st === 'Submitted');
    peer.ib.cancelOrder(1);
    for (const id of [1, 2, 3]) await peer.next('orderStatus', (i, st) => i === id && st === 'Cancelled');

    const from = peer.events.length;
    peer.ib.placeOrder(4, AAPL, { ...base, action: 'BUY', orderType: 'LMT', lmtPrice: 190, totalQuantity: 10, whatIf: true });
    const [, , order, state] = await peer.next('openOrder', (i) => i === 4, from);
    assert.equal(order.whatIf, true);
    assert.equal(Number(state.initMarginChange), 475);
    assert.equal(state.commission, 1);
    await sleep(100);
    assert.deepEqual(statusOf(peer, 4, from), []);
    const listFrom = peer.events.length;
    peer.ib.reqOpenOrders();
    assert.deepEqual(await peer.collect('openOrder', 'openOrderEnd', listFrom), []);
    assert.deepEqual(errorsOf(peer, 4, from), []);
  } finally {
    await finish(s);
  }
});
