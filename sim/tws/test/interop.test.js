'use strict';
// A public TWS API client (@stoqey/ib, through its public API only) reads
// the simulator: accounts, positions, account summary, open orders with
// their status, P&L, lookups and an order's life must come out exactly as
// the scenario scripts them, at several negotiated server versions.
//
// @stoqey/ib decodes OPEN_ORDER wrongly for 103 <= S < 145 (it keys a
// field on the message version instead of the server version), so the
// open-order checks stay outside that band.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { startSimulator, SCENARIOS } = require('../testing/harness');
const { Peer } = require('../testing/peer');

const INTEROP = path.join(SCENARIOS, 'interop.json');

async function withSimulator(serverVersion, fn) {
  const sim = await startSimulator(serverVersion === 193 ? INTEROP : { extends: INTEROP, serverVersion });
  try {
    return await fn(sim);
  } finally {
    await sim.stop();
  }
}

async function connected(sim) {
  const peer = new Peer(sim.port);
  await peer.next('nextValidId');
  return peer;
}

const AAPL = { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' };
const MSFT = { symbol: 'MSFT', secType: 'STK', exchange: 'SMART', currency: 'USD' };

for (const S of [193, 186, 176, 163, 150, 100]) {
  test(`@stoqey/ib reads the scripted account at server version ${S}`, async () => {
    await withSimulator(S, async (sim) => {
      const peer = await connected(sim);
      try {
        assert.equal(peer.ib.serverVersion, S);
        assert.deepEqual(await peer.next('managedAccounts'), ['DU111,DU222']);
        assert.deepEqual(await peer.next('nextValidId'), [42]);
        await peer.next('info', (text, code) => code === 2158);
        const notices = peer.events.filter((e) => e.name === 'info').map((e) => e.args);
        assert.deepEqual(notices, [
          ['Market data farm connection is OK:usfarm', 2104],
          ['Sec-def data farm connection is OK:secdefnj', 2158],
        ]);

        let from = peer.events.length;
        peer.ib.reqPositions();
        const positions = await peer.collect('position', 'positionEnd', from);
        assert.deepEqual(positions.map(([account, c, pos, avg]) => [account, c.conId, c.symbol, c.exchange, c.localSymbol, c.tradingClass, pos, avg]), [
          ['DU111', 265598, 'AAPL', 'NASDAQ', 'AAPL', 'NMS', -5, 10],
          ['DU111', 272093, 'MSFT', 'NASDAQ', 'MSFT', 'NMS', 0.5, 401.2],
          ['DU222', 265598, 'AAPL', 'NASDAQ', 'AAPL', 'NMS', 12, 150.25],
        ]);
        peer.ib.cancelPositions();

        from = peer.events.length;
        peer.ib.reqAccountSummary(7, 'All', 'NetLiquidation,AccountType,BuyingPower,$LEDGER:ALL');
        const rows = await peer.collect('accountSummary', 'accountSummaryEnd', from);
        assert.deepEqual(rows, [
          [7, 'DU111', 'NetLiquidation', '100000.00', 'USD'],
          [7, 'DU111', 'BuyingPower', '400000.00', 'USD'],
          [7, 'DU111', 'AccountType', 'INDIVIDUAL', ''],
          [7, 'DU222', 'NetLiquidation', '2500.50', 'USD'],
          [7, 'DU111', 'RealizedPnL', '3.00', 'USD'],
          [7, 'DU111', 'RealizedPnL', '-1.25', 'EUR'],
          [7, 'DU111', 'RealizedPnL', '12.50', 'BASE'],
        ]);
        peer.ib.cancelAccountSummary(7);

        from = peer.events.length;
        peer.ib.reqAllOpenOrders();
        await peer.next('openOrderEnd', () => true, from);
        const orders = peer.events.slice(from).filter((e) => e.name === 'openOrder').map(({ args: [id, c, o, st] }) => ({
          id, conId: c.conId, symbol: c.symbol, action: o.action, qty: o.totalQuantity, type: o.orderType,
          lmtPrice: o.orderType === 'LMT' ? o.lmtPrice : undefined, tif: o.tif, account: o.account, clientId: o.clientId,
          permId: o.permId, status: st.status, algo: o.algoStrategy, algoParams: o.algoParams, conditions: o.conditions?.length ?? 0,
        }));
        assert.deepEqual(orders, [
          { id: 7, conId: 265598, symbol: 'AAPL', action: 'BUY', qty: 100, type: 'LMT', lmtPrice: 150.25, tif: 'DAY', account: 'DU111', clientId: 2001, permId: 1234567890, status: 'Submitted', algo: '', algoParams: undefined, conditions: 0 },
          { id: 77, conId: 272093, symbol: 'MSFT', action: 'SELL', qty: 3, type: 'MKT', lmtPrice: undefined, tif: 'GTC', account: 'DU222', clientId: 0, permId: 9876543210, status: 'PreSubmitted', algo: 'Adaptive', algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }], conditions: S >= 102 ? 1 : 0 },
        ]);
        const statuses = peer.events.slice(from).filter((e) => e.name === 'orderStatus').map((e) => e.args.slice(0, 5));
        assert.deepEqual(statuses, [[7, 'Submitted', 40, 60, 150.2], [77, 'PreSubmitted', 0, 3, 0]]);
        assert.equal(peer.events.filter((e) => e.name === 'error').length, 0, 'no decoding complaints');

        from = peer.events.length;
        peer.ib.reqPnL(9, 'DU111');
        if (S >= 127) {
          const first = await peer.next('pnl', () => true, from);
          const second = await peer.next('pnl', (reqId, daily) => daily === 20, from);
          assert.deepEqual(first, [9, -12.5, S >= 129 ? 250.75 : undefined, undefined]);
          assert.deepEqual(second, [9, 20, S >= 129 ? 260.5 : undefined, S >= 135 ? 3 : undefined]);
          peer.ib.cancelPnL(9);
        } else {
          await peer.next('error', () => true, from); // refused by the client itself
        }

        from = peer.events.length;
        peer.ib.reqMatchingSymbols(11, 'AAP');
        if (S >= 108) {
          const [reqId, hits] = await peer.next('symbolSamples', () => true, from);
          assert.equal(reqId, 11);
          assert.deepEqual(hits.map((h) => [h.contract.conId, h.contract.symbol, h.contract.primaryExch, h.contract.currency, h.contract.description, h.derivativeSecTypes]), [
            [265598, 'AAPL', 'NASDAQ', 'USD', S >= 176 ? 'APPLE INC' : undefined, ['CFD', 'OPT']],
            [38708077, 'AAPL', 'MEXI', 'MXN', S >= 176 ? 'APPLE INC' : undefined, []],
          ]);
        } else {
          await peer.next('error', () => true, from); // refused by the client itself
        }

        from = peer.events.length;
        peer.ib.reqContractDetails(12, AAPL);
        const [details] = (await peer.collect('contractDetails', 'contractDetailsEnd', from)).map(([id, d]) => ({
          id, conId: d.contract.conId, symbol: d.contract.symbol, currency: d.contract.currency,
          minTick: d.minTick, longName: d.longName, tradingHours: d.tradingHours, stockType: d.stockType,
          sizeIncrement: d.sizeIncrement,
        }));
        assert.deepEqual(details, {
          id: 12, conId: 265598, symbol: 'AAPL', currency: 'USD', minTick: 0.01, longName: 'APPLE INC',
          tradingHours: '20240102:0400-20240102:2000;20240103:0400-20240103:2000',
          stockType: S >= 152 ? 'COMMON' : undefined, sizeIncrement: S >= 164 ? 0.0001 : undefined,
        });
        // what the client refused locally never reached the wire
        const sent = new Set(sim.messages().map((m) => m.name));
        assert.equal(sent.has('REQ_PNL'), S >= 127);
        assert.equal(sent.has('REQ_MATCHING_SYMBOLS'), S >= 108);
      } finally {
        peer.close();
      }
    });
  });
}

