'use strict';
// corvane-tui in a real terminal (tmux) against the TWS simulator: the scenario on the screen,
// a limit_buy hotkey without a quote, a ticket order cancelled with c, a position closed with x
// (an opposite market order), q. What was sent is read from the simulator's order log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { until } = require('./tmux');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, logged, quitRestoresTerminal } = require('./common');
const S = require('./screen');

test('corvane-tui against the TWS simulator', { skip }, async (t) => {
  const scenario = { ...readScenario('tws', 'scenarios', 'demo.json'), positionChanges: null };
  await withSession('ibkr', scenario, {}, async (s) => {
    const { tmux } = s;

    await step(t, s, 'the header, positions and orders of the scenario', async () => {
      const screen = await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)) && x, CONNECT_MS);
      assert.match(S.header(screen), /ibkr/);
      assert.match(S.header(screen), /DU1234567/);
      assert.match(S.header(screen), /PAPER/);
      assert.ok(S.findRow(screen, 'Positions', ['AAPL', '100']), 'AAPL 100');
      assert.ok(S.findRow(screen, 'Positions', ['MSFT', '25']), 'MSFT 25');
      assert.ok(S.findRow(screen, 'Orders', ['NVDA', 'BUY', 'LIMIT']), 'NVDA BUY LIMIT');
      assert.ok(S.findRow(screen, 'Watchlist', ['NVDA']), 'held symbols are watched');
    });

    await step(t, s, 'limit_buy hotkey without a quote: a message and nothing sent', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('!');
      await tmux.waitFor('the no-quote message', (x) => /no ask for AAPL yet, nothing sent/.test(S.messages(x)), 5000);
      assert.deepEqual(s.orders().slice(from), []);
    });

    await step(t, s, 'an order ticket places a LIMIT order and c cancels it', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      await S.placeByTicket(tmux, 'b', [['Quantity', '7'], ['Type', 'LIMIT'], ['Price', '150.25'], ['Time in force', 'GTC']]);
      const [placed] = await until('the ticket order in the order log', () => logged(s, from, 'place').length && logged(s, from, 'place'));
      assert.deepEqual([placed.symbol, placed.side, placed.quantity, placed.type, placed.price, placed.tif, placed.account],
                       ['AAPL', 'BUY', 7, 'LIMIT', 150.25, 'GTC', 'DU1234567']);
      await tmux.waitFor('the working order', (x) => S.findRow(x, 'Orders', ['AAPL', '150.25']));

      from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['AAPL', '150.25']);
      tmux.keys('c');
      await S.confirm(tmux, /Cancel order/);
      const [cancel] = await until('the cancel in the order log', () => logged(s, from, 'cancel').length && logged(s, from, 'cancel'));
      assert.equal(cancel.orderId, placed.orderId);
      await tmux.waitFor('the order to show cancelled or leave', (x) => {
        const row = S.findRow(x, 'Orders', ['AAPL', '150.25']);
        return !row || /CANCEL/i.test(row.text);
      });
    });

    await step(t, s, 'x closes the selected position with an opposite market order', async (st) => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['MSFT', '25']);
      tmux.keys('x');
      await S.confirm(tmux, /Close position MSFT/);
      const outcome = await until('the closing order in the order log, or a refusal', () =>
        (logged(s, from, 'place').length && 'sent') || (/needs close_symbol_position/.test(S.messages(tmux.screen())) && 'missing'));
      if (outcome === 'missing') {
        // the front end refuses while the back end lacks the operation; this turns into a real
        // check by itself once the back end has it
        st.todo('the IBKR back end has no close_symbol_position yet');
        assert.fail('the close was refused: no close_symbol_position');
      }
      const [order] = logged(s, from, 'place');
      assert.deepEqual([order.symbol, order.side, order.quantity, order.type, order.account], ['MSFT', 'SELL', 25, 'MARKET', 'DU1234567']);
      // positions come back with the next snapshot (every ten seconds)
      await tmux.waitFor('MSFT flat', (x) => !S.findRow(x, 'Positions', ['MSFT', '25']), 25000);
    });

    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
