'use strict';
// When the link ends (the DXtrade push channel closes, TWS drops the connection), corvane-tui
// says why in the message pane, keeps the last known positions on screen marked STALE while it
// reconnects, refuses a hotkey that would trade on them, comes back to Connected by itself, and
// still quits cleanly.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, quitRestoresTerminal } = require('./common');
const S = require('./screen');

// A wait between attempts long enough to look at the screen while the link is down.
const LINK = '\n[link]\nbackoff_min_s = 15\nbackoff_max_s = 15\n';

test('the end of the link shows with its cause, the view goes stale, and the terminal connects again', { skip }, async (t) => {
  const dx = readScenario('dxtrade', 'scenarios', 'demo.json');
  // Long enough for a connect on a loaded machine to finish before the channel closes.
  Object.assign(dx.atmosphere.connections[0], { end: 'close', endDelay: 30000 });
  const tws = { ...readScenario('tws', 'scenarios', 'demo.json'), positionChanges: null, dropAfterMs: 6000 };
  const cases = [
    ['dxtrade: the push channel closes', 'dxtrade', dx, ['--quote-rate', '0'], /\[link\] lost: the site closed the push channel/],
    ['ibkr: TWS drops the connection', 'ibkr', tws, [], /\[link\] lost: connection to TWS closed/],
  ];
  for (const [name, broker, scenario, simArgs, cause] of cases) {
    await t.test(name, () => withSession(broker, scenario, { simArgs, config: LINK }, async (s) => {
      // On a loaded machine the connect can outlast the scenario's timer, so the first screen
      // may already show the loss; it must still show the account the connect brought.
      await s.tmux.waitFor('the connected screen', (x) => /Positions \([1-9]/.test(x), CONNECT_MS);
      await s.tmux.waitFor('the cause in the message pane', (x) => cause.test(S.messages(x)), 40000);
      await s.tmux.waitFor('the last known positions, marked stale', (x) => S.findRow(x, 'Positions', ['AAPL', '100']) &&
        /STALE, last update \d\d:\d\d:\d\d/.test(S.paneTitle(x, 'Positions') || '') &&
        /Lost|Reconnecting/.test(S.header(x)), 5000);

      const from = s.orders().length;
      await S.selectRow(s.tmux, 'Watchlist', ['AAPL']);
      s.tmux.keys('!');
      await s.tmux.waitFor('the refusal', (x) => /hotkey Shift\+!: not sent: link: the link is down/.test(S.messages(x)), 5000);
      assert.deepEqual(s.orders().slice(from), []);

      // Every connection of these scenarios ends the same way, so the terminal comes back and
      // loses the link again: each time it reconnects.
      await s.tmux.waitFor('a reconnect', (x) => /\[link\] reconnected after/.test(S.messages(x)), 45000);
      await s.tmux.waitFor('Connected with the positions', (x) => /\| Connected/.test(S.header(x)) &&
        S.findRow(x, 'Positions', ['AAPL', '100']), 30000);
      await quitRestoresTerminal(s);
    }));
  }
});
