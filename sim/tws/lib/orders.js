'use strict';
// The order desk: validates placed orders, plays each order's scripted life
// (status changes, fills, rejections) and answers cancels as the scenario
// says. Orders outlive connections; their updates go to whichever
// connection currently holds the client id that placed them.

const msg = require('./messages');
const { isNumeric } = require('./book');
const { numberOrNull } = require('../../order-log');

const ERR = Object.freeze({
  DUPLICATE_ID: 103,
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
const ORDER_TYPE_WORDS = { MKT: 'MARKET', LMT: 'LIMIT', STP: 'STOP', 'STP LMT': 'STOP_LIMIT' };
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

function orderStatusFields(S, rec) {
  return msg.orderStatus(S, {
    orderId: rec.orderId, status: rec.status, filled: rec.filled, remaining: rec.remaining,
    avgFillPrice: rec.avgFillPrice, permId: rec.permId, parentId: 0, lastFillPrice: rec.lastFillPrice,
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

  // values: the decoded PLACE_ORDER fields (all texts).
  place(session, values) {
    this.logPlace(values);
    const orderId = Number(values.orderId);
    const reply = (code, message) => session.send(msg.errMsg(session.S, { id: orderId, code, message }));
    if (!Number.isInteger(orderId)) {
      return session.send(msg.errMsg(session.S, { id: -1, code: ERR.READ_FAILED, message: `Error reading request: bad order id ${JSON.stringify(values.orderId)}` }));
    }
    if (!this.book.isFreshOrderId(session.clientId, orderId)) return reply(ERR.DUPLICATE_ID, 'Duplicate order id');
    const problem = this.validate(values);
    if (problem) return reply(problem.code, problem.message);

    const accounts = this.book.accounts;
    const order = {
      action: values.action,
      totalQuantity: Number(values.totalQuantity),
      orderType: values.orderType,
      lmtPrice: values.lmtPrice === '' ? undefined : Number(values.lmtPrice),
      auxPrice: values.auxPrice === '' ? undefined : Number(values.auxPrice),
      tif: values.tif,
      account: values.account || accounts[0],
      orderRef: values.orderRef,
      outsideRth: values.outsideRth === '1',
    };
    const contract = {
      symbol: values.contract.symbol, secType: values.contract.secType, exchange: values.contract.exchange,
      currency: values.contract.currency, conId: Number(values.contract.conId) || undefined,
    };
    const rec = this.book.addPlacedOrder(session.clientId, orderId, contract, order);
    const rule = this.ruleFor(rec);
    rec.cancelReplies = rule.cancel ?? this.scenario.cancel;
    this.play(rec, rule.life);
    return undefined;
  }

  validate(v) {
    const reject = (reason) => ({ code: ERR.REJECTED, message: `Order rejected - reason:${reason}` });
    if (v.transmit !== '1') return reject('The simulator does not stage orders (transmit must be 1)');
    if (!ACTIONS.has(v.action)) return reject(`Invalid action ${JSON.stringify(v.action)}`);
    if (!isNumeric(v.totalQuantity)) return reject(`Invalid total quantity ${JSON.stringify(v.totalQuantity)}`);
    if (Number(v.totalQuantity) <= 0) return { code: ERR.ZERO_SIZE, message: 'The order size cannot be zero.' };
    if (v.orderType === '') return reject('Missing order type');
    if (v.tif === '') return reject('Missing time in force');
    if (v.orderType === 'LMT') {
      if (!isNumeric(v.lmtPrice)) return reject('Missing or invalid limit price');
      const tick = this.book.minTick(v.contract.symbol);
      if (tick && !isMultiple(Number(v.lmtPrice), Number(tick))) {
        return { code: ERR.PRICE_TICK, message: 'The price does not conform to the minimum price variation for this contract.' };
      }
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
    if (rec.order.orderType === 'MKT') return touch ?? DEFAULT_FILL_PRICE;
    if (rec.order.orderType !== 'LMT' || touch === undefined) return null;
    const limit = rec.order.lmtPrice;
    return (buy ? limit >= touch : limit <= touch) ? touch : null;
  }

  logPlace(v) {
    this.sim.orderLog.write({
      op: 'place', orderId: v.orderId, symbol: v.contract.symbol, side: v.action,
      quantity: numberOrNull(v.totalQuantity), type: ORDER_TYPE_WORDS[v.orderType] ?? v.orderType,
      price: numberOrNull(v.lmtPrice), stopPrice: numberOrNull(v.auxPrice), tif: v.tif,
      account: v.account || null,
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
  }

  stop() {
    for (const rec of this.book.orders.values()) this.stopLife(rec);
  }
}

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

module.exports = { OrderDesk, ERR, openOrderFields, orderStatusFields, executionFields, commissionFields };
