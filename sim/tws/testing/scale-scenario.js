// Writes a TWS scenario with N positions (and as many symbols with contracts and prices) for the
// scale measurements: node sim/tws/testing/scale-scenario.js N > scale.json
'use strict';
const demo = require('../scenarios/demo.json');

const n = Number(process.argv[2] || 100000);
if (!Number.isInteger(n) || n < 1) {
  process.stderr.write('usage: scale-scenario.js N\n');
  process.exit(2);
}
const account = demo.accounts[0];
const scenario = { ...demo, positions: [] };
delete scenario.positionChanges;
for (let i = 0; i < n; i += 1) {
  const symbol = `SYM${i}`;
  const conId = 1000000 + i;
  scenario.positions.push({
    account,
    contract: { conId, symbol, exchange: 'NASDAQ', tradingClass: 'NMS' },
    position: i % 2 ? 100 : -25,
    avgCost: 100 + (i % 97),
  });
}
process.stdout.write(JSON.stringify(scenario));
