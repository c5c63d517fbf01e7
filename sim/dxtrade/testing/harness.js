'use strict';
// Test support: runs the DXtrade site simulator as a child process (as the other suites run it)
// and reads its push channel as a client does.

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');
const { ENV: ORDER_LOG_ENV } = require('../../order-log');

const SERVER = path.join(__dirname, '..', 'server.js');

function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

// Starts server.js with a scenario object and extra arguments; the order log goes to
// orders.jsonl in a temporary folder. Resolves once the port is known.
async function startSite(scenario, { args = [], timeoutMs = 5000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dxtrade-sim-'));
  const file = path.join(dir, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const orderLogPath = path.join(dir, 'orders.jsonl');
  const env = { ...process.env };
  delete env[ORDER_LOG_ENV];
  const proc = spawn(process.execPath, [SERVER, '--scenario', file, '--order-log', orderLogPath, ...args],
                     { stdio: ['ignore', 'pipe', 'pipe'], env });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`simulator did not start: ${stderr}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^LISTENING (\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`simulator exited with ${code}: ${stderr}`));
    });
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    orderLog: () => readJsonLines(orderLogPath).map(({ time, ...rest }) => rest),
    request: async (method, target, body) => {
      const r = await fetch(base + target, { method, body: body === undefined ? undefined : JSON.stringify(body),
                                             headers: { 'Content-Type': 'application/json' } });
      return { status: r.status, text: await r.text() };
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      const result = await exited;
      fs.rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// Splits one push frame into its JSON messages ("<length>|<json>|" each); the tracking-id
// frame and other text yield none.
function splitFrame(text) {
  const out = [];
  let at = 0;
  while (at < text.length) {
    const bar = text.indexOf('|', at);
    if (bar < 0 || !/^\d+$/.test(text.slice(at, bar))) break;
    const length = Number(text.slice(at, bar));
    out.push(JSON.parse(text.slice(bar + 1, bar + 1 + length)));
    at = bar + 1 + length + 1;
  }
  return out;
}

// A push connection that keeps every message it receives, in order.
class PushClient {
  static open(port) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/client/connector?X-Atmosphere-tracking-id=0`);
      const client = new PushClient(ws);
      ws.once('open', () => resolve(client));
      ws.once('error', reject);
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.messages = [];
    this.waiters = [];
    ws.on('message', (data) => {
      this.messages.push(...splitFrame(data.toString('utf8')));
      for (const w of this.waiters.splice(0)) w();
    });
  }

  // Resolves with the first message from index `from` on that pred accepts.
  async next(pred, { from = 0, timeoutMs = 3000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (let i = from; ; i++) {
      while (i >= this.messages.length) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no such message within ${timeoutMs} ms; saw ${this.messages.length}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          this.waiters.push(() => { clearTimeout(timer); resolve(); });
        });
      }
      if (pred(this.messages[i])) return this.messages[i];
    }
  }

  quotes(from = 0) {
    return this.messages.slice(from).filter((m) => m.type === 'QUOTE').flatMap((m) => m.body);
  }

  close() {
    this.ws.terminate();
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { startSite, PushClient, splitFrame, sleep, SERVER };
