'use strict';
// corvane-tui in a real terminal (tmux) against the TWS simulator: the scenario on the screen,
// a limit_buy hotkey without a quote (AAPL has no market data permission here), a ticket order
// cancelled with c, a rejected order shown, a position closed with x (an opposite market order),
// the close_half (its fill shown once) and close_position hotkeys, a switch to a live account that
// asks first, q. What was sent is read from the simulator's order log.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged, ticketThenCancel, quitRestoresTerminal } = require('./common');
const S = require('./screen');

test('corvane-tui against the TWS simulator', { skip }, async (t) => {
  const demo = readScenario('tws', 'scenarios', 'demo.json');
  const scenario = {
    ...demo,
    positionChanges: null,
    // AAPL without a market data permission: its row says so and its hotkeys have no quote.
    marketData: { ...demo.marketData, errors: { AAPL: 354 } },
    accounts: ['DU1234567', 'U7654321'],
    orderRules: [
      { match: { symbol: 'AMZN' }, life: [{ status: 'PreSubmitted' }, { afterMs: 100, reject: { code: 201, message: 'Order rejected - reason: no trading permission' } }] },
      { match: { orderType: 'MKT' }, life: [{ status: 'PreSubmitted' }, { status: 'Submitted' }, { fillIfMarketable: {} }] },
      { match: {}, life: [{ status: 'PreSubmitted' }, { afterMs: 200, status: 'Submitted' }, { fillIfMarketable: {} }] },
    ],
  };
  await withSession('ibkr', scenario, { allowLive: true }, async (s) => {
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
      await tmux.waitFor('the AAPL row to show the missing permission',
                         (x) => /no market data permission \(354\)/.test((S.findRow(x, 'Watchlist', ['AAPL']) || {}).text || ''));
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('!');
      await tmux.waitFor('the no-quote message', (x) => /no ask for AAPL yet, nothing sent/.test(S.messages(x)), 5000);
      assert.deepEqual(s.orders().slice(from), []);
    });

    await step(t, s, 'an order ticket places a LIMIT order and c cancels it', async () => {
      const { placed, cancel } = await ticketThenCancel(s, 'AAPL', 150.25);
      assert.equal(placed.account, 'DU1234567');
      assert.equal(cancel.orderId, placed.orderId);
      await tmux.waitFor('the order to show cancelled or leave', (x) => {
        const row = S.findRow(x, 'Orders', ['AAPL', '150.25']);
        return !row || /CANCELLED/.test(row.text);
      });
      // every IBKR Orders event carries the whole list: the scenario's NVDA order stays listed
      assert.ok(S.findRow(await tmux.screen(), 'Orders', ['NVDA', 'BUY', 'LIMIT']), 'NVDA order still listed');
    });

    await step(t, s, 'a rejected order is shown in the message pane', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      await S.placeByTicket(tmux, 'b', [['Symbol', 'AMZN'], ['Quantity', '5'], ['Type', 'LIMIT'], ['Limit price', '178'], ['Time in force', 'DAY']]);
      const [placed] = await awaitLogged(s, from, 'place');
      assert.deepEqual([placed.symbol, placed.side, placed.quantity, placed.price], ['AMZN', 'BUY', 5, 178]);
      await tmux.waitFor('the rejection', (x) => /order \d+ REJECTED: LIMIT BUY 5 AMZN @ 178/.test(S.messages(x)), 10000);
      assert.ok(!S.findRow(tmux.screen(), 'Orders', ['AMZN']), 'a rejected order is not working');
    });

    await step(t, s, 'x closes the selected position with an opposite market order', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['MSFT', '25']);
      tmux.keys('x');
      await S.confirm(tmux, /Close position MSFT/);
      const [order] = await awaitLogged(s, from, 'place');
      assert.deepEqual([order.symbol, order.side, order.quantity, order.type, order.account], ['MSFT', 'SELL', 25, 'MARKET', 'DU1234567']);
      // positions come back with the next snapshot (every ten seconds)
      await tmux.waitFor('MSFT flat', (x) => !S.findRow(x, 'Positions', ['MSFT', '25']), 25000);
    });

    await step(t, s, 'hotkeys at once, without confirmation: close_half and close_position', async () => {
      let from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['AAPL', '100']);
      tmux.keys('C');
      const [half] = await awaitLogged(s, from, 'place');
      assert.deepEqual([half.symbol, half.side, half.quantity, half.type], ['AAPL', 'SELL', 50, 'MARKET']);
      // Told once, by the fill line: the order's own 'filled' line would say nothing more.
      await tmux.waitFor('the fill', (x) => /AAPL SELL filled 50 @ [\d.]+ \(order \d+\)/.test(S.messages(x)), 10000);
      // The order's status comes right behind its fill: given time, it adds no line.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.ok(!/order \d+ filled: MARKET SELL 50 AAPL/.test(S.messages(tmux.screen())), 'the fill is told twice');

      from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['TSLA', '-10']);
      tmux.keys('X');
      const [close] = await awaitLogged(s, from, 'place');
      assert.deepEqual([close.symbol, close.side, close.quantity, close.type, close.account], ['TSLA', 'BUY', 10, 'MARKET', 'DU1234567']);
      await tmux.waitFor('AAPL 50 and TSLA flat', (x) => S.findRow(x, 'Positions', ['AAPL', '50']) && !S.findRow(x, 'Positions', ['TSLA', '-10']), 25000);
    });

    await step(t, s, 'a live account is switched to only after asking', async () => {
      tmux.keys('a');
      await tmux.waitText('Switch account', 5000);
      await tmux.waitText('U7654321 (U7654321) LIVE', 5000);
      tmux.keys('Down');
      tmux.keys('Enter');
      await tmux.waitText('Switch to LIVE account U7654321 (U7654321) LIVE? Orders there trade real money.', 5000);
      tmux.keys('n');
      await tmux.waitFor('the answer', (x) => /not switched: DU1234567 \(DU1234567\) PAPER stays/.test(S.messages(x)), 5000);
      const header = S.header(tmux.screen());
      assert.match(header, /DU1234567/);
      assert.match(header, /PAPER/);
    });

    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
