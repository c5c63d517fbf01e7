'use strict';
// Under the DXtrade simulator's stress burst (10,000 quotes a second) corvane-tui keeps
// drawing the moving quotes, still answers its keys, and quits cleanly.

const test = require('node:test');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, quitRestoresTerminal } = require('./common');
const S = require('./screen');

test('corvane-tui under a burst of quotes', { skip }, async (t) => {
  const scenario = readScenario('dxtrade', 'scenarios', 'demo.json');
  await withSession('dxtrade', scenario, { simArgs: ['--quote-rate', '10000'] }, async (s) => {
    const { tmux } = s;
    await step(t, s, 'the quotes keep moving on the screen', async () => {
      await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)), CONNECT_MS);
      const aapl = () => (S.findRow(tmux.screen(), 'Watchlist', ['AAPL']) || {}).text;
      const first = await tmux.waitFor('an AAPL quote', () => aapl(), 5000);
      await tmux.waitFor('the AAPL quote to change', () => aapl() !== first, 5000);
    });
    await step(t, s, 'keys still work: ? shows the keys, Down scrolls, any other key closes them', async () => {
      tmux.keys('?');
      await tmux.waitText('Keys (Up/Down scroll, any other key closes)', 5000);
      await tmux.waitText(/K +cancel all working orders/, 5000);
      tmux.keys('Down');
      await tmux.waitFor('the help scrolled', (x) => !/Tab \/ Shift\+Tab/.test(x) && /Keys \(Up\/Down/.test(x), 5000);
      tmux.keys('Escape');
      await tmux.waitFor('the help to close', (x) => !/Keys \(Up\/Down scroll/.test(x), 5000);
    });
    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
