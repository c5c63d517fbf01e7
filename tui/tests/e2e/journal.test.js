'use strict';
// The order journal across a killed terminal: an order confirmed on the screen, the terminal
// killed with SIGKILL at once, the order filled while no terminal runs; started again, the
// terminal tells the order's real outcome (filled) from the journal and TWS's executions, shows
// the fill with its commission in the f view, and the journal holds the order, its answer, its
// settled outcome and the fill. Nothing was sent twice. On the DXtrade demo site the same for a
// market order whose answer the kill cut off: the day's history tells it filled.

const fs = require('fs');
const path = require('path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { readScenario, DX_USER, DX_PASSWORD } = require('./session');
const { Tmux } = require('./tmux');
const { skip, CONNECT_MS, withSession, step, awaitLogged } = require('./common');
const S = require('./screen');

const connectedWith = (qty) => (x) => /\| Connected/.test(S.header(x)) && S.findRow(x, 'Positions', ['AAPL', qty]) && x;

// The terminal's process: the pane's shell runs it as its only child (unshare and env exec).
function terminalPid(tmux) {
  const shell = tmux.run(['display-message', '-p', '-t', 'e2e', '#{pane_pid}']).trim();
  const children = fs.readFileSync(`/proc/${shell}/task/${shell}/children`, 'utf8').trim().split(/\s+/);
  assert.equal(children.length, 1, `the pane's shell ${shell} runs ${children}`);
  return Number(children[0]);
}

// corvane-tui again in a pane of its own, with the session's HOME and configuration. A fresh
// namespace has a keyring of its own: the DXtrade login the first run moved there goes back into
// the file, for this run to move again.
function startAgain(s) {
  if (/broker_type = "dxtrade"/.test(s.configText()) && !/password = /.test(s.configText()))
    fs.writeFileSync(s.config, s.configText().replace('[broker]\n', `[broker]\nusername = "${DX_USER}"\npassword = "${DX_PASSWORD}"\n`));
  const tmux = new Tmux();
  const shell = '"$@"; echo "[exited $?]"; exec sleep 600';
  tmux.start(['sh', '-c', shell, 'sh', 'unshare', '--user', '--map-root-user',
              'env', '-u', 'CORVANE_DEBUG', '-u', 'NO_COLOR', '-u', 'XDG_STATE_HOME', `HOME=${s.home}`,
              'LANG=C.UTF-8', process.env.CORVANE_TUI, '-c', s.config], { width: 100, height: 40 });
  return tmux;
}

test('an order confirmed before a SIGKILL: started again, the terminal shows what became of it', { skip }, async (t) => {
  const scenario = {
    ...readScenario('tws', 'scenarios', 'demo.json'),
    positionChanges: null,
    // Acknowledged at once, filled 2.5 s later: after the kill, before the restart.
    orderRules: [{ match: { symbol: 'AAPL' }, life: [{ status: 'Submitted' }, { afterMs: 2500, fill: { price: 189, commission: 1.25 } }] }],
  };
  const journal = (s) => path.join(s.home, 'journal.db');
  await withSession('ibkr', scenario, { config: '' }, async (s) => {
    fs.appendFileSync(s.config, `\n[journal]\npath = "${journal(s)}"\n`);
    // The configuration is read at start: the first terminal already started; begin again.
    s.tmux.kill();
    s.tmux = startAgain(s);
    const { tmux } = s;
    let again;
    try {
      await step(t, s, 'a LIMIT order confirmed on the screen, then SIGKILL', async () => {
        await tmux.waitFor('the connected screen', connectedWith('100'), CONNECT_MS);
        await S.selectRow(tmux, 'Positions', ['AAPL', '100']);
        await S.placeByTicket(tmux, 'b', [['Quantity', '7'], ['Type', 'LIMIT'], ['Limit price', '189'], ['Time in force', 'GTC']]);
        await awaitLogged(s, 0, 'place');
        await tmux.waitFor('the working order', (x) => S.findRow(x, 'Orders', ['AAPL', '189']));
        process.kill(terminalPid(tmux), 'SIGKILL');
        await tmux.waitText(/\[exited 137\]/, 10000);
      });

      await step(t, s, 'started again: the fill made meanwhile, with its commission, in the f view', async () => {
        await new Promise((resolve) => setTimeout(resolve, 2500));  // the fill happens
        again = startAgain(s);
        // The position has the 7 bought while no terminal ran.
        await again.waitFor('the connected screen', connectedWith('107'), CONNECT_MS);
        // The journal's entry, confirmed as working, is settled from TWS's executions.
        await again.waitFor('the reconciled outcome in the messages', (x) =>
          /\[journal\] order \d\d:\d\d:\d\d LIMIT BUY 7 AAPL @ 189\.00 GTC \(was working\): filled 7 @ 189\.00/.test(S.messages(x)), 10000);
        again.keys('f');
        const view = await again.waitFor('the fill in the f view',
                                         (x) => /Today's fills \(1\)/.test(x) && x, 10000);
        assert.match(view, /BUY\s+7\s+AAPL\s+189\.0000\s+1\.25 USD/);
        again.keys('Escape');
      });

      await step(t, s, 'the journal holds the order, its answer and its fill; nothing was sent twice', async () => {
        const q = (sql) => spawnSync('sqlite3', [journal(s), sql], { encoding: 'utf8' }).stdout.trim();
        assert.match(q("select kind, summary from entries"), /^place\|LIMIT BUY 7 AAPL @ 189\.00 GTC$/);
        assert.equal(q("select kind, source, final, reason from outcomes order by id"),
                     'accepted|reply|0|\naccepted|reconciled|1|filled 7 @ 189.00');
        assert.equal(q("select symbol, side, quantity, price, commission from fills"), 'AAPL|BUY|7.0|189.0|1.25');
        assert.equal(s.orders().filter((o) => o.op === 'place').length, 1);
      });
    } finally {
      if (again) again.kill();
    }
  });
});

test('DXtrade: a market order whose answer a SIGKILL cut off is told filled when the terminal starts again', { skip }, async (t) => {
  // The site books the order at once and answers 3 s late: the kill comes in between.
  const scenario = { ...readScenario('dxtrade', 'scenarios', 'demo.json'),
                     responses: { 'POST /api/orders/single': { trade: true, delayMs: 3000 } } };
  await withSession('dxtrade', scenario, { simArgs: ['--quote-rate', '0'] }, async (s) => {
    const { tmux } = s;
    let again;
    try {
      await step(t, s, 'a MARKET order confirmed, then SIGKILL before its answer', async () => {
        await tmux.waitFor('the connected screen', connectedWith('100'), CONNECT_MS);
        await S.selectRow(tmux, 'Watchlist', ['AAPL']);
        await S.placeByTicket(tmux, 'b', [['Quantity', '2'], ['Type', 'MARKET']]);
        await awaitLogged(s, 0, 'place');
        process.kill(terminalPid(tmux), 'SIGKILL');
        await tmux.waitText(/\[exited 137\]/, 10000);
      });

      await step(t, s, 'started again: the journal settles it from the day\'s history, once', async () => {
        again = startAgain(s);
        await again.waitFor('the connected screen', connectedWith('102'), CONNECT_MS);
        await again.waitFor('the reconciled outcome in the messages', (x) =>
          /\[journal\] order \d\d:\d\d:\d\d MARKET BUY 2 AAPL DAY \(outcome was never answered\): filled 2/.test(S.messages(x)), 10000);
        const db = path.join(s.home, '.local', 'state', 'corvane', 'journal.db');
        const q = (sql) => spawnSync('sqlite3', [db, sql], { encoding: 'utf8' }).stdout.trim();
        assert.equal(q("select kind, source, final, reason from outcomes order by id"), 'accepted|reconciled|1|filled 2 @ 191.45');
        assert.equal(s.orders().filter((o) => o.op === 'place').length, 1);
      });
    } finally {
      if (again) again.kill();
    }
  });
});
