'use strict';
// A terminal for the end-to-end tests: a private tmux server (its own socket, no user
// configuration) runs one command in a pane of a fixed size; send-keys types, capture-pane
// reads the screen. Every wait polls the screen until a condition holds or a deadline passes.

const { spawnSync } = require('child_process');

const POLL_MS = 100;
let sessions = 0;

function tmuxAvailable() {
  return spawnSync('tmux', ['-V'], { encoding: 'utf8' }).status === 0;
}

class Tmux {
  constructor() {
    this.socket = `corvane-e2e-${process.pid}-${++sessions}`;
  }

  run(args) {
    const r = spawnSync('tmux', ['-L', this.socket, '-f', '/dev/null', ...args], { encoding: 'utf8', timeout: 10000 });
    if (r.status !== 0) throw new Error(`tmux ${args.join(' ')} failed: ${r.stderr || r.error}`);
    return r.stdout;
  }

  // Starts `argv` (run by /bin/sh -c as one quoted command line) in a detached session.
  start(argv, { width = 120, height = 40 } = {}) {
    this.run(['new-session', '-d', '-s', 'e2e', '-x', String(width), '-y', String(height), argv.map(quote).join(' ')]);
  }

  // Keys as tmux names them ("Tab", "BTab", "Enter", "Escape", "Down", "M-1", "C-c") or
  // single characters; `text` types a string literally.
  keys(...names) {
    this.run(['send-keys', '-t', 'e2e', ...names]);
  }

  text(s) {
    this.run(['send-keys', '-t', 'e2e', '-l', s]);
  }

  // Resizes the window as if the terminal emulator's window changed size.
  resize(width, height) {
    this.run(['resize-window', '-t', 'e2e', '-x', String(width), '-y', String(height)]);
  }

  screen() {
    return this.run(['capture-pane', '-p', '-t', 'e2e']);
  }

  // Polls the screen until check(screen) returns something truthy, which it returns; a
  // timeout fails with `what` and the last screen.
  async waitFor(what, check, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    let last = '';
    for (;;) {
      last = this.screen();
      const got = check(last);
      if (got) return got;
      if (Date.now() >= deadline) throw new Error(`waited ${timeoutMs} ms for ${what}; the screen:\n${last}`);
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  }

  async waitText(pattern, timeoutMs) {
    const re = typeof pattern === 'string' ? new RegExp(escapeRe(pattern)) : pattern;
    return this.waitFor(String(pattern), (s) => re.exec(s), timeoutMs);
  }

  kill() {
    spawnSync('tmux', ['-L', this.socket, 'kill-server'], { timeout: 10000 });
  }
}

// Polls any condition (not the screen) with the same bounded wait.
async function until(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const got = check();
    if (got) return got;
    if (Date.now() >= deadline) throw new Error(`waited ${timeoutMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const quote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

module.exports = { Tmux, tmuxAvailable, until, escapeRe, quote };
