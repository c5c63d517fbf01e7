'use strict';
// The simulator as a process, driven byte by byte: handshake knobs, the
// conversation against the shared vectors, order lives, cancels, account
// data, schedules and the record file.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const { startSimulator, RawClient, readVector, sleep, SCENARIOS } = require('../testing/harness');
const { splitFields } = require('../lib/codec');

const SERVER = path.join(__dirname, '..', 'server.js');
const DBL_MAX = '1.7976931348623157E308';
const hexOf = (fields) => require('../lib/codec').encodeFrame(fields).toString('hex');
const vectorFields = (name) => splitFields(readVector(name).subarray(4));

// The vectors' world: DU111/DU222, client 2001, next id 42, permId 1234567890.
const VECTOR_WORLD = {
  connectionTime: '20240102 10:00:00 EST',
  accounts: ['DU111', 'DU222'],
  nextValidId: 42,
  firstPermId: 1234567890,
  contracts: [{ conId: 265598, symbol: 'AAPL', localSymbol: 'AAPL', tradingClass: 'NMS', minTick: 0.01 }],
  orderRules: [{ life: [{ status: 'Submitted' }] }],
};

async function withSim(scenario, fn) {
  const sim = await startSimulator(scenario);
  try {
    return await fn(sim);
  } finally {
    await sim.stop();
  }
}

// Connects and reads the startup burst: hello, then `burst` frames.
async function started(sim, { clientId = 2001, range, burst = 2 } = {}) {
  const c = await RawClient.session(sim.port, { clientId, range });
  await c.waitFrames(1 + burst);
  return c;
}

test('command line: usage errors exit 2, SIGTERM exits 0', async () => {
  const cases = [
    [[], /--scenario is required/],
    [['--scenario'], /needs a value/],
    [['--scenario', path.join(SCENARIOS, 'demo.json'), '--port', 'x'], /bad port/],
    [['--scenario', path.join(SCENARIOS, 'nope.json')], /bad scenario/],
    [['--bogus'], /unknown argument/],
  ];
  for (const [args, pattern] of cases) {
    const r = spawnSync(process.execPath, [SERVER, ...args], { encoding: 'utf8', timeout: 5000 });
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, pattern);
    assert.equal(r.stdout, '');
  }
  const sim = await startSimulator(path.join(SCENARIOS, 'demo.json'));
  assert.deepEqual(await sim.stop(), { code: 0, signal: null });
});

test('handshake knobs: refuse, reset, drop after hello, silent', async () => {
  const cases = [
    ['refuse', { frames: 0, closed: true }],
    ['reset', { frames: 0, closed: true }],
    ['drop-after-hello', { frames: 1, closed: true }],
    ['silent', { frames: 0, closed: false }],
    ['normal', { frames: 1, closed: false }],
  ];
  for (const [handshake, want] of cases) {
    await withSim({ ...VECTOR_WORLD, handshake }, async (sim) => {
      const c = await RawClient.connect(sim.port);
      c.sendHandshake();
      await sleep(300);
      assert.equal(c.frames.length, want.frames, handshake);
      assert.equal(c.ended, want.closed, handshake);
      if (want.frames) assert.equal(c.frames[0].toString('hex'), readVector('s2c_server_hello_v193').toString('hex'));
      c.close();
      const hs = sim.messages().find((m) => m.name === 'HANDSHAKE');
      assert.equal(hs.hex, readVector('c2s_handshake_v100-193').toString('hex'), `${handshake} records the handshake`);
    });
  }
});

test('the server version is the lower of the scenario\'s and the client\'s maximum', async () => {
  for (const [scenarioVersion, range, agreed] of [[193, 'v100..193', '193'], [176, 'v100..193', '176'], [193, 'v100..150', '150'], [193, 'v100..193 +PACEAPI', '193']]) {
    await withSim({ ...VECTOR_WORLD, serverVersion: scenarioVersion }, async (sim) => {
      const c = await RawClient.connect(sim.port);
      c.sendHandshake(range);
      await c.waitFrames(1);
      assert.deepEqual(c.fields(0), [agreed, '20240102 10:00:00 EST']);
      c.close();
    });
  }
});

