'use strict';
// The simulated TWS's account book, shared by every connection: accounts,
// positions, orders (keyed by client id and order id, as TWS keys them; an
// order entered in TWS itself has order id 0 and is keyed by its permId),
// executions and the contracts it can resolve symbols to.

const crypto = require('node:crypto');

const FINAL_STATUSES = new Set(['Filled', 'Cancelled', 'ApiCancelled', 'Inactive']);

const isNumeric = (v) => typeof v === 'number' || (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v)));

class Book {
  constructor(scenario) {
    this.scenario = scenario;
    this.accounts = Array.isArray(scenario.accounts)
      ? [...scenario.accounts]
      : scenario.accounts.split(',').filter((a) => a !== '');
    this.contracts = new Map(); // symbol -> contract fields known for it
    this.positions = new Map(); // "account|conId" -> { account, contract, position, avgCost }
    this.orders = new Map(); // orderKey(...) -> order record
    this.lastOrderId = new Map(); // clientId -> highest order id used
    this.executions = [];
    this.nextPermId = scenario.firstPermId;
    this.nextExecSeq = 1;
    // TWS never repeats an execution id; a simulator started again must not either, or a client
    // that keeps the day's fills (by execution id) takes a new fill for one it already has.
    this.execRun = crypto.randomBytes(4).toString('hex');

    for (const d of scenario.symbols) this.learnContract(d);
    for (const d of scenario.contracts) this.learnContract(d);
    for (const p of scenario.positions) {
      const contract = this.resolveContract(p.contract);
      this.positions.set(positionKey(p.account, contract.conId), {
        account: p.account, contract, position: p.position, avgCost: p.avgCost,
      });
    }
    for (const o of scenario.openOrders) this.addScenarioOrder(o);
  }

  learnContract(c) {
    const known = this.contracts.get(c.symbol) || {};
    const merged = { ...known };
    for (const key of ['conId', 'secType', 'currency', 'localSymbol', 'tradingClass', 'primaryExchange', 'minTick']) {
      if (merged[key] === undefined && c[key] !== undefined && c[key] !== '') merged[key] = c[key];
    }
    merged.symbol = c.symbol;
    this.contracts.set(c.symbol, merged);
  }

  // Fills in a contract the way TWS does once it has resolved it: conId,
  // local symbol, trading class. Unknown symbols get a stable made-up conId.
  resolveContract(given) {
    const known = this.contracts.get(given.symbol) || {};
    const conId = Number(given.conId) || known.conId || syntheticConId(given.symbol);
    const contract = {
      secType: 'STK', currency: 'USD', ...withoutEmpty(known), ...withoutEmpty(given), conId,
    };
    delete contract.minTick;
    delete contract.primaryExchange;
    if (!contract.localSymbol) contract.localSymbol = contract.symbol;
    if (contract.tradingClass === undefined) contract.tradingClass = '';
    this.learnContract(contract);
    return contract;
  }

  minTick(symbol) {
    return this.contracts.get(symbol)?.minTick;
  }

  positionList() {
    return [...this.positions.values()];
  }

  findPosition(account, { conId, symbol }) {
    for (const p of this.positions.values()) {
      if (p.account !== account) continue;
      if (conId !== undefined ? p.contract.conId === conId : p.contract.symbol === symbol) return p;
    }
    return null;
  }

  // Sets a position (a scripted change); returns the updated row.
  setPosition(step) {
    let row = this.findPosition(step.account, step.contract || step);
    if (!row) {
      const contract = this.resolveContract(step.contract || { symbol: step.symbol, conId: step.conId });
      row = { account: step.account, contract, position: 0, avgCost: 0 };
      this.positions.set(positionKey(step.account, contract.conId), row);
    }
    row.position = step.position;
    if (step.avgCost !== undefined) row.avgCost = step.avgCost;
    return row;
  }

  // ---- orders ----

  addScenarioOrder(o) {
    const clientId = o.clientId ?? 0;
    const contract = this.resolveContract(o.contract);
    const status = o.status ?? 'Submitted';
    const rec = {
      clientId, orderId: o.orderId, permId: o.permId ?? this.takePermId(), contract,
      order: { tif: 'DAY', ...o.order }, state: { ...(o.state || {}) }, status,
      filled: o.filled ?? 0, remaining: o.remaining ?? o.order.totalQuantity, avgFillPrice: o.avgFillPrice ?? 0,
      lastFillPrice: 0, final: FINAL_STATUSES.has(status), timers: [], cancelReplies: null,
    };
    this.orders.set(orderKey(clientId, o.orderId, rec.permId), rec);
    if (o.orderId !== 0) this.noteOrderId(clientId, o.orderId);
    return rec;
  }

