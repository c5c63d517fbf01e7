'use strict';
// The site's order endpoints as the client meets them: payloads the site would not take are
// refused before anything is booked, and the scripted faults that withhold, replace or delay
// the answer to an order the site did book.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startSite, PushClient, sleep } = require('../testing/harness');

const ACCOUNT = '1029384';

function scenario(responses = {}) {
  return {
    login: { csrfToken: null },
    market: { quotes: { AAPL: { bid: 191.42, ask: 191.45 } } },
    atmosphere: { connections: [{ frames: [{ messages: [
      { type: 'ACCOUNTS', accountId: null, body: { currentAccount: { id: ACCOUNT, paperMoney: true } } },
    ] }] }] },
    responses,
  };
}

// A working LIMIT BUY; each refusal case changes one thing.
const valid = {
  accountId: ACCOUNT, directExchange: false, legs: [{ positionEffect: 'OPENING', ratioQuantity: 1, symbol: 'AAPL' }],
  limitPrice: 150.0, orderSide: 'BUY', orderType: 'LIMIT', quantity: 10, requestId: 'gwt-uid-4000-t', timeInForce: 'GTC',
};

test('orders the site would not take are refused at the pre-check and the order, and none is booked', async () => {
  const cases = [
    ['side in lower case', { orderSide: 'buy' }, /order side "buy"/],
    ['unknown type', { orderType: 'TRAILING_STOP' }, /order type "TRAILING_STOP"/],
    ['unknown time in force', { timeInForce: 'GTD' }, /time in force "GTD"/],
    ['zero quantity', { quantity: 0 }, /quantity 0/],
    ['null quantity', { quantity: null }, /quantity null/],
    ['SELL with a positive quantity', { orderSide: 'SELL' }, /sign/],
    ['LIMIT without its limit', { limitPrice: undefined }, /LIMIT order needs a limitPrice/],
    ['negative limit', { limitPrice: -5 }, /needs a limitPrice/],
    ['MARKET with a limit', { orderType: 'MARKET' }, /MARKET order takes no limitPrice/],
    ['STOP without its stop', { orderType: 'STOP', limitPrice: undefined }, /STOP order needs a stopPrice/],
    ['STOP_LIMIT without its stop', { orderType: 'STOP_LIMIT' }, /STOP_LIMIT order needs a stopPrice/],
    ['LIMIT with a stop', { stopPrice: 140 }, /LIMIT order takes no stopPrice/],
    ['no leg', { legs: [] }, /one leg/],
    ['empty symbol', { legs: [{ symbol: '' }] }, /one leg/],
    ['no request id', { requestId: undefined }, /requestId/],
  ];
  const site = await startSite(scenario());
  try {
    for (const [name, change, description] of cases) {
      const payload = JSON.parse(JSON.stringify({ ...valid, ...change }));
      for (const path of ['/api/prospectiveMetrics/orders/single', '/api/orders/single']) {
        const r = await site.request('POST', path, payload);
        assert.equal(r.status, 400, `${name} at ${path}`);
        const answer = JSON.parse(r.text);
        assert.equal(answer.errorCode, 'INVALID_ORDER', name);
        assert.match(answer.description, description, name);
      }
    }
    for (const body of ['not an object', [valid]]) {
      const malformed = await site.request('POST', '/api/orders/single', body);
      assert.deepEqual([malformed.status, JSON.parse(malformed.text).errorCode], [400, 'BAD_REQUEST']);
    }
    const booked = await site.request('POST', '/api/orders/single', valid);
    assert.equal(booked.status, 200);
    assert.equal(JSON.parse(booked.text).orderId, 500001, 'nothing was booked before');
  } finally {
    await site.stop();
  }
});

test('the order log keeps the stop price', async () => {
  const site = await startSite(scenario());
  try {
    const stop = { ...valid, orderType: 'STOP', limitPrice: undefined, stopPrice: 199.5 };
    assert.equal((await site.request('POST', '/api/orders/single', stop)).status, 200);
    assert.equal((await site.request('POST', '/api/orders/single', { ...valid, orderType: 'STOP_LIMIT', stopPrice: 151 })).status, 200);
    assert.deepEqual(site.orderLog().map((l) => [l.type, l.price, l.stopPrice]), [['STOP', null, 199.5], ['STOP_LIMIT', 150, 151]]);
  } finally {
    await site.stop();
  }
});

// Each fault: the scenario's override of the order endpoint, what the client gets, and whether
// the order was booked (it then shows up in the ORDERS push with its request id).
test('scripted faults take the order and withhold, replace or delay the answer; without "trade" nothing is booked', async () => {
  const cases = [
    ['dropped after booking', { trade: true, drop: true }, 'dropped', true],
    ['502 after booking', { trade: true, status: 502, body: 'Bad Gateway' }, 502, true],
    ['late answer', { trade: true, delayMs: 400 }, 200, true],
    ['502 without booking', { status: 502 }, 502, false],
  ];
  for (const [name, override, answer, booked] of cases) {
    const site = await startSite(scenario({ 'POST /api/orders/single': override }));
    const push = await PushClient.open(site.port);
    try {
      await push.next((m) => m.type === 'ACCOUNTS');
      const from = push.messages.length;
      const started = Date.now();
      const got = await site.request('POST', '/api/orders/single', valid).then((r) => r.status, () => 'dropped');
      assert.equal(got, answer, name);
      if (override.delayMs) assert.ok(Date.now() - started >= override.delayMs, `${name}: answered late`);
      assert.equal(site.orderLog().length, 1, `${name}: received once`);
      if (booked) {
        const orders = await push.next((m) => m.type === 'ORDERS', { from });
        assert.deepEqual(orders.body.map((o) => [o.orderId, o.clientOrderId, o.status]), [[500001, valid.requestId, 'WORKING']], name);
      } else {
        await sleep(150);
        assert.deepEqual(push.messages.slice(from).filter((m) => m.type === 'ORDERS'), [], name);
      }
    } finally {
      push.close();
      await site.stop();
    }
  }
});
