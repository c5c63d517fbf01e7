'use strict';
// One end-to-end session: a simulator on a free loopback port with its order log, a
// configuration for it in a temporary HOME, and corvane-tui running in a tmux pane inside a
// fresh user namespace (its own kernel keyrings, so the DXtrade login migrated from the file
// never touches the keyring of whoever runs the tests). When the program ends, the pane's shell
// prints "[exited N]" and the terminal modes (stty -a) and stays, so the tests can read both.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { Tmux } = require('./tmux');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const { startSite } = require(path.join(ROOT, 'sim', 'dxtrade', 'testing', 'harness'));
const { startSimulator } = require(path.join(ROOT, 'sim', 'tws', 'testing', 'harness'));

const DX_USER = 'e2e-user';
const DX_PASSWORD = 'e2e-pass-Vq27';

function namespacesWork() {
  return spawnSync('unshare', ['--user', '--map-root-user', 'true']).status === 0;
}

function readScenario(...parts) {
  return JSON.parse(fs.readFileSync(path.join(ROOT, 'sim', ...parts), 'utf8'));
}

// The [tui], [[hotkeys]] and theme part every session uses: mono (no colours to read), a quick
// refresh, quotes that stay usable for the length of a test (the simulators' quotes move only
// when a test says so); the hotkeys under test. `tui` adds [tui] keys.
const frontEnd = (tui = '') => `theme = "mono"

[tui]
refresh_ms = 50
quote_max_age_ms = 600000
${tui}

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 3.0
price_offset = 0.02

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 2.0
price_offset = 0.05

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "Shift+X"
action = "close_position"
`;

class Session {
  // broker: "dxtrade" or "ibkr"; scenario: the simulator's scenario object; simArgs: extra
  // command-line arguments of the DXtrade simulator.
  // tui: extra [tui] lines; allowLive: [account] allow_live; config: more configuration text (a
  // [link] table). The TWS simulator always listens for its test controls too.
  static async start(broker, scenario, { simArgs = [], width = 100, height = 40, tui = '', allowLive = false, config = '' } = {}) {
    const s = new Session();
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-tui-e2e-'));
    s.home = path.join(s.dir, 'home');
    fs.mkdirSync(s.home);
    s.sim = broker === 'dxtrade' ? await startSite(scenario, { args: simArgs })
      : await startSimulator(scenario, { control: true });
    s.config = path.join(s.dir, 'config.toml');
    const brokerTable = broker === 'dxtrade' ? dxtradeBroker(s.sim.port) : ibkrBroker(s.sim.port);
    fs.writeFileSync(s.config, `${frontEnd(tui)}\n[broker]\n${brokerTable}\n[account]\nallow_live = ${allowLive}\n${config}`);
    s.tmux = new Tmux();
    const binary = process.env.CORVANE_TUI;
    const shell = '"$@"; echo "[exited $?]"; stty -a; exec sleep 600';
    s.tmux.start(['sh', '-c', shell, 'sh', 'unshare', '--user', '--map-root-user',
                  'env', '-u', 'CORVANE_DEBUG', '-u', 'NO_COLOR', '-u', 'XDG_STATE_HOME', `HOME=${s.home}`, 'LANG=C.UTF-8',
                  binary, '-c', s.config], { width, height });
    return s;
  }

  // Order log lines so far, without their time stamps.
  orders() {
    return this.sim.orderLog().map(({ time, ...rest }) => rest);
  }

  configText() {
    return fs.readFileSync(this.config, 'utf8');
  }

  async stop() {
    this.tmux.kill();
    await this.sim.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

function dxtradeBroker(port) {
  return `broker_type = "dxtrade"
base_url = "http://127.0.0.1:${port}"
username = "${DX_USER}"
password = "${DX_PASSWORD}"
`;
}

function ibkrBroker(port) {
  return `broker_type = "ibkr"
base_url = "https://www.interactivebrokers.com"
gateway_address = "127.0.0.1:${port}"
client_id = 2001
`;
}

module.exports = { Session, namespacesWork, readScenario, DX_USER, DX_PASSWORD, ROOT };
