// The simulated site's market and account book: quotes that move, and per account the working
// orders and the positions, changed by the REST trading requests (rest.js calls place, cancel,
// close and subscribe) and pushed over the open push connections the way the site pushes them:
// a stream of QUOTE messages, and after every change the account's whole ORDERS and POSITIONS
// lists.
//
// Scenario member "market" (optional):
//   "market": {
//     "quoteRate": 4,         // QUOTE records per second over all streamed symbols; 0: no
//                             // stream (--quote-rate overrides it; 10000 is a stress burst)
//     "quotes": { "AAPL": { "bid": 191.42, "ask": 191.45 } },
//                             // starting quotes; by default the last QUOTE record of each
//                             // symbol in the push scripts
//     "walk": true,           // false: the stream repeats the quotes unchanged
//     "pushDelayMs": 30,      // delay of the ORDERS/POSITIONS push after a request
//     "finalUpdates": false   // true: a filled or cancelled order is in the next ORDERS push
//                             // once, final (COMPLETED with its fill, or CANCELED)
//   }
// The book starts from the first ORDERS and POSITIONS message of each account in the push
// scripts. A MARKET order fills at once at the ask (BUY) or the bid (SELL); a LIMIT order that
// crosses the quote fills there, on placing or when the quote moves through it. A STOP order
// waits until the market reaches its stop (the ask at or above it for a BUY, the bid at or
// below it for a SELL), then fills as a MARKET order; a STOP_LIMIT order reaching its stop
// becomes a LIMIT order at its limit (its type turns LIMIT). Anything else, a stop without a
// stop price too, works until cancelled. A filled order leaves the ORDERS list, since the
// client replaces its list whole with every push; the position moves and POSITIONS follows.
// Every order that ends (filled or cancelled) is kept, final, among the account's finished
// orders, which the history answer may tell (rest.js).

'use strict';

const DEFAULT_TICK = 0.01;
const DEFAULT_PRICE = 100;
const STREAM_PERIOD_MS = 10;
const MAX_RECORDS_PER_FRAME = 1000;

function* scriptMessages(scenario) {
  const atm = scenario.atmosphere || {};
  const scripts = [...(atm.connections || [])];
  for (const list of Object.values(atm.byAccount || {})) scripts.push(...list);
  for (const script of scripts)
    for (const frame of script.frames || []) {
      const list = frame.messages || (frame.message !== undefined ? [frame.message] : []);
      for (const env of list) if (env && typeof env === 'object') yield env;
    }
}

const round = (x, decimals = 8) => Number(x.toFixed(decimals));

// What a working order says about filling, in the forms the site writes orders: the symbol
// from the first leg, else "instrument", else the first name in "instruments"; the side from
// "side", else the sign of the quantity; the limit from "limitPrice", else the first leg's
// price; the stop from "stopPrice".
function terms(order) {
  const leg = Array.isArray(order.legs) && order.legs[0] ? order.legs[0] : {};
  const named = order.instruments && typeof order.instruments === 'object' ? Object.keys(order.instruments).sort()[0] : undefined;
  const symbol = leg.instrument ?? order.instrument ?? named ?? null;
  const buy = order.side ? order.side === 'BUY' : !(Number(order.quantity) < 0);
  const limit = typeof order.limitPrice === 'number' ? order.limitPrice : typeof leg.price === 'number' ? leg.price : null;
  const stop = typeof order.stopPrice === 'number' ? order.stopPrice : null;
  return { symbol, buy, limit, stop };
}

// The market has reached a stop: a BUY stop when the touch (the ask) is at or above it, a SELL
// stop when the touch (the bid) is at or below it.
const stopReached = (buy, touch, stop) => stop !== null && (buy ? touch >= stop : touch <= stop);
const decimalsOf = (tick) => Math.max(0, Math.min(8, Math.ceil(-Math.log10(tick) - 1e-9)));

class Market {
  // state: the server's shared state (pushMessages, currentAccountId); quoteRate overrides the
  // scenario's; random drives the walk (tests pin it).
  constructor(scenario, state, { quoteRate, random = Math.random } = {}) {
    const conf = scenario.market || {};
    this.state = state;
    this.random = random;
    this.walk = conf.walk !== false;
    this.pushDelayMs = conf.pushDelayMs ?? 30;
    this.finalUpdates = conf.finalUpdates === true;
    this.rate = quoteRate ?? conf.quoteRate ?? 0;
    this.instruments = new Map(); // symbol -> { id, tick }
    this.quotes = new Map(); // symbol -> { bid, ask }, in streaming order
    this.books = new Map(); // account id text -> { orders: [...], positions: [...] }
    this.defaultAccount = null;
    this.nextOrderId = 500001;
    this.nextPositionCode = 900001;
    this.timer = null;
    this.learn(scenario);
    for (const [symbol, q] of Object.entries(conf.quotes || {})) this.quotes.set(symbol, { bid: q.bid, ask: q.ask });
  }

