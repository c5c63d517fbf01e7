'use strict';
// One client connection: the handshake, START_API, then the answers to
// every request at the negotiated server version.

const { API_PREAMBLE, FrameReader, encodeFrame, splitFields } = require('./codec');
const { REQ, NAMES, RequestError, decodeRequest } = require('./requests');
const msg = require('./messages');
const V = require('./versions');
const {
  ERR, openOrderFields, orderStatusFields, completedOrderFields, executionFields, commissionFields,
} = require('./orders');

const MAX_SUMMARY_SUBSCRIPTIONS = 2;
const MAX_SYMBOL_MATCHES = 16;
const CLIENT_ID_IN_USE = 326;
const SUMMARY_LIMIT = 322;
const NO_SECURITY = 200;
const INVALID_REQUEST = 321;
const PACING_VIOLATION = 100;
const MARKET_DATA_TYPES = new Set(['1', '2', '3', '4']);

class Session {
  constructor(sim, socket, conn) {
    this.sim = sim;
    this.socket = socket;
    this.conn = conn; // connection number in the record
    this.reader = new FrameReader();
    this.inbox = []; // units read but not yet answered, with their arrival times
    this.working = false;
    this.phase = 'preamble';
    this.preamble = null;
    this.S = null; // negotiated server version
    this.clientId = null;
    this.summarySubs = new Set();
    this.positionsSubscribed = false;
    this.pnlSubs = new Map(); // reqId -> interval timer
    this.marketDataType = 1; // TWS's default: live data only
    this.recentMessages = []; // arrival times (ms) within the pacing window
    this.timers = [];
    socket.on('data', (chunk) => this.onData(chunk));
    socket.on('error', () => {}); // a reset by the client is an ordinary end here
    socket.on('close', () => this.onClose());
  }

  get started() {
    return this.phase === 'api';
  }

  onData(chunk) {
    // TWS counts its message rate by arrival: what this read brought arrived now, however long
    // the answers to what came before take.
    const arrived = new Date();
    this.reader.push(chunk);
    try {
      for (let unit = this.takeUnit(); unit; unit = this.takeUnit()) this.inbox.push({ ...unit, arrived });
    } catch (err) {
      this.protocolError(err);
      return;
    }
    this.scheduleWork();
  }

  // The next unit of input: the preamble, then frames; null while more bytes are needed.
  takeUnit() {
    if (!this.preamble) {
      const bytes = this.reader.take(API_PREAMBLE.length);
      if (!bytes) return null;
      if (!bytes.equals(API_PREAMBLE)) throw new Error(`connection does not start with "API\\0" (got ${bytes.toString('hex')})`);
      this.preamble = Buffer.from(bytes);
      return { preamble: true };
    }
    const frame = this.reader.next();
    return frame ? { frame } : null;
  }

  // Answers what arrived a few milliseconds' worth at a time, so that reading the socket (and
  // the arrival times) never waits behind the answers.
  scheduleWork() {
    if (this.working || this.inbox.length === 0) return;
    this.working = true;
    setImmediate(() => this.work());
  }

  work() {
    const until = Date.now() + 5;
    try {
      while (this.inbox.length > 0 && this.phase !== 'closed' && Date.now() < until) {
        const { preamble, frame, arrived } = this.inbox.shift();
        this.arrivedAt = arrived;
        if (preamble) this.phase = 'version';
        else if (this.phase === 'version') this.onVersionRange(frame);
        else this.onMessage(frame);
      }
    } catch (err) {
      this.protocolError(err);
    }
    this.working = false;
    if (this.phase !== 'closed') this.scheduleWork();
  }

  protocolError(err) {
    this.sim.recorder.event(this.conn, 'protocol-error', err.message);
    this.destroy();
  }

