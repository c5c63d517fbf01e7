'use strict';
// Writes the PLACE_ORDER vectors of stop, stop-limit, trailing, GTD orders, a modify and a
// bracket at two server versions (c2s_place_order_*_v144 / _v193 .hex and .fields.txt).
//
// The fields come from the PLACE_ORDER table of the protocol fact sheet (§6.2): every field in
// its position for the server version, with the IB reference client's default spelling, and the
// order's own values where it has them. Each vector is then cross-checked against the public
// Node client the simulator tests use (@stoqey/ib): the same order placed through it at the same
// server version must give the same number of fields and, field for field, the same value or
// (where it writes a default as empty) an empty field where the reference writes a default.
//
//   node core/tests/tws/vectors/make_order_vectors.js   (from the repository root, after
//                                                        scripts/setup installed sim/node_modules)

const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '../../../..');
const { startSimulator } = require(path.join(ROOT, 'sim/tws/testing/harness'));
const { Peer } = require(path.join(ROOT, 'sim/tws/testing/peer'));

const DBL_MAX = '1.7976931348623157e+308';
const INT_MAX = '2147483647';

// [name, default, present(S)] in wire order; present defaults to "always".
const always = () => true;
const from = (v) => (S) => S >= v;
const below = (v) => (S) => S < v;
const LAYOUT = [
  ['msgId', '3'], ['version', '45', below(145)], ['orderId', ''],
  ['contract.conId', '0'], ['contract.symbol', ''], ['contract.secType', 'STK'],
  ['contract.lastTradeDateOrContractMonth', ''], ['contract.strike', '0.0'], ['contract.right', ''],
  ['contract.multiplier', ''], ['contract.exchange', 'SMART'], ['contract.primaryExchange', ''],
  ['contract.currency', 'USD'], ['contract.localSymbol', ''], ['contract.tradingClass', ''],
  ['contract.secIdType', ''], ['contract.secId', ''],
  ['action', ''], ['totalQuantity', ''], ['orderType', ''], ['lmtPrice', ''], ['auxPrice', ''], ['tif', ''],
  ['ocaGroup', ''], ['account', ''], ['openClose', ''], ['origin', '0'], ['orderRef', ''], ['transmit', '1'],
  ['parentId', '0'], ['blockOrder', '0'], ['sweepToFill', '0'], ['displaySize', '0'], ['triggerMethod', '0'],
  ['outsideRth', '0'], ['hidden', '0'], ['sharesAllocation (deprecated)', ''], ['discretionaryAmt', '0'],
  ['goodAfterTime', ''], ['goodTillDate', ''], ['faGroup', ''], ['faMethod', ''], ['faPercentage', ''],
  ['faProfile (deprecated)', '', below(177)], ['modelCode', '', from(103)],
  ['shortSaleSlot', '0'], ['designatedLocation', ''], ['exemptCode', '-1'], ['ocaType', '0'], ['rule80A', ''],
  ['settlingFirm', ''], ['allOrNone', '0'], ['minQty', ''], ['percentOffset', ''],
  ['eTradeOnly (deprecated)', '0'], ['firmQuoteOnly (deprecated)', '0'], ['nbboPriceCap (deprecated)', ''],
  ['auctionStrategy', '0'], ['startingPrice', ''], ['stockRefPrice', ''], ['delta', ''], ['stockRangeLower', ''],
  ['stockRangeUpper', ''], ['overridePercentageConstraints', '0'], ['volatility', ''], ['volatilityType', ''],
  ['deltaNeutralOrderType', ''], ['deltaNeutralAuxPrice', ''], ['continuousUpdate', '0'],
  ['referencePriceType', ''], ['trailStopPrice', ''], ['trailingPercent', ''], ['scaleInitLevelSize', ''],
  ['scaleSubsLevelSize', ''], ['scalePriceIncrement', ''], ['scaleTable', ''], ['activeStartTime', ''],
  ['activeStopTime', ''], ['hedgeType', ''], ['optOutSmartRouting', '0'], ['clearingAccount', ''],
  ['clearingIntent', ''], ['notHeld', '0'], ['deltaNeutralContract present', '0'], ['algoStrategy', ''],
  ['algoId', ''], ['whatIf', '0'], ['orderMiscOptions', ''], ['solicited', '0'], ['randomizeSize', '0'],
  ['randomizePrice', '0'],
  ['conditions count', '0', from(102)], ['adjustedOrderType', '', from(102)], ['triggerPrice', DBL_MAX, from(102)],
  ['lmtPriceOffset', DBL_MAX, from(102)], ['adjustedStopPrice', DBL_MAX, from(102)],
  ['adjustedStopLimitPrice', DBL_MAX, from(102)], ['adjustedTrailingAmount', DBL_MAX, from(102)],
  ['adjustableTrailingUnit', '0', from(102)],
  ['extOperator', '', from(105)], ['softDollarTier.name', '', from(106)], ['softDollarTier.value', '', from(106)],
  ['cashQty', DBL_MAX, from(111)], ['mifid2DecisionMaker', '', from(138)], ['mifid2DecisionAlgo', '', from(138)],
  ['mifid2ExecutionTrader', '', from(139)], ['mifid2ExecutionAlgo', '', from(139)],
  ['dontUseAutoPriceForHedge', '0', from(141)], ['isOmsContainer', '0', from(145)],
  ['discretionaryUpToLimitPrice', '0', from(148)], ['usePriceMgmtAlgo', '', from(151)],
  ['duration', INT_MAX, from(158)], ['postToAts', INT_MAX, from(160)], ['autoCancelParent', '0', from(162)],
  ['advancedErrorOverride', '', from(166)], ['manualOrderTime', '', from(169)],
  ['customerAccount', '', from(183)], ['professionalCustomer', '0', from(184)],
  ['rfq text', '', (S) => S >= 187 && S < 190], ['rfq int', INT_MAX, (S) => S >= 187 && S < 190],
  ['includeOvernight', '0', from(189)], ['manualOrderIndicator', INT_MAX, from(192)],
];

