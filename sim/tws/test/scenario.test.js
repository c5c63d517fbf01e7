'use strict';
// Scenario loading: defaults, inheritance and clear errors for mistakes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { loadScenario, normalizeScenario, ScenarioError } = require('../lib/scenario');

test('scenario mistakes are reported with their path', () => {
  const cases = [
    [{ acounts: ['DU1'] }, /unknown key "acounts"/],
    [{ serverVersion: 194 }, /serverVersion: must be between 1 and 193/],
    [{ handshake: 'maybe' }, /handshake: one of/],
    [{ startup: ['managedAccounts', 'hello'] }, /startup\[1\]/],
    [{ positions: [{ account: 'DU1', contract: { symbol: 'AAPL' }, position: 'x', avgCost: 1, extra: 1 }] }, /positions\[0\]: unknown key "extra"/],
    [{ orderRules: [{ life: [{ afterMs: 5 }] }] }, /orderRules\[0\]\.life\[0\]: needs exactly one of/],
    [{ cancel: ['202', 'Gone'] }, /cancel\[1\]: one of/],
    [{ pnl: { accounts: { DU1: [] } } }, /pnl\.accounts\.DU1: needs at least one/],
    [{ positionChanges: { intervalMs: 0, steps: [] } }, /positionChanges\.intervalMs: must be positive/],
  ];
  for (const [doc, pattern] of cases) assert.throws(() => normalizeScenario(doc), (err) => err instanceof ScenarioError && pattern.test(err.message), JSON.stringify(doc));
  assert.equal(normalizeScenario({}).serverVersion, 193);
});

test('a scenario may extend another and replace its top-level keys', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tws-scenario-'));
  try {
    fs.writeFileSync(path.join(dir, 'base.json'), JSON.stringify({ accounts: ['DU1'], nextValidId: 5, handshake: 'silent' }));
    fs.writeFileSync(path.join(dir, 'child.json'), JSON.stringify({ extends: 'base.json', handshake: 'normal', accounts: ['U2'] }));
    fs.writeFileSync(path.join(dir, 'loop.json'), JSON.stringify({ extends: 'loop.json' }));
    const s = loadScenario(path.join(dir, 'child.json'));
    assert.deepEqual([s.accounts, s.nextValidId, s.handshake], [['U2'], 5, 'normal']);
    assert.throws(() => loadScenario(path.join(dir, 'loop.json')), /circular/);
    assert.throws(() => loadScenario(path.join(dir, 'missing.json')), ScenarioError);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the shipped scenarios load', () => {
  const dir = path.join(__dirname, '..', 'scenarios');
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.json'))) {
    assert.doesNotThrow(() => loadScenario(path.join(dir, file)), file);
  }
});
