'use strict';
// Writes a scenario with a large account on standard output: the login of `--user`/`--password`,
// one paper account with `--orders N` working LIMIT orders and `--positions N` positions (each
// record shaped as the site sends it, about 520 and 300 bytes; each list one message in a frame
// of its own), then a quote every half second.
//
//   node sim/dxtrade/testing/large-scenario.js --orders 100000 --positions 100000 > big.json

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const orders = Number(option('orders', '0'));
const positions = Number(option('positions', '0'));
if (!Number.isInteger(orders) || !Number.isInteger(positions) || orders < 0 || positions < 0) {
  process.stderr.write('usage: large-scenario.js [--orders N] [--positions N] [--user U --password P]\n');
  process.exit(2);
}
const accountId = 7000001;
const symbols = ['AAPL', 'MSFT', 'NVDA', 'AMZN', 'TSLA', 'META', 'GOOG', 'SPY'];

function order(i) {
  const symbol = symbols[i % symbols.length];
  const quantity = i % 2 ? -(1 + (i % 50)) : 1 + (i % 50);
  const price = 100 + (i % 1000) / 100;
  return {
    orderId: 900000 + i, orderCode: `DX-${900000 + i}`, version: 1, clientOrderId: `web-${i}`,
    actionCode: 'PLACE', legCount: 1, type: 'LIMIT', status: 'WORKING', finalStatus: false,
    legs: [{ instrument: symbol, positionEffect: 'OPENING', price, legRatio: 1, quantity,
             filledQuantity: 0, remainingQuantity: quantity, averagePrice: 'NaN' }],
    orderChainId: 900000 + i, quantity, limitPrice: price, filledQuantity: 0, remainingQuantity: quantity,
    timeInForce: 'GTC', instruments: { [symbol]: { id: 3001 + (i % symbols.length), symbol } },
    createdTime: 1797341400000 + i, modifiedTime: 1797341460000 + i,
  };
}

function position(i) {
  const quantity = i % 3 ? 10 + (i % 90) : -(10 + (i % 90));
  return {
    uid: `pos-${i}`, accountId: String(accountId),
    positionKey: { instrumentId: 3001 + (i % symbols.length), positionCode: String(500000 + i) },
    quantity, cost: quantity * 100, costBasis: 100, openCost: quantity * 100, marginRate: 0.25,
    time: 1797330600000 + i, modifiedTime: 1797330600000 + i, userLogin: 'demo', takeProfit: null, stopLoss: null,
  };
}

const account = { id: accountId, accountCode: `DEMO${accountId}`, paperMoney: true, currency: 'USD' };
const scenario = {
  login: { username: option('user', 'big-user'), password: option('password', 'big-pass') },
  atmosphere: {
    connections: [{
      trackingId: 'auto',
      frames: [
        { messages: [
          { type: 'ACCOUNTS', accountId: null, body: { currentAccount: account, availableAccounts: [account] } },
          { type: 'INSTRUMENTS', accountId: null,
            body: symbols.map((symbol, i) => ({ id: 3001 + i, symbol, type: 'STOCK', currency: 'USD' })) },
        ] },
        { messages: [{ type: 'POSITIONS', accountId, body: Array.from({ length: positions }, (_, i) => position(i)) }] },
        { messages: [{ type: 'ORDERS', accountId, body: Array.from({ length: orders }, (_, i) => order(i)) }] },
        { delay: 500, repeat: -1, messages: [{ type: 'QUOTE', accountId: null, body: [
          { symbol: 'AAPL', bid: 191.42, ask: 191.45, markPrice: 191.43, date: 1797345000000 }] }] },
      ],
    }],
  },
};
process.stdout.write(JSON.stringify(scenario));
