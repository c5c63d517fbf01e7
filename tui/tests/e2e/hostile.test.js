'use strict';
// A hostile TWS: an order rejection whose text holds an OSC 52 clipboard write, a screen clear,
// a C1 CSI and DEL. corvane-tui shows it in the message pane as visible text, and its debug log
// (read back with `tail -f` on a terminal) holds no byte a terminal would obey.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, awaitLogged, quitRestoresTerminal } = require('./common');
const S = require('./screen');

const HOSTILE = 'no permission \u001b]52;c;aGk=\u0007\u001b[2J\u009b0m\u007f';
const SHOWN = 'no permission \\x1b]52;c;aGk=\\x07\\x1b[2J\\u009b0m\\x7f';

// Bytes a terminal would obey: C0 controls but the line break, DEL, C1 controls as UTF-8.
function controlBytes(buffer) {
  const found = [];
  for (let i = 0; i < buffer.length; i++) {
    const b = buffer[i];
    if ((b < 0x20 && b !== 0x0a) || b === 0x7f) found.push(`0x${b.toString(16)} at ${i}`);
    if (b === 0xc2 && i + 1 < buffer.length && buffer[i + 1] >= 0x80 && buffer[i + 1] <= 0x9f) found.push(`C1 at ${i}`);
  }
  return found;
}

test('a hostile rejection text reaches the pane and the debug log escaped', { skip }, async () => {
  const demo = readScenario('tws', 'scenarios', 'demo.json');
  const scenario = {
    ...demo,
    positionChanges: null,
    orderRules: [{ match: { symbol: 'AMZN' }, life: [{ status: 'PreSubmitted' }, { afterMs: 100, reject: { code: 201, message: HOSTILE } }] }],
  };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-tui-hostile-'));
  const log = path.join(dir, 'debug.log');
  try {
    await withSession('ibkr', scenario, { tui: `debug_log = "${log}"` }, async (s) => {
      const { tmux } = s;
      await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)), CONNECT_MS);
      const from = s.orders().length;
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      await S.placeByTicket(tmux, 'b', [['Symbol', 'AMZN'], ['Quantity', '5'], ['Type', 'LIMIT'], ['Limit price', '178'], ['Time in force', 'DAY']]);
      await awaitLogged(s, from, 'place');
      await tmux.waitFor('the rejection, escaped', (x) => S.messages(x).includes('\\x1b]52;c;aGk='), 10000);
      await quitRestoresTerminal(s);
    });
    const bytes = fs.readFileSync(log);
    assert.ok(bytes.toString('utf8').includes(SHOWN), `the escaped text in the log:\n${bytes}`);
    assert.deepEqual(controlBytes(bytes), []);
    assert.equal((fs.statSync(log).mode & 0o777).toString(8), '600');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