  takePermId() {
    return this.nextPermId++;
  }

  noteOrderId(clientId, orderId) {
    const last = this.lastOrderId.get(clientId);
    if (last === undefined || orderId > last) this.lastOrderId.set(clientId, orderId);
  }

  // The id NEXT_VALID_ID reports to a client: above everything it used.
  nextValidIdFor(clientId) {
    const last = this.lastOrderId.get(clientId);
    return Math.max(this.scenario.nextValidId, last === undefined ? -Infinity : last + 1);
  }

  isFreshOrderId(clientId, orderId) {
    const last = this.lastOrderId.get(clientId);
    return last === undefined || orderId > last;
  }

  getOrder(clientId, orderId) {
    return this.orders.get(orderKey(clientId, orderId)) || null;
  }

  addPlacedOrder(clientId, orderId, contract, order) {
    const rec = {
      clientId, orderId, permId: this.takePermId(), contract: this.resolveContract(contract), order,
      state: {}, status: 'PendingSubmit', filled: 0, remaining: order.totalQuantity, avgFillPrice: 0,
      lastFillPrice: 0, final: false, timers: [], cancelReplies: null,
    };
    this.orders.set(orderKey(clientId, orderId, rec.permId), rec);
    this.noteOrderId(clientId, orderId);
    return rec;
  }

  workingOrders(clientId) {
    return [...this.orders.values()].filter((o) => !o.final && (clientId === undefined || o.clientId === clientId));
  }

  // Orders that ended (today's, as the simulator lives one day).
  finishedOrders() {
    return [...this.orders.values()].filter((o) => o.final);
  }

  setStatus(rec, status) {
    rec.status = status;
    if (FINAL_STATUSES.has(status) && !rec.final) {
      rec.final = true;
      rec.endedMs = Date.now();
    }
  }

  // A fill of qty at price: updates the order and the position and returns
  // the execution it produced.
  fill(rec, qty, price, commission, time) {
    const prevValue = Number(rec.avgFillPrice) * Number(rec.filled);
    const filled = Number(rec.filled) + qty;
    rec.filled = filled;
    rec.remaining = Math.max(0, Number(rec.order.totalQuantity) - filled);
    rec.avgFillPrice = round((prevValue + qty * price) / filled);
    rec.lastFillPrice = price;
    rec.commissionPaid = round((rec.commissionPaid || 0) + commission);
    this.setStatus(rec, rec.remaining === 0 ? 'Filled' : 'Submitted');

    const sign = rec.order.action === 'BUY' ? 1 : -1;
    const row = this.findPosition(rec.order.account, { conId: rec.contract.conId });
    const before = row ? Number(row.position) : 0;
    const after = before + sign * qty;
    let avgCost = row ? Number(row.avgCost) : 0;
    if (after === 0) avgCost = 0;
    else if (Math.sign(after) !== Math.sign(before)) avgCost = price;
    else if (Math.abs(after) > Math.abs(before)) avgCost = round((Math.abs(before) * avgCost + qty * price) / Math.abs(after));
    const position = this.setPosition({
      account: rec.order.account, contract: rec.contract, position: round(after), avgCost,
    });

    const execution = {
      orderId: rec.orderId, clientId: rec.clientId, contract: rec.contract,
      execId: `${this.execRun}.${(0x65a1b2c3 + this.nextExecSeq).toString(16)}.01.01`,
      time, account: rec.order.account, side: sign > 0 ? 'BOT' : 'SLD', shares: qty, price,
      permId: rec.permId, cumQty: filled, avgPrice: rec.avgFillPrice, orderRef: rec.order.orderRef || '',
      commission, currency: rec.contract.currency || 'USD',
    };
    this.nextExecSeq++;
    this.executions.push(execution);
    return { execution, position };
  }
}

const round = (x) => Math.round(x * 1e8) / 1e8;
const positionKey = (account, conId) => `${account}|${conId}`;
const orderKey = (clientId, orderId, permId) => (orderId === 0 ? `perm|${permId}` : `${clientId}|${orderId}`);

function withoutEmpty(obj) {
  return Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined && v !== '' && v !== null));
}

// Stable 8-digit id from the symbol so repeated runs agree.
function syntheticConId(symbol) {
  let h = 2166136261;
  for (const ch of symbol) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return 10000000 + (h % 89999999);
}

module.exports = { Book, FINAL_STATUSES, isNumeric };
