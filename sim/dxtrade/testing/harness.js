'use strict';
// Test support: runs the DXtrade site simulator as a child process (as the other suites run it)
// and reads its push channel as a client does.

const fs = require('fs');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');
const { spawnSimulator, readJsonLines } = require('../../testing/process');

const SERVER = path.join(__dirname, '..', 'server.js');

// Starts server.js with a scenario object and extra arguments; the order log goes to
// orders.jsonl in a temporary folder. Resolves once the port is known. request() reaches the
// site (the test controls under "/_sim/" too); restart() stops the process and starts it again
// on the same port with the same order log, as a site restart does.
async function startSite(scenario, { args = [], timeoutMs = 5000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dxtrade-sim-'));
  const file = path.join(dir, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const orderLogPath = path.join(dir, 'orders.jsonl');
  const spawn = (extra) => spawnSimulator([SERVER, '--scenario', file, '--order-log', orderLogPath, ...args, ...extra],
                                          { timeoutMs });
  let { proc, port, exited } = await spawn([]);
  const base = `http://127.0.0.1:${port}`;
  const stopProcess = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    return exited;
  };
  return {
    port,
    orderLog: () => readJsonLines(orderLogPath).map(({ time, ...rest }) => rest),
    request: async (method, target, body) => {
      const r = await fetch(base + target, { method, body: body === undefined ? undefined : JSON.stringify(body),
                                             headers: { 'Content-Type': 'application/json' } });
      return { status: r.status, text: await r.text() };
    },
    async restart(downMs = 0) {
      await stopProcess();
      await sleep(downMs);
      ({ proc, exited } = await spawn(['--port', String(port)]));
    },
    async stop() {
      const result = await stopProcess();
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
