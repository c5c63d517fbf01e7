'use strict';
// Test support shared by both simulators' harnesses: a simulator run as a child process (as
// the other test suites run it), and the JSON-lines files it writes.

const { spawn } = require('child_process');
const fs = require('fs');
const { ENV: ORDER_LOG_ENV } = require('../order-log');

// Spawns `node <args>` without an inherited order log setting (plus `env`), and resolves once
// it printed "LISTENING <port>" (and, with `control`, "CONTROL <port>" after it):
// { proc, port, controlPort, exited } where exited resolves with { code, signal }.
async function spawnSimulator(args, { env = {}, timeoutMs = 5000, control = false } = {}) {
  const childEnv = { ...process.env };
  delete childEnv[ORDER_LOG_ENV];
  const proc = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...childEnv, ...env } });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const [port, controlPort] = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`simulator did not start: ${stderr}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = control ? /^LISTENING (\d+)\nCONTROL (\d+)\n/.exec(out) : /^LISTENING (\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve([Number(m[1]), control ? Number(m[2]) : null]);
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`simulator exited with ${code}: ${stderr}`));
    });
  });
  return { proc, port, controlPort, exited };
}

function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

module.exports = { spawnSimulator, readJsonLines, ORDER_LOG_ENV };
