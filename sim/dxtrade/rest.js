// The REST side of the simulated DXtrade site: the login page, the login, the account switch
// and the trading and lookup endpoints under "/api". server.js hands every non-upgrade request
// here; what the push channel sends is atmosphere.js's business.
//
// Scenario members read here (all optional; the defaults give a working demo site):
//
//   "login": {
//     "username": "demo", "password": "...",  // the accepted pair; when absent, any non-empty
//                                             // user name and password log in
//     "csrfToken": "<text>" | null,           // token of the page's <meta name="csrf"> tag
//                                             // (default: a random one); null: no tag at all
//     "pageStatus": 200, "pageBody": "<html>...</html>",  // replace the login page
//     "pageCookies": ["JSESSIONID=p1; Path=/"],           // Set-Cookie of the login page
//     "status": 200,                          // status of a login with the right pair
//     "successful": true,                     // false: loginInfoTO.successful is false
//     "body": {...} | "text",                 // replaces the answer to the right pair
//     "cookies": ["DXT_SESSION=s1; Path=/; HttpOnly"],
//                                             // Set-Cookie of a successful login; the first
//                                             // one becomes state.sessionCookie, which the
//                                             // push channel and every "/api" call then insist on
//     "wrongCredentialsStatus": 401,          // answer to a wrong pair
//     "gzip": true                            // gzip the login page when the client accepts it
//   },
//   "switch": {                               // POST /api/accounts/switch?accountId=...
//     "status": 200, "body": "...", "cookies": [...], "delayMs": 0
//   },                                        // unknown accounts (not in any ACCOUNTS message
//                                             // of the scenario) are answered 400
//   "history": { "accountId": "1029384", "orders": [ <Order>, ... ], "fromBook": false,
//                "pushes": [ { "delay": 200, "messages": [ <envelope>, ... ] }, ... ] },
//                                             // after POST /api/orders/historyToOrders: the
//                                             // orders (then, with fromBook, the market's
//                                             // finished orders of the account) as one
//                                             // ORDERS message, and each push's
//                                             // messages as one frame "delay" ms after the
//                                             // request, over the open push connections
//   "responses": {                            // override any "/api" answer, keyed by method
//     "POST /api/orders/single": {            // and path without the query
//       "status": 400, "body": {...} | "text", "cookies": [...], "delayMs": 0,
//       "contentType": "application/json",
//       "trade": false,                       // true: the request first takes effect as
//                                             // without the override (the site acted); the
//                                             // override then only shapes the answer: its
//                                             // "status" and "body" if given, else the real
//                                             // answer, "delayMs" late
//       "drop": false                         // true: no answer at all; the connection is
//                                             // dropped (after "delayMs")
//     }
//   }
//
// Without an override the endpoints answer like the site: order pre-check and order with a
// small JSON result, cancel and close with an acknowledgement, suggest and instrument info
// from the INSTRUMENTS messages of the scenario's push scripts, subscriptions with an empty
// 200. Orders, cancels, closes and market data subscriptions also go to the market
// (state.market, market.js), which pushes what changed; an override answers without trading
// unless it says "trade". The pre-check and the order refuse a payload the site would not
// take with 400 {"errorCode": "INVALID_ORDER", "description": ...}: a side other than BUY or
// SELL, an order type or time in force it does not know, a quantity that is not a number
// other than 0 or whose sign disagrees with the side, a limit price missing on LIMIT and
// STOP_LIMIT or present elsewhere, a stop price missing on STOP and STOP_LIMIT or present
// elsewhere (prices are numbers above 0), not exactly one leg with a symbol, no request id.
//
// An account switch sets state.currentAccountId, which selects the scenario's
// atmosphere.byAccount scripts for later push connections. When the scenario has none for that
// account, the connection scripts are copied with every ACCOUNTS message's current account set
// to the switched one, so the next push connection reports the switch.

'use strict';

const crypto = require('crypto');
const zlib = require('zlib');

