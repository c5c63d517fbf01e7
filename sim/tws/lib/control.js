'use strict';
// Test controls of the simulated TWS: a small HTTP server on 127.0.0.1 (--control-port) through
// which a test breaks the link the way TWS, IB or the network do:
//
//   POST /drop                  every client connection ends (FIN); ?reset=1 resets it instead
//   POST /silence               every open connection stops answering: nothing more is sent on
//                               it and nothing read; new connections are served as usual
//   POST /notice?code=N[&message=text]
//                               ERR_MSG id -1 with that code to every started connection:
//                               1100 (link to IB lost), 1101 (restored, data lost), 1102
//                               (restored, data kept), farm notices such as 2103/2104/2105/2157;
//                               known codes get TWS's text when no message is given
//   POST /position              body {"account", "symbol", "position", "avgCost"?}: the book's
//                               position changes, pushed to positions subscribers that listen
//   GET  /positions             the book's positions: [{"account", "symbol", "position", "avgCost"}]
//   POST /quote                 body {"symbol", "bid", "ask"}: the symbol's quote moves there;
//                               resting stops, trails and bracket legs may trigger or fill
//
// Each answers 200 with a small JSON object ({"connections": n} for the connection controls).
// Restarting TWS on the same port is done by stopping the process and starting it again.

const http = require('http');
const msg = require('./messages');

const NOTICE_TEXT = {
  1100: 'Connectivity between IB and Trader Workstation has been lost.',
  1101: 'Connectivity between IB and Trader Workstation has been restored - data lost.',
  1102: 'Connectivity between IB and Trader Workstation has been restored - data maintained.',
  1300: 'TWS socket port has been reset and this connection is being dropped. Please reconnect on the new port',
  2103: 'Market data farm connection is broken:usfarm',
  2104: 'Market data farm connection is OK:usfarm',
  2105: 'HMDS data farm connection is broken:ushmds',
  2106: 'HMDS data farm connection is OK:ushmds',
  2157: 'Sec-def data farm connection is broken:secdefil',
  2158: 'Sec-def data farm connection is OK:secdefil',
};

function answer(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

async function route(sim, req, res) {
  const url = new URL(req.url, 'http://sim');
  const key = `${req.method} ${url.pathname}`;
  const sessions = [...sim.sessions];
  switch (key) {
    case 'POST /drop':
      for (const s of sessions) s.drop(url.searchParams.get('reset') === '1');
      return answer(res, 200, { connections: sessions.length });
    case 'POST /silence':
      for (const s of sessions) s.silence();
      return answer(res, 200, { connections: sessions.length });
    case 'POST /notice': {
      const code = Number(url.searchParams.get('code'));
      if (!Number.isInteger(code)) return answer(res, 400, { error: 'code must be an integer' });
      const message = url.searchParams.get('message') ?? NOTICE_TEXT[code] ?? `Notice ${code}`;
      const started = sessions.filter((s) => s.started);
      for (const s of started) s.send(msg.errMsg(s.S, { id: -1, code, message }));
      return answer(res, 200, { connections: started.length });
    }
    case 'POST /position': {
      let step;
      try {
        step = JSON.parse(await readBody(req));
      } catch (err) {
        return answer(res, 400, { error: `body: ${err.message}` });
      }
      if (!step || typeof step.account !== 'string' || typeof step.symbol !== 'string' || typeof step.position !== 'number')
        return answer(res, 400, { error: 'body needs account, symbol and position' });
      sim.pushPosition(sim.book.setPosition(step));
      return answer(res, 200, { changed: true });
    }
    case 'POST /quote': {
      let q;
      try {
        q = JSON.parse(await readBody(req));
      } catch (err) {
        return answer(res, 400, { error: `body: ${err.message}` });
      }
      if (!q || typeof q.symbol !== 'string' || typeof q.bid !== 'number' || typeof q.ask !== 'number' || q.bid > q.ask)
        return answer(res, 400, { error: 'body needs symbol, bid and ask (bid at most ask)' });
      sim.market.move(q.symbol, q.bid, q.ask);
      return answer(res, 200, { moved: true });
    }
    case 'POST /cancel': {
      // The order cancelled at the broker (in TWS by hand, say), as a client would be told.
      const ref = url.searchParams.get('orderRef');
      const rec = ref !== null
        ? [...sim.book.orders.values()].find((o) => o.order.orderRef === ref) || null
        : sim.book.getOrder(Number(url.searchParams.get('clientId')), Number(url.searchParams.get('orderId')));
      if (!rec) return answer(res, 404, { error: 'no such order' });
      if (rec.final) return answer(res, 409, { error: `the order is ${rec.status}` });
      sim.desk.cancelLeg(rec);
      for (const child of sim.desk.childrenOf(rec)) sim.desk.cancelLeg(child);
      return answer(res, 200, { cancelled: true });
    }
    case 'GET /positions':
      return answer(res, 200, sim.book.positionList().map((p) => ({
        account: p.account, symbol: p.contract.symbol, position: Number(p.position), avgCost: Number(p.avgCost),
      })));
    default:
      return answer(res, 404, { error: `no control ${key}` });
  }
}

// Resolves with the bound port.
function listenControl(sim, port) {
  const server = http.createServer((req, res) => {
    route(sim, req, res).catch((err) => answer(res, 500, { error: err.message }));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, port: server.address().port }));
  });
}

module.exports = { listenControl, NOTICE_TEXT };