// A double as the reference client writes it: "148.0", "145.5".
const dbl = (x) => (Number.isInteger(x) ? `${x}.0` : String(x));

// name, the fields it sets (wire names and texts), the same order for @stoqey/ib.
const BASE = { 'contract.symbol': 'AAPL', account: 'DU111' };
const CASES = [
  {
    name: 'stp', id: 42,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'STP', auxPrice: dbl(145.5), tif: 'GTC', orderRef: 'cv-stp' },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'STP', auxPrice: 145.5, tif: 'GTC', orderRef: 'cv-stp' },
  },
  {
    name: 'stp_lmt', id: 42,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'STP LMT', lmtPrice: dbl(145), auxPrice: dbl(145.5), tif: 'DAY', orderRef: 'cv-stplmt' },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'STP LMT', lmtPrice: 145, auxPrice: 145.5, tif: 'DAY', orderRef: 'cv-stplmt' },
  },
  {
    name: 'trail', id: 42,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'TRAIL', auxPrice: dbl(1.25), tif: 'DAY', orderRef: 'cv-trail', trailStopPrice: dbl(148.75) },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'TRAIL', auxPrice: 1.25, tif: 'DAY', orderRef: 'cv-trail', trailStopPrice: 148.75 },
  },
  {
    name: 'trail_pct', id: 42,
    fields: { action: 'BUY', totalQuantity: '100', orderType: 'TRAIL', tif: 'GTC', orderRef: 'cv-trailpct', outsideRth: '1', trailingPercent: dbl(2) },
    stoqey: { action: 'BUY', totalQuantity: 100, orderType: 'TRAIL', tif: 'GTC', orderRef: 'cv-trailpct', outsideRth: true, trailingPercent: 2 },
  },
  {
    name: 'trail_limit', id: 42,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'TRAIL LIMIT', auxPrice: dbl(1.25), tif: 'DAY', orderRef: 'cv-traillmt', trailStopPrice: dbl(148.75), lmtPriceOffset: dbl(0.1) },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'TRAIL LIMIT', auxPrice: 1.25, tif: 'DAY', orderRef: 'cv-traillmt', trailStopPrice: 148.75, lmtPriceOffset: 0.1 },
  },
  {
    name: 'lmt_gtd', id: 42,
    fields: { action: 'BUY', totalQuantity: '100', orderType: 'LMT', lmtPrice: dbl(150.25), tif: 'GTD', orderRef: 'cv-gtd', goodTillDate: '20270105 16:00:00' },
    stoqey: { action: 'BUY', totalQuantity: 100, orderType: 'LMT', lmtPrice: 150.25, tif: 'GTD', orderRef: 'cv-gtd', goodTillDate: '20270105 16:00:00' },
  },
  // The LMT order of c2s_place_order_lmt_*, with its reference, moved to 151 under the same id.
  {
    name: 'modify', id: 42,
    fields: { action: 'BUY', totalQuantity: '100', orderType: 'LMT', lmtPrice: dbl(151), tif: 'DAY', orderRef: 'cv-lmt' },
    stoqey: { action: 'BUY', totalQuantity: 100, orderType: 'LMT', lmtPrice: 151, tif: 'DAY', orderRef: 'cv-lmt' },
  },
  {
    name: 'bracket_parent', id: 42,
    fields: { action: 'BUY', totalQuantity: '100', orderType: 'LMT', lmtPrice: dbl(150.25), tif: 'DAY', orderRef: 'br', transmit: '0' },
    stoqey: { action: 'BUY', totalQuantity: 100, orderType: 'LMT', lmtPrice: 150.25, tif: 'DAY', orderRef: 'br', transmit: false },
  },
  {
    name: 'bracket_take_profit', id: 43,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'LMT', lmtPrice: dbl(155), tif: 'DAY', orderRef: 'br-tp', transmit: '0', parentId: '42', ocaGroup: 'br-oca', ocaType: '1' },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'LMT', lmtPrice: 155, tif: 'DAY', orderRef: 'br-tp', transmit: false, parentId: 42, ocaGroup: 'br-oca', ocaType: 1 },
  },
  {
    name: 'bracket_stop_loss', id: 44,
    fields: { action: 'SELL', totalQuantity: '100', orderType: 'STP', auxPrice: dbl(148), tif: 'DAY', orderRef: 'br-sl', transmit: '1', parentId: '42', ocaGroup: 'br-oca', ocaType: '1' },
    stoqey: { action: 'SELL', totalQuantity: 100, orderType: 'STP', auxPrice: 148, tif: 'DAY', orderRef: 'br-sl', transmit: true, parentId: 42, ocaGroup: 'br-oca', ocaType: 1 },
  },
];
const VERSIONS = [144, 193];

