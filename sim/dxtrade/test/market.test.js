'use strict';
// The site's market, end to end through the simulator process: the QUOTE stream at its rate
// (also the stress burst), quotes for newly subscribed symbols, and the ORDERS and POSITIONS
// lists pushed after orders, cancels and closes; the order log in broker-neutral words.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { startSite, PushClient, sleep, SERVER } = require('../testing/harness');
const { Market } = require('../market');

const ACCOUNT = 1029384;

// One paper account with AAPL (tick 0.01) and MSFT, a long AAPL position and a working MSFT
// order, pushed on connect; no CSRF token so that the tests call the API without a login.
function scenario(market = {}) {
  return {
    login: { csrfToken: null },
    market: { quotes: { AAPL: { bid: 191.42, ask: 191.45 }, MSFT: { bid: 404.1, ask: 404.18 } }, ...market },
    atmosphere: {
      connections: [{
        trackingId: 'auto',
        frames: [{ messages: [
          { type: 'ACCOUNTS', accountId: null, body: { currentAccount: { id: ACCOUNT, paperMoney: true }, availableAccounts: [{ id: ACCOUNT, paperMoney: true }] } },
          { type: 'INSTRUMENTS', accountId: ACCOUNT, body: [{ id: 3001, symbol: 'AAPL', priceIncrement: 0.01 }, { id: 3002, symbol: 'MSFT', priceIncrement: 0.01 }] },
          { type: 'POSITIONS', accountId: ACCOUNT, body: [{ uid: 'pos-77810', accountId: String(ACCOUNT), positionKey: { instrumentId: 3001, positionCode: '77810' }, quantity: 100, cost: 18950, costBasis: 189.5 }] },
          { type: 'ORDERS', accountId: ACCOUNT, body: [
            { orderId: 88123, orderChainId: 88123, type: 'LIMIT', side: 'BUY', status: 'WORKING', quantity: 10, limitPrice: 402.5, legs: [{ instrument: 'MSFT', price: 402.5, quantity: 10 }] },
            // as sites also write them: no legs, no side; a stop does not fill on the quote
            { orderId: '88150', orderChainId: '88150', type: 'STOP', instrument: 'AAPL', status: 'WORKING', quantity: -20 },
          ] },
        ] }],
      }],
    },
  };
}

async function withSite(sc, args, fn) {
  const site = await startSite(sc, { args });
  const push = await PushClient.open(site.port);
  try {
    await push.next((m) => m.type === 'ORDERS');
    return await fn(site, push);
  } finally {
    push.close();
    await site.stop();
  }
}

const order = (symbol, side, quantity, orderType, limitPrice, timeInForce = 'GTC', stopPrice = undefined) => ({
  accountId: String(ACCOUNT), directExchange: false,
  legs: [{ positionEffect: 'OPENING', ratioQuantity: 1, symbol }],
  ...(limitPrice === undefined ? {} : { limitPrice }),
  orderSide: side, orderType, quantity: side === 'SELL' ? -quantity : quantity, requestId: 'gwt-uid-1234-t',
  ...(stopPrice === undefined ? {} : { stopPrice }),
  timeInForce,
});

test('command line: a bad --quote-rate is a usage error', () => {
  for (const rate of ['-1', 'fast']) {
    const r = spawnSync(process.execPath, [SERVER, '--scenario', '/dev/null', '--quote-rate', rate], { encoding: 'utf8', timeout: 5000 });
    assert.equal(r.status, 2, rate);
    assert.match(r.stderr, /bad --quote-rate/);
  }
});

