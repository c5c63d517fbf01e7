#!/usr/bin/env node
'use strict';
// Scriptable TWS API server for tests and demos, bound to 127.0.0.1.
//
//   node sim/tws/server.js --scenario <file.json> [--port N] [--record <file.jsonl>]
//                          [--order-log <file.jsonl>] [--control-port N]
//
// Prints "LISTENING <port>" on stdout once it accepts connections (then, with
// --control-port, "CONTROL <port>" for the test controls of lib/control.js); every
// message a client sends is appended to the record file as one JSON line,
// every order request to the order log (../order-log.js) in broker-neutral
// words.

const { loadScenario, ScenarioError } = require('./lib/scenario');
const { TwsSimulator } = require('./lib/simulator');
const { listenControl } = require('./lib/control');

const USAGE = 'usage: node sim/tws/server.js --scenario <file.json> [--port N] [--record <file.jsonl>] [--order-log <file.jsonl>] [--control-port N]';

function portOf(value) {
  const port = Number(value);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port ${value}`);
  return port;
}

function parseArgs(argv) {
  const opts = { scenario: null, port: 0, record: null, orderLog: null, controlPort: null };
  for (let i = 0; i < argv.length; i++) {
    let [key, value] = argv[i].split(/=(.*)/s, 2);
    if (value === undefined && ['--scenario', '--port', '--record', '--order-log', '--control-port'].includes(key)) value = argv[++i];
    switch (key) {
      case '--scenario': opts.scenario = value; break;
      case '--record': opts.record = value; break;
      case '--order-log': opts.orderLog = value; break;
      case '--port': opts.port = portOf(value); break;
      case '--control-port': opts.controlPort = portOf(value); break;
      case '--help':
      case '-h':
        process.stdout.write(`${USAGE}\n`);
        process.exit(0);
        break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
    if (value === undefined || value === '') throw new Error(`${key} needs a value`);
  }
  if (!opts.scenario) throw new Error('--scenario is required');
  return opts;
}

async function main() {
  let opts;
  let scenario;
  try {
    opts = parseArgs(process.argv.slice(2));
    scenario = loadScenario(opts.scenario);
  } catch (err) {
    process.stderr.write(`tws-sim: ${err instanceof ScenarioError ? 'bad scenario: ' : ''}${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  const sim = new TwsSimulator(scenario, { recordFile: opts.record, orderLogFile: opts.orderLog });
  // handlers first: a test may signal the moment it reads the port
  const stop = () => sim.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  const port = await sim.listen(opts.port);
  process.stdout.write(`LISTENING ${port}\n`);
  if (opts.controlPort !== null) {
    const control = await listenControl(sim, opts.controlPort);
    process.stdout.write(`CONTROL ${control.port}\n`);
  }
}

main().catch((err) => {
  process.stderr.write(`tws-sim: ${err.message}\n`);
  process.exit(1);
});
