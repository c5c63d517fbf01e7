'use strict';
// The order log both simulators can keep: one JSON line per order request received (place,
// cancel, close), in one broker-neutral vocabulary, so that a test driving a front end can check
// what was sent without decoding either wire format.
//
//   {"op": "place", "symbol": "AAPL", "side": "BUY", "quantity": 10, "type": "LIMIT",
//    "price": 191.46, "tif": "GTC", "account": "1029384", ...}
//   {"op": "cancel", "orderId": "500001", "account": "1029384"}
//   {"op": "close", "symbol": "AAPL", "positionCode": "77810", "account": "1029384"}
//
// "quantity" is the unsigned size (the side carries the direction), "type" is one of MARKET,
// LIMIT, STOP, STOP_LIMIT (other words unchanged), "price" the limit price or null, "account"
// the account the request names or null. The path comes from the simulator's --order-log
// option, else from the CORVANE_SIM_ORDER_LOG environment variable; with neither, nothing is
// written. Each line is one write, so a reader in another process never sees half a line.

const fs = require('fs');

const ENV = 'CORVANE_SIM_ORDER_LOG';

class OrderLog {
  constructor(file) {
    this.fd = file ? fs.openSync(file, 'a') : null;
  }

  static open(optionPath) {
    return new OrderLog(optionPath || process.env[ENV] || null);
  }

  write(entry) {
    if (this.fd === null) return;
    fs.writeSync(this.fd, `${JSON.stringify({ time: new Date().toISOString(), ...entry })}\n`);
  }

  close() {
    if (this.fd !== null) fs.closeSync(this.fd);
    this.fd = null;
  }
}

// An absent, empty or non-numeric text is no number.
function numberOrNull(v) {
  if (v === undefined || v === null || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

module.exports = { OrderLog, numberOrNull, ENV };