  onVersionRange(frame) {
    const text = frame.payload.toString('latin1');
    this.sim.recorder.message(this.conn, {
      id: null, name: 'HANDSHAKE', fields: [text], raw: Buffer.concat([this.preamble, frame.raw]),
    });
    const m = /^v(\d+)(?:\.\.(\d+))?(?: .*)?$/.exec(text);
    if (!m) throw new Error(`bad version range ${JSON.stringify(text)}`);
    const clientMax = Number(m[2] ?? m[1]);
    const { handshake, serverVersion } = this.sim.scenario;
    switch (handshake) {
      case 'refuse':
        this.phase = 'closed';
        this.socket.end();
        return;
      case 'reset':
        this.phase = 'closed';
        this.socket.resetAndDestroy();
        return;
      case 'silent':
        this.phase = 'silent';
        return;
      default:
    }
    this.S = Math.min(serverVersion, clientMax);
    this.socket.write(encodeFrame(msg.serverHello(this.S, this.sim.connectionTime())));
    if (handshake === 'drop-after-hello') {
      this.phase = 'closed';
      this.socket.end();
      return;
    }
    this.phase = 'start';
  }

  onMessage(frame) {
    const fields = splitFields(frame.payload);
    const record = (id, name, error) => this.sim.recorder.message(this.conn, {
      id, name, fields, raw: frame.raw, error, arrived: this.arrivedAt,
    });
    if (this.phase === 'silent') {
      const id = Number(fields[0]);
      return record(id, NAMES[id] || 'UNKNOWN');
    }
    let decoded;
    try {
      decoded = decodeRequest(this.S, fields);
    } catch (err) {
      if (!(err instanceof RequestError)) throw err;
      const id = Number(fields[0]);
      record(id, NAMES[id] || 'UNKNOWN', err.message);
      return this.onBadRequest(id, fields, err);
    }
    record(decoded.id, decoded.name);
    if (this.phase !== 'start') {
      this.checkPace();
      return this.dispatch(decoded);
    }
    if (decoded.id === REQ.START_API) {
      this.checkPace(); // TWS counts START_API against the rate like every later message
      this.onStartApi(decoded.values);
    }
    return undefined; // TWS ignores requests before START_API
  }

  // A request that does not fit its layout is answered with an error that
  // names it; placing an order the simulator does not model is a rejection.
  onBadRequest(id, fields, error) {
    const name = NAMES[id] || `message ${fields[0]}`;
    let code = error.unsupported ? INVALID_REQUEST : ERR.READ_FAILED;
    let message = `Error reading request: ${name} ${error.message} at server version ${this.S}`;
    if (id === REQ.PLACE_ORDER && error.unsupported) {
      code = ERR.REJECTED;
      message = `Order rejected - reason:${error.message}`;
    }
    return this.send(msg.errMsg(this.S, { id: this.requestIdOf(id, fields), code, message }));
  }

  // The request or order id an error about this message should carry, so
  // that the client can route it; -1 when the message has none.
  requestIdOf(id, fields) {
    const at = {
      [REQ.REQ_PNL]: 1, [REQ.CANCEL_PNL]: 1, [REQ.REQ_PNL_SINGLE]: 1, [REQ.CANCEL_PNL_SINGLE]: 1, [REQ.REQ_MATCHING_SYMBOLS]: 1, [REQ.REQ_ACCOUNT_SUMMARY]: 2,
      [REQ.REQ_MKT_DATA]: 2, [REQ.CANCEL_MKT_DATA]: 2,
      [REQ.CANCEL_ACCOUNT_SUMMARY]: 2, [REQ.REQ_CONTRACT_DATA]: 2, [REQ.REQ_EXECUTIONS]: 2,
      [REQ.CANCEL_ORDER]: this.S >= V.CME_TAGGING_FIELDS ? 1 : 2,
      [REQ.PLACE_ORDER]: this.S >= V.ORDER_CONTAINER ? 1 : 2,
    }[id];
    const value = at === undefined ? NaN : Number(fields[at]);
    return Number.isInteger(value) && fields[at] !== '' ? value : -1;
  }