test('startup burst: accounts, next id, notices, in the scripted order', async () => {
  const notices = [{ code: 2104, message: 'Market data farm connection is OK:usfarm' }];
  const cases = [
    [{}, [['15', '1', 'DU111,DU222'], ['9', '1', '42'], ['4', '2', '-1', '2104', 'Market data farm connection is OK:usfarm', '']]],
    [{ startup: ['nextValidId', 'managedAccounts'] }, [['9', '1', '42'], ['15', '1', 'DU111,DU222']]],
    [{ accounts: [] }, [['15', '1', ''], ['9', '1', '42'], ['4', '2', '-1', '2104', 'Market data farm connection is OK:usfarm', '']]],
    [{ accounts: 'DU111,DU222,' }, [['15', '1', 'DU111,DU222,'], ['9', '1', '42'], ['4', '2', '-1', '2104', 'Market data farm connection is OK:usfarm', '']]],
    [{ serverVersion: 150 }, [['15', '1', 'DU111,DU222'], ['9', '1', '42'], ['4', '2', '-1', '2104', 'Market data farm connection is OK:usfarm']]],
  ];
  for (const [knobs, want] of cases) {
    await withSim({ ...VECTOR_WORLD, notices, ...knobs }, async (sim) => {
      const c = await started(sim, { burst: want.length });
      await sleep(100);
      assert.deepEqual(c.allFields().slice(1), want, JSON.stringify(knobs));
      c.close();
    });
  }
});

test('a client id in use is refused with 326 and the socket closed; it is free again later', async () => {
  await withSim(VECTOR_WORLD, async (sim) => {
    const first = await started(sim);
    const second = await RawClient.session(sim.port);
    await second.waitEnd();
    assert.deepEqual(second.fields(1), ['4', '2', '-1', '326', 'Unable to connect as the client id is already in use. Retry with a unique client id.', '']);
    const other = await started(sim, { clientId: 2002 });
    assert.equal(other.ended, false);
    first.close();
    await sleep(100);
    const again = await started(sim);
    assert.equal(again.ended, false);
    for (const c of [other, again]) c.close();
  });
});

test('placing and cancelling the vector order gives the vector replies, byte for byte', async () => {
  const cases = [
    [193, 'c2s_place_order_lmt_v193_stoqey', 'c2s_cancel_order_v193', 's2c_open_order_lmt_v193', 's2c_order_status_v193', 's2c_err_202_v193', 's2c_order_status_cancelled_v193'],
    [193, 'c2s_place_order_lmt_v193_official', 'c2s_cancel_order_v193', 's2c_open_order_lmt_v193', 's2c_order_status_v193', 's2c_err_202_v193', 's2c_order_status_cancelled_v193'],
    [176, 'c2s_place_order_lmt_v176_stoqey', 'c2s_cancel_order_v169', 's2c_open_order_lmt_v176', null, null, null],
    [144, 'c2s_place_order_lmt_v144_stoqey', null, 's2c_open_order_lmt_v144', null, null, null],
  ];
  for (const [S, place, cancel, openOrder, status, err202, cancelled] of cases) {
    await withSim({ ...VECTOR_WORLD, serverVersion: S }, async (sim) => {
      const c = await started(sim);
      c.sendRaw(readVector(place));
      await c.waitFrames(5);
      assert.equal(c.frames[3].toString('hex'), readVector(openOrder).toString('hex'), `${place} -> ${openOrder}`);
      if (status) assert.equal(c.frames[4].toString('hex'), readVector(status).toString('hex'));
      else assert.deepEqual(c.fields(4).slice(0, 3), S < 131 ? ['3', '6', '42'] : ['3', '42', 'Submitted']);
      if (cancel) {
        c.sendRaw(readVector(cancel));
        await c.waitFrames(7);
        if (err202) assert.equal(c.frames[5].toString('hex'), readVector(err202).toString('hex'));
        if (cancelled) assert.equal(c.frames[6].toString('hex'), readVector(cancelled).toString('hex'));
        assert.deepEqual(c.fields(6).slice(1, 3), ['42', 'Cancelled']);
      }
      c.close();
    });
  }
});

