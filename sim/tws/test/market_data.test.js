'use strict';
// Market data in the simulator: the request and tick layouts against the market data vectors,
// each line's answer by permission, market data type and scripted error, moving prices that
// fills follow, cancels, the line limit, TWS's message rate; and @stoqey/ib sending the vectors'
// bytes and reading the ticks to the vectors' values at server versions 176 and 193.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const msg = require('../lib/messages');
const { encodeFrame, splitFields } = require('../lib/codec');
const { decodeRequest, RequestError } = require('../lib/requests');
const { withSimulator, RawClient, readVector, sleep, SCENARIOS } = require('../testing/harness');
const { Peer } = require('../testing/peer');

const VECTORS = path.join(__dirname, '..', '..', '..', 'core', 'tests', 'tws', 'vectors', 'market-data');
const vector = (name) => Buffer.from(fs.readFileSync(path.join(VECTORS, `${name}.hex`), 'utf8').trim(), 'hex');
const vectorFields = (name) => splitFields(vector(name).subarray(4));
const vectorFieldsShared = (name) => splitFields(readVector(name).subarray(4));

// The vectors' values; the simulator writes them from these.
const S2C = [
  ['s2c_tick_price_v193', () => msg.tickPrice(193, { reqId: 7, tickType: 1, price: 191.42, size: 100, attributes: { canAutoExecute: true, pastLimit: true } })],
  ['s2c_tick_price_v108', () => msg.tickPrice(108, { reqId: 7, tickType: 67, price: 191.45, size: 200, attributes: { canAutoExecute: true, pastLimit: true } })],
  ['s2c_tick_size_v193', () => msg.tickSize(193, { reqId: 7, tickType: 3, size: 200 })],
  ['s2c_tick_size_v150', () => msg.tickSize(150, { reqId: 7, tickType: 69, size: 100 })],
  ['s2c_tick_string_v193', () => msg.tickString(193, { reqId: 7, tickType: 45, value: '1704207600' })],
  ['s2c_tick_string_v150', () => msg.tickString(150, { reqId: 7, tickType: 88, value: '1704207600' })],
  ['s2c_tick_req_params_v193', () => msg.tickReqParams(193, { reqId: 7, minTick: 0.01, bboExchange: '9c0001', snapshotPermissions: 3 })],
  ['s2c_tick_req_params_v114', () => msg.tickReqParams(114, { reqId: 7, minTick: 0.05, bboExchange: 'SMART', snapshotPermissions: 0 })],
  ['s2c_market_data_type_v193', () => msg.marketDataType(193, { reqId: 7, type: 1 })],
  ['s2c_market_data_type_v150', () => msg.marketDataType(150, { reqId: 7, type: 3 })],
];

test('the encoders write the market data vectors; every s2c vector has its case', () => {
  const names = fs.readdirSync(VECTORS).filter((f) => f.startsWith('s2c_') && f.endsWith('.hex')).map((f) => f.slice(0, -4));
  assert.deepEqual(S2C.map(([n]) => n).sort(), names.sort());
  for (const [name, encode] of S2C) {
    assert.deepEqual(encode(), vectorFields(name), name);
    assert.equal(encodeFrame(encode()).toString('hex'), vector(name).toString('hex'), name);
  }
});

