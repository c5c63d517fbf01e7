'use strict';
// The simulated TWS: a TCP server on 127.0.0.1 that holds the book, the
// order desk and the scheduled pushes, and routes order updates to the
// connection that owns them.

const net = require('net');
const { Book } = require('./book');
const { OrderDesk } = require('./orders');
const { Market } = require('./market');
const { Recorder } = require('./recorder');
const { OrderLog } = require('../../order-log');
const { Session } = require('./session');
const { ID } = require('./messages');

const HOST = '127.0.0.1';
const ERR_MSG_ID = String(ID.ERR_MSG);

class TwsSimulator {
  constructor(scenario, { recordFile = null, orderLogFile = null } = {}) {
    this.scenario = scenario;
    this.orderLog = OrderLog.open(orderLogFile);
    this.book = new Book(scenario);
    this.desk = new OrderDesk(this);
    this.market = new Market(this);
    this.recorder = new Recorder(recordFile);
    this.sessions = new Set();
    this.connections = 0;
    this.timers = [];
    this.scheduleStarted = false;
    this.pathsStarted = new Set();
    this.server = net.createServer((socket) => this.accept(socket));
  }

  // Resolves with the bound port.
  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, HOST, () => {
        this.server.off('error', reject);
        resolve(this.server.address().port);
      });
    });
  }

  accept(socket) {
    socket.setNoDelay(true);
    const conn = ++this.connections;
    this.recorder.event(conn, 'open');
    this.sessions.add(new Session(this, socket, conn));
  }

  forget(session) {
    this.sessions.delete(session);
  }

  sessionFor(clientId) {
    for (const s of this.sessions) if (s.started && s.clientId === clientId) return s;
    return null;
  }

  // Sends the frames build(S) makes to the connection holding clientId, if any.
  // The master API client (scenario masterClientId) also gets the order
  // messages of every other client, but not their errors, which carry an
  // order id of the other client only.
  toClient(clientId, build) {
    const owner = this.sessionFor(clientId);
    if (owner) for (const fields of build(owner.S)) owner.send(fields);
    const master = this.sessionFor(this.scenario.masterClientId);
    if (!master || master === owner) return;
    for (const fields of build(master.S)) if (fields[0] !== ERR_MSG_ID) master.send(fields);
  }

  // Closes the connection holding clientId, as a lost connection.
  dropClient(clientId) {
    this.sessionFor(clientId)?.destroy();
  }

  pushPosition(row) {
    for (const s of this.sessions) s.pushPosition(row);
  }

  // The clock of scripted position changes starts with the first positions
  // subscription, so that snapshot and changes come in a predictable order.
  startPositionClock() {
    if (this.scheduleStarted) return;
    this.scheduleStarted = true;
    const changes = this.scenario.positionChanges;
    if (!changes || changes.steps.length === 0) return;
    let next = 0;
    const timer = setInterval(() => {
      if (next >= changes.steps.length) {
        if (!changes.repeat) return clearInterval(timer);
        next = 0;
      }
      this.pushPosition(this.book.setPosition(changes.steps[next++]));
      return undefined;
    }, changes.intervalMs);
    this.timers.push(timer);
  }

  // The scenario's price path of a symbol starts with the first order transmitted on it.
  startPricePath(symbol) {
    const steps = this.scenario.pricePaths[symbol];
    if (!steps || this.pathsStarted.has(symbol)) return;
    this.pathsStarted.add(symbol);
    let delay = 0;
    for (const step of steps) {
      delay += step.afterMs;
      this.timers.push(setTimeout(() => this.market.move(symbol, step.bid, step.ask), delay));
    }
  }

  connectionTime() {
    return this.scenario.connectionTime ?? `${timestampParts(new Date())} UTC`;
  }

  // Execution time text, as TWS writes it.
  timestamp() {
    return `${timestampParts(new Date())} UTC`;
  }

  close() {
    for (const t of this.timers) clearTimeout(t);
    this.desk.stop();
    this.market.close();
    for (const s of this.sessions) s.destroy();
    this.recorder.close();
    this.orderLog.close();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

function timestampParts(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
}

module.exports = { TwsSimulator, HOST };
