'use strict';
// corvane-tui comes back by itself when the broker does: the simulator is stopped and started
// again on the same port, the header goes from Reconnecting (attempts failing while the broker
// is away) back to Connected, the positions come back, and the order placed before is in the
// order log once. Against TWS also its own link notices: 1100 shows Lost on the header and
// refuses requests, 1102 brings Connected back; and a reconnect while TWS still holds the
// terminal's client id (a silent connection) goes on under the next id: the order placed under
// the first one names it in the orders pane, its cancel is refused unsent, and once a reconnect
// gets the first id back the cancel goes out.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged, quitRestoresTerminal } = require('./common');
const S = require('./screen');

// Short waits between attempts, so that the test does not wait out the real backoff.
const LINK = '\n[link]\nbackoff_min_s = 1\nbackoff_max_s = 2\n';
// A silent TWS is noticed within two seconds.
const TWS_LINK = `${LINK}probe_s = 1\nprobe_timeout_s = 1\n`;

const connectedWith = (row) => (x) => /\| Connected/.test(S.header(x)) && S.findRow(x, 'Positions', row) && x;

test('the terminal reconnects by itself when the broker comes back', { skip }, async (t) => {
  const dx = readScenario('dxtrade', 'scenarios', 'demo.json');
  const tws = { ...readScenario('tws', 'scenarios', 'demo.json'), positionChanges: null };
  const cases = [
    ['dxtrade', dx, ['--quote-rate', '0'], ['AAPL', '100'], LINK],
    ['ibkr', tws, [], ['AAPL', '100'], TWS_LINK],
  ];
  for (const [broker, scenario, simArgs, row, config] of cases) {
    await t.test(broker, (bt) => withSession(broker, scenario, { simArgs, config }, async (s) => {
      const { tmux } = s;
      await tmux.waitFor('the connected screen', connectedWith(row), CONNECT_MS);

      await step(bt, s, `${broker}: an order before the restart`, async () => {
        await S.selectRow(tmux, 'Positions', row);
        await S.placeByTicket(tmux, 'b', [['Quantity', '2'], ['Type', 'LIMIT'], ['Limit price', '180'], ['Time in force', 'GTC']]);
        await awaitLogged(s, 0, 'place');
      });

      await step(bt, s, `${broker}: restarted on the same port, it comes back`, async () => {
        const restarted = s.sim.restart(3000);
        await tmux.waitFor('the cause in the message pane', (x) => /\[link\] lost: /.test(S.messages(x)), 15000);
        await tmux.waitFor('Reconnecting on the header', (x) => /Reconnecting \(attempt \d+/.test(S.header(x)), 15000);
        await tmux.waitFor('a failed attempt', (x) => /\[link\] reconnect attempt \d+ failed/.test(S.messages(x)), 15000);
        await restarted;
        await tmux.waitFor('Connected again, with the positions', connectedWith(row), CONNECT_MS);
        assert.equal(s.orders().filter((o) => o.op === 'place').length, 1, 'no order sent twice');
      });

      if (broker === 'ibkr') {
        await step(bt, s, 'TWS loses its link to IB: Lost on the header, requests refused, then back', async () => {
          await s.sim.control('POST', '/notice?code=1100');
          await tmux.waitFor('Lost on the header', (x) => /Lost since \d\d:\d\d:\d\d: TWS 1100/.test(S.header(x)), 10000);
          await S.selectRow(tmux, 'Positions', row);
          tmux.keys('x');
          await tmux.waitFor('the refusal', (x) => /close: not sent: link: the link is down \(Lost: TWS 1100/.test(S.messages(x)), 10000);
          await s.sim.control('POST', '/notice?code=1102');
          await tmux.waitFor('Connected again', connectedWith(row), 10000);
          assert.equal(s.orders().filter((o) => o.op === 'place').length, 1, 'the refused close sent nothing');
        });

        // The scenario's NVDA order was placed under 2001 (the restart took the AAPL one away).
        await step(bt, s, 'TWS still holds the client id: the order placed under it is not sent a cancel', async () => {
          await s.sim.control('POST', '/silence');
          await tmux.waitFor('the next id taken', (x) => /\[link\] client id 2001 is in use/.test(S.messages(x)), 20000);
          await tmux.waitFor('Connected again', connectedWith(row), CONNECT_MS);
          await S.selectRow(tmux, 'Orders', ['NVDA', '850', '(client', '2001)']);
          tmux.keys('c');
          await S.confirm(tmux, /Cancel order/);
          await tmux.waitFor('the refusal', (x) => /not sent: order \d+ was placed by client id 2001/.test(S.messages(x)), 10000);
          assert.equal(s.orders().filter((o) => o.op === 'cancel').length, 0, 'the refused cancel sent nothing');

          // Every connection reset, the silent one too: the first id is free again.
          await s.sim.control('POST', '/drop?reset=1');
          await tmux.waitFor('the first id back', (x) => !S.findRow(x, 'Orders', ['(client', '2001)']) && connectedWith(row)(x), CONNECT_MS);
          const from = s.orders().length;
          await S.selectRow(tmux, 'Orders', ['NVDA', '850']);
          tmux.keys('c');
          await S.confirm(tmux, /Cancel order/);
          const [cancel] = await awaitLogged(s, from, 'cancel');
          assert.equal(cancel.orderId, '90');
          await tmux.waitFor('the order gone', (x) => !S.findRow(x, 'Orders', ['NVDA', '850']), 10000);
        });
      }
      await quitRestoresTerminal(s);
    }));
  }
});
