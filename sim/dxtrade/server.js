#!/usr/bin/env node
// DXtrade site simulator: one HTTP(S) server on 127.0.0.1 that serves the Atmosphere push
// endpoint (atmosphere.js) and hands every other request to rest.js when that file exists.
//
// Usage:
//   node sim/dxtrade/server.js --scenario <file.json> [--port N] [--record <path>]
//                              [--tls-cert <cert.pem> --tls-key <key.pem>]
//                              [--quote-rate N] [--order-log <path>]
//
// Prints "LISTENING <port>" on standard output once it accepts connections (port 0, the
// default, picks an ephemeral port). Nothing else is written to standard output.
//
// --record appends one JSON line per request, the upgrade included, before it is answered:
//   {"method": "GET", "path": "/client/connector?X-Atmosphere-tracking-id=0&...",
//    "headers": [["Host", "127.0.0.1:4711"], ["Cookie", "..."], ...], "body": ""}
// "path" is the request target exactly as sent, "headers" the raw header pairs in wire order.
//
// --quote-rate sets the market's QUOTE stream (records per second, 0 for none; market.js),
// overriding the scenario's "market.quoteRate". --order-log (else the environment variable
// CORVANE_SIM_ORDER_LOG) appends every order request in broker-neutral words (../order-log.js).
//
// Scenario file (JSON object). The push channel reads the "atmosphere" member; rest.js owns
// every other member.
//
//   "atmosphere": {
//     "connections": [ <script>, ... ],   // the n-th upgrade uses the n-th script, the last
//                                         // one repeats; none at all: a silent open socket
//     "byAccount": { "<accountId>": [ <script>, ... ] },
//                                         // used instead of "connections" while
//                                         // state.currentAccountId names a listed account;
//                                         // each list keeps its own upgrade counter
//     "cookieRefusedStatus": 403          // status for an upgrade without state.sessionCookie
//   }
//
//   <script> = {
//     "refuse":   { "status": 403, "body": "text" },       // answer the upgrade and close
//     "redirect": { "status": 302, "location": "/client/connector?..." },
//     "rawResponse": "HTTP/1.1 ...\r\n\r\n",               // written verbatim, then close
//     "trackingId": "<36 chars>" | "auto",                  // "auto" = random UUID
//     "trackingFrame": "{trackingId}|0|X|",                 // first frame when trackingId is
//                                                           // set (this is the default text)
//     "frames": [ <frame>, ... ],                           // sent in order after upgrade
//     "end": "hold" | "close" | "destroy",                 // after the last frame: keep the
//                                                           // socket open (default), send a
//                                                           // close frame, or drop the TCP
//                                                           // connection without one
//     "endDelay": 0                                         // ms before "close"/"destroy"
//   }
//
//   <frame> = {
//     "delay": 0,                  // ms to wait before the frame
//     "text": "raw frame text",    // sent as is ("{trackingId}" is replaced), or:
//     "messages": [ <envelope>, ... ],  // each encoded as "<length>|<json>|" in one frame;
//                                  // an envelope given as a string is used as raw JSON text
//     "repeat": 1,                 // send the frame this many times (-1: until closed)
//     "interval": 1000             // ms between repeats (default: "delay")
//   }
//   <envelope> = { "type": "QUOTE", "accountId": ..., "body": ... }
//
// Shared state (ctx.state, one object for the life of the process, visible to rest.js):
//   state.sessionCookie     "name=value" that rest.js sets after a login; while set, an upgrade
//                           whose Cookie header lacks it is refused (cookieRefusedStatus)
//   state.currentAccountId  account rest.js switched to; selects atmosphere.byAccount scripts
//   state.upgrades          number of connector upgrades received so far
//   state.trackingIds       tracking ids handed out, in order
//   state.pushMessages(envs), state.pushText(text)
//                           send to every open push connection now; return how many got it
//   state.market            the market and account book (market.js) that rest.js trades with
//   state.orderLog          the order log rest.js writes (../order-log.js)
//
// rest.js: module.exports = function (req, res, ctx) with ctx = { scenario, body, state }
// (body: the request body as text). Without rest.js every non-upgrade request gets 404.
//
// Test controls under "/_sim/" (drop, close or silence the push connections, expire the
// session or the CSRF token, read the market's book) are control.js's.

