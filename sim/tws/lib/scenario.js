'use strict';
// Scenario files: what the simulated TWS knows and how it behaves. Loading
// fills in defaults and rejects unknown keys and wrong types with the path
// of the offending value, so a typo in a test fixture fails loudly.

const fs = require('fs');
const path = require('path');
const V = require('./versions');

const HANDSHAKE_MODES = ['normal', 'refuse', 'reset', 'drop-after-hello', 'silent'];
const STARTUP_ITEMS = ['managedAccounts', 'nextValidId', 'notices', 'openOrders'];
const CANCEL_REPLIES = ['PendingCancel', '202', 'Cancelled', 'ApiCancelled', 'openOrder', 'drop'];

// A market order fills at once; any other order fills once it is submitted if it crosses the
// quote, and rests otherwise.
const DEFAULT_LIFE = Object.freeze({
  market: [{ status: 'PreSubmitted' }, { status: 'Submitted' }, { fillIfMarketable: {} }],
  other: [{ status: 'PreSubmitted' }, { afterMs: 200, status: 'Submitted' }, { fillIfMarketable: {} }],
});

const DEFAULTS = {
  serverVersion: V.MAX_SUPPORTED,
  connectionTime: null,
  handshake: 'normal',
  startup: ['managedAccounts', 'nextValidId', 'notices'],
  dropAfterMs: null,
  accounts: [],
  nextValidId: 1,
  firstPermId: 1000000001,
  masterClientId: null,
  notices: [],
  accountSummary: [],
  ledger: [],
  positions: [],
  positionChanges: null,
  openOrders: [],
  pnl: null,
  symbols: [],
  contracts: [],
  prices: {},
  quotes: {},
  pricePaths: {},
  orderRules: [
    { match: { orderType: 'MKT' }, life: DEFAULT_LIFE.market },
    { match: {}, life: DEFAULT_LIFE.other },
  ],
  cancel: ['202', 'Cancelled'],
  marketData: {},
  pacing: {},
  unanswered: [],
};

// Market data: quotes start from `quotes`, else one tick around `prices`, else 100, and move one
// tick up or down each interval while a line is open on the symbol.
const MARKET_DATA_DEFAULTS = {
  intervalMs: 500,
  walk: true,
  live: true, // true: every symbol has a live subscription; else the list of those that have one
  closed: false,
  errors: {},
  maxLines: 100,
  bboExchange: '9c0001',
  snapshotPermissions: 3,
};

// TWS's message rate: more than `messages` client messages within `windowMs` draw error 100.
const PACING_DEFAULTS = { messages: 50, windowMs: 1000 };

class ScenarioError extends Error {}

