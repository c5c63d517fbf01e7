'use strict';
// A trader's order book in the terminal against the TWS simulator, in one session: m modifies
// the selected order through its ticket, nudge hotkeys move its price by ticks, a cancel
// question is withdrawn when its order fills meanwhile, K cancels all of this client's working
// orders after asking with the count and the account, a bracket from the ticket. What was sent is read from the
// simulator's order log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged } = require('./common');
const S = require('./screen');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const NUDGES = `
[[hotkeys]]
key = "Alt+u"
action = "nudge_up"
ticks = 2

[[hotkeys]]
key = "Alt+d"
action = "nudge_down"
`;

test('the order book in the terminal (IBKR)', { skip }, async (t) => {
  const demo = readScenario('tws', 'scenarios', 'demo.json');
  const scenario = {
    ...demo,
    positionChanges: null,
    orderRules: [{ match: {}, life: [{ status: 'PreSubmitted' }, { status: 'Submitted' }, { fillIfMarketable: {} }] }],
  };
  await withSession('ibkr', scenario, { config: NUDGES }, async (s) => {
    const { tmux } = s;
    await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)) &&
      S.findRow(x, 'Orders', ['90', 'NVDA', 'BUY', 'LIMIT', '10', '850']), CONNECT_MS);

    await step(t, s, 'm modifies the selected order in place through its ticket', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['90', 'NVDA']);
      tmux.keys('m');
      await tmux.waitText('Modify order 90: LIMIT BUY NVDA', 5000);
      await S.setTicketField(tmux, 'Limit price', '851');
      tmux.keys('Enter');
      await S.confirm(tmux, /Modify order 90 on DU1234567 \(DU1234567\) PAPER: limit 850 → 851\?/);
      const [modify] = await awaitLogged(s, from, 'modify');
      assert.deepEqual([modify.orderId, modify.symbol, modify.side, modify.quantity, modify.price], ['90', 'NVDA', 'BUY', 10, 851]);
      assert.deepEqual(s.orders().slice(from).filter((o) => o.op === 'place'), [], 'no new order');
      await tmux.waitFor('the new price in the pane', (x) => S.findRow(x, 'Orders', ['90', '851', 'WORKING']), 10000);
    });

    await step(t, s, 'nudge hotkeys move the price by their ticks, as modifies', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['90', 'NVDA']);
      tmux.keys('M-u');
      let [modify] = await awaitLogged(s, from, 'modify');
      assert.deepEqual([modify.orderId, modify.price], ['90', 851.02]);
      await tmux.waitFor('851.02 in the pane', (x) => S.findRow(x, 'Orders', ['90', '851.02']), 10000);
      from = s.orders().length;
      tmux.keys('M-d');
      [modify] = await awaitLogged(s, from, 'modify');
      assert.deepEqual([modify.orderId, modify.price], ['90', 851.01]);
      await tmux.waitFor('851.01 in the pane', (x) => S.findRow(x, 'Orders', ['90', '851.01']), 10000);
    });

    await step(t, s, 'a cancel question is withdrawn when its order fills meanwhile', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['90', 'NVDA']);
      tmux.keys('c');
      await tmux.waitText(/Cancel order 90 \(BUY 10 NVDA\)/, 5000);
      await s.sim.control('POST', '/quote', { symbol: 'NVDA', bid: 849, ask: 849.5 });
      await tmux.waitFor('the withdrawal', (x) =>
        /withdrawn \(order 90 is no longer working \(FILLED\)\): Cancel order 90/.test(S.messages(x)), 10000);
      tmux.keys('y');  // the question is gone: this y answers nothing
      await sleep(300);
      assert.deepEqual(s.orders().slice(from).filter((o) => o.op === 'cancel'), [], 'no cancel sent');
    });

    await step(t, s, 'K cancels all of this client\'s working orders after asking with the count', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['MSFT']);
      await S.placeByTicket(tmux, 'b', [['Quantity', '1'], ['Type', 'LIMIT'], ['Limit price', '400']]);
      await S.placeByTicket(tmux, 'b', [['Quantity', '2'], ['Type', 'LIMIT'], ['Limit price', '401']]);
      await tmux.waitFor('two working MSFT orders', (x) => S.findRow(x, 'Orders', ['MSFT', '400']) && S.findRow(x, 'Orders', ['MSFT', '401']), 10000);
      const placed = s.orders().slice(from).filter((o) => o.op === 'place').map((o) => o.orderId).sort();
      assert.equal(placed.length, 2);
      from = s.orders().length;
      tmux.keys('K');
      await S.confirm(tmux, /Cancel all 2 working orders of this client on DU1234567 \(DU1234567\) PAPER\?/);
      await tmux.waitFor('each outcome told', (x) => /cancel all on DU1234567: 2 request\(s\) answered/.test(S.messages(x)), 10000);
      const cancelled = s.orders().slice(from).filter((o) => o.op === 'cancel').map((o) => Number(o.orderId)).sort();
      assert.deepEqual(cancelled, placed.map(Number));
      await tmux.waitFor('the pane empty of them', (x) => !S.findRow(x, 'Orders', ['MSFT']), 10000);
    });

    await step(t, s, 'a bracket from the ticket: the entry and its two exits, held until all are at TWS', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      await S.placeByTicket(tmux, 'b', [['Quantity', '5'], ['Type', 'LIMIT'], ['Limit price', '180'],
                                        ['Take profit', '+10'], ['Stop loss', '175']]);
      await tmux.waitFor('the three legs told', (x) => /stop-loss accepted/.test(S.messages(x)), 10000);
      const legs = s.orders().slice(from).filter((o) => o.op === 'place');
      assert.equal(legs.length, 3, JSON.stringify(legs));
      const [entry, profit, loss] = legs;
      assert.deepEqual([entry.side, entry.type, entry.price, entry.quantity], ['BUY', 'LIMIT', 180, 5]);
      assert.deepEqual([profit.side, profit.type, profit.price, String(profit.parentId)], ['SELL', 'LIMIT', 190, String(entry.orderId)]);
      assert.deepEqual([loss.side, loss.type, loss.stopPrice, String(loss.parentId)], ['SELL', 'STOP', 175, String(entry.orderId)]);
      assert.deepEqual([entry.staged, profit.staged, loss.staged], [true, true, undefined], 'transmit false, false, true');
      await tmux.waitFor('the children under their parent', (x) => {
        const rows = S.paneRows(x, 'Orders') || [];
        const at = rows.findIndex((r) => r.trim().startsWith(String(entry.orderId)));
        return at >= 0 && /^\s*\u2514/.test(rows[at + 1] || '') && /^\s*\u2514/.test(rows[at + 2] || '');
      }, 10000);
    });
  });
});