test('the request decoder reads the market data requests with the layout of their version only', () => {
  const AAPL = { conId: '265598', symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' };
  for (const [name, S] of [['c2s_req_mkt_data_v193', 193], ['c2s_req_mkt_data_v193', 114], ['c2s_req_mkt_data_v113', 113]]) {
    const { name: kind, values: v } = decodeRequest(S, vectorFields(name));
    assert.equal(kind, 'REQ_MKT_DATA');
    assert.equal(v.reqId, '7');
    for (const [k, want] of Object.entries(AAPL)) assert.equal(v.contract[k], want, `${name} ${k}`);
    assert.deepEqual([v.genericTickList, v.snapshot, v.regulatorySnapshot], ['', '0', S >= 114 ? '0' : undefined]);
  }
  assert.throws(() => decodeRequest(113, vectorFields('c2s_req_mkt_data_v193')), RequestError);
  assert.throws(() => decodeRequest(114, vectorFields('c2s_req_mkt_data_v113')), RequestError);
  assert.deepEqual(decodeRequest(193, vectorFields('c2s_cancel_mkt_data')).values, { version: '1', reqId: '7' });
  assert.deepEqual(decodeRequest(193, vectorFields('c2s_req_market_data_type')).values, { version: '1', marketDataType: '4' });
});

// AAPL is permitted live, MSFT is not; NVDA meets a competing live session, TSLA has no
// permission at all, AMZN streams after a partial-permission warning.
const WORLD = {
  extends: path.join(SCENARIOS, 'interop.json'),
  quotes: { AAPL: { bid: 191.42, ask: 191.45 } },
  contracts: [
    { conId: 265598, symbol: 'AAPL', minTick: 0.01 },
    { conId: 272093, symbol: 'MSFT', minTick: 0.01 },
    { conId: 4815747, symbol: 'NVDA', minTick: 0.01 },
    { conId: 76792991, symbol: 'TSLA', minTick: 0.01 },
    { conId: 3691937, symbol: 'AMZN', minTick: 0.05 },
  ],
  marketData: { walk: false, live: ['AAPL', 'AMZN'], errors: { NVDA: 10197, TSLA: 354, AMZN: 10090 } },
};

const CON_IDS = { AAPL: 265598, MSFT: 272093, NVDA: 4815747, TSLA: 76792991, AMZN: 3691937, NOPE: 99 };

async function connected(sim) {
  const c = await RawClient.session(sim.port);
  await c.waitFor((f) => f[0] === '9');
  return c;
}

const reqMktData = (reqId, symbol) => [1, 11, reqId, CON_IDS[symbol], symbol, 'STK', '', '', '', '', 'SMART', '', 'USD', '', '', 0, '', 0, 0, ''];

// The request id a server message is about, by its layout.
function reqIdOf(f) {
  if (f[0] === '81') return f[1];
  if (['1', '2', '46', '58', '4'].includes(f[0])) return f[2];
  return null;
}

// Every frame about `reqId` from index `from`, once the connection has been quiet a moment.
async function answersTo(c, reqId, from) {
  await sleep(150);
  return c.allFields().slice(from).filter((f) => reqIdOf(f) === String(reqId));
}

// One line's answer in short: message ids with the fields that tell them apart.
function summary(frames) {
  return frames.map((f) => {
    switch (f[0]) {
      case '81': return `params ${f[2]}`;
      case '58': return `type ${f[3]}`;
      case '1': return `price ${f[3]} ${f[4]} ${f[5]}`;
      case '2': return `size ${f[3]} ${f[4]}`;
      case '46': return `time ${f[3]}`;
      case '4': return `error ${f[3]}`;
      default: return f.join('|');
    }
  });
}

const LIVE_AAPL = ['params 0.01', 'type 1', 'price 1 191.42 100', 'price 2 191.45 200', 'price 4 191.42 100',
  'size 0 100', 'size 3 200', 'size 5 100', 'time 45'];
const DELAYED_MSFT = ['error 10167', 'params 0.01', 'type 3', 'price 66 410.49 100', 'price 67 410.51 200',
  'price 68 410.49 100', 'size 69 100', 'size 70 200', 'size 71 100', 'time 88'];

test('each line answers by permission, market data type and scripted error', async () => {
  const cases = [
    // [client's market data type (null: not set), symbol, answer]
    [null, 'AAPL', LIVE_AAPL],
    [null, 'MSFT', ['error 354']],
    [2, 'MSFT', ['error 354']],
    [4, 'MSFT', DELAYED_MSFT],
    [3, 'MSFT', DELAYED_MSFT],
    [4, 'NVDA', ['error 10197', 'params 0.01']],
    [4, 'TSLA', ['error 354']],
    [1, 'AMZN', ['error 10090', 'params 0.05', 'type 1', 'price 1 99.95 100', 'price 2 100.05 200', 'price 4 99.95 100',
      'size 0 100', 'size 3 200', 'size 5 100', 'time 45']],
    [4, 'NOPE', ['error 200']],
  ];
  await withSimulator(WORLD, async (sim) => {
    const c = await connected(sim);
    let reqId = 100;
    for (const [type, symbol, want] of cases) {
      const from = c.frames.length;
      if (type !== null) c.send([59, 1, type]);
      c.send(reqMktData(++reqId, symbol));
      assert.deepEqual(summary(await answersTo(c, reqId, from)), want, `type ${type} ${symbol}`);
    }
    c.close();
  });
});

test('after the close: frozen data where permitted, delayed-frozen where not', async () => {
  await withSimulator({ ...WORLD, marketData: { ...WORLD.marketData, closed: true } }, async (sim) => {
    const c = await connected(sim);
    c.send([59, 1, 4]);
    c.send(reqMktData(7, 'AAPL'));
    c.send(reqMktData(8, 'MSFT'));
    assert.deepEqual(summary(await answersTo(c, 7, 0)).slice(0, 2), ['params 0.01', 'type 2']);
    assert.deepEqual(summary(await answersTo(c, 8, 0)).slice(0, 3), ['error 10167', 'params 0.01', 'type 4']);
    c.close();
  });
});

test('quotes move a tick at a time while watched, until the line is cancelled', async () => {
  await withSimulator({ ...WORLD, marketData: { ...WORLD.marketData, walk: true, intervalMs: 40 } }, async (sim) => {
    const c = await connected(sim);
    c.send(reqMktData(7, 'AAPL'));
    await sleep(400);
    const bids = c.allFields().filter((f) => f[0] === '1' && f[2] === '7' && f[3] === '1').map((f) => Number(f[4]));
    const asks = c.allFields().filter((f) => f[0] === '1' && f[2] === '7' && f[3] === '2').map((f) => Number(f[4]));
    assert.ok(bids.length >= 4, `${bids.length} rounds`);
    for (let i = 1; i < bids.length; i++) {
      assert.equal(Math.round(Math.abs(bids[i] - bids[i - 1]) * 100), 1, `bid ${bids[i - 1]} -> ${bids[i]}`);
      assert.equal(Math.round((asks[i] - bids[i]) * 100), 3, 'the spread stays');
    }
    c.send([2, 1, 7]);
    await sleep(100);
    const after = c.frames.length;
    await sleep(200);
    assert.equal(c.allFields().slice(after).filter((f) => reqIdOf(f) === '7').length, 0, 'nothing after the cancel');
    c.close();
  });
});

test('line errors: a duplicate id, a cancel without a line, the line limit', async () => {
  await withSimulator({ ...WORLD, marketData: { ...WORLD.marketData, maxLines: 2 } }, async (sim) => {
    const c = await connected(sim);
    c.send(reqMktData(7, 'AAPL'));
    c.send(reqMktData(7, 'AAPL'));
    c.send(reqMktData(8, 'AAPL'));
    c.send(reqMktData(9, 'AAPL'));
    c.send([2, 1, 55]);
    await sleep(150);
    const errors = c.allFields().filter((f) => f[0] === '4' && f[2] !== '-1').map((f) => [f[2], f[3]]);
    assert.deepEqual(errors, [['7', '322'], ['9', '101'], ['55', '300']]);
    c.close();
  });
});

test('marketable orders fill against the streamed quote', async () => {
  const orderRules = [{ match: {}, life: [{ status: 'Submitted' }, { fillIfMarketable: {} }] }];
  await withSimulator({ ...WORLD, orderRules }, async (sim) => {
    const c = await connected(sim);
    c.send([59, 1, 3]);
    c.send(reqMktData(7, 'MSFT')); // delayed: 410.49 / 410.51 around the scenario's price 410.5
    await answersTo(c, 7, 0);
    const from = c.frames.length;
    const order = vectorFieldsShared('c2s_place_order_mkt_v193_stoqey'); // SELL 5 MSFT MKT, id 43
    order[1] = '42';
    order[16] = 'BUY';
    c.send(order);
    const at = await c.waitFor((f) => f[0] === '3' && f[2] === 'Filled', { from });
    assert.equal(c.fields(at)[5], '410.51'); // the average fill price: the ask, not the price 410.5
    c.close();
  });
});

test('more than the allowed messages within a second get error 100 and a record line', async () => {
  await withSimulator({ ...WORLD, pacing: { messages: 5, windowMs: 1000 } }, async (sim) => {
    const c = await connected(sim);
    // START_API counts too: it and six requests are seven messages, two beyond the rate.
    for (let i = 0; i < 6; i++) c.send([59, 1, 1]);
    await sleep(150);
    const errors = c.allFields().filter((f) => f[0] === '4' && f[3] === '100');
    assert.equal(errors.length, 2);
    assert.equal(errors[0][2], '-1');
    assert.match(errors[0][4], /Max rate of messages per second has been exceeded/);
    assert.equal(sim.records().filter((r) => r.event === 'pacing-violation').length, 2);
    c.close();
  });
});

// ---- interop: @stoqey/ib sends the vectors' bytes and reads the ticks ----------------------

for (const S of [193, 176]) {
  test(`@stoqey/ib at server version ${S}: requests equal the vectors, ticks read as sent`, async () => {
    await withSimulator({ ...WORLD, serverVersion: S }, async (sim) => {
      const peer = new Peer(sim.port);
      try {
        await peer.next('nextValidId');
        peer.ib.reqMarketDataType(4);
        peer.ib.reqMktData(7, { conId: 265598, symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' }, '', false, false);
        peer.ib.reqMktData(8, { conId: 272093, symbol: 'MSFT', secType: 'STK', exchange: 'SMART', currency: 'USD' }, '', false, false);
        await peer.next('tickString', (reqId) => reqId === 8);
        peer.ib.cancelMktData(7);
        await peer.next('tickString', (reqId) => reqId === 7);

        const sent = (name) => sim.messages().filter((m) => m.name === name).map((m) => m.hex);
        assert.deepEqual(sent('REQ_MARKET_DATA_TYPE'), [vector('c2s_req_market_data_type').toString('hex')]);
        assert.equal(sent('REQ_MKT_DATA')[0], vector('c2s_req_mkt_data_v193').toString('hex'));
        await sleep(100);
        assert.deepEqual(sent('CANCEL_MKT_DATA'), [vector('c2s_cancel_mkt_data').toString('hex')]);

        const of = (reqId) => peer.events.filter((e) => e.args[0] === reqId && e.name !== 'error').map((e) => [e.name, ...e.args.slice(1, 3)]);
        // Sizes arrive both inside the price messages and as size messages; the peer passes
        // on those of the latter and some of the former.
        const distinct = (list) => [...new Set(list.map((x) => JSON.stringify(x)))].map((x) => JSON.parse(x));
        assert.deepEqual(distinct(of(7)).filter(([n]) => n !== 'tickString'), [
          // @stoqey/ib reads minTick as a whole number: 0.01 arrives as 0 (our client: 0.01)
          ['tickReqParams', 0, '9c0001'],
          ['marketDataType', 1],
          ['tickPrice', 1, 191.42], ['tickPrice', 2, 191.45], ['tickSize', 3, 200], ['tickPrice', 4, 191.42],
          ['tickSize', 5, 100], ['tickSize', 0, 100],
        ]);
        assert.deepEqual(distinct(of(8)).filter(([n]) => n === 'tickPrice' || n === 'marketDataType'), [
          ['marketDataType', 3], ['tickPrice', 66, 410.49], ['tickPrice', 67, 410.51], ['tickPrice', 68, 410.49],
        ]);
        const [, , time] = peer.events.find((e) => e.name === 'tickString' && e.args[0] === 7).args;
        assert.match(time, /^\d{10}$/);
        const warning = peer.events.find((e) => e.name === 'error' && e.args[2] === 8);
        assert.equal(warning.args[1], 10167);
      } finally {
        peer.close();
      }
    });
  });
}