function referenceFields(S, c) {
  const values = { ...BASE, ...c.fields, orderId: String(c.id) };
  return LAYOUT.filter(([, , present = always]) => present(S)).map(([name, def]) => [name, values[name] ?? def]);
}

function frameHex(values) {
  const payload = Buffer.from(values.map((v) => `${v}\0`).join(''), 'latin1');
  const len = Buffer.alloc(4);
  len.writeUInt32BE(payload.length);
  return Buffer.concat([len, payload]).toString('hex');
}

// An empty field of @stoqey/ib stands for the reference client's default.
function agrees(reference, stoqey, def) {
  if (reference === stoqey) return true;
  const numeric = (t) => t !== '' && Number.isFinite(Number(t));
  if (numeric(reference) && numeric(stoqey) && Number(reference) === Number(stoqey)) return true;
  return stoqey === '' && reference === def;
}

async function stoqeyFields(S, c) {
  const sim = await startSimulator({ serverVersion: S, accounts: ['DU111', 'DU222'], nextValidId: 42,
    contracts: [{ conId: 265598, symbol: 'AAPL', minTick: 0.01 }], orderRules: [{ match: {}, life: [] }] });
  const peer = new Peer(sim.port);
  try {
    await peer.next('nextValidId');
    peer.ib.placeOrder(c.id, { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' },
      { account: 'DU111', transmit: true, ...c.stoqey });
    for (let i = 0; i < 100; i++) {
      const sent = sim.messages().find((m) => m.name === 'PLACE_ORDER');
      if (sent) return sent.fields;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`${c.name} v${S}: @stoqey/ib sent no PLACE_ORDER`);
  } finally {
    peer.close();
    await sim.stop();
  }
}

function escaped(v) {
  return v.replace(/[^\x20-\x7e]/g, (ch) => `\\x${ch.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

// The layout reproduces IB's recorded LMT order byte for byte, where that vector is at hand.
function checkLayout() {
  const file = [path.join(__dirname, 'c2s_place_order_lmt_v193_official.hex')].find((f) => fs.existsSync(f));
  if (!file) return console.log('no recorded LMT vector at hand: layout not checked against it');
  const lmt = { id: 42, fields: { action: 'BUY', totalQuantity: '100', orderType: 'LMT', lmtPrice: '150.25', tif: 'DAY' } };
  const hex = frameHex(referenceFields(193, lmt).map(([, v]) => v));
  if (hex !== fs.readFileSync(file, 'utf8').trim()) throw new Error(`the layout does not reproduce ${file}`);
  return console.log(`layout reproduces ${path.basename(file)}`);
}

async function main() {
  checkLayout();
  for (const S of VERSIONS) {
    for (const c of CASES) {
      const ref = referenceFields(S, c);
      const theirs = await stoqeyFields(S, c);
      if (theirs.length !== ref.length) throw new Error(`${c.name} v${S}: ${ref.length} fields, @stoqey/ib ${theirs.length}`);
      ref.forEach(([name, value], i) => {
        const def = LAYOUT.find(([n]) => n === name)[1];
        if (!agrees(value, theirs[i], def)) {
          throw new Error(`${c.name} v${S}: field #${i} ${name}: reference ${JSON.stringify(value)}, @stoqey/ib ${JSON.stringify(theirs[i])}`);
        }
      });
      const base = path.join(__dirname, `c2s_place_order_${c.name}_v${S}`);
      const hex = frameHex(ref.map(([, v]) => v));
      fs.writeFileSync(`${base}.hex`, `${hex}\n`);
      const lines = [
        `# ${c.name}: PLACE_ORDER as the IB reference client spells it, from the protocol fact sheet §6.2;`,
        `# cross-checked field by field against @stoqey/ib (empty where it leaves a default unwritten)`,
        `# direction client→server, server version ${S}, ${hex.length / 2} bytes, ${ref.length} fields`,
        '# index<TAB>field<TAB>value (empty value = empty field)',
        ...ref.map(([name, value], i) => `${i}\t${name}\t${escaped(value)}`),
      ];
      fs.writeFileSync(`${base}.fields.txt`, `${lines.join('\n')}\n`);
      console.log(`${path.basename(base)}: ${ref.length} fields, ${hex.length / 2} bytes, agrees with @stoqey/ib`);
    }
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