const { scriptMessages } = require('./market.js');

const defaultCsrfToken = crypto.randomBytes(16).toString('hex');

function send(res, status, body, options = {}) {
  const isText = typeof body === 'string';
  const text = body === undefined || body === null ? '' : isText ? body : JSON.stringify(body);
  const headers = {
    'Content-Type': options.contentType || (isText ? 'text/plain; charset=utf-8'
                                                   : 'application/json; charset=utf-8'),
  };
  if (options.cookies && options.cookies.length) headers['Set-Cookie'] = options.cookies;
  let payload = Buffer.from(text, 'utf8');
  if (options.gzip) {
    payload = zlib.gzipSync(payload);
    headers['Content-Encoding'] = 'gzip';
  }
  headers['Content-Length'] = payload.length;
  res.writeHead(status, headers);
  res.end(payload);
}

function later(ms, fn) {
  if (ms > 0) setTimeout(fn, ms);
  else fn();
}

function header(req, name) {
  const value = req.headers[name.toLowerCase()];
  return Array.isArray(value) ? value.join(', ') : value;
}

function hasCookie(req, pair) {
  return (header(req, 'cookie') || '').split(';').some((part) => part.trim() === pair);
}

function firstPair(setCookie) {
  return setCookie.split(';')[0].trim();
}

// ---- What the scenario's push scripts know: accounts and instruments ----

function knownAccounts(scenario) {
  const ids = new Map();
  for (const env of scriptMessages(scenario)) {
    if (env.type !== 'ACCOUNTS' || !env.body) continue;
    for (const acc of env.body.availableAccounts || []) ids.set(String(acc.id), acc);
    if (env.body.currentAccount) ids.set(String(env.body.currentAccount.id), env.body.currentAccount);
  }
  return ids;
}

function instruments(scenario) {
  const bySymbol = new Map();
  for (const env of scriptMessages(scenario))
    if (env.type === 'INSTRUMENTS' && Array.isArray(env.body))
      for (const ins of env.body) if (ins && ins.symbol) bySymbol.set(ins.symbol, ins);
  return [...bySymbol.values()];
}

// The connection scripts, replayed as seen from `account`.
function scriptsFor(scenario, account) {
  const copy = JSON.parse(JSON.stringify((scenario.atmosphere || {}).connections || []));
  for (const script of copy)
    for (const frame of script.frames || [])
      for (const env of frame.messages || (frame.message !== undefined ? [frame.message] : []))
        if (env && env.type === 'ACCOUNTS' && env.body) env.body.currentAccount = account;
  return copy;
}

// ---- Login ----

// The token the login page hands out and every "/api" call must carry: the scenario's, unless
// a test control (control.js) changed it.
function csrfTokenOf(scenario, state) {
  if (state.csrfToken !== undefined) return state.csrfToken;
  const login = scenario.login || {};
  return login.csrfToken === undefined ? defaultCsrfToken : login.csrfToken;
}

function loginPage(req, res, scenario, state) {
  const login = scenario.login || {};
  const token = csrfTokenOf(scenario, state);
  const tag = token === null ? '' : `\n  <meta name="csrf" content="${token}">`;
  const page = typeof login.pageBody === 'string' ? login.pageBody
    : '<!DOCTYPE html>\n<html>\n<head>\n  <meta charset="utf-8">' + tag +
      '\n  <title>DXtrade</title>\n</head>\n<body><div id="root"></div></body>\n</html>\n';
  const gzip = login.gzip !== false && /\bgzip\b/.test(header(req, 'accept-encoding') || '');
  send(res, login.pageStatus || 200, page,
       { contentType: 'text/html; charset=utf-8', cookies: login.pageCookies, gzip });
}

