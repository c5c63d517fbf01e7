'use strict';
// Fills against the scenario's quotes under the default order lives: a
// market order fills at once at the far side of the quote, a limit order
// fills when it crosses and rests otherwise, so an opposite-side market
// order closes a position. The order log records each request in
// broker-neutral words.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startSimulator } = require('../testing/harness');
const { Peer } = require('../testing/peer');

const STK = (symbol) => ({ symbol, secType: 'STK', exchange: 'SMART', currency: 'USD' });

// Default order rules (none given), one account, one AAPL position.
const WORLD = {
  accounts: ['DU111'],
  nextValidId: 1,
  contracts: [{ conId: 265598, symbol: 'AAPL', minTick: 0.01 }, { conId: 272093, symbol: 'MSFT', minTick: 0.01 }],
  positions: [{ account: 'DU111', contract: { conId: 265598, symbol: 'AAPL' }, position: 100, avgCost: 189.5 }],
  quotes: { AAPL: { bid: 191.42, ask: 191.45 } },
  prices: { MSFT: 404.1 },
};

async function session(options) {
  const sim = await startSimulator(WORLD, options);
  const peer = new Peer(sim.port);
  await peer.next('nextValidId');
  peer.ib.reqPositions();
  await peer.next('positionEnd');
  return { sim, peer };
}

async function finish({ sim, peer }) {
  peer.close();
  await sim.stop();
}

const FINAL = new Set(['Filled', 'Cancelled', 'Inactive']);

// Places one order, then reports its last status once it is final or has
// rested in Submitted for a while, and the AAPL/MSFT position pushed since.
async function placeAndSettle(peer, orderId, symbol, order) {
  const from = peer.events.length;
  peer.ib.placeOrder(orderId, STK(symbol), { tif: 'DAY', account: 'DU111', transmit: true, ...order });
  await peer.next('orderStatus', (id, status) => id === orderId && status === 'Submitted', from);
  await new Promise((resolve) => setTimeout(resolve, 150));
  const statuses = peer.events.slice(from).filter((e) => e.name === 'orderStatus' && e.args[0] === orderId);
  const last = statuses[statuses.length - 1].args;
  const pushed = peer.events.slice(from).filter((e) => e.name === 'position' && e.args[1].symbol === symbol);
  return {
    status: last[1], filled: last[2], avg: last[4],
    position: pushed.length ? pushed[pushed.length - 1].args[2] : null,
    final: FINAL.has(last[1]),
  };
}

test('default lives: market orders fill at once at the quote, limits fill when they cross, else rest', async () => {
  const cases = [
    // name, symbol, order, want status, filled, avg, position after (null: none pushed)
    ['market buy at the ask', 'AAPL', { action: 'BUY', orderType: 'MKT', totalQuantity: 10 }, 'Filled', 10, 191.45, 110],
    ['market sell at the bid', 'AAPL', { action: 'SELL', orderType: 'MKT', totalQuantity: 30 }, 'Filled', 30, 191.42, 80],
    ['close: opposite market order for the whole position', 'AAPL', { action: 'SELL', orderType: 'MKT', totalQuantity: 80 }, 'Filled', 80, 191.42, 0],
    ['limit buy at the ask crosses', 'AAPL', { action: 'BUY', orderType: 'LMT', lmtPrice: 191.45, totalQuantity: 5 }, 'Filled', 5, 191.45, 5],
    ['limit buy above the ask fills at the ask', 'AAPL', { action: 'BUY', orderType: 'LMT', lmtPrice: 192, totalQuantity: 5 }, 'Filled', 5, 191.45, 10],
    ['limit buy below the ask rests', 'AAPL', { action: 'BUY', orderType: 'LMT', lmtPrice: 191.44, totalQuantity: 5 }, 'Submitted', 0, 0, null],
    ['limit sell at the bid crosses', 'AAPL', { action: 'SELL', orderType: 'LMT', lmtPrice: 191.42, totalQuantity: 4 }, 'Filled', 4, 191.42, 6],
    ['limit sell above the bid rests', 'AAPL', { action: 'SELL', orderType: 'LMT', lmtPrice: 191.43, totalQuantity: 4 }, 'Submitted', 0, 0, null],
    ['market order without a quote fills at the symbol price', 'MSFT', { action: 'BUY', orderType: 'MKT', totalQuantity: 2 }, 'Filled', 2, 404.1, 2],
    ['limit order against a symbol price crosses like a quote', 'MSFT', { action: 'SELL', orderType: 'LMT', lmtPrice: 404, totalQuantity: 2 }, 'Filled', 2, 404.1, 0],
  ];
  const s = await session();
  try {
    let id = 1;
    for (const [name, symbol, order, status, filled, avg, position] of cases) {
      const got = await placeAndSettle(s.peer, id++, symbol, order);
      assert.deepEqual([got.status, got.filled, got.avg, got.position], [status, filled, avg, position], name);
    }
  } finally {
    await finish(s);
  }
});