'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const atmosphere = require('./atmosphere.js');
const control = require('./control.js');
const { Market } = require('./market.js');
const { OrderLog } = require('../order-log.js');

function usage(message) {
  process.stderr.write(`server.js: ${message}\n` +
    'usage: node server.js --scenario <file.json> [--port N] [--record <path>] ' +
    '[--tls-cert <cert.pem> --tls-key <key.pem>] [--quote-rate N] [--order-log <path>]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const args = { port: 0 };
  const names = { '--scenario': 'scenario', '--port': 'port', '--record': 'record',
                  '--tls-cert': 'tlsCert', '--tls-key': 'tlsKey', '--quote-rate': 'quoteRate',
                  '--order-log': 'orderLog' };
  for (let i = 0; i < argv.length; i += 2) {
    const name = names[argv[i]];
    if (!name) usage(`unknown argument ${argv[i]}`);
    if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
    args[name] = argv[i + 1];
  }
  if (!args.scenario) usage('--scenario is required');
  args.port = Number(args.port);
  if (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535) usage('bad --port');
  if (Boolean(args.tlsCert) !== Boolean(args.tlsKey)) usage('--tls-cert and --tls-key go together');
  if (args.quoteRate !== undefined) {
    args.quoteRate = Number(args.quoteRate);
    if (!Number.isFinite(args.quoteRate) || args.quoteRate < 0) usage('bad --quote-rate');
  }
  return args;
}

function loadScenario(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    usage(`cannot read scenario ${file}: ${err.message}`);
  }
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

function makeRecorder(file) {
  if (!file) return () => {};
  return (req, body) => {
    const line = JSON.stringify({ method: req.method, path: req.url,
                                  headers: pairs(req.rawHeaders), body });
    fs.appendFileSync(file, line + '\n');
  };
}

function loadRest() {
  const file = path.join(__dirname, 'rest.js');
  return fs.existsSync(file) ? require(file) : null;
}

function notFound(res) {
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('Not Found');
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const scenario = loadScenario(args.scenario);
  const record = makeRecorder(args.record);
  const rest = loadRest();
  const state = { upgrades: 0, trackingIds: [] };
  atmosphere.attachState(state);
  state.market = new Market(scenario, state, { quoteRate: args.quoteRate });
  state.orderLog = OrderLog.open(args.orderLog);

  const onRequest = (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      record(req, body);
      if (control.isControlPath(req.url)) return control.handle(req, res, { state, atmosphere });
      // A hung REST API (test control): read, never answered.
      if (state.restHung && req.url.startsWith('/api/')) return state.heldRequests.push(req.socket);
      if (!rest) return notFound(res);
      Promise.resolve()
        .then(() => rest(req, res, { scenario, body, state }))
        .catch((err) => {
          process.stderr.write(`[sim] rest.js failed on ${req.method} ${req.url}: ${err.stack}\n`);
          if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
          res.end('Internal Server Error');
        });
    });
  };

  const server = args.tlsCert
    ? https.createServer({ cert: fs.readFileSync(args.tlsCert), key: fs.readFileSync(args.tlsKey) },
                         onRequest)
    : http.createServer(onRequest);

  server.on('upgrade', (req, socket, head) => {
    record(req, '');
    socket.on('error', () => {});
    if (!atmosphere.isConnectorPath(req.url)) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    atmosphere.handleUpgrade(req, socket, head, { scenario, state });
  });

  const stop = () => {
    state.market.stop();
    atmosphere.closeAll();
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  server.listen(args.port, '127.0.0.1', () => {
    state.market.start();
    process.stdout.write(`LISTENING ${server.address().port}\n`);
  });
}

main();