  learn(scenario) {
    for (const env of scriptMessages(scenario)) {
      const account = env.accountId === null || env.accountId === undefined ? '' : String(env.accountId);
      if (env.type === 'ACCOUNTS' && env.body && env.body.currentAccount && this.defaultAccount === null)
        this.defaultAccount = String(env.body.currentAccount.id);
      if (env.type === 'INSTRUMENTS' && Array.isArray(env.body))
        for (const ins of env.body)
          if (ins && ins.symbol) this.instruments.set(ins.symbol, { id: ins.id, tick: ins.priceIncrement || DEFAULT_TICK });
      if (env.type === 'QUOTE' && Array.isArray(env.body))
        for (const q of env.body)
          if (q && q.symbol && typeof q.bid === 'number' && typeof q.ask === 'number')
            this.quotes.set(q.symbol, { bid: q.bid, ask: q.ask });
      if ((env.type === 'ORDERS' || env.type === 'POSITIONS') && Array.isArray(env.body) && account !== '') {
        const book = this.book(account);
        const key = env.type === 'ORDERS' ? 'orders' : 'positions';
        if (!book.seen[key]) book[key] = JSON.parse(JSON.stringify(env.body));
        book.seen[key] = true;
      }
    }
  }

  book(account) {
    if (!this.books.has(account)) this.books.set(account, { orders: [], positions: [], seen: {}, finished: [], finals: [] });
    return this.books.get(account);
  }

  accountOf(text) {
    if (typeof text === 'string' && text !== '') return text;
    return this.state.currentAccountId ?? this.defaultAccount ?? '';
  }

  tick(symbol) {
    return (this.instruments.get(symbol) || {}).tick || DEFAULT_TICK;
  }

  quoteOf(symbol) {
    if (!this.quotes.has(symbol)) {
      const half = this.tick(symbol);
      this.quotes.set(symbol, { bid: DEFAULT_PRICE - half, ask: DEFAULT_PRICE + half });
    }
    return this.quotes.get(symbol);
  }

  // ---- requests (called by rest.js after it answered) ----

  // payload: the order JSON of POST /api/orders/single. Returns the new order id.
  place(payload) {
    const leg = (Array.isArray(payload.legs) && payload.legs[0]) || {};
    const account = this.accountOf(payload.accountId);
    const signed = Number(payload.quantity);
    const side = payload.orderSide === 'SELL' || signed < 0 ? 'SELL' : 'BUY';
    const quantity = Math.abs(signed);
    const limit = typeof payload.limitPrice === 'number' ? payload.limitPrice : null;
    const stop = typeof payload.stopPrice === 'number' ? payload.stopPrice : null;
    const id = this.nextOrderId++;
    if (typeof leg.symbol !== 'string' || !(quantity > 0)) return id;
    const order = this.newOrder(id, account, leg, side, quantity, payload.orderType, limit, stop, payload.timeInForce,
                                payload.requestId);
    this.trigger(order);
    const price = this.crossingPrice(order);
    if (price === null) this.book(account).orders.push(order);
    else this.fill(account, order, price);
    this.pushBook(account);
    return id;
  }

  cancel(chainId) {
    for (const [account, book] of this.books) {
      const at = book.orders.findIndex((o) => String(o.orderChainId ?? o.orderId) === chainId);
      if (at < 0) continue;
      const [order] = book.orders.splice(at, 1);
      this.finish(book, { ...order, status: 'CANCELED', finalStatus: true, modifiedTime: Date.now() });
      this.pushBook(account);
      return true;
    }
    return false;
  }

  // request: the ClosePositionRequest JSON. Closes the position at the quote.
  close(request) {
    const key = (request && request.positionKey) || {};
    const account = this.accountOf(key.accountId);
    const book = this.book(account);
    const at = book.positions.findIndex((p) => String((p.positionKey || {}).positionCode) === String(key.positionCode));
    if (at < 0) return false;
    book.positions.splice(at, 1);
    this.pushBook(account);
    return true;
  }

