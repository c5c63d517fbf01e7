'use strict';
// corvane-tui on the TWS simulator's market data: moving bid and ask for a held symbol, each
// row's data (LIVE, or DELAYED where the account has no live permission), last price and P/L of
// a position from the quotes, and a limit_buy hotkey that places a LIMIT at the ask plus its
// offset, on the tick.

const test = require('node:test');
const assert = require('node:assert/strict');
const { readScenario } = require('./session');
const { skip, CONNECT_MS, withSession, step, awaitLogged, quitRestoresTerminal } = require('./common');
const S = require('./screen');

// A watchlist or positions row as its cells.
const cells = (row) => (row ? row.text.trim().split(/\s+/) : []);

test('corvane-tui trades IBKR with the quotes it streams', { skip }, async (t) => {
  const demo = readScenario('tws', 'scenarios', 'demo.json');
  // Quotes move every 400 ms; TSLA has no live permission and streams delayed.
  const scenario = { ...demo, positionChanges: null, marketData: { ...demo.marketData, intervalMs: 400 } };
  await withSession('ibkr', scenario, {}, async (s) => {
    const { tmux } = s;
    const aapl = (x) => S.findRow(x, 'Watchlist', ['AAPL']);

    await step(t, s, 'quotes on the watchlist, with the kind of data of each row', async () => {
      await tmux.waitFor('the connected screen', (x) => /Connected/.test(S.header(x)), CONNECT_MS);
      // The row's data state comes in its own message, possibly a moment after the first quote.
      await tmux.waitFor('an AAPL quote, labelled LIVE', (x) => {
        const [, bid, ask] = cells(aapl(x));
        return /^\d+\.\d\d$/.test(bid || '') && /^\d+\.\d\d$/.test(ask || '') && /\bLIVE\b/.test(aapl(x).text);
      });
      await tmux.waitFor('TSLA delayed', (x) => /DELAYED/.test((S.findRow(x, 'Watchlist', ['TSLA']) || {}).text || ''));
    });

    await step(t, s, 'the bid and ask of a held symbol move', async () => {
      const [, bid, ask] = cells(aapl(tmux.screen()));
      await tmux.waitFor('the AAPL quote to move', (x) => {
        const [, bid2, ask2] = cells(aapl(x));
        return bid2 && (bid2 !== bid || ask2 !== ask);
      });
    });

    await step(t, s, 'the position shows its last price and its P/L from the quotes', async () => {
      const row = await tmux.waitFor('AAPL last and P/L', (x) => {
        const r = S.findRow(x, 'Positions', ['AAPL', '100']);
        return cells(r).length === 5 && r;
      });
      const [, qty, cost, last, pnl] = cells(row);
      assert.equal(Number(pnl).toFixed(2), ((Number(last) - Number(cost)) * Number(qty)).toFixed(2));
    });

    await step(t, s, 'limit_buy: a LIMIT at the ask plus the offset, on the tick', async () => {
      await S.selectRow(tmux, 'Watchlist', ['AAPL']);
      // The ask moves every 400 ms: every ask the row shows from before the key press until the
      // order is logged is a candidate (the screen is read more often than the quote moves).
      const asks = new Set();
      const look = () => {
        const [, , ask] = cells(aapl(tmux.screen()));
        if (ask) asks.add(ask);
      };
      look();
      const watching = setInterval(look, 40);
      const from = s.orders().length;
      let order;
      try {
        tmux.keys('!');
        [order] = await awaitLogged(s, from, 'place');
      } finally {
        clearInterval(watching);
      }
      assert.deepEqual([order.symbol, order.side, order.quantity, order.type, order.account],
                       ['AAPL', 'BUY', 3, 'LIMIT', 'DU1234567']);
      const candidates = [...asks].map((a) => (Number(a) + 0.02).toFixed(2));
      assert.ok(candidates.includes(order.price.toFixed(2)), `${order.price} is not one of ${candidates}`);
      assert.equal(Math.round(order.price * 100) / 100, order.price, 'on the 0.01 tick');
    });

    await step(t, s, 'q quits and restores the terminal', () => quitRestoresTerminal(s));
  });
});