function fail(where, message) {
  throw new ScenarioError(`${where}: ${message}`);
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function expectType(where, value, type) {
  const ok = {
    object: isObject(value),
    array: Array.isArray(value),
    string: typeof value === 'string',
    integer: Number.isInteger(value),
    number: typeof value === 'number' && Number.isFinite(value),
    boolean: typeof value === 'boolean',
    // quantities and prices: a number, or the exact text to send
    numeric: (typeof value === 'number' && Number.isFinite(value)) || typeof value === 'string',
  }[type];
  if (!ok) fail(where, `expected ${type}, got ${JSON.stringify(value)}`);
  return value;
}

function onlyKeys(where, obj, allowed) {
  for (const key of Object.keys(obj)) {
    if (!allowed.includes(key)) fail(where, `unknown key "${key}" (allowed: ${allowed.join(', ')})`);
  }
}

function readRaw(file, seen = new Set()) {
  const full = path.resolve(file);
  if (seen.has(full)) fail(file, 'circular "extends"');
  seen.add(full);
  let doc;
  try {
    doc = JSON.parse(fs.readFileSync(full, 'utf8'));
  } catch (err) {
    fail(file, err.message);
  }
  if (!isObject(doc)) fail(file, 'a scenario is a JSON object');
  if (doc.extends === undefined) return doc;
  const base = readRaw(path.resolve(path.dirname(full), expectType(`${file}: extends`, doc.extends, 'string')), seen);
  const { extends: _ignored, ...own } = doc;
  return { ...base, ...own };
}

function loadScenario(file) {
  return normalizeScenario(readRaw(file), file);
}

function normalizeScenario(doc, where = 'scenario') {
  onlyKeys(where, doc, Object.keys(DEFAULTS));
  const s = { ...DEFAULTS, ...doc };
  const at = (key) => `${where}: ${key}`;

  expectType(at('serverVersion'), s.serverVersion, 'integer');
  if (s.serverVersion < 1 || s.serverVersion > V.MAX_SUPPORTED) {
    fail(at('serverVersion'), `must be between 1 and ${V.MAX_SUPPORTED}`);
  }
  if (s.connectionTime !== null) expectType(at('connectionTime'), s.connectionTime, 'string');
  if (!HANDSHAKE_MODES.includes(s.handshake)) fail(at('handshake'), `one of ${HANDSHAKE_MODES.join(', ')}`);
  expectType(at('startup'), s.startup, 'array').forEach((item, i) => {
    if (!STARTUP_ITEMS.includes(item)) fail(at(`startup[${i}]`), `one of ${STARTUP_ITEMS.join(', ')}`);
  });
  if (s.dropAfterMs !== null) expectType(at('dropAfterMs'), s.dropAfterMs, 'integer');
  if (typeof s.accounts !== 'string') {
    expectType(at('accounts'), s.accounts, 'array').forEach((a, i) => expectType(at(`accounts[${i}]`), a, 'string'));
  }
  expectType(at('nextValidId'), s.nextValidId, 'integer');
  expectType(at('firstPermId'), s.firstPermId, 'integer');
  if (s.masterClientId !== null) expectType(at('masterClientId'), s.masterClientId, 'integer');
  expectType(at('notices'), s.notices, 'array').forEach((n, i) => checkNotice(at(`notices[${i}]`), n));
  for (const key of ['accountSummary', 'ledger']) {
    expectType(at(key), s[key], 'array').forEach((row, i) => checkSummaryRow(at(`${key}[${i}]`), row));
  }
  expectType(at('positions'), s.positions, 'array').forEach((p, i) => checkPosition(at(`positions[${i}]`), p));
  if (s.positionChanges !== null) checkPositionChanges(at('positionChanges'), s.positionChanges);
  expectType(at('openOrders'), s.openOrders, 'array').forEach((o, i) => checkOpenOrder(at(`openOrders[${i}]`), o));
  s.pnl = normalizePnl(at('pnl'), s.pnl);
  expectType(at('symbols'), s.symbols, 'array').forEach((d, i) => {
    expectType(at(`symbols[${i}]`), d, 'object');
    expectType(at(`symbols[${i}].symbol`), d.symbol, 'string');
    expectType(at(`symbols[${i}].conId`), d.conId, 'integer');
  });
  expectType(at('contracts'), s.contracts, 'array').forEach((c, i) => {
    expectType(at(`contracts[${i}]`), c, 'object');
    expectType(at(`contracts[${i}].symbol`), c.symbol, 'string');
    expectType(at(`contracts[${i}].conId`), c.conId, 'integer');
  });
  expectType(at('prices'), s.prices, 'object');
  for (const [sym, price] of Object.entries(s.prices)) expectType(at(`prices.${sym}`), price, 'number');
  checkQuotes(at('quotes'), s.quotes);
  checkPricePaths(at('pricePaths'), s.pricePaths);
  expectType(at('orderRules'), s.orderRules, 'array').forEach((r, i) => checkRule(at(`orderRules[${i}]`), r));
  checkCancel(at('cancel'), s.cancel);
  s.marketData = normalizeMarketData(at('marketData'), s.marketData);
  s.pacing = normalizeLimits(at('pacing'), s.pacing, PACING_DEFAULTS);
  expectType(at('unanswered'), s.unanswered, 'array').forEach((n, i) => expectType(at(`unanswered[${i}]`), n, 'string'));
  return s;
}

function normalizeLimits(where, given, defaults) {
  expectType(where, given, 'object');
  onlyKeys(where, given, Object.keys(defaults));
  const out = { ...defaults, ...given };
  for (const key of Object.keys(defaults)) {
    expectType(`${where}.${key}`, out[key], 'integer');
    if (out[key] <= 0) fail(`${where}.${key}`, 'must be positive');
  }
  return out;
}

function normalizeMarketData(where, given) {
  expectType(where, given, 'object');
  onlyKeys(where, given, Object.keys(MARKET_DATA_DEFAULTS));
  const md = { ...MARKET_DATA_DEFAULTS, ...given };
  for (const key of ['intervalMs', 'maxLines']) {
    expectType(`${where}.${key}`, md[key], 'integer');
    if (md[key] <= 0) fail(`${where}.${key}`, 'must be positive');
  }
  for (const key of ['walk', 'closed']) expectType(`${where}.${key}`, md[key], 'boolean');
  if (md.live !== true) {
    expectType(`${where}.live`, md.live, 'array').forEach((sym, i) => expectType(`${where}.live[${i}]`, sym, 'string'));
  }
  expectType(`${where}.errors`, md.errors, 'object');
  const errors = {};
  for (const [sym, e] of Object.entries(md.errors)) {
    const w = `${where}.errors.${sym}`;
    const spec = Number.isInteger(e) ? { code: e } : expectType(w, e, 'object');
    onlyKeys(w, spec, ['code', 'message']);
    expectType(`${w}.code`, spec.code, 'integer');
    if (spec.message !== undefined) expectType(`${w}.message`, spec.message, 'string');
    errors[sym] = spec;
  }
  md.errors = errors;
  expectType(`${where}.bboExchange`, md.bboExchange, 'string');
  expectType(`${where}.snapshotPermissions`, md.snapshotPermissions, 'integer');
  return md;
}

function checkNotice(where, n) {
  expectType(where, n, 'object');
  onlyKeys(where, n, ['code', 'message', 'id']);
  expectType(`${where}.code`, n.code, 'integer');
  expectType(`${where}.message`, n.message, 'string');
}

function checkSummaryRow(where, row) {
  expectType(where, row, 'object');
  onlyKeys(where, row, ['account', 'tag', 'value', 'currency']);
  for (const k of ['account', 'tag', 'value']) expectType(`${where}.${k}`, row[k], 'string');
  if (row.currency !== undefined) expectType(`${where}.currency`, row.currency, 'string');
}

function checkContract(where, c) {
  expectType(where, c, 'object');
  expectType(`${where}.symbol`, c.symbol, 'string');
  if (c.conId !== undefined) expectType(`${where}.conId`, c.conId, 'integer');
}

function checkPosition(where, p) {
  expectType(where, p, 'object');
  onlyKeys(where, p, ['account', 'contract', 'position', 'avgCost']);
  expectType(`${where}.account`, p.account, 'string');
  checkContract(`${where}.contract`, p.contract);
  expectType(`${where}.position`, p.position, 'numeric');
  expectType(`${where}.avgCost`, p.avgCost, 'numeric');
}

function checkPositionChanges(where, pc) {
  expectType(where, pc, 'object');
  onlyKeys(where, pc, ['intervalMs', 'repeat', 'steps']);
  expectType(`${where}.intervalMs`, pc.intervalMs, 'integer');
  if (pc.intervalMs <= 0) fail(`${where}.intervalMs`, 'must be positive');
  if (pc.repeat !== undefined) expectType(`${where}.repeat`, pc.repeat, 'boolean');
  expectType(`${where}.steps`, pc.steps, 'array').forEach((step, i) => {
    const w = `${where}.steps[${i}]`;
    expectType(w, step, 'object');
    onlyKeys(w, step, ['account', 'symbol', 'conId', 'contract', 'position', 'avgCost']);
    expectType(`${w}.account`, step.account, 'string');
    if (step.contract !== undefined) checkContract(`${w}.contract`, step.contract);
    if (step.symbol === undefined && step.conId === undefined && step.contract === undefined) {
      fail(w, 'names its position by "symbol", "conId" or a whole "contract"');
    }
    expectType(`${w}.position`, step.position, 'numeric');
    if (step.avgCost !== undefined) expectType(`${w}.avgCost`, step.avgCost, 'numeric');
  });
}

function checkOpenOrder(where, o) {
  expectType(where, o, 'object');
  onlyKeys(where, o, ['orderId', 'clientId', 'permId', 'contract', 'order', 'status', 'filled', 'remaining',
    'avgFillPrice', 'state']);
  expectType(`${where}.orderId`, o.orderId, 'integer');
  if (o.clientId !== undefined) expectType(`${where}.clientId`, o.clientId, 'integer');
  if (o.permId !== undefined) expectType(`${where}.permId`, o.permId, 'integer');
  checkContract(`${where}.contract`, o.contract);
  expectType(`${where}.order`, o.order, 'object');
  for (const k of ['action', 'orderType', 'account']) expectType(`${where}.order.${k}`, o.order[k], 'string');
  expectType(`${where}.order.totalQuantity`, o.order.totalQuantity, 'numeric');
  if (o.status !== undefined) expectType(`${where}.status`, o.status, 'string');
}

// pnl: { intervalMs, accounts: { CODE: values | [values, ...] } }
function normalizePnl(where, pnl) {
  if (pnl === null) return { intervalMs: 1000, accounts: {}, positions: {} };
  expectType(where, pnl, 'object');
  onlyKeys(where, pnl, ['intervalMs', 'accounts', 'positions']);
  const intervalMs = pnl.intervalMs ?? 1000;
  expectType(`${where}.intervalMs`, intervalMs, 'integer');
  if (intervalMs <= 0) fail(`${where}.intervalMs`, 'must be positive');
  // accounts: REQ_PNL's figures by account code; positions: REQ_PNL_SINGLE's by contract id.
  const lists = (key) => {
    const out = {};
    for (const [code, v] of Object.entries(expectType(`${where}.${key}`, pnl[key] ?? {}, 'object'))) {
      const list = Array.isArray(v) ? v : [v];
      if (list.length === 0) fail(`${where}.${key}.${code}`, 'needs at least one set of values');
      list.forEach((vals, i) => {
        const w = `${where}.${key}.${code}[${i}]`;
        expectType(w, vals, 'object');
        onlyKeys(w, vals, ['dailyPnL', 'unrealizedPnL', 'realizedPnL']);
        for (const [k, x] of Object.entries(vals)) if (x !== null) expectType(`${w}.${k}`, x, 'number');
      });
      out[code] = list;
    }
    return out;
  };
  return { intervalMs, accounts: lists('accounts'), positions: lists('positions') };
}

const MATCH_KEYS = ['symbol', 'action', 'orderType', 'tif', 'account', 'clientId', 'orderRef'];
const STEP_KINDS = ['status', 'fill', 'fillIfMarketable', 'reject', 'notice'];
const FILL_KEYS = ['quantity', 'price', 'commission', 'execution'];

function checkRule(where, rule) {
  expectType(where, rule, 'object');
  onlyKeys(where, rule, ['match', 'life', 'cancel']);
  expectType(`${where}.match`, rule.match ?? {}, 'object');
  onlyKeys(`${where}.match`, rule.match ?? {}, MATCH_KEYS);
  expectType(`${where}.life`, rule.life, 'array').forEach((step, i) => checkLifeStep(`${where}.life[${i}]`, step));
  if (rule.cancel !== undefined) checkCancel(`${where}.cancel`, rule.cancel);
}

function checkLifeStep(where, step) {
  expectType(where, step, 'object');
  onlyKeys(where, step, ['afterMs', 'openOrder', ...STEP_KINDS]);
  const kinds = STEP_KINDS.filter((k) => step[k] !== undefined);
  if (kinds.length !== 1) fail(where, `needs exactly one of ${STEP_KINDS.join(', ')}`);
  if (step.afterMs !== undefined) expectType(`${where}.afterMs`, step.afterMs, 'integer');
  if (step.status !== undefined) expectType(`${where}.status`, step.status, 'string');
  if (step.fill !== undefined) {
    expectType(`${where}.fill`, step.fill, 'object');
    onlyKeys(`${where}.fill`, step.fill, FILL_KEYS);
  }
  if (step.fillIfMarketable !== undefined) {
    expectType(`${where}.fillIfMarketable`, step.fillIfMarketable, 'object');
    onlyKeys(`${where}.fillIfMarketable`, step.fillIfMarketable, ['commission', 'execution']);
  }
  for (const k of ['reject', 'notice']) {
    if (step[k] === undefined) continue;
    expectType(`${where}.${k}`, step[k], 'object');
    onlyKeys(`${where}.${k}`, step[k], ['code', 'message']);
  }
  if (step.notice !== undefined) checkNotice(`${where}.notice`, step.notice);
}

// quotes: { SYMBOL: { bid, ask } }, the touch that marketable orders fill against.
function checkQuotes(where, quotes) {
  expectType(where, quotes, 'object');
  for (const [sym, q] of Object.entries(quotes)) {
    const w = `${where}.${sym}`;
    expectType(w, q, 'object');
    onlyKeys(w, q, ['bid', 'ask']);
    expectType(`${w}.bid`, q.bid, 'number');
    expectType(`${w}.ask`, q.ask, 'number');
    if (q.bid > q.ask) fail(w, 'bid above ask');
  }
}

// pricePaths: { SYMBOL: [{ afterMs, bid, ask }, ...] }: the quotes a symbol moves through,
// each afterMs after the previous one, from the first order transmitted on the symbol.
function checkPricePaths(where, paths) {
  expectType(where, paths, 'object');
  for (const [sym, steps] of Object.entries(paths)) {
    expectType(`${where}.${sym}`, steps, 'array').forEach((step, i) => {
      const w = `${where}.${sym}[${i}]`;
      expectType(w, step, 'object');
      onlyKeys(w, step, ['afterMs', 'bid', 'ask']);
      expectType(`${w}.afterMs`, step.afterMs, 'integer');
      expectType(`${w}.bid`, step.bid, 'number');
      expectType(`${w}.ask`, step.ask, 'number');
      if (step.bid > step.ask) fail(w, 'bid above ask');
    });
  }
}

function checkCancel(where, replies) {
  expectType(where, replies, 'array').forEach((r, i) => {
    const w = `${where}[${i}]`;
    const token = isObject(r) ? r.reply : r;
    if (isObject(r)) {
      onlyKeys(w, r, ['reply', 'afterMs']);
      if (r.afterMs !== undefined) expectType(`${w}.afterMs`, r.afterMs, 'integer');
    }
    if (!CANCEL_REPLIES.includes(token)) fail(w, `one of ${CANCEL_REPLIES.join(', ')}`);
  });
}

module.exports = { loadScenario, normalizeScenario, ScenarioError, DEFAULTS, CANCEL_REPLIES };