  // TWS takes at most `pacing.messages` messages within `pacing.windowMs` from a client; each
  // one beyond gets error 100 (and a "pacing-violation" line in the record).
  checkPace() {
    const { messages, windowMs } = this.sim.scenario.pacing;
    const now = this.arrivedAt.getTime();
    this.recentMessages.push(now);
    while (this.recentMessages[0] <= now - windowMs) this.recentMessages.shift();
    const count = this.recentMessages.length;
    if (count <= messages) return;
    this.sim.recorder.event(this.conn, 'pacing-violation', `${count} messages within ${windowMs} ms`);
    this.send(msg.errMsg(this.S, {
      id: -1, code: PACING_VIOLATION, message: `Max rate of messages per second has been exceeded:max=${messages} rec=${count} (1)`,
    }));
  }

  onStartApi(values) {
    const clientId = Number(values.clientId);
    if (!Number.isInteger(clientId)) throw new Error(`bad client id ${JSON.stringify(values.clientId)}`);
    if (this.sim.sessionFor(clientId)) {
      this.send(msg.errMsg(this.S, {
        id: -1, code: CLIENT_ID_IN_USE,
        message: 'Unable to connect as the client id is already in use. Retry with a unique client id.',
      }));
      this.phase = 'closed';
      this.socket.end();
      return;
    }
    if (this.S < V.MIN_CLIENT) {
      // layouts below the "API\0" handshake are not simulated
      this.sim.recorder.event(this.conn, 'unsupported-version', `server version ${this.S}`);
      this.destroy();
      return;
    }
    this.clientId = clientId;
    this.phase = 'api';
    const sc = this.sim.scenario;
    for (const item of sc.startup) {
      if (item === 'managedAccounts') this.send(msg.managedAccounts(this.S, sc.accounts));
      if (item === 'nextValidId') this.send(msg.nextValidId(this.S, this.sim.book.nextValidIdFor(clientId)));
      if (item === 'notices') {
        for (const n of sc.notices) this.send(msg.errMsg(this.S, { id: n.id ?? -1, code: n.code, message: n.message }));
      }
      if (item === 'openOrders') {
        for (const rec of this.sim.book.workingOrders(clientId)) {
          this.send(openOrderFields(this.S, rec));
          this.send(orderStatusFields(this.S, rec));
        }
      }
    }
    if (sc.dropAfterMs !== null) this.timers.push(setTimeout(() => this.destroy(), sc.dropAfterMs));
  }

  dispatch({ id, name, values }) {
    const S = this.S;
    const book = this.sim.book;
    if (this.sim.scenario.unanswered.includes(name)) return undefined; // read, recorded, never answered
    switch (id) {
      case REQ.REQ_IDS:
        return this.send(msg.nextValidId(S, book.nextValidIdFor(this.clientId)));
      case REQ.REQ_MANAGED_ACCTS:
        return this.send(msg.managedAccounts(S, this.sim.scenario.accounts));
      case REQ.REQ_CURRENT_TIME:
        return this.send(msg.currentTime(S, Math.floor(Date.now() / 1000)));
      case REQ.REQ_ACCOUNT_SUMMARY:
        return this.onAccountSummary(Number(values.reqId), values.tags);
      case REQ.CANCEL_ACCOUNT_SUMMARY:
        this.summarySubs.delete(Number(values.reqId));
        return undefined;
      case REQ.REQ_POSITIONS:
        this.positionsSubscribed = true;
        // One write for the whole list, as a large snapshot leaves TWS.
        this.socket.cork();
        for (const row of book.positionList()) this.send(msg.positionData(S, row));
        this.send(msg.positionEnd(S));
        this.socket.uncork();
        return this.sim.startPositionClock();
      case REQ.CANCEL_POSITIONS:
        this.positionsSubscribed = false;
        return undefined;
      case REQ.REQ_ALL_OPEN_ORDERS:
        return this.sendOpenOrders(book.workingOrders());
      case REQ.REQ_OPEN_ORDERS:
        return this.sendOpenOrders(book.workingOrders(this.clientId));
      case REQ.REQ_COMPLETED_ORDERS:
        // apiOnly is not told apart: every order of the simulator came over the API or the scenario.
        for (const rec of book.finishedOrders()) this.send(completedOrderFields(S, rec));
        return this.send(msg.completedOrdersEnd(S));
      case REQ.REQ_PNL:
        return this.onPnl(Number(values.reqId), values.account);
      case REQ.CANCEL_PNL:
      case REQ.CANCEL_PNL_SINGLE:
        clearInterval(this.pnlSubs.get(Number(values.reqId)));
        this.pnlSubs.delete(Number(values.reqId));
        return undefined;
      case REQ.REQ_PNL_SINGLE:
        return this.onPnlSingle(Number(values.reqId), values.account, Number(values.conId));
      case REQ.REQ_MATCHING_SYMBOLS:
        return this.onMatchingSymbols(Number(values.reqId), values.pattern);
      case REQ.REQ_CONTRACT_DATA:
        return this.onContractData(values);
      case REQ.PLACE_ORDER:
        return this.sim.desk.place(this, values);
      case REQ.CANCEL_ORDER:
        return this.sim.desk.cancel(this, values.orderId);
      case REQ.REQ_EXECUTIONS:
        return this.onExecutions(Number(values.reqId), values);
      case REQ.REQ_MARKET_DATA_TYPE:
        if (!MARKET_DATA_TYPES.has(values.marketDataType)) {
          return this.send(msg.errMsg(S, { id: -1, code: INVALID_REQUEST, message: `Invalid market data type ${values.marketDataType}` }));
        }
        this.marketDataType = Number(values.marketDataType);
        return undefined;
      case REQ.REQ_MKT_DATA:
        return this.sim.market.open(this, values);
      case REQ.CANCEL_MKT_DATA:
        return this.sim.market.cancel(this, Number(values.reqId));
      default:
        return undefined; // START_API again, auto-bind requests, unknown ids: nothing to say
    }
  }