function doLogin(res, scenario, body, state) {
  const login = scenario.login || {};
  let creds;
  try {
    creds = JSON.parse(body);
  } catch (err) {
    return send(res, 400, { errorCode: 'BAD_REQUEST', description: 'Malformed login request' });
  }
  const user = creds && creds.username;
  const pass = creds && creds.password;
  const pinned = typeof login.username === 'string' || typeof login.password === 'string';
  const right = pinned ? user === login.username && pass === login.password
                       : typeof user === 'string' && user !== '' && typeof pass === 'string' && pass !== '';
  if (!right) {
    return send(res, login.wrongCredentialsStatus || 401,
                { errorCode: 'AUTHENTICATION_FAILED', description: 'Invalid username or password' });
  }
  const successful = login.successful !== false;
  const cookies = login.cookies || [`DXT_SESSION=${crypto.randomBytes(12).toString('hex')}; Path=/; HttpOnly`];
  if (successful && cookies.length) state.sessionCookie = firstPair(cookies[0]);
  const answer = login.body !== undefined ? login.body
    : successful ? { loginInfoTO: { successful: true, userLogin: user, sessionTimeoutMinutes: 30 } }
      : { loginInfoTO: { successful: false, errorCode: 'LOGIN_DISABLED', message: 'Login is disabled for this user' } };
  send(res, login.status || 200, answer, { cookies: successful ? cookies : undefined });
}

// ---- Session checks of every "/api" call after the login ----

function refuseUnauthenticated(req, res, scenario, state) {
  if (typeof state.sessionCookie === 'string' && !hasCookie(req, state.sessionCookie)) {
    send(res, 401, { errorCode: 'NOT_AUTHENTICATED', description: 'Session expired or missing' });
    return true;
  }
  const token = csrfTokenOf(scenario, state);
  if (token !== null && header(req, 'x-csrf-token') !== token) {
    send(res, 403, { errorCode: 'CSRF', description: 'Invalid CSRF token' });
    return true;
  }
  return false;
}

// ---- Endpoints ----

