'use strict';
// The test controls (--control-port): dropping and silencing connections, link and farm
// notices, a position changed in the book, and a restart on the same ports.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startSimulator, RawClient, sleep } = require('../testing/harness');

const WORLD = {
  accounts: ['DU111'],
  positions: [{ account: 'DU111', contract: { conId: 265598, symbol: 'AAPL' }, position: 100, avgCost: 189.5 }],
};

async function withSim(fn) {
  const sim = await startSimulator(WORLD, { control: true });
  try {
    return await fn(sim);
  } finally {
    await sim.stop();
  }
}

const started = async (port, clientId = 2001) => {
  const c = await RawClient.session(port, { clientId });
  await c.waitFrames(3);  // hello, accounts, next id
  return c;
};

test('drop ends every connection; a new one is served', async () => {
  await withSim(async (sim) => {
    const c = await started(sim.port);
    assert.deepEqual(await sim.control('POST', '/drop'), { status: 200, json: { connections: 1 } });
    await c.waitEnd();
    const again = await started(sim.port, 2002);
    again.close();
  });
});

test('a silenced connection stays open and answers nothing, not even the current time', async () => {
  await withSim(async (sim) => {
    const c = await started(sim.port);
    c.send([49, 1]);
    const answered = await c.waitFor((f) => f[0] === '49');
    assert.equal((await sim.control('POST', '/silence')).json.connections, 1);
    const seen = c.frames.length;
    c.send([49, 1]);
    await sleep(300);
    assert.equal(c.frames.length, seen, `nothing after frame ${answered}`);
    assert.equal(c.ended, false);
    c.close();
  });
});

test('notices go to every started connection with TWS\'s text, or the one given', async () => {
  await withSim(async (sim) => {
    const c = await started(sim.port);
    const cases = [
      ['1100', undefined, 'Connectivity between IB and Trader Workstation has been lost.'],
      ['1101', undefined, 'Connectivity between IB and Trader Workstation has been restored - data lost.'],
      ['1102', undefined, 'Connectivity between IB and Trader Workstation has been restored - data maintained.'],
      ['2103', undefined, 'Market data farm connection is broken:usfarm'],
      ['2157', 'custom words', 'custom words'],
    ];
    for (const [code, message, text] of cases) {
      const from = c.frames.length;
      const query = message === undefined ? '' : `&message=${encodeURIComponent(message)}`;
      assert.equal((await sim.control('POST', `/notice?code=${code}${query}`)).json.connections, 1);
      const at = await c.waitFor((f) => f[0] === '4', { from });
      assert.deepEqual(c.fields(at).slice(0, 5), ['4', '2', '-1', code, text]);
    }
    assert.equal((await sim.control('POST', '/notice?code=x')).status, 400);
    c.close();
  });
});

test('a position changed through the control is in the book and pushed to subscribers', async () => {
  await withSim(async (sim) => {
    const c = await started(sim.port);
    c.send([61, 1]);
    await c.waitFor((f) => f[0] === '62');
    const from = c.frames.length;
    const r = await sim.control('POST', '/position', { account: 'DU111', symbol: 'AAPL', position: 40 });
    assert.equal(r.status, 200);
    const at = await c.waitFor((f) => f[0] === '61', { from });
    assert.equal(c.fields(at)[4], 'AAPL');
    assert.deepEqual((await sim.control('GET', '/positions')).json,
                     [{ account: 'DU111', symbol: 'AAPL', position: 40, avgCost: 189.5 }]);
    assert.equal((await sim.control('POST', '/position', { account: 'DU111' })).status, 400);
    c.close();
  });
});

test('restart: the same ports, a fresh book, the same order log', async () => {
  await withSim(async (sim) => {
    const c = await started(sim.port);
    await sim.control('POST', '/position', { account: 'DU111', symbol: 'AAPL', position: 1 });
    await sim.restart(100);
    await c.waitEnd();
    const again = await started(sim.port);
    assert.deepEqual((await sim.control('GET', '/positions')).json.map((p) => p.position), [100]);
    again.close();
  });
});