  onAccountSummary(reqId, tagText) {
    if (this.summarySubs.size >= MAX_SUMMARY_SUBSCRIPTIONS && !this.summarySubs.has(reqId)) {
      return this.send(msg.errMsg(this.S, {
        id: reqId, code: SUMMARY_LIMIT,
        message: "Error processing request.-'bd' : cause - Maximum number of account summary requests exceeded",
      }));
    }
    this.summarySubs.add(reqId);
    const tags = new Set(tagText.split(',').map((t) => t.trim()).filter((t) => t !== ''));
    const sc = this.sim.scenario;
    for (const row of sc.accountSummary) {
      if (tags.has(row.tag)) this.send(msg.accountSummary(this.S, { reqId, ...row }));
    }
    for (const row of sc.ledger) {
      if (ledgerWanted(tags, row.currency)) this.send(msg.accountSummary(this.S, { reqId, ...row }));
    }
    return this.send(msg.accountSummaryEnd(this.S, reqId));
  }

  sendOpenOrders(orders) {
    for (const rec of orders) {
      this.send(openOrderFields(this.S, rec));
      this.send(orderStatusFields(this.S, rec));
    }
    this.send(msg.openOrderEnd(this.S));
  }

  onPnl(reqId, account) {
    const values = this.sim.scenario.pnl.accounts[account];
    if (!values && !this.sim.book.accounts.includes(account)) {
      return this.send(msg.errMsg(this.S, {
        id: reqId, code: INVALID_REQUEST, message: `Error validating request.-'bE' : cause - Invalid account: ${account}`,
      }));
    }
    const list = values || [{ dailyPnL: 0, unrealizedPnL: 0, realizedPnL: 0 }];
    let n = 0;
    const push = () => this.send(msg.pnl(this.S, { reqId, ...list[n++ % list.length] }));
    clearInterval(this.pnlSubs.get(reqId));
    push();
    this.pnlSubs.set(reqId, setInterval(push, this.sim.scenario.pnl.intervalMs));
    return undefined;
  }

  // One position's P&L: the scenario's figures for its contract (pnl.positions), pushed at once
  // and then every pnl.intervalMs, with the book's position.
  onPnlSingle(reqId, account, conId) {
    const held = this.sim.book.positions.get(`${account}|${conId}`);
    const values = this.sim.scenario.pnl.positions[String(conId)] || [{ dailyPnL: null, unrealizedPnL: null, realizedPnL: null }];
    let n = 0;
    const push = () => this.send(msg.pnlSingle(this.S, {
      reqId, pos: held ? held.position : 0, ...values[n++ % values.length], value: null,
    }));
    clearInterval(this.pnlSubs.get(reqId));
    push();
    this.pnlSubs.set(reqId, setInterval(push, this.sim.scenario.pnl.intervalMs));
    return undefined;
  }

