'use strict';
// Test support: a public TWS API client (@stoqey/ib, through its public API
// only) that records every event of its connection, in order.

const { IBApi, EventName } = require('@stoqey/ib');

const WAIT_MS = 4000;

// Collects every event of one IBApi connection, in order.
class Peer {
  constructor(port, clientId = 2001) {
    this.ib = new IBApi({ host: '127.0.0.1', port });
    this.events = [];
    this.waiters = [];
    const names = ['connected', 'disconnected', 'server', 'error', 'info', 'managedAccounts', 'nextValidId',
      'position', 'positionEnd', 'accountSummary', 'accountSummaryEnd', 'openOrder', 'openOrderEnd', 'orderStatus',
      'pnl', 'symbolSamples', 'contractDetails', 'contractDetailsEnd', 'execDetails', 'commissionReport',
      'tickPrice', 'tickSize', 'tickString', 'tickReqParams', 'marketDataType', 'completedOrder', 'completedOrdersEnd'];
    for (const name of names) {
      this.ib.on(EventName[name], (...args) => {
        this.events.push({ name, args });
        for (const w of [...this.waiters]) w();
      });
    }
    this.ib.connect(clientId);
  }

  // Resolves with the first event (after index `from`) named `name` that pred accepts.
  next(name, pred = () => true, from = 0) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const hit = this.events.slice(from).find((e) => e.name === name && pred(...e.args));
        if (!hit) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(hit.args);
        return true;
      };
      const check = () => look();
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`no "${name}" event within ${WAIT_MS} ms; saw: ${this.events.map((e) => e.name).join(', ')}`));
      }, WAIT_MS);
      if (!look()) this.waiters.push(check);
    });
  }

  // Args of every `name` event between index from and the first `end` event after it.
  async collect(name, end, from) {
    await this.next(end, () => true, from);
    const stop = this.events.findIndex((e, i) => i >= from && e.name === end);
    return this.events.slice(from, stop).filter((e) => e.name === name).map((e) => e.args);
  }

  close() {
    this.ib.disconnect();
  }
}

module.exports = { Peer, WAIT_MS };