test('a resting limit order is cancelled; the order log names every request in neutral words', async () => {
  for (const orderLogByEnv of [false, true]) {
    const s = await session({ orderLogByEnv });
    try {
      const { peer, sim } = s;
      const rested = await placeAndSettle(peer, 7, 'AAPL', { action: 'BUY', orderType: 'LMT', lmtPrice: 180.5, totalQuantity: 3, tif: 'GTC' });
      assert.equal(rested.status, 'Submitted');
      const from = peer.events.length;
      peer.ib.cancelOrder(7);
      await peer.next('orderStatus', (id, status) => id === 7 && status === 'Cancelled', from);
      await placeAndSettle(peer, 8, 'AAPL', { action: 'SELL', orderType: 'MKT', totalQuantity: 100 });
      const log = sim.orderLog().map(({ time, ...rest }) => {
        assert.match(time, /^\d{4}-\d\d-\d\dT/);
        return rest;
      });
      assert.deepEqual(log, [
        { op: 'place', orderId: '7', symbol: 'AAPL', side: 'BUY', quantity: 3, type: 'LIMIT', price: 180.5, stopPrice: null, tif: 'GTC', account: 'DU111' },
        { op: 'cancel', orderId: '7', account: null },
        { op: 'place', orderId: '8', symbol: 'AAPL', side: 'SELL', quantity: 100, type: 'MARKET', price: null, stopPrice: null, tif: 'DAY', account: 'DU111' },
      ], `order log by ${orderLogByEnv ? 'environment' : 'option'}`);
    } finally {
      await finish(s);
    }
  }
});

test('REQ_COMPLETED_ORDERS lists the orders that ended, cancelled and filled, with their reference', async () => {
  const s = await session();
  try {
    const { peer } = s;
    await placeAndSettle(peer, 7, 'AAPL', { action: 'BUY', orderType: 'LMT', lmtPrice: 180.5, totalQuantity: 3, orderRef: 'ref-7' });
    let from = peer.events.length;
    peer.ib.cancelOrder(7);
    await peer.next('orderStatus', (id, status) => id === 7 && status === 'Cancelled', from);
    await placeAndSettle(peer, 8, 'AAPL', { action: 'SELL', orderType: 'MKT', totalQuantity: 100, orderRef: 'ref-8' });
    await placeAndSettle(peer, 9, 'MSFT', { action: 'BUY', orderType: 'LMT', lmtPrice: 300, totalQuantity: 1 });
    from = peer.events.length;
    peer.ib.reqCompletedOrders(false);
    await peer.next('completedOrdersEnd', () => true, from);
    // Read by a public client's decoder: a field out of place shows in the ones after it.
    const listed = peer.events.slice(from).filter((e) => e.name === 'completedOrder').map(({ args: [c, o, st] }) => ({
      symbol: c.symbol, ref: o.orderRef, action: o.action, quantity: Number(o.totalQuantity), account: o.account,
      permIdSet: o.permId > 0, filled: Number(o.filledQuantity), status: st.status, why: st.completedStatus,
      timed: /^\d{8} \d\d:\d\d:\d\d /.test(st.completedTime),
    }));
    assert.deepEqual(listed, [
      { symbol: 'AAPL', ref: 'ref-7', action: 'BUY', quantity: 3, account: 'DU111', permIdSet: true, filled: 0,
        status: 'Cancelled', why: 'Cancelled by Trader', timed: true },
      { symbol: 'AAPL', ref: 'ref-8', action: 'SELL', quantity: 100, account: 'DU111', permIdSet: true, filled: 100,
        status: 'Filled', why: 'Filled', timed: true },
    ]);  // the resting MSFT order is not among them
  } finally {
    await finish(s);
  }
});

// A simulator started again must not tell a new fill under an id it gave before: a client keeps
// the day's fills by execution id and would take the new one for the old.
test('execution ids differ between two runs of the simulator', () => {
  const { Book } = require('../lib/book');
  const { normalizeScenario } = require('../lib/scenario');
  const ids = [0, 1].map(() => new Book(normalizeScenario(WORLD)).execRun);
  assert.match(ids[0], /^[0-9a-f]{8}$/);
  assert.notEqual(ids[0], ids[1]);
});