test('quote stream: records the client decodes, moving one tick at a time around a fixed spread', async () => {
  await withSite(scenario({ quoteRate: 2000 }), [], async (site, push) => {
    const from = push.messages.length;
    await push.next(() => push.quotes(from).length >= 400, { from, timeoutMs: 5000 });
    const quotes = push.quotes(from);
    assert.deepEqual(new Set(quotes.map((q) => q.symbol)), new Set(['AAPL', 'MSFT']));
    const last = {}; // the stream ran before the connection: follow it from its first record
    for (const q of quotes) {
      assert.deepEqual(Object.keys(q), ['symbol', 'bid', 'ask', 'markPrice', 'date']);
      assert.ok(Number.isInteger(q.date), 'date is whole milliseconds');
      const spread = q.symbol === 'AAPL' ? 0.03 : 0.08;
      assert.ok(Math.abs(q.ask - q.bid - spread) < 1e-9, `spread of ${JSON.stringify(q)}`);
      assert.ok(Math.abs(q.markPrice - (q.bid + q.ask) / 2) < 1e-9);
      if (q.symbol in last) assert.ok(Math.abs(Math.abs(q.bid - last[q.symbol]) - 0.01) < 1e-9, `one tick from ${last[q.symbol]}: ${q.bid}`);
      assert.equal(q.bid, Number(q.bid.toFixed(2)), 'prices are on the tick');
      last[q.symbol] = q.bid;
    }
  });
});

test('quote rates: 0 streams nothing, --quote-rate overrides the scenario, the burst keeps coming', async () => {
  await withSite(scenario({ quoteRate: 50 }), ['--quote-rate', '0'], async (site, push) => {
    await sleep(300);
    assert.deepEqual(push.quotes(), []);
  });
  await withSite(scenario(), ['--quote-rate', '10000'], async (site, push) => {
    const from = push.messages.length;
    await push.next(() => push.quotes(from).length >= 5000, { from, timeoutMs: 15000 });
    const frames = push.messages.slice(from).filter((m) => m.type === 'QUOTE');
    assert.ok(frames.every((m) => m.body.length === 1 && m.accountId === null));
  });
});

test('a market data subscription adds the symbol to the market and sends its quote at once', async () => {
  await withSite(scenario(), [], async (site, push) => {
    const from = push.messages.length;
    const r = await site.request('PUT', '/api/marketdata', { symbolsToAdd: ['TSLA', 'AAPL'], symbolsToRemove: [] });
    assert.equal(r.status, 200);
    await push.next(() => push.quotes(from).length >= 2, { from });
    const quotes = push.quotes(from).map(({ date, ...q }) => q);
    assert.deepEqual(quotes, [
      { symbol: 'TSLA', bid: 99.99, ask: 100.01, markPrice: 100 },
      { symbol: 'AAPL', bid: 191.42, ask: 191.45, markPrice: 191.435 },
    ]);
  });
});

