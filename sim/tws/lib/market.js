'use strict';
// The simulated market data: one quote per symbol that moves a tick at a time while a line is
// open on it, and the market data lines clients open. A line answers as TWS does for the
// client's market data type and the symbol's permission: its request parameters, its data type,
// the whole quote, then the quote every interval; or the error the scenario scripts for the
// symbol. The moving bid and ask are also the quote marketable orders fill against.

const msg = require('./messages');
const V = require('./versions');

const TYPE = Object.freeze({ LIVE: 1, FROZEN: 2, DELAYED: 3, DELAYED_FROZEN: 4 });

// Tick types of live (and frozen) data and of delayed data.
const TICKS = Object.freeze({
  live: { bid: 1, ask: 2, last: 4, bidSize: 0, askSize: 3, lastSize: 5, time: 45 },
  delayed: { bid: 66, ask: 67, last: 68, bidSize: 69, askSize: 70, lastSize: 71, time: 88 },
});

const TEXTS = Object.freeze({
  101: 'Max number of tickers has been reached',
  200: 'No security definition has been found for the request',
  300: "Can't find EId with tickerId:",
  322: 'Error processing request:Duplicate ticker id',
  354: 'Requested market data is not subscribed.',
  10089: "Requested market data requires additional subscription for API. See link in 'Market Data Connections' dialog for more details.",
  10090: 'Part of requested market data is not subscribed. Subscription-independent ticks are still active.',
  10091: 'Part of requested market data requires additional subscription for API. See link in \'Market Data Connections\' dialog for more details.',
  10167: 'Requested market data is not subscribed. Displaying delayed market data.',
  10168: 'Requested market data is not subscribed. Delayed market data is not enabled.',
  10197: 'No market data during competing live session',
});

// Scripted errors after which the line still streams.
const STREAMS_ON = new Set([10090, 10091]);
const DELAYED_SHOWN = 10167;
const COMPETING_SESSION = 10197;

class Market {
  // sim: { scenario, book }
  constructor(sim) {
    this.sim = sim;
    this.config = sim.scenario.marketData;
    this.quotes = new Map(); // symbol -> { bid, ask, last, bidSize, askSize, lastSize, time }
    this.lines = new Map(); // session -> Map(reqId -> line)
    this.timer = null;
  }

  // REQ_MKT_DATA from a session (values as decoded).
  open(session, values) {
    const reqId = Number(values.reqId);
    const error = (code, message) => session.send(msg.errMsg(session.S, { id: reqId, code, message: message ?? TEXTS[code] }));
    const lines = this.linesOf(session);
    if (lines.has(reqId)) return error(322);
    const contract = this.resolve(values.contract);
    if (!contract) return error(200);
    const symbol = contract.symbol;
    const scripted = this.config.errors[symbol];
    if (scripted && scripted.code !== DELAYED_SHOWN) {
      error(scripted.code, scripted.message);
      if (!STREAMS_ON.has(scripted.code) && scripted.code !== COMPETING_SESSION) return undefined;
    }
    if (lines.size >= this.config.maxLines) return error(101);
    // A competing live session: the line exists but stays silent.
    const silent = scripted?.code === COMPETING_SESSION;
    const permitted = this.config.live === true || this.config.live.includes(symbol);
    const type = silent ? null : this.lineType(session.marketDataType, permitted && scripted?.code !== DELAYED_SHOWN);
    if (type === null && !silent) return error(354, 'Requested market data is not subscribed. Delayed market data is available.');
    if (type === TYPE.DELAYED || type === TYPE.DELAYED_FROZEN) error(DELAYED_SHOWN, scripted?.message);
    const line = { session, reqId, symbol, type, ticks: type === TYPE.LIVE || type === TYPE.FROZEN ? TICKS.live : TICKS.delayed, silent };
    lines.set(reqId, line);
    this.quote(symbol);
    if (session.S >= V.REQ_SMART_COMPONENTS) {
      session.send(msg.tickReqParams(session.S, {
        reqId, minTick: this.tick(symbol), bboExchange: this.config.bboExchange, snapshotPermissions: this.config.snapshotPermissions,
      }));
    }
    if (silent) return undefined;
    session.send(msg.marketDataType(session.S, { reqId, type }));
    this.sendQuote(line, true);
    this.startClock();
    return undefined;
  }

  // CANCEL_MKT_DATA: no answer; an id without a line gets error 300.
  cancel(session, reqId) {
    const lines = this.linesOf(session);
    if (lines.delete(reqId)) return;
    session.send(msg.errMsg(session.S, { id: reqId, code: 300, message: `${TEXTS[300]}${reqId}` }));
  }

  dropSession(session) {
    this.lines.delete(session);
  }

  close() {
    clearInterval(this.timer);
    this.timer = null;
  }

