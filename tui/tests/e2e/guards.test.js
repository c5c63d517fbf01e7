'use strict';
// The core's order guards as the terminal meets them, in one DXtrade session with quotes flowing:
// a lower-case symbol sent in the broker's spelling and an unknown one refused; an auto-repeat
// question withdrawn when its position moves; a close that counts the working close beside it
// and asks when nothing is left; flatten (cancels confirmed, then the close); the protective stop
// a close leaves pointed out; m as a stated cancel-then-replace; a question answered after its
// quote went stale refused.
// What was sent is read from the simulator's order log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged } = require('./common');
const S = require('./screen');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Quotes older than 2 s are stale; an auto-repeat within 5 s asks; a silent push channel is
// not taken for a lost link (the last step silences it).
const CONFIG = '\n[guards]\nquote_max_age_ms = 2000\nrepeat_window_ms = 5000\n\n[link]\nsilence_s = 0\n';

const position = (screen, symbol) => {
  const row = S.paneRows(screen, 'Positions').find((r) => r.split(/\s+/).filter(Boolean)[0] === symbol);
  return row ? Number(row.split(/\s+/).filter(Boolean)[1]) : 0;
};

test('the order guards in the terminal (DXtrade)', { skip }, async (t) => {
  const scenario = readScenario('dxtrade', 'scenarios', 'demo.json');
  await withSession('dxtrade', scenario, { simArgs: ['--quote-rate', '5'], config: CONFIG }, async (s) => {
    const { tmux } = s;
    await tmux.waitFor('the connected screen with quotes', (x) => /Connected/.test(S.header(x)) &&
      S.findRow(x, 'Watchlist', ['AAPL']) && S.findRow(x, 'Positions', ['AAPL', '100']), CONNECT_MS);

    await step(t, s, 'the first row is selected: a ticket starts on it', async () => {
      tmux.keys('b');
      await tmux.waitFor('the ticket on AAPL', (x) => (S.ticketField(x, 'Symbol') || {}).value === 'AAPL', 5000);
      tmux.keys('Escape');
      await tmux.waitFor('the ticket to close', (x) => !/Order ticket:/.test(x), 3000);
    });

    await step(t, s, 'a lower-case symbol goes out as the broker spells it; an unknown one is refused', async () => {
      let from = s.orders().length;
      await S.placeByTicket(tmux, 'b', [['Symbol', 'aapl'], ['Quantity', '1'], ['Type', 'LIMIT'], ['Limit price', '190']]);
      const [placed] = await awaitLogged(s, from, 'place');
      assert.deepEqual([placed.symbol, placed.side, placed.quantity, placed.price], ['AAPL', 'BUY', 1, 190]);

      from = s.orders().length;
      tmux.keys('b');
      await tmux.waitText('Order ticket:', 5000);
      await S.setTicketField(tmux, 'Symbol', 'ZZZZ');
      await S.setTicketField(tmux, 'Quantity', '1');
      await S.setTicketField(tmux, 'Limit price', '10');
      tmux.keys('Enter');
      await tmux.waitFor('the refusal', (x) => /order: not sent: instrument: the broker lists no instrument ZZZZ/.test(S.messages(x)), 10000);
      tmux.keys('Escape');
      await sleep(300);
      assert.deepEqual(s.orders().slice(from), [], 'nothing sent for ZZZZ');
    });

    await step(t, s, 'an auto-repeat question is withdrawn when its position moves', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('!', '!');
      await tmux.waitFor('the withdrawal', (x) =>
        /withdrawn \(the AAPL position moved from 100 to 103\): hotkey Shift\+! again so soon/.test(S.messages(x)), 10000);
      assert.ok(!/Confirm/.test(tmux.screen()), 'no question left open');
      await sleep(300);
      assert.equal(s.orders().slice(from).filter((o) => o.op === 'place').length, 1, 'one order, not two');
    });

    await step(t, s, 'a close counts the working close beside it, and asks when it already closes all', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL']);
      await S.placeByTicket(tmux, 's', [['Quantity', '40'], ['Type', 'LIMIT'], ['Limit price', '200'], ['Time in force', 'GTC']]);
      await awaitLogged(s, from, 'place');
      await tmux.waitFor('the working sell', (x) => S.findRow(x, 'Orders', ['AAPL', 'SELL', 'LIMIT', '40']), 5000);
      const held = position(tmux.screen(), 'AAPL');
      assert.ok(held > 40, `AAPL ${held}`);

      from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL']);
      tmux.keys('X');
      const [closed] = await awaitLogged(s, from, 'place');
      assert.deepEqual([closed.symbol, closed.side, closed.quantity, closed.type], ['AAPL', 'SELL', held - 40, 'MARKET']);
      await tmux.waitFor('the rest left to the working sell', (x) => position(x, 'AAPL') === 40, 10000);

      // Again within the repeat window: the yes to that question is judged again, and the next
      // guard asks its own.
      from = s.orders().length;
      tmux.keys('X');
      await S.confirm(tmux, /hotkey Shift\+X again so soon: MARKET SELL 40 AAPL/);
      await S.confirm(tmux, /LIMIT SELL 40 AAPL is already working: close anyway\?/, 'n');
      await sleep(300);
      assert.deepEqual(s.orders().slice(from), [], 'declined: nothing sent');
    });

    await step(t, s, 'flatten cancels the symbol\'s working orders, waits for each, then closes', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL']);
      tmux.keys('F');
      await S.confirm(tmux, /Flatten AAPL on .*: cancel 2 working orders, then close 40\?/);
      await tmux.waitFor('AAPL flat', (x) => !S.findRow(x, 'Positions', ['AAPL']), 15000);
      const ops = s.orders().slice(from).map((o) => o.op);
      assert.deepEqual(ops, ['cancel', 'cancel', 'close'], 'both cancels before the close');
      assert.match(S.messages(tmux.screen()), /flatten AAPL: closing 40/);
    });

    await step(t, s, 'a close that leaves a protective stop points it out', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['SPY']);
      tmux.keys('X');
      await awaitLogged(s, from, 'close');
      await tmux.waitFor('the stop pointed out', (x) =>
        /SPY is flat, but STOP BUY 20 SPY \(order 88150\) is still working and would open it again/.test(S.messages(x)), 10000);
    });

    await step(t, s, 'm on DXtrade is a stated cancel-then-replace', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['88123', 'MSFT']);
      tmux.keys('m');
      await tmux.waitText('Modify order 88123: LIMIT BUY MSFT', 5000);
      await S.setTicketField(tmux, 'Limit price', '402.6');
      tmux.keys('Enter');
      await S.confirm(tmux, /Replace on 1029384 \(DEMO1029384\) PAPER: cancel 88123, then place LIMIT BUY 10 MSFT @ 402\.60 GTC\?/);
      const [placed] = await awaitLogged(s, from, 'place');
      const ops = s.orders().slice(from);
      assert.deepEqual(ops.map((o) => o.op), ['cancel', 'place'], 'the cancel first, then the new order');
      assert.equal(ops[0].orderId, '88123');
      assert.deepEqual([placed.symbol, placed.side, placed.quantity, placed.price, placed.tif], ['MSFT', 'BUY', 10, 402.6, 'GTC']);
    });

    await step(t, s, 'a question answered after its quote went stale is judged again and refused', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['MSFT']);
      tmux.keys('!');
      await awaitLogged(s, from, 'place');
      await tmux.waitFor('the MSFT fill', (x) => position(x, 'MSFT') === 3, 10000);
      from = s.orders().length;
      tmux.keys('!');
      await tmux.waitFor('the repeat question', (x) => /again so soon: LIMIT BUY 3 MSFT/.test(x), 5000);
      const silenced = await s.sim.request('POST', '/_sim/silence');
      assert.equal(silenced.status, 200);
      await sleep(2600);
      tmux.keys('y');
      await tmux.waitFor('the refusal at y', (x) =>
        /hotkey Shift\+!: not sent: stale quote: the MSFT ask is \d+ s old \(limit 2 s\)/.test(S.messages(x)), 5000);
      assert.deepEqual(s.orders().slice(from), [], 'nothing sent on the stale quote');
    });
  });
});