test('orders, cancels and closes push the account\'s whole ORDERS and POSITIONS lists', async () => {
  // Each step: a request, then the order ids working and the positions (symbol code quantity
  // basis) that the push after it must show.
  const aapl = (code, qty, basis) => `${code} ${qty} @${basis}`;
  const steps = [
    ['limit buy below the ask works', 'POST', '/api/orders/single', order('AAPL', 'BUY', 5, 'LIMIT', 190.5),
     ['88123', '88150', '500001'], [aapl('77810', 100, 189.5)]],
    ['market buy fills at the ask', 'POST', '/api/orders/single', order('AAPL', 'BUY', 100, 'MARKET', undefined, 'DAY'),
     ['88123', '88150', '500001'], [aapl('77810', 200, 190.475)]],
    ['limit sell at or below the bid fills at the bid', 'POST', '/api/orders/single', order('AAPL', 'SELL', 50, 'LIMIT', 191),
     ['88123', '88150', '500001'], [aapl('77810', 150, 190.475)]],
    ['cancel removes the working order', 'DELETE', `/api/orders/cancel?accountId=${ACCOUNT}&orderChainId=500001`, undefined,
     ['88123', '88150'], [aapl('77810', 150, 190.475)]],
    ['market sell of a new symbol opens a short position', 'POST', '/api/orders/single', order('MSFT', 'SELL', 3, 'MARKET'),
     ['88123', '88150'], [aapl('77810', 150, 190.475), aapl('900001', -3, 404.1)]],
    ['close removes the position', 'POST', '/api/positions/close',
     { positionKey: { accountId: String(ACCOUNT), positionCode: '77810', symbol: 'AAPL' }, requestId: 'gwt-uid-1-x' },
     ['88123', '88150'], [aapl('900001', -3, 404.1)]],
    ['an unknown order id changes nothing and is still acknowledged', 'DELETE', `/api/orders/cancel?accountId=${ACCOUNT}&orderChainId=42`, undefined,
     null, null],
  ];
  await withSite(scenario(), [], async (site, push) => {
    const start = push.messages.length;
    for (const [name, method, target, body, orders, positions] of steps) {
      const from = push.messages.length;
      const r = await site.request(method, target, body);
      assert.equal(r.status, 200, name);
      if (orders === null) {
        await sleep(150);
        assert.deepEqual(push.messages.slice(from).filter((m) => m.type !== 'QUOTE'), [], name);
        continue;
      }
      const o = await push.next((m) => m.type === 'ORDERS', { from });
      const p = await push.next((m) => m.type === 'POSITIONS', { from });
      assert.equal(String(o.accountId), String(ACCOUNT), name);
      assert.deepEqual(o.body.map((x) => String(x.orderChainId)), orders, name);
      assert.deepEqual(p.body.map((x) => aapl(x.positionKey.positionCode, x.quantity, x.costBasis)), positions, name);
    }
    const working = (await push.next((m) => m.type === 'ORDERS', { from: start })).body;
    const placed = working.find((x) => x.orderChainId === 500001);
    assert.deepEqual([placed.side, placed.type, placed.status, placed.quantity, placed.limitPrice, placed.legs[0].instrument, placed.timeInForce],
                     ['BUY', 'LIMIT', 'WORKING', 5, 190.5, 'AAPL', 'GTC']);
    assert.deepEqual(site.orderLog().map((l) => [l.op, l.symbol ?? '', l.side ?? '', l.quantity ?? '', l.type ?? '', l.price, l.tif ?? '', l.account, l.orderId ?? l.positionCode ?? '']), [
      ['place', 'AAPL', 'BUY', 5, 'LIMIT', 190.5, 'GTC', '1029384', ''],
      ['place', 'AAPL', 'BUY', 100, 'MARKET', null, 'DAY', '1029384', ''],
      ['place', 'AAPL', 'SELL', 50, 'LIMIT', 191, 'GTC', '1029384', ''],
      ['cancel', '', '', '', '', undefined, '', '1029384', '500001'],
      ['place', 'MSFT', 'SELL', 3, 'MARKET', null, 'GTC', '1029384', ''],
      ['close', 'AAPL', '', '', '', undefined, '', '1029384', '77810'],
      ['cancel', '', '', '', '', undefined, '', '1029384', '42'],
    ]);
  });
});

test('with final updates an order that ends is pushed once, final; the history tells the finished orders', async () => {
  const sc = { ...scenario({ finalUpdates: true }), history: { fromBook: true } };
  await withSite(sc, [], async (site, push) => {
    const ordersAfter = async (method, target, body) => {
      const from = push.messages.length;
      assert.equal((await site.request(method, target, body)).status, 200, target);
      return (await push.next((m) => m.type === 'ORDERS', { from })).body;
    };
    const brief = (o) => [String(o.orderChainId), o.status, o.finalStatus, o.filledQuantity, o.averagePrice ?? null];
    const filled = await ordersAfter('POST', '/api/orders/single', order('AAPL', 'SELL', 4, 'MARKET', undefined, 'DAY'));
    assert.deepEqual(filled.map(brief), [
      ['88123', 'WORKING', undefined, undefined, null], ['88150', 'WORKING', undefined, undefined, null],
      ['500001', 'COMPLETED', true, -4, 191.42]]);
    assert.equal(filled[2].clientOrderId, 'gwt-uid-1234-t');
    const cancelled = await ordersAfter('DELETE', `/api/orders/cancel?accountId=${ACCOUNT}&orderChainId=88123`);
    assert.deepEqual(cancelled.map(brief), [['88150', 'WORKING', undefined, undefined, null],
                                            ['88123', 'CANCELED', true, undefined, null]]);
    const history = await ordersAfter('POST', '/api/orders/historyToOrders?from=0&to=1');
    assert.deepEqual(history.map(brief), [['500001', 'COMPLETED', true, -4, 191.42], ['88123', 'CANCELED', true, undefined, null]]);
  });
});

