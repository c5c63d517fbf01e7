'use strict';
// Test support: runs the simulator as a child process (exactly as other
// test suites run it) and speaks the protocol at the byte level.

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { API_PREAMBLE, FrameReader, encodeFrame, withLength, splitFields } = require('../lib/codec');
const { spawnSimulator, readJsonLines, ORDER_LOG_ENV } = require('../../testing/process');

const SERVER = path.join(__dirname, '..', 'server.js');
const SCENARIOS = path.join(__dirname, '..', 'scenarios');
const VECTORS = path.join(__dirname, '..', '..', '..', 'core', 'tests', 'tws', 'vectors');

function readVector(name) {
  return Buffer.from(fs.readFileSync(path.join(VECTORS, `${name}.hex`), 'utf8').trim(), 'hex');
}

// Starts server.js with a scenario (a file path or an object written to a
// temporary file). Resolves once it printed its port. The order log goes to
// orders.jsonl beside the record, through --order-log or, with
// orderLogByEnv, through the environment. With `control`, the test controls
// of lib/control.js listen too (control(method, path, body) calls them), and
// restart() stops the process and starts it again on the same ports, with the
// same record and order log.
async function startSimulator(scenario, { timeoutMs = 5000, orderLogByEnv = false, control = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tws-sim-'));
  let file = scenario;
  if (typeof scenario !== 'string') {
    file = path.join(dir, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
  }
  const recordPath = path.join(dir, 'record.jsonl');
  const orderLogPath = path.join(dir, 'orders.jsonl');
  const args = [SERVER, '--scenario', file, '--record', recordPath];
  const env = {};
  if (orderLogByEnv) env[ORDER_LOG_ENV] = orderLogPath;
  else args.push('--order-log', orderLogPath);
  const spawn = (ports) => spawnSimulator(
    [...args, ...ports, ...(control && ports.length === 0 ? ['--control-port', '0'] : [])], { env, timeoutMs, control });
  let { proc, port, controlPort, exited } = await spawn([]);
  const stopProcess = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    return exited;
  };
  return {
    port,
    get proc() { return proc; },
    recordPath,
    // Decoded record lines so far.
    records() {
      return readJsonLines(recordPath);
    },
    // Decoded order log lines so far.
    orderLog() {
      return readJsonLines(orderLogPath);
    },
    // Record lines of client messages (not connection events).
    messages() {
      return this.records().filter((r) => r.event === undefined);
    },
    async control(method, target, body) {
      const r = await fetch(`http://127.0.0.1:${controlPort}${target}`,
                            { method, body: body === undefined ? undefined : JSON.stringify(body) });
      return { status: r.status, json: await r.json() };
    },
    // Stops the process (as a TWS restart does), waits `downMs`, and starts it again on the
    // same ports.
    async restart(downMs = 0) {
      await stopProcess();
      await sleep(downMs);
      const ports = ['--port', String(port), ...(control ? ['--control-port', String(controlPort)] : [])];
      ({ proc, exited } = await spawn(ports));
    },
    async stop() {
      const result = await stopProcess();
      fs.rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// Runs fn(sim) against a simulator started with the scenario, and stops it afterwards.
async function withSimulator(scenario, fn) {
  const sim = await startSimulator(scenario);
  try {
    return await fn(sim);
  } finally {
    await sim.stop();
  }
}

// A byte-level TWS client: collects every frame the server sends.
class RawClient {
  static connect(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(port, '127.0.0.1', () => resolve(new RawClient(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.reader = new FrameReader();
    this.frames = []; // raw frames, in arrival order
    this.waiters = [];
    this.ended = false;
    socket.on('data', (chunk) => {
      this.reader.push(chunk);
      for (let f = this.reader.next(); f; f = this.reader.next()) this.frames.push(Buffer.from(f.raw));
      this.wake();
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      this.ended = true;
      this.wake();
    });
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  sendHandshake(range = 'v100..193') {
    this.socket.write(Buffer.concat([API_PREAMBLE, withLength(Buffer.from(range, 'latin1'))]));
  }

  send(fields) {
    this.socket.write(encodeFrame(fields.map(String)));
  }

  sendRaw(bytes) {
    this.socket.write(bytes);
  }

  // Waits until at least n frames arrived (or the connection ended).
  async waitFrames(n, timeoutMs = 3000) {
    const deadline = Date.now() + timeoutMs;
    while (this.frames.length < n && !this.ended) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${n} frames, have ${this.frames.length}: ${this.describe()}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    if (this.frames.length < n) throw new Error(`connection ended after ${this.frames.length} frames, wanted ${n}: ${this.describe()}`);
    return this.frames.slice(0, n);
  }

  // Waits for the first frame (from index `from`) whose fields satisfy pred.
  async waitFor(pred, { from = 0, timeoutMs = 3000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (let i = from; ; i++) {
      await this.waitFrames(i + 1, Math.max(1, deadline - Date.now()));
      if (pred(this.fields(i))) return i;
    }
  }

  async waitEnd(timeoutMs = 3000) {
    const deadline = Date.now() + timeoutMs;
    while (!this.ended) {
      if (Date.now() > deadline) throw new Error('connection still open');
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 20);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  fields(i) {
    return splitFields(this.frames[i].subarray(4));
  }

  allFields() {
    return this.frames.map((_, i) => this.fields(i));
  }

  describe() {
    return JSON.stringify(this.allFields().map((f) => f.join('|')));
  }

  // Handshake, START_API, and the startup burst up to NEXT_VALID_ID.
  static async session(port, { clientId = 2001, range = 'v100..193' } = {}) {
    const c = await RawClient.connect(port);
    c.sendHandshake(range);
    await c.waitFrames(1);
    c.send([71, 2, clientId, '']);
    return c;
  }

  close() {
    this.socket.destroy();
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { startSimulator, withSimulator, RawClient, readVector, sleep, SCENARIOS, VECTORS };
