'use strict';
// The order desk: validates placed orders, plays each order's scripted life
// (status changes, fills, rejections) and answers cancels as the scenario
// says. Orders outlive connections; their updates go to whichever
// connection currently holds the client id that placed them.

const msg = require('./messages');
const { isNumeric } = require('./book');
const { numberOrNull } = require('../../order-log');
const { TRIGGERED_TYPES, checkTrigger, workingTerms, isTrail } = require('./triggers');

const ERR = Object.freeze({
  DUPLICATE_ID: 103,
  MODIFY_FILLED: 104,
  MODIFY_MISMATCH: 105,
  PRICE_TICK: 110,
  REJECTED: 201,
  CANCELLED: 202,
  READ_FAILED: 320,
  ZERO_SIZE: 434,
  CANCEL_NOT_FOUND: 10147,
  CANCEL_TOO_LATE: 10148,
});

const ACTIONS = new Set(['BUY', 'SELL', 'SSHORT']);
// TWS order types in the order log's broker-neutral words.
const ORDER_TYPE_WORDS = {
  MKT: 'MARKET', LMT: 'LIMIT', STP: 'STOP', 'STP LMT': 'STOP_LIMIT', TRAIL: 'TRAIL', 'TRAIL LIMIT': 'TRAIL_LIMIT',
};
const ORDER_TYPES = new Set(Object.keys(ORDER_TYPE_WORDS));
const DEFAULT_COMMISSION = 1.0;
const DEFAULT_FILL_PRICE = 100;

function openOrderFields(S, rec) {
  const state = { ...rec.state, status: rec.status };
  if (rec.status === 'Filled' && rec.commissionPaid !== undefined) {
    state.commission = rec.commissionPaid;
    state.commissionCurrency = rec.contract.currency || 'USD';
  }
  return msg.openOrder(S, {
    orderId: rec.orderId,
    contract: rec.contract,
    order: { ...rec.order, clientId: rec.clientId, permId: rec.permId },
    state,
  });
}