test('a working limit order fills once the moving quote crosses it', async () => {
  const pushed = [];
  const market = new Market(scenario(), { pushMessages: (m) => pushed.push(...m) }, { random: () => 0 }); // every step down
  market.pushDelayMs = 0;
  market.place(order('AAPL', 'BUY', 1, 'LIMIT', 191.43));
  market.move('AAPL'); // ask 191.44: still above the limit
  await sleep(20);
  const lists = () => pushed.filter((m) => m.type === 'ORDERS').map((m) => m.body.map((x) => String(x.orderChainId)));
  assert.deepEqual(lists(), [['88123', '88150', '500001']]);
  market.move('AAPL'); // ask 191.43: crossed
  await sleep(20);
  assert.deepEqual(lists(), [['88123', '88150', '500001'], ['88123', '88150']]);
  const positions = pushed.filter((m) => m.type === 'POSITIONS').pop().body;
  assert.deepEqual(positions.map((p) => [p.quantity, p.costBasis]), [[101, Number(((100 * 189.5 + 191.43) / 101).toFixed(8))]]);
  assert.deepEqual(market.record('AAPL').bid, 191.4);
});

test('stop orders wait for their stop: a STOP then fills as a MARKET order, a STOP_LIMIT works as a LIMIT at its limit', async () => {
  const pushed = [];
  const steps = [0.9, 0.9, 0.1, 0.1, 0.1, 0.1]; // two ticks up, four down
  const market = new Market(scenario(), { pushMessages: (m) => pushed.push(...m) }, { random: () => steps.shift() });
  market.pushDelayMs = 0;
  // AAPL starts at 191.42 / 191.45
  market.place(order('AAPL', 'BUY', 1, 'STOP', undefined, 'GTC', 191.47)); // 500001
  market.place(order('AAPL', 'BUY', 2, 'STOP_LIMIT', 191.44, 'GTC', 191.46)); // 500002
  market.place(order('AAPL', 'SELL', 3, 'STOP', undefined, 'GTC', 191.4)); // 500003
  market.place(order('AAPL', 'BUY', 4, 'STOP', undefined, 'GTC', 191.4)); // 500004: already reached
  for (let i = 0; i < 6; i++) market.move('AAPL');
  await sleep(20);
  const lists = pushed.filter((m) => m.type === 'ORDERS').map((m) => m.body.slice(2).map((x) => `${x.orderId} ${x.type}`).join(', '));
  assert.deepEqual(lists, [
    '500001 STOP',
    '500001 STOP, 500002 STOP_LIMIT',
    '500001 STOP, 500002 STOP_LIMIT, 500003 STOP',
    '500001 STOP, 500002 STOP_LIMIT, 500003 STOP', // 500004 filled at once at the ask
    '500001 STOP, 500002 LIMIT, 500003 STOP', // ask 191.46 reached the stop; the limit 191.44 does not cross
    '500002 LIMIT, 500003 STOP', // ask 191.47: the STOP filled
    '500003 STOP', // down to ask 191.44: the limit filled
    '', // bid 191.40: the SELL stop filled
  ]);
  const triggered = pushed.filter((m) => m.type === 'ORDERS')[4].body.find((x) => x.orderId === 500002);
  assert.deepEqual([triggered.limitPrice, triggered.stopPrice, triggered.clientOrderId], [191.44, 191.46, 'gwt-uid-1234-t']);
  const positions = pushed.filter((m) => m.type === 'POSITIONS').pop().body;
  assert.deepEqual(positions.map((p) => p.quantity), [100 + 4 + 1 + 2 - 3]);
});
