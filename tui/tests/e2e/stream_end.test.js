'use strict';
// When the event stream ends (the DXtrade push channel closes, the TWS connection drops),
// corvane-tui says so on its header, keeps the last known positions on screen marked STALE,
// refuses a hotkey that would trade on them, and still quits cleanly.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, quitRestoresTerminal } = require('./common');
const S = require('./screen');

test('the end of the event stream or a lost connection shows on the header', { skip }, async (t) => {
  const dx = readScenario('dxtrade', 'scenarios', 'demo.json');
  Object.assign(dx.atmosphere.connections[0], { end: 'close', endDelay: 15000 });
  const tws = { ...readScenario('tws', 'scenarios', 'demo.json'), positionChanges: null, dropAfterMs: 6000 };
  // The IBKR streamer keeps polling positions after TWS drops the connection, so its event
  // stream goes on; the header says the connection is lost instead.
  // IBKR polls positions every ten seconds; a poll after the drop must not empty the pane.
  const cases = [
    ['dxtrade: the push channel closes', 'dxtrade', dx, ['--quote-rate', '0'], /STREAM ENDED/, 0,
     /hotkey Shift\+!: not sent: the event stream ended/],
    ['ibkr: TWS drops the connection', 'ibkr', tws, [], /CONNECTION LOST/, 11000,
     /hotkey Shift\+!: not sent: the connection is lost/],
  ];
  for (const [name, broker, scenario, simArgs, lost, settleMs, refusal] of cases) {
    await t.test(name, () => withSession(broker, scenario, { simArgs }, async (s) => {
      // On a loaded machine the connect can outlast the scenario's timer, so the first screen
      // may already show the end; it must still show the account the connect brought.
      const account = (x) => /Connected/.test(S.header(x)) || (lost.test(S.header(x)) && /Positions \([1-9]/.test(x));
      await s.tmux.waitFor('the connected screen', account, CONNECT_MS);
      await s.tmux.waitFor(`${lost} on the header`, (x) => lost.test(S.header(x)), 20000);
      await new Promise((resolve) => setTimeout(resolve, settleMs));
      await s.tmux.waitFor('the last known positions, marked stale', (x) => S.findRow(x, 'Positions', ['AAPL', '100']) &&
        /STALE, last update \d\d:\d\d:\d\d/.test(S.paneTitle(x, 'Positions') || ''), 5000);

      const from = s.orders().length;
      await S.selectRow(s.tmux, 'Watchlist', ['AAPL']);
      s.tmux.keys('!');
      await s.tmux.waitFor('the refusal', (x) => refusal.test(S.messages(x)), 5000);
      assert.deepEqual(s.orders().slice(from), []);
      await quitRestoresTerminal(s);
    }));
  }
});
