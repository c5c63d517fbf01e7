'use strict';
// What the terminal end-to-end tests share: when to skip, one session per test with the last
// screen added to any failure, the order log, and the check that q restores the terminal.

const assert = require('node:assert/strict');
const { tmuxAvailable, until } = require('./tmux');
const { Session, namespacesWork } = require('./session');
const S = require('./screen');

const skip = !process.env.CORVANE_TUI ? 'CORVANE_TUI does not name the corvane-tui binary'
  : !tmuxAvailable() ? 'tmux is not installed'
    : !namespacesWork() ? 'user namespaces (unshare --user) are not available'
      : false;

// A DXtrade connect reads the push channel for 3 s after the accounts and waits 2 s after the
// account switch; on a loaded machine give it room.
const CONNECT_MS = 30000;

async function withSession(broker, scenario, options, fn) {
  const s = await Session.start(broker, scenario, options);
  try {
    await fn(s);
  } finally {
    await s.stop();
  }
}

// The orders logged after index `from` that have this op.
const logged = (s, from, op) => s.orders().slice(from).filter((o) => o.op === op);

// Waits until such orders are logged and returns them.
const awaitLogged = (s, from, op) => until(`a ${op} request in the order log`, () => logged(s, from, op).length && logged(s, from, op));

// Through the ticket on the watchlist row of `symbol`: a LIMIT BUY of 7 at `price`, GTC, which
// must show among the working orders; then c on that order in the Orders pane. Checks the
// order log's place line and returns it with the cancel line.
async function ticketThenCancel(s, symbol, price) {
  const { tmux } = s;
  let from = s.orders().length;
  await S.selectRow(tmux, 'Watchlist', [symbol]);
  await S.placeByTicket(tmux, 'b', [['Quantity', '7'], ['Type', 'LIMIT'], ['Limit price', String(price)], ['Time in force', 'GTC']]);
  const [placed] = await awaitLogged(s, from, 'place');
  assert.deepEqual([placed.symbol, placed.side, placed.quantity, placed.type, placed.price, placed.tif],
                   [symbol, 'BUY', 7, 'LIMIT', price, 'GTC']);
  await tmux.waitFor('the working order', (x) => S.findRow(x, 'Orders', [symbol, String(price)]));

  from = s.orders().length;
  await S.selectRow(tmux, 'Orders', [symbol, String(price)]);
  tmux.keys('c');
  await S.confirm(tmux, /Cancel order/);
  const [cancel] = await awaitLogged(s, from, 'cancel');
  return { placed, cancel };
}

async function quitRestoresTerminal(s) {
  s.tmux.keys('q');
  const screen = await s.tmux.waitText(/\[exited (\d+)\]/, 10000).then(() => s.tmux.screen());
  assert.match(screen, /\[exited 0\]/);
  // the program's screen is gone (alternate screen left) and the line discipline is back
  assert.doesNotMatch(screen, / Corvane \| /);
  assert.match(screen, /(^|\s)icanon(\s|$)/m);
  assert.match(screen, /(^|\s)echo(\s|$)/m);
}

// A subtest of a session whose failure carries the screen as it was then.
function step(t, s, name, fn) {
  return t.test(name, async () => {
    try {
      await fn();
    } catch (err) {
      if (!/the screen:/.test(err.message)) err.message += `\n--- the screen ---\n${s.tmux.screen()}`;
      throw err;
    }
  });
}

module.exports = { skip, CONNECT_MS, withSession, step, awaitLogged, ticketThenCancel, quitRestoresTerminal };