test('the record holds every client message with its fields and bytes, and connection events', async () => {
  await withSim(VECTOR_WORLD, async (sim) => {
    const c = await started(sim);
    c.sendRaw(readVector('c2s_req_positions'));
    c.send(['8', '1']); // REQ_IDS missing numIds
    await c.waitFrames(5);
    c.close();
    await sleep(100);
    const recs = sim.records();
    assert.deepEqual(recs.map((r) => r.event ?? r.name), ['open', 'HANDSHAKE', 'START_API', 'REQ_POSITIONS', 'REQ_IDS', 'close']);
    assert.ok(recs.every((r, i) => r.seq === i + 1 && r.conn === 1 && !Number.isNaN(Date.parse(r.time))));
    const [start, positions, ids] = recs.slice(2, 5);
    assert.deepEqual([start.id, start.fields], [71, ['71', '2', '2001', '']]);
    assert.equal(start.hex, readVector('c2s_start_api_v193').toString('hex'));
    assert.deepEqual([positions.id, positions.fields, positions.hex], [61, ['61', '1'], readVector('c2s_req_positions').toString('hex')]);
    assert.match(ids.error, /ends before field #2 \(numIds\)/);
    // the malformed request is answered, not silently dropped
    assert.deepEqual(c.fields(4).slice(0, 4), ['4', '2', '-1', '320']);
  });
});

test('bad input ends only that connection: garbage preamble, oversized frame; unknown ids are skipped', async () => {
  await withSim(VECTOR_WORLD, async (sim) => {
    const bad = await RawClient.connect(sim.port);
    bad.sendRaw(Buffer.from('GET / HTTP/1.1\r\n\r\n'));
    await bad.waitEnd();
    const huge = await started(sim);
    huge.sendRaw(Buffer.from('ff000000', 'hex'));
    await huge.waitEnd();
    const good = await started(sim, { clientId: 7 });
    good.send(['999', '1', 'x']);
    good.send(['62', '1', '7', 'All']); // tags missing: the error names request 7
    good.send(['8', '1', '1']);
    await good.waitFrames(5);
    assert.deepEqual(good.fields(3).slice(0, 4), ['4', '2', '7', '320']);
    assert.deepEqual(good.fields(4), ['9', '1', '42']);
    assert.equal(good.ended, false);
    good.close();
    const events = sim.records().filter((r) => r.event === 'protocol-error').map((r) => r.detail);
    assert.equal(events.length, 2);
    assert.match(events[0], /does not start with "API\\0"/);
    assert.match(events[1], /exceeds/);
  });
});

test('a request split into single bytes is understood', async () => {
  await withSim(VECTOR_WORLD, async (sim) => {
    const c = await started(sim);
    for (const byte of readVector('c2s_req_managed_accts')) {
      c.sendRaw(Buffer.from([byte]));
      await sleep(2);
    }
    await c.waitFrames(4);
    assert.deepEqual(c.fields(3), ['15', '1', 'DU111,DU222']);
    c.close();
  });
});

test('order validation answers with the TWS error codes', async () => {
  const order = (id, changes = {}) => {
    const f = vectorFields('c2s_place_order_lmt_v193_stoqey');
    const pos = { orderId: 1, symbol: 3, secType: 4, action: 16, qty: 17, type: 18, price: 19, tif: 21, account: 23, transmit: 27 };
    f[1] = String(id);
    for (const [k, v] of Object.entries(changes)) f[pos[k]] = v;
    return f;
  };
  const cases = [
    [order(42, { price: '150.255' }), '110', 'The price does not conform to the minimum price variation for this contract.'],
    [order(42, { qty: '0' }), '434', 'The order size cannot be zero.'],
    [order(42, { account: 'DU999' }), '201', 'Order rejected - reason:Unknown account "DU999"'],
    [order(42, { account: '' }), '201', 'Order rejected - reason:An account must be given when several accounts are managed'],
    [order(42, { action: 'HOLD' }), '201', 'Order rejected - reason:Invalid action "HOLD"'],
    [order(42, { type: 'LMT', price: '' }), '201', 'Order rejected - reason:Missing or invalid limit price'],
    [order(42, { secType: 'BAG' }), '201', 'Order rejected - reason:combo (BAG) orders are not simulated'],
    [order(42).slice(0, -1), '320', 'Error reading request: PLACE_ORDER message ends before field #117 (manualOrderIndicator) at server version 193'],
  ];
  await withSim(VECTOR_WORLD, async (sim) => {
    const c = await started(sim);
    let n = 3;
    for (const [fields, code, text] of cases) {
      c.send(fields);
      await c.waitFrames(++n);
      assert.deepEqual(c.fields(n - 1), ['4', '2', '42', code, text, ''], text);
    }
    // an accepted order uses the id up: the same id again changes that order (TWS describes it
    // again), a lower one is a duplicate
    c.send(order(42));
    await c.waitFrames(n + 2);
    c.send(order(42, { price: '150.5' }));
    await c.waitFor((f) => f[0] === '5' && f[1] === '42' && f[16] === '150.5', { from: n + 2 });
    c.send(order(41));
    await c.waitFor((f) => f[0] === '4' && f[2] === '41' && f[3] === '103', { from: n + 2 });
    c.send(['8', '1', '1']);
    await c.waitFor((f) => f[0] === '9' && f[2] === '43', { from: n + 2 });
    c.close();
  });
});

test('order lives: delays, partial fills with executions, position pushes, rejection, notices', async () => {
  const scenario = {
    ...VECTOR_WORLD,
    prices: { MSFT: 410.5 },
    positions: [{ account: 'DU111', contract: { conId: 272093, symbol: 'MSFT' }, position: 10, avgCost: 400 }],
    orderRules: [
      { match: { symbol: 'MSFT' }, life: [{ status: 'PreSubmitted' }, { afterMs: 30, status: 'Submitted' }, { afterMs: 30, fill: { quantity: 2, commission: 0.5 } }, { afterMs: 30, fill: {} }] },
      { match: { symbol: 'AAPL', action: 'SELL' }, life: [{ notice: { code: 399, message: 'Order Message: warning' } }, { afterMs: 20, reject: { code: 201, message: 'Order rejected - reason:no shares to borrow' } }, { afterMs: 20, status: 'Submitted' }] },
    ],
  };
  await withSim(scenario, async (sim) => {
    const c = await started(sim);
    c.sendRaw(readVector('c2s_req_positions'));
    await c.waitFrames(5);
    c.sendRaw(readVector('c2s_place_order_mkt_v193_stoqey')); // SELL 5 MSFT MKT, id 43
    const done = await c.waitFor((f) => f[0] === '5' && f[f.length - 48] === 'Filled');
    await c.waitFrames(done + 3);
    const msgs = c.allFields().slice(5).map((f) => {
      switch (f[0]) {
        case '5': return `OPEN_ORDER ${f[1]} ${f[93]}${f[93] === 'Filled' ? ` commission=${f[103]} ${f[106]}` : ''}`;
        case '3': return `STATUS ${f[1]} ${f[2]} filled=${f[3]} remaining=${f[4]} avg=${f[5]} last=${f[8]}`;
        case '11': return `EXEC ${f[1]} ${f[2]} ${f[4]} ${f[18]} ${f[19]}@${f[20]} cum=${f[24]} avg=${f[25]} acct=${f[16]}`;
        case '59': return `COMMISSION ${f[3]} ${f[4]} ${f[5]}`;
        case '61': return `POSITION ${f[2]} ${f[4]} ${f[14]} ${f[15]}`;
        default: return f.join(' ');
      }
    });
    assert.deepEqual(msgs, [
      'OPEN_ORDER 43 PreSubmitted',
      'STATUS 43 PreSubmitted filled=0 remaining=5 avg=0 last=0',
      'STATUS 43 Submitted filled=0 remaining=5 avg=0 last=0',
      'EXEC -1 43 MSFT SLD 2@410.5 cum=2 avg=410.5 acct=DU111',
      'STATUS 43 Submitted filled=2 remaining=3 avg=410.5 last=410.5',
      `COMMISSION 0.5 USD ${DBL_MAX}`,
      'POSITION DU111 MSFT 8 400.0',
      'EXEC -1 43 MSFT SLD 3@410.5 cum=5 avg=410.5 acct=DU111',
      'STATUS 43 Filled filled=5 remaining=0 avg=410.5 last=410.5',
      'OPEN_ORDER 43 Filled commission=1.5 USD',
      `COMMISSION 1.0 USD ${DBL_MAX}`,
      'POSITION DU111 MSFT 5 400.0',
    ]);
    // the rejected order: notice, then 201 with Inactive, and nothing after
    const from = c.frames.length;
    const sell = vectorFields('c2s_place_order_lmt_v193_stoqey');
    sell[1] = '44';
    sell[16] = 'SELL';
    c.send(sell);
    await c.waitFrames(from + 3);
    await sleep(80);
    assert.deepEqual(c.allFields().slice(from).map((f) => f.slice(0, 4).join(' ')), ['4 2 44 399', '4 2 44 201', '3 44 Inactive 0']);
    // finished orders are gone from the open-order snapshot, executions stay queryable
    c.sendRaw(readVector('c2s_req_all_open_orders'));
    const end = await c.waitFor((f) => f[0] === '53', { from });
    assert.equal(c.allFields().slice(from + 3, end).length, 0);
    c.send(['7', '3', '5', '0', '', '', '', '', '', '']);
    const execEnd = await c.waitFor((f) => f[0] === '55', { from: end });
    const shown = c.allFields().slice(end + 1, execEnd + 1).map((f) => f.slice(0, 3).join(' '));
    const run = shown[1].split(' ')[2].split('.')[0];
    assert.match(run, /^[0-9a-f]{8}$/);
    assert.deepEqual(shown, ['11 5 43', `59 1 ${run}.65a1b2c4.01.01`, '11 5 43', `59 1 ${run}.65a1b2c5.01.01`, '55 1 5']);
    c.close();
  });
});

test('cancel replies follow the script; unknown and finished orders get 10147 and 10148', async () => {
  const cases = [
    [['202', 'Cancelled'], ['4 2 42 202', '3 42 Cancelled 0']],
    [['Cancelled', '202'], ['3 42 Cancelled 0', '4 2 42 202']],
    [['PendingCancel', { afterMs: 50, reply: 'ApiCancelled' }, 'openOrder'], ['3 42 PendingCancel 0', '3 42 ApiCancelled 0', '5 42 265598 AAPL']],
    [['202'], ['4 2 42 202']],
    [[], []],
  ];
  for (const [cancel, want] of cases) {
    await withSim({ ...VECTOR_WORLD, cancel }, async (sim) => {
      const c = await started(sim);
      c.sendRaw(readVector('c2s_place_order_lmt_v193_stoqey'));
      await c.waitFrames(5);
      c.sendRaw(readVector('c2s_cancel_order_v193'));
      if (want.length) await c.waitFrames(5 + want.length);
      await sleep(100);
      assert.deepEqual(c.allFields().slice(5).map((f) => f.slice(0, 4).join(' ')), want, JSON.stringify(cancel));
      // a cancelled order cannot be cancelled again; an unanswered one is still working
      const from = c.frames.length;
      c.sendRaw(readVector('c2s_cancel_order_v193'));
      c.send(['4', '99', '', '', '2147483647']);
      if (cancel.length) {
        await c.waitFrames(from + 2);
        assert.deepEqual(c.allFields().slice(from).map((f) => f.slice(2, 5).join('|')), [
          `42|10148|OrderId 42 that needs to be cancelled cannot be cancelled, state: ${cancel.length === 3 ? 'ApiCancelled' : 'Cancelled'}.`,
          '99|10147|OrderId 99 that needs to be cancelled is not found.',
        ]);
      } else {
        c.sendRaw(readVector('c2s_req_all_open_orders'));
        await c.waitFor((f) => f[0] === '53', { from });
        assert.deepEqual(c.allFields().slice(from).map((f) => f.slice(0, 3).join(' ')), ['4 2 99', '5 42 265598', '3 42 Submitted', '53 1']);
      }
      c.close();
    });
  }
});

test('orders belong to the client id that placed them', async () => {
  await withSim(VECTOR_WORLD, async (sim) => {
    const owner = await started(sim);
    const other = await started(sim, { clientId: 9 });
    owner.sendRaw(readVector('c2s_place_order_lmt_v193_stoqey'));
    await owner.waitFrames(5);
    other.sendRaw(readVector('c2s_cancel_order_v193'));
    await other.waitFrames(4);
    assert.deepEqual(other.fields(3).slice(2, 4), ['42', '10147']);
    // all open orders lists every client's; open orders only the caller's
    other.sendRaw(readVector('c2s_req_all_open_orders'));
    await other.waitFor((f) => f[0] === '53');
    other.send(['5', '1']);
    await other.waitFor((f) => f[0] === '53', { from: 7 });
    assert.deepEqual(other.allFields().slice(4).map((f) => f[0]), ['5', '3', '53', '53']);
    // updates after a reconnect reach the new connection of the same client id
    owner.close();
    await sleep(100);
    const back = await started(sim);
    back.sendRaw(readVector('c2s_cancel_order_v193'));
    await back.waitFrames(5);
    assert.deepEqual(back.allFields().slice(3).map((f) => f.slice(0, 4).join(' ')), ['4 2 42 202', '3 42 Cancelled 0']);
    for (const c of [other, back]) c.close();
  });
});

test('orders entered in TWS (order id 0) are told apart by permId; the master client hears every client\'s order messages, not their errors', async () => {
  const twsOrder = (permId, symbol) => ({
    orderId: 0, clientId: 0, permId, contract: { symbol },
    order: { action: 'BUY', totalQuantity: 1, orderType: 'LMT', lmtPrice: 10, tif: 'DAY', account: 'DU111' },
  });
  await withSim({ ...VECTOR_WORLD, masterClientId: 2001, openOrders: [twsOrder(777, 'IBM'), twsOrder(778, 'MSFT')] }, async (sim) => {
    const master = await started(sim);
    const other = await started(sim, { clientId: 9 });
    master.sendRaw(readVector('c2s_req_all_open_orders'));
    await master.waitFor((f) => f[0] === '53');
    assert.deepEqual(master.allFields().slice(3).filter((f) => f[0] === '5').map((f) => [f[1], f[3]]), [['0', 'IBM'], ['0', 'MSFT']]);
    master.send(['4', '0', '', '', '2147483647']); // not cancellable by id
    await master.waitFor((f) => f[0] === '4' && f[3] === '10147');

    const from = master.frames.length;
    other.sendRaw(readVector('c2s_place_order_lmt_v193_stoqey')); // order 42 of client 9
    await other.waitFrames(5);
    other.sendRaw(readVector('c2s_cancel_order_v193'));
    await other.waitFrames(7);
    assert.deepEqual(other.allFields().slice(5).map((f) => f.slice(0, 4).join(' ')), ['4 2 42 202', '3 42 Cancelled 0']);
    await master.waitFrames(from + 3);
    await sleep(100);
    // OPEN_ORDER and ORDER_STATUS of client 9's order (clientId 9 in both), never its 202
    assert.deepEqual(master.allFields().slice(from).map((f) => f.slice(0, 3).join(' ')), ['5 42 265598', '3 42 Submitted', '3 42 Cancelled']);
    assert.equal(master.allFields().slice(from)[1][9], '9');
    for (const c of [master, other]) c.close();
  });
});

test('a "drop" cancel reply closes the connection before the cancel is answered', async () => {
  await withSim({ ...VECTOR_WORLD, cancel: ['PendingCancel', 'drop'] }, async (sim) => {
    const c = await started(sim);
    c.sendRaw(readVector('c2s_place_order_lmt_v193_stoqey'));
    await c.waitFrames(5);
    c.sendRaw(readVector('c2s_cancel_order_v193'));
    await c.waitEnd(2000);
    assert.deepEqual(c.allFields().slice(5).map((f) => f.slice(0, 3).join(' ')), ['3 42 PendingCancel']);
  });
});

test('account summary: requested tags, ledger currencies, at most two live subscriptions', async () => {
  const rows = [
    { account: 'DU111', tag: 'NetLiquidation', value: '100000.00', currency: 'USD' },
    { account: 'DU222', tag: 'NetLiquidation', value: '5.00', currency: 'USD' },
    { account: 'DU111', tag: 'BuyingPower', value: '1.00', currency: 'USD' },
  ];
  const ledger = ['USD', 'EUR', 'BASE'].map((currency, i) => ({ account: 'DU111', tag: 'RealizedPnL', value: `${i}.50`, currency }));
  const cases = [
    ['NetLiquidation', ['DU111 NetLiquidation USD', 'DU222 NetLiquidation USD']],
    ['NetLiquidation,$LEDGER:ALL', ['DU111 NetLiquidation USD', 'DU222 NetLiquidation USD', 'DU111 RealizedPnL USD', 'DU111 RealizedPnL EUR', 'DU111 RealizedPnL BASE']],
    ['$LEDGER', ['DU111 RealizedPnL BASE']],
    ['BuyingPower,$LEDGER:EUR', ['DU111 BuyingPower USD', 'DU111 RealizedPnL EUR']],
    ['Unknown', []],
  ];
  await withSim({ ...VECTOR_WORLD, accountSummary: rows, ledger }, async (sim) => {
    const c = await started(sim);
    let reqId = 1;
    for (const [tags, want] of cases) {
      const from = c.frames.length;
      c.send(['62', '1', reqId, 'All', tags]);
      const end = await c.waitFor((f) => f[0] === '64' && f[2] === String(reqId), { from });
      assert.deepEqual(c.allFields().slice(from, end).map((f) => `${f[3]} ${f[4]} ${f[6]}`), want, tags);
      assert.ok(c.allFields().slice(from, end).every((f) => f[0] === '63' && f[2] === String(reqId)));
      c.send(['63', '1', reqId++]);
    }
    const from = c.frames.length;
    for (const id of [100, 101, 102]) c.send(['62', '1', id, 'All', 'NetLiquidation']);
    const err = await c.waitFor((f) => f[0] === '4', { from });
    assert.deepEqual(c.fields(err).slice(2, 4), ['102', '322']);
    c.send(['63', '1', '100']);
    c.send(['62', '1', '103', 'All', 'NetLiquidation']);
    await c.waitFor((f) => f[0] === '64' && f[2] === '103', { from: err });
    c.close();
  });
});

test('P&L: pushed at once and on schedule, cycling the scripted values, fields by server version', async () => {
  const pnl = { intervalMs: 60, accounts: { DU111: [{ dailyPnL: -12.5, unrealizedPnL: 250.75, realizedPnL: null }, { dailyPnL: 1, unrealizedPnL: 2, realizedPnL: 3 }] } };
  const cases = [
    [193, [['94', '9', '-12.5', '250.75', DBL_MAX], ['94', '9', '1.0', '2.0', '3.0'], ['94', '9', '-12.5', '250.75', DBL_MAX]]],
    [130, [['94', '9', '-12.5', '250.75'], ['94', '9', '1.0', '2.0'], ['94', '9', '-12.5', '250.75']]],
    [128, [['94', '9', '-12.5'], ['94', '9', '1.0'], ['94', '9', '-12.5']]],
  ];
  for (const [S, want] of cases) {
    await withSim({ ...VECTOR_WORLD, serverVersion: S, pnl }, async (sim) => {
      const c = await started(sim);
      c.send(['92', '9', 'DU111', '']);
      await c.waitFrames(6);
      c.send(['93', '9']);
      await sleep(150);
      assert.deepEqual(c.allFields().slice(3), want, `S=${S}`);
      c.close();
    });
  }
  await withSim({ ...VECTOR_WORLD, serverVersion: 120, pnl }, async (sim) => {
    const c = await started(sim);
    c.send(['92', '9', 'DU111', '']);
    await c.waitFrames(4);
    assert.deepEqual(c.fields(3).slice(0, 4), ['4', '2', '9', '321']);
    c.close();
  });
  await withSim({ ...VECTOR_WORLD, pnl }, async (sim) => {
    const c = await started(sim);
    c.send(['92', '5', 'DU999', '']);
    c.send(['92', '6', 'DU222', '']);
    await c.waitFrames(5);
    assert.deepEqual(c.fields(3).slice(2, 4), ['5', '321']);
    assert.deepEqual(c.fields(4), ['94', '6', '0.0', '0.0', '0.0']);
    c.close();
  });
});

test('positions: snapshot, scripted changes to subscribers only, until cancelled', async () => {
  const scenario = {
    ...VECTOR_WORLD,
    positions: [{ account: 'DU111', contract: { conId: 265598, symbol: 'AAPL', exchange: 'NASDAQ' }, position: -5, avgCost: 10 }],
    positionChanges: { intervalMs: 80, steps: [
      { account: 'DU111', symbol: 'AAPL', position: 0 },
      { account: 'DU222', contract: { conId: 272093, symbol: 'MSFT' }, position: 3, avgCost: 400 },
    ] },
  };
  await withSim(scenario, async (sim) => {
    const watcher = await started(sim);
    const idle = await started(sim, { clientId: 5 });
    watcher.sendRaw(readVector('c2s_req_positions'));
    await watcher.waitFrames(5);
    assert.equal(watcher.frames[3].toString('hex'), readVector('s2c_position').toString('hex'));
    assert.equal(watcher.frames[4].toString('hex'), readVector('s2c_position_end').toString('hex'));
    await watcher.waitFrames(7, 2000);
    assert.deepEqual(watcher.allFields().slice(5).map((f) => `${f[2]} ${f[3]} ${f[4]} ${f[14]} ${f[15]}`), ['DU111 265598 AAPL 0 10.0', 'DU222 272093 MSFT 3 400.0']);
    watcher.sendRaw(readVector('c2s_cancel_positions'));
    watcher.sendRaw(readVector('c2s_req_positions'));
    await watcher.waitFrames(10);
    assert.deepEqual(watcher.allFields().slice(7).map((f) => f[0]), ['61', '61', '62']);
    assert.equal(idle.frames.length, 3);
    for (const c of [watcher, idle]) c.close();
  });
});

test('lookups: matching symbols by prefix or name, contract details or error 200', async () => {
  const symbols = [
    { conId: 265598, symbol: 'AAPL', secType: 'STK', primaryExchange: 'NASDAQ', currency: 'USD', description: 'APPLE INC' },
    { conId: 272093, symbol: 'MSFT', secType: 'STK', primaryExchange: 'NASDAQ', currency: 'USD', description: 'MICROSOFT CORP' },
  ];
  const contracts = [{ conId: 265598, symbol: 'AAPL', longName: 'APPLE INC', tradingHours: '20240102:0400-20240102:2000' }];
  for (const S of [193, 175]) {
    await withSim({ ...VECTOR_WORLD, serverVersion: S, symbols, contracts }, async (sim) => {
      const c = await started(sim);
      const search = (reqId, pattern) => c.send(['81', reqId, pattern]);
      search(1, 'aap');
      search(2, 'micro');
      search(3, 'zzz');
      await c.waitFrames(6);
      const withDesc = S >= 176;
      assert.deepEqual(c.fields(3), ['79', '1', '1', '265598', 'AAPL', 'STK', 'NASDAQ', 'USD', '0', ...(withDesc ? ['APPLE INC', ''] : [])]);
      assert.deepEqual(c.fields(4).slice(0, 5), ['79', '2', '1', '272093', 'MSFT']);
      assert.deepEqual(c.fields(5), ['79', '3', '0']);
      // the recorded request, without issuerId below 176
      const details = vectorFields('c2s_req_contract_data_v193_stoqey').slice(0, S >= 176 ? 19 : 18);
      c.send(details);
      const missing = [...details];
      missing[2] = '13';
      missing[4] = 'NOPE';
      c.send(missing);
      await c.waitFrames(9);
      const data = c.fields(6);
      const v = S < 164 ? 1 : 0; // version field
      const conIdAt = 12 + v + (S >= 182 ? 1 : 0); // lastTradeDate from 182
      assert.deepEqual([data[0], data[1 + v], data[2 + v], data[conIdAt]], ['10', '12', 'AAPL', '265598']);
      assert.deepEqual(c.fields(7), ['52', '1', '12']);
      assert.deepEqual(c.fields(8).slice(2, 5), ['13', '200', 'No security definition has been found for the request']);
      c.close();
    });
  }
});

test('dropAfterMs closes the connection without a goodbye', async () => {
  await withSim({ ...VECTOR_WORLD, dropAfterMs: 100 }, async (sim) => {
    const c = await started(sim);
    await c.waitEnd(2000);
    assert.equal(c.frames.length, 3);
  });
});