function switchAccount(res, scenario, url, state) {
  const conf = scenario.switch || {};
  const account = url.searchParams.get('accountId');
  const known = knownAccounts(scenario);
  later(conf.delayMs || 0, () => {
    if (conf.status && conf.status >= 400)
      return send(res, conf.status, conf.body !== undefined ? conf.body : 'Account switch failed',
                  { cookies: conf.cookies });
    if (account === null || (known.size > 0 && !known.has(account)))
      return send(res, 400, { errorCode: 'UNKNOWN_ACCOUNT', description: `Unknown account ${account}` },
                  { cookies: conf.cookies });
    state.currentAccountId = account;
    const atm = scenario.atmosphere || (scenario.atmosphere = {});
    atm.byAccount = atm.byAccount || {};
    if (!atm.byAccount[account] && known.has(account))
      atm.byAccount[account] = scriptsFor(scenario, known.get(account));
    send(res, conf.status || 200, conf.body !== undefined ? conf.body : '', { cookies: conf.cookies });
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (err) {
    return null;
  }
}

function suggest(res, scenario, url) {
  const text = (url.searchParams.get('text') || '').toLowerCase();
  const suggests = instruments(scenario)
    .filter((ins) => ins.symbol.toLowerCase().startsWith(text) ||
                     (text && String(ins.description || '').toLowerCase().includes(text)))
    .map((ins) => ({ id: ins.id, name: ins.symbol, description: ins.description, type: ins.type }));
  send(res, 200, { suggests });
}

function instrumentInfo(res, scenario, url) {
  const symbol = url.searchParams.get('symbol');
  const found = instruments(scenario).find((ins) => ins.symbol === symbol);
  if (!found) return send(res, 404, { errorCode: 'NOT_FOUND', description: `Unknown symbol ${symbol}` });
  send(res, 200, found);
}

function history(res, scenario, state) {
  const conf = scenario.history;
  send(res, 200, '');
  if (!conf || !state.pushMessages) return;
  if (Array.isArray(conf.orders) || conf.fromBook) {
    const account = conf.accountId || (conf.fromBook ? state.market.accountOf() : null);
    const orders = [...(conf.orders || []), ...(conf.fromBook ? state.market.finishedOrders(account) : [])];
    setTimeout(() => state.pushMessages([{ type: 'ORDERS', accountId: account, body: orders }]), 100);
  }
  for (const push of conf.pushes || [])
    setTimeout(() => state.pushMessages(push.messages || []), push.delay || 0);
}

const ORDER_TYPES = ['MARKET', 'LIMIT', 'STOP', 'STOP_LIMIT'];
const TIMES_IN_FORCE = ['DAY', 'GTC', 'IOC', 'FOK'];

// Why the site refuses an order payload, or null when it takes it.
function orderProblem(order) {
  const legs = order.legs;
  if (!Array.isArray(legs) || legs.length !== 1 || !legs[0] || typeof legs[0].symbol !== 'string' || legs[0].symbol === '')
    return 'An order takes exactly one leg with a symbol';
  if (order.orderSide !== 'BUY' && order.orderSide !== 'SELL') return `Unknown order side ${JSON.stringify(order.orderSide)}`;
  if (!ORDER_TYPES.includes(order.orderType)) return `Unknown order type ${JSON.stringify(order.orderType)}`;
  if (!TIMES_IN_FORCE.includes(order.timeInForce)) return `Unknown time in force ${JSON.stringify(order.timeInForce)}`;
  const q = order.quantity;
  if (typeof q !== 'number' || !Number.isFinite(q) || q === 0) return `Invalid quantity ${JSON.stringify(q)}`;
  if ((q < 0) !== (order.orderSide === 'SELL')) return 'The sign of the quantity does not match the side';
  const price = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
  const type = order.orderType;
  for (const [member, takes] of [['limitPrice', type === 'LIMIT' || type === 'STOP_LIMIT'],
                                 ['stopPrice', type === 'STOP' || type === 'STOP_LIMIT']]) {
    if (takes && !price(order[member])) return `A ${type} order needs a ${member} above 0`;
    if (!takes && order[member] !== undefined) return `A ${type} order takes no ${member}`;
  }
  if (typeof order.requestId !== 'string' || order.requestId === '') return 'An order needs a requestId';
  return null;
}

// The order payload of a request, or null after answering 400.
function takeOrder(res, ctx) {
  const order = parseJson(ctx.body);
  const isObject = order !== null && typeof order === 'object' && !Array.isArray(order);
  const problem = isObject ? orderProblem(order) : 'Malformed order';
  if (problem === null) return order;
  send(res, 400, { errorCode: isObject ? 'INVALID_ORDER' : 'BAD_REQUEST', description: problem });
  return null;
}

const routes = {
  'POST /api/prospectiveMetrics/orders/single': (res, ctx) => {
    const order = takeOrder(res, ctx);
    if (!order) return;
    send(res, 200, { requestId: order.requestId, margin: 0.0, commission: 0.0, valid: true });
  },
  'POST /api/orders/single': (res, ctx) => {
    const order = takeOrder(res, ctx);
    if (!order) return;
    const orderId = ctx.state.market.place(order);
    send(res, 200, { orderId, requestId: order.requestId, status: 'PLACED' });
  },
  'DELETE /api/orders/cancel': (res, ctx, url) => {
    const chainId = url.searchParams.get('orderChainId');
    ctx.state.market.cancel(chainId);
    send(res, 200, { orderChainId: chainId, status: 'CANCELING' });
  },
  'POST /api/positions/close': (res, ctx) => {
    const request = parseJson(ctx.body);
    if (!request) return send(res, 400, { errorCode: 'BAD_REQUEST', description: 'Malformed request' });
    ctx.state.market.close(request);
    send(res, 200, { requestId: request.requestId, status: 'ACCEPTED' });
  },
  'GET /api/suggest': (res, ctx, url) => suggest(res, ctx.scenario, url),
  'GET /api/instruments/info': (res, ctx, url) => instrumentInfo(res, ctx.scenario, url),
  'PUT /api/instruments/subscribeInstrumentSymbols': (res) => send(res, 200, ''),
  'PUT /api/marketdata': (res, ctx) => {
    const request = parseJson(ctx.body);
    if (request && Array.isArray(request.symbolsToAdd)) ctx.state.market.subscribe(request.symbolsToAdd);
    send(res, 200, '');
  },
  'POST /api/orders/historyToOrders': (res, ctx) => history(res, ctx.scenario, ctx.state),
};

// The order log's line for an order request (../order-log.js), or null for any other request.
function orderLogEntry(key, url, body) {
  if (key === 'DELETE /api/orders/cancel')
    return { op: 'cancel', orderId: url.searchParams.get('orderChainId'), account: url.searchParams.get('accountId') || null };
  const json = parseJson(body) || {};
  if (key === 'POST /api/positions/close') {
    const k = json.positionKey || {};
    return { op: 'close', symbol: k.symbol ?? null, positionCode: k.positionCode ?? null, account: k.accountId || null };
  }
  if (key !== 'POST /api/orders/single') return null;
  const leg = (Array.isArray(json.legs) && json.legs[0]) || {};
  const quantity = Math.abs(Number(json.quantity));
  return {
    op: 'place', symbol: leg.symbol ?? null, side: json.orderSide ?? null, quantity: Number.isFinite(quantity) ? quantity : null,
    type: json.orderType ?? null, price: typeof json.limitPrice === 'number' ? json.limitPrice : null,
    stopPrice: typeof json.stopPrice === 'number' ? json.stopPrice : null,
    tif: json.timeInForce ?? null, account: json.accountId || null, positionEffect: leg.positionEffect ?? null,
    requestId: json.requestId ?? null,
  };
}

// A response object that keeps what a route answers instead of sending it.
function heldAnswer() {
  const held = {};
  return {
    res: { writeHead: (status, headers) => Object.assign(held, { status, headers }), end: (payload) => { held.payload = payload; } },
    sendTo: (res) => {
      res.writeHead(held.status, held.headers);
      res.end(held.payload);
    },
  };
}

// A scripted answer (see "responses" above).
function answerOverride(req, res, ctx, url, key, override) {
  let real = null;
  if (override.trade && routes[key]) {
    real = heldAnswer();
    routes[key](real.res, ctx, url);
  }
  later(override.delayMs || 0, () => {
    if (override.drop) return req.socket.destroy();
    if (real && override.status === undefined && override.body === undefined) return real.sendTo(res);
    return send(res, override.status || 200, override.body !== undefined ? override.body : '',
                { cookies: override.cookies, contentType: override.contentType });
  });
}

module.exports = function rest(req, res, ctx) {
  const { scenario, state } = ctx;
  const url = new URL(req.url, 'http://sim');
  const apiAt = url.pathname.indexOf('/api/');
  if (apiAt < 0) {
    if (req.method === 'GET') return loginPage(req, res, scenario, state);
    return send(res, 405, 'Method Not Allowed');
  }
  const path = url.pathname.slice(apiAt);
  const key = `${req.method} ${path}`;
  if (key === 'POST /api/auth/login') return doLogin(res, scenario, ctx.body, state);
  if (refuseUnauthenticated(req, res, scenario, state)) return undefined;
  const logEntry = orderLogEntry(key, url, ctx.body);
  if (logEntry) state.orderLog.write(logEntry);
  const override = (scenario.responses || {})[key];
  if (override) return answerOverride(req, res, ctx, url, key, override);
  if (key === 'POST /api/accounts/switch') return switchAccount(res, scenario, url, state);
  const route = routes[key];
  if (!route) return send(res, 404, { errorCode: 'NOT_FOUND', description: `No endpoint ${key}` });
  return route(res, ctx, url);
};