// The time TWS stamps on a finished order: "yyyymmdd hh:mm:ss" and its zone.
function completedTime(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} UTC`;
}

function completedOrderFields(S, rec) {
  const why = { Filled: 'Filled', Cancelled: 'Cancelled by Trader', ApiCancelled: 'Cancelled by API',
    Inactive: rec.rejectReason || 'Rejected' };
  return msg.completedOrder(S, {
    contract: rec.contract,
    order: { ...rec.order, permId: rec.permId },
    state: { status: rec.status, filled: rec.filled, completedTime: completedTime(rec.endedMs ?? Date.now()),
      completedStatus: why[rec.status] ?? rec.status },
  });
}

function orderStatusFields(S, rec) {
  return msg.orderStatus(S, {
    orderId: rec.orderId, status: rec.status, filled: rec.filled, remaining: rec.remaining,
    avgFillPrice: rec.avgFillPrice, permId: rec.permId, parentId: rec.order.parentId ?? 0, lastFillPrice: rec.lastFillPrice,
    clientId: rec.clientId, whyHeld: '', mktCapPrice: 0,
  });
}

class OrderDesk {
  // sim: { book, scenario, toClient(clientId, build), pushPosition(row), timestamp() }
  constructor(sim) {
    this.sim = sim;
    this.book = sim.book;
    this.scenario = sim.scenario;
  }

  // values: the decoded PLACE_ORDER fields (all texts). An id this client already used names
  // its order: the request changes it (a modify), as TWS takes it.
  place(session, values) {
    const orderId = Number(values.orderId);
    const existing = Number.isInteger(orderId) && orderId !== 0 ? this.book.getOrder(session.clientId, orderId) : null;
    this.logPlace(values, existing ? 'modify' : 'place');
    const reply = (code, message) => session.send(msg.errMsg(session.S, { id: orderId, code, message }));
    if (!Number.isInteger(orderId)) {
      return session.send(msg.errMsg(session.S, { id: -1, code: ERR.READ_FAILED, message: `Error reading request: bad order id ${JSON.stringify(values.orderId)}` }));
    }
    if (flag(values.whatIf)) return this.whatIf(session, orderId, values);
    if (existing) return this.modify(session, existing, values);
    if (!this.book.isFreshOrderId(session.clientId, orderId)) return reply(ERR.DUPLICATE_ID, 'Duplicate order id');
    const problem = this.validate(values);
    if (problem) return reply(problem.code, problem.message);

    const contract = {
      symbol: values.contract.symbol, secType: values.contract.secType, exchange: values.contract.exchange,
      currency: values.contract.currency, conId: Number(values.contract.conId) || undefined,
    };
    const rec = this.book.addPlacedOrder(session.clientId, orderId, contract, this.orderOf(values));
    // transmit 0: only staged in TWS, until an order of its bracket transmits it.
    if (values.transmit !== '1') {
      rec.staged = true;
      return undefined;
    }
    this.transmit(rec);
    return undefined;
  }

  orderOf(values) {
    const num = (text) => (text === '' || text === undefined || !isNumeric(text) || Number(text) >= Number.MAX_VALUE ? undefined : Number(text));
    return {
      action: values.action,
      totalQuantity: Number(values.totalQuantity),
      orderType: values.orderType,
      lmtPrice: num(values.lmtPrice),
      auxPrice: num(values.auxPrice),
      trailStopPrice: num(values.trailStopPrice),
      trailingPercent: num(values.trailingPercent),
      lmtPriceOffset: num(values.lmtPriceOffset),
      tif: values.tif,
      goodTillDate: values.goodTillDate,
      account: values.account || this.book.accounts[0],
      orderRef: values.orderRef,
      outsideRth: values.outsideRth === '1',
      parentId: num(values.parentId) ?? 0,
      ocaGroup: values.ocaGroup,
      // TWS describes an order outside any group with its own default type.
      ...(values.ocaGroup ? { ocaType: num(values.ocaType) ?? 0 } : {}),
    };
  }

  // Sends a transmitted order on its way: a bracket's staged legs go with it, the parent works
  // and its children wait (PreSubmitted) until it fills.
  transmit(rec) {
    const parent = rec.order.parentId ? this.book.getOrder(rec.clientId, rec.order.parentId) : null;
    if (!parent) return this.start(rec);
    const legs = [...this.book.orders.values()].filter((o) =>
      o.clientId === rec.clientId && o.order.parentId === parent.orderId && (o.staged || o === rec));
    if (parent.staged) {
      parent.staged = false;
      this.start(parent);
    }
    for (const leg of legs) {
      leg.staged = false;
      if (parent.status === 'Filled') this.start(leg);
      else if (parent.final) this.cancelLeg(leg);
      else this.hold(leg);
    }
    return undefined;
  }

  start(rec) {
    const rule = this.ruleFor(rec);
    rec.cancelReplies = rule.cancel ?? this.scenario.cancel;
    rec.held = false;
    this.sim.startPricePath(rec.contract.symbol);
    this.play(rec, rule.life);
  }

  hold(rec) {
    rec.held = true;
    this.book.setStatus(rec, 'PreSubmitted');
    this.sim.toClient(rec.clientId, (S) => [openOrderFields(S, rec), orderStatusFields(S, rec)]);
  }

  // A child whose parent ended without a fill, or the other side of an OCA group that filled.
  cancelLeg(rec) {
    this.stopLife(rec);
    rec.staged = false;
    rec.held = false;
    this.book.setStatus(rec, 'Cancelled');
    this.sim.toClient(rec.clientId, (S) => [orderStatusFields(S, rec)]);
  }

  childrenOf(rec) {
    return [...this.book.orders.values()].filter((o) =>
      o.clientId === rec.clientId && o.order.parentId === rec.orderId && !o.final);
  }

  // After a fill: a filled parent releases its children; a fill in an OCA group cancels the rest.
  afterFill(rec) {
    if (rec.status === 'Filled') for (const child of this.childrenOf(rec)) if (child.held) this.start(child);
    const group = rec.order.ocaGroup;
    if (!group) return;
    for (const other of this.book.workingOrders(rec.clientId)) {
      if (other !== rec && other.order.ocaGroup === group) this.cancelLeg(other);
    }
  }

  // PLACE_ORDER again under a working order's id: the new terms replace the old, and TWS
  // describes the order again. A refused change leaves the order as it was.
  modify(session, rec, values) {
    const reply = (code, message) => session.send(msg.errMsg(session.S, { id: rec.orderId, code, message }));
    if (rec.status === 'Filled') return reply(ERR.MODIFY_FILLED, 'Cannot modify a filled order.');
    if (rec.final) return reply(ERR.MODIFY_FILLED, `Cannot modify an order that is ${rec.status}.`);
    const problem = this.validate(values);
    if (problem) return reply(problem.code, problem.message);
    if (values.orderType !== rec.order.orderType || values.action !== rec.order.action) {
      return reply(ERR.MODIFY_MISMATCH, 'Order being modified does not match original order.');
    }
    const next = this.orderOf(values);
    const trailChanged = next.auxPrice !== rec.order.auxPrice || next.trailingPercent !== rec.order.trailingPercent;
    rec.order = { ...rec.order, ...next, account: rec.order.account };
    rec.remaining = Math.max(0, Number(rec.order.totalQuantity) - Number(rec.filled));
    if (isTrail(rec.order.orderType) && trailChanged) rec.trailStop = undefined;
    if (rec.staged) return undefined;
    this.sim.toClient(rec.clientId, (S) => [openOrderFields(S, rec), orderStatusFields(S, rec)]);
    if (rec.held || rec.status === 'PendingSubmit') return undefined;
    const price = this.marketablePrice(rec);
    if (price !== null) this.runFill(rec, { price }, true);
    else rec.resting = true;
    return undefined;
  }

  // whatIf: TWS answers with the order described and what it would do to the margin, and
  // places nothing.
  whatIf(session, orderId, values) {
    const problem = this.validate(values);
    if (problem) return session.send(msg.errMsg(session.S, { id: orderId, code: problem.code, message: problem.message }));
    this.book.noteOrderId(session.clientId, orderId);
    const order = { ...this.orderOf(values), whatIf: true };
    const contract = this.book.resolveContract({ symbol: values.contract.symbol, conId: Number(values.contract.conId) || undefined });
    const value = order.totalQuantity * (order.lmtPrice ?? this.scenario.prices[contract.symbol] ?? DEFAULT_FILL_PRICE);
    const margin = (x) => (Math.round(x * 100) / 100).toFixed(2);
    const rec = {
      orderId, clientId: session.clientId, permId: 0, contract, order, status: 'PreSubmitted',
      state: {
        initMarginBefore: '25000.00', maintMarginBefore: '20000.00', equityWithLoanBefore: '100000.00',
        initMarginChange: margin(value * 0.25), maintMarginChange: margin(value * 0.2), equityWithLoanChange: '0.00',
        initMarginAfter: margin(25000 + value * 0.25), maintMarginAfter: margin(20000 + value * 0.2),
        equityWithLoanAfter: '100000.00', commission: DEFAULT_COMMISSION, minCommission: DEFAULT_COMMISSION,
        maxCommission: DEFAULT_COMMISSION, commissionCurrency: 'USD', warningText: '',
      },
    };
    return session.send(openOrderFields(session.S, rec));
  }

  // The quote of a symbol moved: resting stops, trails and bracket legs may now trigger or fill.
  onQuote(symbol) {
    for (const rec of this.book.workingOrders()) {
      if (rec.contract.symbol !== symbol || rec.held || rec.staged || !rec.resting) continue;
      const price = this.marketablePrice(rec);
      if (price !== null) this.runFill(rec, { price }, true);
    }
  }

  validate(v) {
    const reject = (reason) => ({ code: ERR.REJECTED, message: `Order rejected - reason:${reason}` });
    if (!ACTIONS.has(v.action)) return reject(`Invalid action ${JSON.stringify(v.action)}`);
    if (!isNumeric(v.totalQuantity)) return reject(`Invalid total quantity ${JSON.stringify(v.totalQuantity)}`);
    if (Number(v.totalQuantity) <= 0) return { code: ERR.ZERO_SIZE, message: 'The order size cannot be zero.' };
    if (v.orderType === '') return reject('Missing order type');
    if (!ORDER_TYPES.has(v.orderType)) return reject(`Order type ${JSON.stringify(v.orderType)} is not simulated`);
    if (v.tif === '') return reject('Missing time in force');
    if (v.tif === 'GTD' && v.goodTillDate === '') return reject('A GTD order needs a good-till date');
    const tick = Number(this.book.minTick(v.contract.symbol)) || 0;
    const offTick = (text) => tick && !isMultiple(Number(text), tick);
    const tickError = { code: ERR.PRICE_TICK, message: 'The price does not conform to the minimum price variation for this contract.' };
    if (v.orderType === 'LMT' || v.orderType === 'STP LMT') {
      if (!isNumeric(v.lmtPrice)) return reject('Missing or invalid limit price');
      if (offTick(v.lmtPrice)) return tickError;
    }
    if (v.orderType === 'STP' || v.orderType === 'STP LMT') {
      if (!isNumeric(v.auxPrice)) return reject('Missing or invalid stop price');
      if (offTick(v.auxPrice)) return tickError;
    }
    if (isTrail(v.orderType)) {
      const amount = isNumeric(v.auxPrice) && Number(v.auxPrice) < Number.MAX_VALUE;
      const percent = isNumeric(v.trailingPercent) && Number(v.trailingPercent) < Number.MAX_VALUE;
      if (amount === percent) return reject('A trailing order needs a trailing amount or a trailing percent');
    }
    if (v.orderType === 'TRAIL LIMIT') {
      const offset = isNumeric(v.lmtPriceOffset) && Number(v.lmtPriceOffset) < Number.MAX_VALUE;
      if (!offset && !isNumeric(v.lmtPrice)) return reject('A TRAIL LIMIT order needs a limit offset');
    }
    const accounts = this.book.accounts;
    if (v.account === '' && accounts.length !== 1) return reject('An account must be given when several accounts are managed');
    if (v.account !== '' && !accounts.includes(v.account)) return reject(`Unknown account ${JSON.stringify(v.account)}`);
    return null;
  }

  ruleFor(rec) {
    const fields = { ...rec.order, symbol: rec.contract.symbol, clientId: rec.clientId };
    const rule = this.scenario.orderRules.find((r) =>
      Object.entries(r.match || {}).every(([k, want]) => fields[k] === want));
    return rule || { life: [{ status: 'Submitted' }] };
  }

  // Runs the steps in order, each afterMs after the previous one; a final
  // status (fill, rejection, cancel) ends the life early.
  play(rec, steps) {
    let announced = false;
    const run = (from) => {
      for (let i = from; i < steps.length && !rec.final; i++) {
        const step = steps[i];
        if (step.afterMs > 0) {
          const timer = setTimeout(() => {
            rec.timers = rec.timers.filter((t) => t !== timer);
            if (rec.final) return;
            announced = this.runStep(rec, step, announced);
            run(i + 1);
          }, step.afterMs);
          rec.timers.push(timer);
          return;
        }
        announced = this.runStep(rec, step, announced);
      }
    };
    run(0);
  }

  runStep(rec, step, announced) {
    const toClient = (build) => this.sim.toClient(rec.clientId, build);
    if (step.status !== undefined) {
      this.book.setStatus(rec, step.status);
      const withOpenOrder = !announced || step.openOrder;
      toClient((S) => [...(withOpenOrder ? [openOrderFields(S, rec)] : []), orderStatusFields(S, rec)]);
      return true;
    }
    if (step.notice !== undefined) {
      toClient((S) => [msg.errMsg(S, { id: rec.orderId, code: step.notice.code, message: step.notice.message })]);
      return announced;
    }
    if (step.reject !== undefined) {
      rec.rejectReason = step.reject.message ?? 'Order rejected - reason:';
      this.book.setStatus(rec, 'Inactive');
      this.stopLife(rec);
      toClient((S) => [
        msg.errMsg(S, { id: rec.orderId, code: step.reject.code ?? ERR.REJECTED, message: step.reject.message ?? 'Order rejected - reason:' }),
        orderStatusFields(S, rec),
      ]);
      return true;
    }
    if (step.fillIfMarketable !== undefined) {
      const price = this.marketablePrice(rec);
      // Stops, trails and bracket legs wait for the quote to reach them.
      if (price === null && (TRIGGERED_TYPES.has(rec.order.orderType) || rec.order.parentId)) rec.resting = true;
      if (price === null) return announced;
      this.runFill(rec, { ...step.fillIfMarketable, price }, announced);
      return true;
    }
    this.runFill(rec, step.fill, announced);
    return true;
  }

  // The price a marketable order fills at: the far side of the scenario's quote (the ask for a
  // buy, the bid for a sell), else the symbol's fill price. A market order always fills (at 100
  // when nothing is known); a limit order only when its limit reaches that price; anything
  // else rests (null).
  marketablePrice(rec) {
    const { symbol } = rec.contract;
    const buy = rec.order.action === 'BUY';
    const quote = this.scenario.quotes[symbol];
    const known = this.scenario.prices[symbol];
    const touch = quote ? (buy ? quote.ask : quote.bid) : known;
    if (!checkTrigger(rec, touch)) return null;
    const terms = workingTerms(rec);
    if (terms.type === 'MKT') return touch ?? DEFAULT_FILL_PRICE;
    if (terms.type !== 'LMT' || touch === undefined || terms.limit === undefined) return null;
    const { limit } = terms;
    return (buy ? limit >= touch : limit <= touch) ? touch : null;
  }

  logPlace(v, op) {
    const trail = isTrail(v.orderType);
    const set = (value) => value !== null && value !== undefined && value !== '' && value !== false;
    const extra = {
      trailAmount: trail ? numberOrNull(v.auxPrice) : null,
      trailPercent: trail ? numberOrNull(v.trailingPercent) : null,
      parentId: numberOrNull(v.parentId) || null,
      ocaGroup: v.ocaGroup || null,
      staged: v.transmit !== '1',
      whatIf: flag(v.whatIf),
      clientRef: v.orderRef || null,
    };
    // Members beyond the plain order's only when they say something.
    this.sim.orderLog.write({
      op, orderId: v.orderId, symbol: v.contract.symbol, side: v.action,
      quantity: numberOrNull(v.totalQuantity), type: ORDER_TYPE_WORDS[v.orderType] ?? v.orderType,
      price: numberOrNull(v.orderType === 'TRAIL LIMIT' ? v.lmtPriceOffset : v.lmtPrice),
      stopPrice: numberOrNull(trail ? v.trailStopPrice : v.auxPrice), tif: v.tif,
      account: v.account || null,
      ...Object.fromEntries(Object.entries(extra).filter(([, value]) => set(value))),
    });
  }

  runFill(rec, fill, announced) {
    const qty = Math.min(Number(fill.quantity ?? rec.remaining), Number(rec.remaining));
    if (!(qty > 0)) return;
    const price = fill.price ?? rec.order.lmtPrice ?? this.scenario.prices[rec.contract.symbol] ?? DEFAULT_FILL_PRICE;
    const commission = fill.commission ?? DEFAULT_COMMISSION;
    const { execution, position } = this.book.fill(rec, qty, price, commission, this.sim.timestamp());
    if (rec.final) this.stopLife(rec);
    const withExecution = fill.execution !== false;
    this.sim.toClient(rec.clientId, (S) => {
      const out = [];
      if (withExecution) out.push(executionFields(S, -1, execution));
      if (!announced) out.push(openOrderFields(S, rec));
      out.push(orderStatusFields(S, rec));
      if (rec.status === 'Filled') out.push(openOrderFields(S, rec));
      if (withExecution) out.push(commissionFields(S, execution));
      return out;
    });
    this.sim.pushPosition(position);
    this.afterFill(rec);
  }

  stopLife(rec) {
    for (const t of rec.timers) clearTimeout(t);
    rec.timers = [];
  }

  cancel(session, orderIdText) {
    this.sim.orderLog.write({ op: 'cancel', orderId: orderIdText, account: null });
    const orderId = Number(orderIdText);
    const rec = Number.isInteger(orderId) ? this.book.getOrder(session.clientId, orderId) : null;
    const reply = (code, message) => session.send(msg.errMsg(session.S, { id: Number.isInteger(orderId) ? orderId : -1, code, message }));
    if (!rec) return reply(ERR.CANCEL_NOT_FOUND, `OrderId ${orderIdText} that needs to be cancelled is not found.`);
    if (rec.final) return reply(ERR.CANCEL_TOO_LATE, `OrderId ${orderId} that needs to be cancelled cannot be cancelled, state: ${rec.status}.`);
    const replies = rec.cancelReplies ?? this.scenario.cancel;
    if (replies.length === 0) return undefined; // scripted silence: the client's timeout is under test
    this.stopLife(rec);
    let delay = 0;
    for (const r of replies) {
      const token = typeof r === 'string' ? r : r.reply;
      delay += typeof r === 'string' ? 0 : r.afterMs ?? 0;
      const send = () => this.cancelReply(rec, token);
      if (delay === 0) send();
      else rec.timers.push(setTimeout(send, delay));
    }
    return undefined;
  }

  cancelReply(rec, token) {
    const toClient = (build) => this.sim.toClient(rec.clientId, build);
    switch (token) {
      case '202':
        if (!rec.final) this.book.setStatus(rec, 'Cancelled');
        toClient((S) => [msg.errMsg(S, { id: rec.orderId, code: ERR.CANCELLED, message: 'Order Canceled - reason:' })]);
        break;
      case 'openOrder':
        toClient((S) => [openOrderFields(S, rec)]);
        break;
      case 'drop': // the connection goes before the cancel is answered
        this.sim.dropClient(rec.clientId);
        break;
      default: // a status: PendingCancel, Cancelled, ApiCancelled
        this.book.setStatus(rec, token);
        toClient((S) => [orderStatusFields(S, rec)]);
    }
    // A cancelled parent takes its children with it.
    if (rec.status === 'Cancelled' || rec.status === 'ApiCancelled') {
      for (const child of this.childrenOf(rec)) this.cancelLeg(child);
    }
  }

  stop() {
    for (const rec of this.book.orders.values()) this.stopLife(rec);
  }
}

const flag = (text) => text !== undefined && text !== '' && Number(text) !== 0;

function executionFields(S, reqId, e) {
  return msg.executionData(S, {
    reqId, orderId: e.orderId, contract: { ...e.contract, exchange: 'ISLAND' },
    execution: {
      execId: e.execId, time: e.time, acctNumber: e.account, exchange: 'ISLAND', side: e.side, shares: e.shares,
      price: e.price, permId: e.permId, clientId: e.clientId, liquidation: 0, cumQty: e.cumQty,
      avgPrice: e.avgPrice, orderRef: e.orderRef,
    },
  });
}

function commissionFields(S, e) {
  return msg.commissionReport(S, { execId: e.execId, commission: e.commission, currency: e.currency });
}

// Tolerant of binary floating point: 150.25 is a multiple of 0.01.
function isMultiple(value, tick) {
  const ratio = value / tick;
  return Math.abs(ratio - Math.round(ratio)) < 1e-6;
}

module.exports = {
  OrderDesk, ERR, openOrderFields, orderStatusFields, completedOrderFields, executionFields, commissionFields,
};
