'use strict';
// corvane-tui in a real terminal (tmux) against the DXtrade simulator, as a person uses it:
// the scenario on the screen, the limit_buy, limit_sell, close_half and close_position hotkeys,
// a ticket order cancelled with c, a position closed with x, q. What was sent is read from the simulator's order log. CORVANE_TUI names
// the binary (CTest sets it); without it, tmux or user namespaces the test is skipped.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario, DX_PASSWORD } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged, ticketThenCancel, quitRestoresTerminal } = require('./common');
const S = require('./screen');

test('corvane-tui against the DXtrade simulator', { skip }, async (t) => {
  await withSession('dxtrade', readScenario('dxtrade', 'scenarios', 'demo.json'), { simArgs: ['--quote-rate', '0'] }, async (s) => {
    const { tmux } = s;

    await step(t, s, 'the header, positions, orders and quotes of the scenario', async () => {
      const screen = await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)) && x, CONNECT_MS);
      assert.match(S.header(screen), /dxtrade/);
      assert.match(S.header(screen), /1029384/);
      assert.match(S.header(screen), /PAPER/);
      assert.ok(S.findRow(screen, 'Positions', ['AAPL', '100']), 'AAPL 100');
      assert.ok(S.findRow(screen, 'Positions', ['SPY', '-20']), 'SPY -20');
      assert.ok(S.findRow(screen, 'Orders', ['88123', 'MSFT', 'BUY', 'LIMIT', '10', '402.5', 'WORKING']), 'MSFT LIMIT 402.5');
      assert.ok(S.findRow(screen, 'Orders', ['88150', 'SPY', 'BUY', 'STOP', '20']), 'SPY STOP');
      await tmux.waitFor('the scenario quotes', (x) => ['AAPL 191.42 191.45', 'MSFT 404.10 404.18', 'SPY 594.87 594.90']
        .every((q) => S.findRow(x, 'Watchlist', q.split(' '))), 5000);
      // the login left the file for the keyring
      assert.doesNotMatch(s.configText(), new RegExp(DX_PASSWORD));
    });

    await step(t, s, 'limit_buy hotkey: LIMIT BUY of its quantity at the ask plus its offset', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('!');
      const [order] = await awaitLogged(s, from, 'place');
      assert.deepEqual([order.symbol, order.side, order.quantity, order.type, order.price], ['AAPL', 'BUY', 3, 'LIMIT', 191.47]);
    });

    await step(t, s, 'an order ticket places a LIMIT order and c cancels it', async () => {
      const { cancel } = await ticketThenCancel(s, 'MSFT', 380.25);
      assert.deepEqual([cancel.orderId, cancel.account], ['500002', '1029384'], 'the second order placed, on the account');
      await tmux.waitFor('the order to leave the list', (x) => !S.findRow(x, 'Orders', ['MSFT', '380.25']));
    });

    await step(t, s, 'hotkeys at once, without confirmation: limit_sell, close_half, close_position', async () => {
      // AAPL: 100 held, 3 bought by the limit_buy above (it crossed the ask and filled)
      let from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('M-1');
      const [sell] = await awaitLogged(s, from, 'place');
      assert.deepEqual([sell.symbol, sell.side, sell.quantity, sell.type, sell.price], ['AAPL', 'SELL', 2, 'LIMIT', 191.37]);
      await tmux.waitFor('AAPL 101 after the sell filled', (x) => S.findRow(x, 'Positions', ['AAPL', '101']));

      from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL', '101']);
      tmux.keys('C');
      const [half] = await awaitLogged(s, from, 'place');
      assert.deepEqual([half.symbol, half.side, half.quantity, half.type], ['AAPL', 'SELL', 50, 'MARKET']);
      await tmux.waitFor('AAPL 51 after half closed', (x) => S.findRow(x, 'Positions', ['AAPL', '51']));

      from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL', '51']);
      tmux.keys('X');
      const [close] = await awaitLogged(s, from, 'close');
      assert.deepEqual([close.symbol, close.positionCode], ['AAPL', '77810']);
      await tmux.waitFor('AAPL to leave the positions', (x) => !S.findRow(x, 'Positions', ['AAPL']));
    });

    await step(t, s, 'x closes the selected position', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['SPY', '-20']);
      tmux.keys('x');
      await S.confirm(tmux, /Close position SPY/);
      const [close] = await awaitLogged(s, from, 'close');
      assert.deepEqual([close.symbol, close.positionCode, close.account], ['SPY', '77902', '1029384']);
      await tmux.waitFor('SPY to leave the positions', (x) => !S.findRow(x, 'Positions', ['SPY']));
    });

    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
