'use strict';
// The test controls under "/_sim/": what a push connection sees when it is dropped, closed or
// silenced, what REST answers after the session or its CSRF token expired, and a new push
// connection telling the book as it is after a trade (as the real site's first messages do).

const test = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startSite, PushClient, sleep } = require('../testing/harness');

const ACCOUNT = 1029384;

function scenario(login = { csrfToken: null }) {
  return {
    login,
    market: { quotes: { AAPL: { bid: 191.42, ask: 191.45 } } },
    atmosphere: {
      connections: [{
        frames: [{ messages: [
          { type: 'ACCOUNTS', accountId: null, body: { currentAccount: { id: ACCOUNT, paperMoney: true }, availableAccounts: [{ id: ACCOUNT, paperMoney: true }] } },
          { type: 'POSITIONS', accountId: ACCOUNT, body: [{ accountId: String(ACCOUNT), symbol: 'AAPL', positionKey: { positionCode: '77810' }, quantity: 100, costBasis: 189.5 }] },
          { type: 'ORDERS', accountId: ACCOUNT, body: [] },
        ] }],
      }],
    },
  };
}

async function withSite(sc, fn) {
  const site = await startSite(sc, { args: ['--quote-rate', '20'] });
  try {
    return await fn(site);
  } finally {
    await site.stop();
  }
}

// Resolves with the close code the client saw (1006: no close frame; 1005: a close frame
// without a status code).
const closed = (ws) => new Promise((resolve) => ws.once('close', (code) => resolve(code)));

test('drop resets every push connection, close ends each with a close frame', async () => {
  await withSite(scenario(), async (site) => {
    for (const [control, code] of [['drop', 1006], ['close', 1005]]) {
      const push = await PushClient.open(site.port);
      await push.next((m) => m.type === 'POSITIONS');
      const end = closed(push.ws);
      const r = await site.request('POST', `/_sim/${control}`);
      assert.deepEqual([r.status, JSON.parse(r.text)], [200, { connections: 1 }], control);
      assert.equal(await end, code, control);
    }
  });
});

test('a silenced connection gets nothing and answers no ping; a new one is served', async () => {
  await withSite(scenario(), async (site) => {
    const quiet = await PushClient.open(site.port);
    await quiet.next((m) => m.type === 'QUOTE');
    const pongs = [];
    quiet.ws.on('pong', () => pongs.push(Date.now()));
    quiet.ws.ping();
    await sleep(200);
    assert.equal(pongs.length, 1, 'answered before');

    assert.equal(JSON.parse((await site.request('POST', '/_sim/silence')).text).connections, 1);
    // A frame written before the silence may still be on its way.
    await sleep(50);
    const seen = quiet.messages.length;
    quiet.ws.ping();
    await sleep(600);
    assert.equal(pongs.length, 1, 'no pong once silent');
    assert.equal(quiet.messages.length, seen, 'no frame once silent');
    assert.equal(quiet.ws.readyState, WebSocket.OPEN, 'the socket stays open');

    const fresh = await PushClient.open(site.port);
    await fresh.next((m) => m.type === 'QUOTE');
    fresh.close();
    quiet.close();
  });
});

test('an expired session is refused with 401, an expired CSRF token with 403, until the next login', async () => {
  const cases = [
    ['expire', { csrfToken: 'tok-1' }, 401],
    ['expire-csrf', { csrfToken: 'tok-1' }, 403],
  ];
  for (const [control, login, refused] of cases) {
    await withSite(scenario(login), async (site) => {
      const logIn = async () => {
        const page = await fetch(`http://127.0.0.1:${site.port}/`).then((r) => r.text());
        const token = /name="csrf" content="([^"]*)"/.exec(page)[1];
        const r = await fetch(`http://127.0.0.1:${site.port}/api/auth/login`,
                              { method: 'POST', body: JSON.stringify({ username: 'u', password: 'p' }) });
        const cookie = r.headers.get('set-cookie').split(';')[0];
        return { 'X-CSRF-Token': token, Cookie: cookie };
      };
      const suggest = (headers) => fetch(`http://127.0.0.1:${site.port}/api/suggest?text=A`, { headers }).then((r) => r.status);
      const first = await logIn();
      assert.equal(await suggest(first), 200, control);
      assert.equal((await site.request('POST', `/_sim/${control}`)).status, 200, control);
      assert.equal(await suggest(first), refused, control);
      assert.equal(await suggest(await logIn()), 200, `${control}: a new login works`);
    });
  }
});

test('a hung REST API answers nothing until told to answer again; the push channel goes on', async () => {
  await withSite(scenario(), async (site) => {
    const suggest = () => fetch(`http://127.0.0.1:${site.port}/api/suggest?text=A`, { signal: AbortSignal.timeout(300) })
      .then((r) => r.status, (err) => err.name);
    assert.equal(await suggest(), 200);
    const push = await PushClient.open(site.port);
    assert.equal((await site.request('POST', '/_sim/hang-rest')).status, 200);
    assert.equal(await suggest(), 'TimeoutError');
    const pending = fetch(`http://127.0.0.1:${site.port}/api/suggest?text=B`).then((r) => r.status, () => 'reset');
    const seen = push.messages.length;
    await sleep(300);
    assert.ok(push.messages.length > seen, 'the push channel goes on');
    assert.deepEqual(JSON.parse((await site.request('POST', '/_sim/answer-rest')).text), { reset: 2 });
    assert.equal(await pending, 'reset');
    assert.equal(await suggest(), 200);
    push.close();
  });
});

test('after a trade, a new push connection and the book tell the account as it is now', async () => {
  await withSite(scenario(), async (site) => {
    const order = { accountId: String(ACCOUNT), legs: [{ positionEffect: 'OPENING', ratioQuantity: 1, symbol: 'AAPL' }],
                    orderSide: 'BUY', orderType: 'MARKET', quantity: 5, requestId: 'gwt-uid-1', timeInForce: 'DAY' };
    assert.equal((await site.request('POST', '/api/orders/single', order)).status, 200);
    await sleep(100);
    const push = await PushClient.open(site.port);
    const positions = (await push.next((m) => m.type === 'POSITIONS')).body;
    assert.deepEqual(positions.map((p) => [p.positionKey.positionCode, p.quantity]), [['77810', 105]]);
    const book = JSON.parse((await site.request('GET', `/_sim/book?account=${ACCOUNT}`)).text);
    assert.deepEqual(book.positions, positions);
    assert.deepEqual(book.orders, []);
    push.close();
  });
});
