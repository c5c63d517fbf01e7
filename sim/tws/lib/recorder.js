'use strict';
// Writes what clients send as JSON lines, one write per line so that a
// reader in another process sees each message as soon as it was handled.

const fs = require('fs');

class Recorder {
  constructor(file) {
    this.fd = file ? fs.openSync(file, 'a') : null;
    this.seq = 0;
  }

  // `at`: when what the line records happened (a message: when its bytes arrived); now if absent.
  write(entry, at = new Date()) {
    const line = { seq: ++this.seq, time: at.toISOString(), ...entry };
    if (this.fd !== null) fs.writeSync(this.fd, `${JSON.stringify(line)}\n`);
  }

  // A received frame: message id and name, its fields, the raw bytes.
  message(conn, { id, name, fields, raw, error, arrived }) {
    const entry = { conn, id, name, fields, hex: raw.toString('hex') };
    if (error) entry.error = error;
    this.write(entry, arrived);
  }

  event(conn, event, detail) {
    this.write(detail === undefined ? { conn, event } : { conn, event, detail });
  }

  close() {
    if (this.fd !== null) fs.closeSync(this.fd);
    this.fd = null;
  }
}

module.exports = { Recorder };
