'use strict';
// corvane-tui in a real terminal (tmux) against the DXtrade simulator, as a person uses it:
// the scenario on the screen, today's history beside the working orders, the limit_buy,
// limit_sell, close_half and close_position hotkeys (a fill shown; a second close_position on
// the row that slid into place sends nothing), a fat-fingered ticket refused, a ticket order
// cancelled with c, keys ignored while the screen is too small, a position closed with x, K
// cancelling the working orders, an account switch that brings the other account's own lists, q.
// What was sent is read from the simulator's order log. CORVANE_TUI names the binary (CTest
// sets it); without it, tmux or user namespaces the test is skipped.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario, DX_PASSWORD } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged, ticketThenCancel, quitRestoresTerminal } = require('./common');
const S = require('./screen');

// The demo scenario, with the second paper account's own push script: what a push connection
// opened for 1029385 tells (its one position, no orders).
function withSecondAccount(scenario) {
  const frames = JSON.parse(JSON.stringify(scenario.atmosphere.connections[0].frames));
  for (const frame of frames) {
    frame.messages = frame.messages.filter((m) => m.type !== 'ACCOUNT_METRICS').map((m) => {
      if (m.type === 'ACCOUNTS') {
        m.body.currentAccount = m.body.availableAccounts.find((a) => a.id === 1029385);
        return m;
      }
      if (m.accountId === 1029384) m.accountId = 1029385;
      if (m.type === 'POSITIONS') {
        m.body = [{ ...m.body[0], uid: 'pos-99001', accountId: '1029385', quantity: 40,
                    positionKey: { ...m.body[0].positionKey, positionCode: '99001' } }];
      }
      if (m.type === 'ORDERS') m.body = [];
      return m;
    });
  }
  scenario.atmosphere.byAccount = { 1029385: [{ ...scenario.atmosphere.connections[0], frames }] };
  return scenario;
}

test('corvane-tui against the DXtrade simulator', { skip }, async (t) => {
  const scenario = withSecondAccount(readScenario('dxtrade', 'scenarios', 'demo.json'));
  await withSession('dxtrade', scenario, { simArgs: ['--quote-rate', '0'] }, async (s) => {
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

    await step(t, s, 'h shows today\'s history in its own view; the working orders stay', async () => {
      tmux.keys('h');
      await tmux.waitFor('the two finished orders in the history view',
                         (x) => /Today's order history \(2\)/.test(x) && /88001 .*COMPLETED/.test(x) && /88002 .*CANCELED/.test(x), 10000);
      tmux.keys('Escape');
      const screen = await tmux.waitFor('the history view to close', (x) => !/Today's order history/.test(x) && x, 5000);
      assert.ok(S.findRow(screen, 'Orders', ['88123', 'MSFT', 'WORKING']), 'MSFT order still working');
      assert.ok(S.findRow(screen, 'Orders', ['88150', 'SPY', 'WORKING']), 'SPY order still working');
    });

    await step(t, s, 'limit_buy hotkey: LIMIT BUY of its quantity at the ask plus its offset; the fill shows', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('!');
      const [order] = await awaitLogged(s, from, 'place');
      assert.deepEqual([order.symbol, order.side, order.quantity, order.type, order.price], ['AAPL', 'BUY', 3, 'LIMIT', 191.47]);
      // It crossed the ask and filled: the position moved, and the message pane says so.
      await tmux.waitFor('the fill in the messages', (x) => /AAPL: position 100 → 103/.test(S.messages(x)));
    });

    await step(t, s, 'a fat-fingered ticket is refused before anything is sent', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      tmux.keys('b');
      await tmux.waitText('Order ticket:', 5000);
      await S.setTicketField(tmux, 'Quantity', '5');
      await S.setTicketField(tmux, 'Limit price', '1914.5');
      tmux.keys('Enter');
      await tmux.waitText(/! not sent: price band: limit price 1914\.5 is \d+ % away from the ask 191\.45 \(band 10 %\)/, 5000);
      await S.setTicketField(tmux, 'Limit price', '191.5');
      await S.setTicketField(tmux, 'Quantity', '5000');
      tmux.keys('Enter');
      await tmux.waitText('! not sent: quantity: quantity 5000 is above the limit of 1000', 5000);
      tmux.keys('Escape');
      await tmux.waitFor('the ticket to close', (x) => !/Order ticket:/.test(x), 5000);
      assert.deepEqual(s.orders().slice(from), []);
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

      // SPY slid into the row AAPL held: the selection went with AAPL, so the same hotkey
      // again closes nothing.
      from = s.orders().length;
      tmux.keys('X');
      await tmux.waitFor('the refusal', (x) => /hotkey Shift\+X: no row selected, nothing sent/.test(S.messages(x)), 5000);
      assert.ok(S.findRow(tmux.screen(), 'Positions', ['SPY', '-20']), 'SPY still held');
      assert.deepEqual(s.orders().slice(from), []);
    });

    await step(t, s, 'below 80x24 nothing is drawn and keys that trade do nothing', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Positions', ['SPY', '-20']);
      tmux.resize(70, 20);
      await tmux.waitText('Terminal too small: 70x20', 5000);
      tmux.keys('X');
      tmux.keys('x');
      await new Promise((resolve) => setTimeout(resolve, 1500));
      tmux.resize(100, 40);
      await tmux.waitFor('the screen again', (x) => /key ignored: the screen is too small/.test(S.messages(x)), 5000);
      assert.doesNotMatch(tmux.screen(), /Confirm/);
      assert.deepEqual(s.orders().slice(from), []);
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

    await step(t, s, 'K cancels every working order the site lists, after asking with the count', async () => {
      const from = s.orders().length;
      await S.selectRow(tmux, 'Orders', ['88123']);
      tmux.keys('K');
      await S.confirm(tmux, /Cancel all 2 working orders on 1029384 \(DEMO1029384\) PAPER\?/);
      const cancels = await tmux.waitFor('two cancels', () => {
        const sent = s.orders().slice(from).filter((o) => o.op === 'cancel');
        return sent.length >= 2 && sent;
      });
      assert.deepEqual(cancels.map((c) => c.orderId).sort(), ['88123', '88150']);
      await tmux.waitFor('the orders to leave the list', (x) => /Orders \(0\)/.test(x), 5000);
      assert.match(S.messages(tmux.screen()), /cancel all on 1029384: 2 request\(s\) answered/);
    });

    await step(t, s, 'a switch shows the other account\'s own lists, brought by a fresh session', async () => {
      tmux.keys('a');
      await tmux.waitText('Switch account', 5000);
      await tmux.waitText(/1029385 \(DEMO1029385\) PAPER/, 5000);
      tmux.keys('Down');
      tmux.keys('Enter');
      const screen = await tmux.waitFor('the second account with its position', (x) => /1029385/.test(S.header(x)) &&
        /\| Connected/.test(S.header(x)) && S.findRow(x, 'Positions', ['AAPL', '40']) && x, 20000);
      assert.match(S.messages(screen), /\[link\] switched to account 1029385/);
      assert.ok(!S.findRow(screen, 'Orders', ['88123']), 'no order of the first account');
    });

    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