  // Symbols of a market data subscription join the stream; their quote goes out at once.
  subscribe(symbols) {
    const fresh = symbols.filter((s) => typeof s === 'string' && s !== '');
    for (const symbol of fresh) this.quoteOf(symbol);
    if (fresh.length) this.later(() => this.pushQuotes(fresh));
  }

  // ---- the book ----

  newOrder(id, account, leg, side, quantity, type, limit, stop, tif, requestId) {
    const signed = side === 'SELL' ? -quantity : quantity;
    const now = Date.now();
    const ins = this.instruments.get(leg.symbol);
    return {
      account, orderId: id, orderCode: `DX-${id}`, version: 1, clientOrderId: requestId ?? null, actionCode: 'PLACE',
      legCount: 1, type, status: 'WORKING', finalStatus: false, side,
      legs: [{ instrument: leg.symbol, positionEffect: leg.positionEffect ?? 'OPENING', price: limit ?? 'NaN', legRatio: 1,
               quantity: signed, filledQuantity: 0, remainingQuantity: signed, averagePrice: 'NaN' }],
      orderChainId: id, quantity: signed, limitPrice: limit ?? 'NaN', stopPrice: stop ?? 'NaN', filledQuantity: 0, remainingQuantity: signed,
      timeInForce: tif ?? 'DAY', instruments: { [leg.symbol]: { id: ins ? ins.id : null, symbol: leg.symbol } },
      createdTime: now, modifiedTime: now,
    };
  }

  // The price a working order fills at now, or null while it does not cross (or cannot be
  // read: a scenario's orders need not carry everything).
  crossingPrice(order) {
    const { symbol, buy, limit, stop } = terms(order);
    if (symbol === null) return null;
    const touch = this.touch(symbol, buy);
    if (order.type === 'MARKET') return touch;
    if (order.type === 'STOP') return stopReached(buy, touch, stop) ? touch : null;
    if (order.type !== 'LIMIT' || limit === null) return null;
    return (buy ? limit >= touch : limit <= touch) ? touch : null;
  }

  // The price a BUY pays (the ask) or a SELL gets (the bid) now.
  touch(symbol, buy) {
    const q = this.quoteOf(symbol);
    return buy ? q.ask : q.bid;
  }

  // A STOP_LIMIT order whose stop the market has reached becomes a LIMIT order at its limit.
  // Returns whether it did now.
  trigger(order) {
    if (order.type !== 'STOP_LIMIT') return false;
    const { symbol, buy, stop } = terms(order);
    if (symbol === null || !stopReached(buy, this.touch(symbol, buy), stop)) return false;
    order.type = 'LIMIT';
    return true;
  }

  // An order that ended: among the finished ones, and in the next push when final updates are on.
  finish(book, final) {
    book.finished.push(final);
    if (this.finalUpdates) book.finals.push(final);
  }

  // All of the order fills at `price`: the order ends, the position moves.
  fill(account, order, price) {
    const { symbol, buy } = terms(order);
    const size = Math.abs(Number(order.quantity));
    const delta = buy ? size : -size;
    const positions = this.book(account).positions;
    const ins = this.instruments.get(symbol);
    const at = positions.findIndex((p) => this.positionSymbol(p) === symbol);
    const now = Date.now();
    const legs = (order.legs || []).map((l) => ({ ...l, filledQuantity: delta, remainingQuantity: 0, averagePrice: price }));
    this.finish(this.book(account), { ...order, legs, status: 'COMPLETED', finalStatus: true, filledQuantity: delta,
                                      remainingQuantity: 0, averagePrice: price, lastFillTime: now, modifiedTime: now });
    if (at < 0) {
      const code = String(this.nextPositionCode++);
      const fresh = { uid: `pos-${code}`, accountId: account,
                      positionKey: { instrumentId: ins ? ins.id : null, positionCode: code },
                      quantity: delta, cost: round(delta * price), costBasis: price, openCost: round(delta * price),
                      marginRate: 0.25, time: now, modifiedTime: now, takeProfit: null, stopLoss: null };
      if (!ins) fresh.symbol = symbol;
      positions.push(fresh);
      return;
    }
    const p = positions[at];
    const before = Number(p.quantity);
    const after = round(before + delta);
    if (after === 0) {
      positions.splice(at, 1);
      return;
    }
    let basis = Number(p.costBasis);
    if (Math.sign(after) !== Math.sign(before)) basis = price;
    else if (Math.abs(after) > Math.abs(before)) basis = round((Math.abs(before) * basis + Math.abs(delta) * price) / Math.abs(after));
    Object.assign(p, { quantity: after, costBasis: basis, cost: round(after * basis), modifiedTime: now });
  }