  onMatchingSymbols(reqId, pattern) {
    const p = pattern.toUpperCase();
    const hits = this.sim.scenario.symbols
      .filter((d) => p !== '' && (d.symbol.toUpperCase().startsWith(p) || (d.description || '').toUpperCase().includes(p)))
      .slice(0, MAX_SYMBOL_MATCHES);
    this.send(msg.symbolSamples(this.S, { reqId, descriptions: hits }));
  }

  onContractData(v) {
    const reqId = Number(v.reqId);
    const conId = Number(v.conId) || 0;
    const matches = this.sim.scenario.contracts.filter((c) => (conId
      ? c.conId === conId
      : c.symbol.toUpperCase() === v.symbol.toUpperCase() &&
        (v.secType === '' || (c.secType ?? 'STK') === v.secType) &&
        (v.currency === '' || (c.currency ?? 'USD') === v.currency)));
    if (matches.length === 0) {
      return this.send(msg.errMsg(this.S, { id: reqId, code: NO_SECURITY, message: 'No security definition has been found for the request' }));
    }
    for (const details of matches) this.send(msg.contractData(this.S, { reqId, details }));
    return this.send(msg.contractDataEnd(this.S, reqId));
  }

  onExecutions(reqId, filter) {
    const wanted = (e) => (!filter.acctCode || e.account === filter.acctCode) &&
      (!filter.symbol || e.contract.symbol === filter.symbol) &&
      (!filter.side || e.side === filter.side);
    for (const e of this.sim.book.executions.filter(wanted)) {
      this.send(executionFields(this.S, reqId, e));
      this.send(commissionFields(this.S, e));
    }
    this.send(msg.executionDataEnd(this.S, reqId));
  }

  // ---- output and lifetime ----

  send(fields) {
    if (this.phase === 'closed' || this.silenced || this.socket.destroyed) return;
    this.socket.write(encodeFrame(fields));
  }

  // Test controls (control.js): end the connection, or stop answering on it while the socket
  // stays open (nothing sent, nothing read).
  drop(reset) {
    this.phase = 'closed';
    if (reset) this.socket.resetAndDestroy();
    else this.socket.end();
  }

  silence() {
    this.silenced = true;
    this.socket.pause();
    for (const t of this.pnlSubs.values()) clearInterval(t);
    this.pnlSubs.clear();
  }

  pushPosition(row) {
    if (this.started && this.positionsSubscribed) this.send(msg.positionData(this.S, row));
  }

  destroy() {
    this.phase = 'closed';
    this.socket.destroy();
  }

  onClose() {
    // What arrived before the end is handled as TWS handles it (the orders among it are
    // placed), though nothing more can be answered.
    if (this.phase === 'api') {
      try {
        while (this.inbox.length > 0) {
          const { frame, arrived } = this.inbox.shift();
          this.arrivedAt = arrived;
          if (frame) this.onMessage(frame);
        }
      } catch (err) {
        this.sim.recorder.event(this.conn, 'protocol-error', err.message);
      }
    }
    this.phase = 'closed';
    for (const t of this.pnlSubs.values()) clearInterval(t);
    for (const t of this.timers) clearTimeout(t);
    this.pnlSubs.clear();
    this.sim.market.dropSession(this);
    this.sim.forget(this);
    this.sim.recorder.event(this.conn, 'close');
  }
}

// "$LEDGER" asks for base-currency rows, "$LEDGER:ALL" for every currency,
// "$LEDGER:EUR" for one.
function ledgerWanted(tags, currency) {
  if (tags.has('$LEDGER:ALL')) return true;
  if (tags.has('$LEDGER')) return currency === 'BASE';
  return tags.has(`$LEDGER:${currency}`);
}

module.exports = { Session };