test('@stoqey/ib reads P&L without the fields older servers lack', async () => {
  for (const [S, want] of [[128, [9, -12.5, undefined, undefined]], [130, [9, -12.5, 250.75, undefined]], [135, [9, 20, 260.5, 3]]]) {
    await withSimulator(S, async (sim) => {
      const peer = await connected(sim);
      try {
        peer.ib.reqPnL(9, 'DU111');
        assert.deepEqual(await peer.next('pnl', (reqId, daily) => daily === want[1]), want, `S=${S}`);
      } finally {
        peer.close();
      }
    });
  }
});

test('@stoqey/ib places, follows fills of, and cancels orders', async () => {
  await withSimulator(193, async (sim) => {
    const peer = await connected(sim);
    try {
      peer.ib.reqPositions();
      await peer.next('positionEnd');
      let from = peer.events.length;
      peer.ib.placeOrder(42, MSFT, { action: 'SELL', orderType: 'MKT', totalQuantity: 3, tif: 'DAY', account: 'DU111', transmit: true });
      await peer.next('orderStatus', (id, status) => status === 'Filled', from);
      await peer.next('commissionReport', (c) => c.commission === 1.25, from);
      await peer.next('position', (a, c, pos) => c.symbol === 'MSFT' && pos === -2.5, from);
      const seen = peer.events.slice(from).map(({ name, args }) => {
        if (name === 'orderStatus') return `status ${args[0]} ${args[1]} ${args[2]}/${args[3]} @${args[4]}`;
        if (name === 'openOrder') return `open ${args[0]} ${args[3].status}${args[3].commission !== undefined ? ` commission ${args[3].commission}` : ''}`;
        if (name === 'execDetails') return `exec ${args[0]} ${args[2].orderId} ${args[2].side} ${args[2].shares}@${args[2].price} ${args[2].acctNumber}`;
        if (name === 'commissionReport') return `commission ${args[0].commission} ${args[0].currency} realized=${args[0].realizedPNL}`;
        if (name === 'position') return `position ${args[0]} ${args[1].symbol} ${args[2]}`;
        return name;
      });
      assert.deepEqual(seen, [
        'open 42 PreSubmitted',
        'status 42 PreSubmitted 0/3 @0',
        'status 42 Submitted 0/3 @0',
        'exec -1 42 SLD 2@410.5 DU111',
        'status 42 Submitted 2/1 @410.5',
        'commission 1 USD realized=undefined',
        'position DU111 MSFT -1.5',
        'exec -1 42 SLD 1@410.5 DU111',
        'status 42 Filled 3/0 @410.5',
        'open 42 Filled commission 2.25',
        'commission 1.25 USD realized=undefined',
        'position DU111 MSFT -2.5',
      ]);

      from = peer.events.length;
      peer.ib.placeOrder(43, AAPL, { action: 'BUY', orderType: 'LMT', lmtPrice: 149.5, totalQuantity: 10, tif: 'GTC', account: 'DU222', transmit: true });
      await peer.next('orderStatus', (id, status) => id === 43 && status === 'Submitted', from);
      peer.ib.cancelOrder(43);
      await peer.next('orderStatus', (id, status) => id === 43 && status === 'Cancelled', from);
      const cancelErr = await peer.next('error', () => true, from);
      assert.deepEqual([cancelErr[0].message, cancelErr[1], cancelErr[2]], ['Order Canceled - reason:', 202, 43]);
      const placed = sim.messages().filter((m) => m.name === 'PLACE_ORDER');
      assert.deepEqual(placed.map((m) => m.fields.length), [118, 118]);
      assert.deepEqual(sim.messages().filter((m) => m.name === 'CANCEL_ORDER').map((m) => m.fields), [['4', '43', '', '', '2147483647']]);
    } finally {
      peer.close();
    }
  });
});

test('@stoqey/ib meets the failure knobs as a real client would', async () => {
  // the connection dropped right after the server's hello
  let sim = await startSimulator({ extends: INTEROP, handshake: 'drop-after-hello' });
  try {
    const peer = new Peer(sim.port);
    await peer.next('disconnected');
    assert.equal(peer.events.some((e) => e.name === 'nextValidId'), false);
  } finally {
    await sim.stop();
  }
  // a second connection with the same client id
  sim = await startSimulator(INTEROP);
  try {
    const first = await connected(sim);
    const second = new Peer(sim.port);
    // @stoqey/ib reports every id -1 message as "info"
    const [text] = await second.next('info', (t, code) => code === 326);
    assert.match(text, /client id is already in use/);
    await second.next('disconnected');
    first.close();
  } finally {
    await sim.stop();
  }
  // no managed accounts: the list arrives, empty
  sim = await startSimulator(path.join(SCENARIOS, 'noaccounts.json'));
  try {
    const peer = await connected(sim);
    assert.deepEqual(await peer.next('managedAccounts'), ['']);
    peer.close();
  } finally {
    await sim.stop();
  }
});