  positionSymbol(p) {
    if (p.symbol) return p.symbol;
    const id = p.positionKey ? String(p.positionKey.instrumentId) : null;
    for (const [symbol, ins] of this.instruments) if (String(ins.id) === id) return symbol;
    return null;
  }

  // Working orders on `symbol` whose stop the quote now reaches are triggered, and those it now
  // crosses fill.
  fillCrossed(symbol) {
    for (const [account, book] of this.books) {
      const onSymbol = book.orders.filter((o) => terms(o).symbol === symbol);
      const triggered = onSymbol.filter((o) => this.trigger(o));
      const crossed = onSymbol.filter((o) => this.crossingPrice(o) !== null);
      if (crossed.length === 0) {
        if (triggered.length) this.pushBook(account);
        continue;
      }
      for (const o of crossed) this.fill(account, o, this.crossingPrice(o));
      book.orders = book.orders.filter((o) => !crossed.includes(o));
      this.pushBook(account);
    }
  }

  // A scripted ORDERS or POSITIONS envelope, with the book's lists once the book of its account
  // has changed; anything else as it is.
  current(env) {
    if (!env || typeof env !== 'object' || (env.type !== 'ORDERS' && env.type !== 'POSITIONS')) return env;
    const account = env.accountId === null || env.accountId === undefined ? '' : String(env.accountId);
    const book = this.books.get(account);
    if (!book || !book.changed) return env;
    return { ...env, body: JSON.parse(JSON.stringify(env.type === 'ORDERS' ? book.orders : book.positions)) };
  }

  pushBook(account) {
    const book = this.book(account);
    book.changed = true;
    const orders = JSON.parse(JSON.stringify([...book.orders, ...book.finals]));
    book.finals = [];
    const positions = JSON.parse(JSON.stringify(book.positions));
    this.later(() => this.state.pushMessages([
      { type: 'ORDERS', accountId: account, body: orders },
      { type: 'POSITIONS', accountId: account, body: positions },
    ]));
  }

  // The orders of `account` that ended, final, oldest first.
  finishedOrders(account) {
    return JSON.parse(JSON.stringify(this.book(account).finished));
  }

  later(fn) {
    setTimeout(fn, this.pushDelayMs);
  }

  // ---- the quote stream ----

  record(symbol) {
    const q = this.quoteOf(symbol);
    const d = decimalsOf(this.tick(symbol));
    return { symbol, bid: round(q.bid, d), ask: round(q.ask, d), markPrice: round((q.bid + q.ask) / 2, d + 1), date: Date.now() };
  }

  pushQuotes(symbols) {
    this.pushRecords(symbols.map((s) => this.record(s)));
  }

  pushRecords(records) {
    this.state.pushMessages(records.map((r) => ({ type: 'QUOTE', accountId: null, body: [r] })));
  }

  // Moves the quote one tick up or down (never below one tick), then fills what it crosses.
  move(symbol) {
    const q = this.quoteOf(symbol);
    const tick = this.tick(symbol);
    const step = this.random() < 0.5 ? -tick : tick;
    if (q.bid + step < tick) return;
    // rounded, so that a quote walked onto a price equals it (stops and limits compare exactly)
    q.bid = round(q.bid + step);
    q.ask = round(q.ask + step);
    this.fillCrossed(symbol);
  }

  start() {
    if (!(this.rate > 0)) return;
    const period = Math.max(STREAM_PERIOD_MS, Math.floor(1000 / this.rate));
    const started = Date.now();
    let sent = 0;
    let next = 0;
    this.timer = setInterval(() => {
      const symbols = [...this.quotes.keys()];
      if (symbols.length === 0) return;
      // what the rate owes by now, without catching up more than one frame's worth after a stall
      let due = Math.floor((this.rate * (Date.now() - started)) / 1000) - sent;
      if (due > MAX_RECORDS_PER_FRAME) {
        sent += due - MAX_RECORDS_PER_FRAME;
        due = MAX_RECORDS_PER_FRAME;
      }
      if (due <= 0) return;
      const batch = [];
      for (let i = 0; i < due; i++) {
        const symbol = symbols[next++ % symbols.length];
        if (this.walk) this.move(symbol);
        batch.push(this.record(symbol)); // as of this move: a symbol may move again in the batch
      }
      sent += due;
      this.pushRecords(batch);
    }, period);
  }

  stop() {
    clearInterval(this.timer);
    this.timer = null;
  }
}

module.exports = { Market, scriptMessages };