  // The data type of a new line: live where the symbol is permitted (frozen after the close when
  // the client takes frozen data), delayed where not and the client takes delayed data, none
  // otherwise.
  lineType(clientType, live) {
    const { closed } = this.config;
    if (live) return closed && (clientType === TYPE.FROZEN || clientType === TYPE.DELAYED_FROZEN) ? TYPE.FROZEN : TYPE.LIVE;
    if (clientType === TYPE.DELAYED) return TYPE.DELAYED;
    if (clientType === TYPE.DELAYED_FROZEN) return closed ? TYPE.DELAYED_FROZEN : TYPE.DELAYED;
    return null;
  }

  linesOf(session) {
    if (!this.lines.has(session)) this.lines.set(session, new Map());
    return this.lines.get(session);
  }

  // The contract a request names: by contract id when it has one, else by symbol.
  resolve(contract) {
    const conId = Number(contract.conId) || 0;
    const known = [...this.sim.book.contracts.values()];
    if (conId) return known.find((c) => c.conId === conId) || null;
    const bySymbol = this.sim.book.contracts.get(contract.symbol);
    return bySymbol && bySymbol.conId ? bySymbol : null;
  }

  tick(symbol) {
    return Number(this.sim.book.minTick(symbol)) || 0.01;
  }

  round(symbol, price) {
    const tick = this.tick(symbol);
    const decimals = Math.max(0, Math.ceil(-Math.log10(tick) - 1e-9));
    return Number((Math.round(price / tick) * tick).toFixed(decimals));
  }

  // The symbol's quote, made on first use from the scenario's quote, else one tick around its
  // price, else around 100.
  quote(symbol) {
    if (this.quotes.has(symbol)) return this.quotes.get(symbol);
    const given = this.sim.scenario.quotes[symbol];
    const tick = this.tick(symbol);
    const price = this.sim.scenario.prices[symbol] ?? 100;
    const bid = given ? given.bid : this.round(symbol, price - tick);
    const ask = given ? given.ask : this.round(symbol, price + tick);
    const q = { bid, ask, last: bid, bidSize: 100, askSize: 200, lastSize: 100, time: nowSeconds() };
    this.quotes.set(symbol, q);
    this.publish(symbol, q);
    return q;
  }

  // Fills follow the moving quote; resting stops and bracket legs are checked against it.
  publish(symbol, q) {
    this.sim.scenario.quotes[symbol] = { bid: q.bid, ask: q.ask };
    this.sim.desk?.onQuote(symbol);
  }

  // A scripted quote (a price path step or a test control): streamed to the symbol's lines.
  move(symbol, bid, ask) {
    const q = this.quote(symbol);
    Object.assign(q, { bid, ask, last: bid, time: nowSeconds() });
    this.publish(symbol, q);
    for (const lines of this.lines.values()) {
      for (const line of lines.values()) {
        if (line.symbol === symbol && !line.silent && line.session.started) this.sendQuote(line, false);
      }
    }
  }

  sendQuote(line, whole) {
    const { session, reqId, ticks } = line;
    const q = this.quotes.get(line.symbol);
    const attributes = { canAutoExecute: ticks === TICKS.live };
    const price = (tickType, value, size) => session.send(msg.tickPrice(session.S, { reqId, tickType, price: value, size, attributes }));
    const size = (tickType, value) => session.send(msg.tickSize(session.S, { reqId, tickType, size: value }));
    price(ticks.bid, q.bid, q.bidSize);
    price(ticks.ask, q.ask, q.askSize);
    price(ticks.last, q.last, q.lastSize);
    if (whole) {
      size(ticks.bidSize, q.bidSize);
      size(ticks.askSize, q.askSize);
    }
    size(ticks.lastSize, q.lastSize);
    session.send(msg.tickString(session.S, { reqId, tickType: ticks.time, value: String(q.time) }));
  }

  startClock() {
    if (this.timer || !this.config.walk || this.config.closed) return;
    this.timer = setInterval(() => this.step(), this.config.intervalMs);
  }

  // One interval: every watched quote moves a tick, a trade prints at the bid or the ask, and
  // every streaming line gets the new quote.
  step() {
    const streaming = [];
    for (const lines of this.lines.values()) for (const line of lines.values()) if (!line.silent && line.session.started) streaming.push(line);
    const symbols = new Set(streaming.map((l) => l.symbol));
    for (const symbol of symbols) {
      const q = this.quotes.get(symbol);
      const move = (Math.random() < 0.5 ? -1 : 1) * this.tick(symbol);
      if (q.bid + move > 0) {
        q.bid = this.round(symbol, q.bid + move);
        q.ask = this.round(symbol, q.ask + move);
      }
      q.last = Math.random() < 0.5 ? q.bid : q.ask;
      q.lastSize = 100 * (1 + Math.floor(Math.random() * 5));
      q.time = nowSeconds();
      this.publish(symbol, q);
    }
    for (const line of streaming) this.sendQuote(line, false);
  }
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

module.exports = { Market, TYPE, TICKS };
