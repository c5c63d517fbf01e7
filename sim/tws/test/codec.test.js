'use strict';
// Field texts and framing.

const test = require('node:test');
const assert = require('node:assert/strict');
const { FrameReader, encodeFrame, splitFields, jdbl, plain, escapeAscii7, MAX_FRAME } = require('../lib/codec');

test('doubles are written as TWS writes them', () => {
  const cases = [
    [0, '0.0'], [10, '10.0'], [150.25, '150.25'], [-12.5, '-12.5'], [1, '1.0'], [0.001, '0.001'],
    [0.0001, '1.0E-4'], [1e7, '1.0E7'], [12345678.9, '1.23456789E7'], [Number.MAX_VALUE, '1.7976931348623157E308'],
    ['0.0', '0.0'], [null, ''], [undefined, ''],
  ];
  for (const [value, text] of cases) assert.equal(jdbl(value), text, `jdbl(${value})`);
});

test('quantities and plain numbers never use exponents', () => {
  const cases = [[100, '100'], [-5, '-5'], [0.5, '0.5'], [1e-7, '0.0000001'], [1e21, '1000000000000000000000'], ['12.50', '12.50'], [null, '']];
  for (const [value, text] of cases) assert.equal(plain(value), text, `plain(${value})`);
});

test('non-ASCII texts are escaped UTF-16 unit by unit', () => {
  assert.equal(escapeAscii7('Order Canceled'), 'Order Canceled');
  assert.equal(escapeAscii7('订单'), '\\u8ba2\\u5355');
  assert.equal(escapeAscii7('€1'), '\\u20ac1');
  assert.equal(escapeAscii7('😀'), '\\ud83d\\ude00');
});

test('frames are reassembled however TCP cuts them', () => {
  const frames = [encodeFrame(['9', '1', '42']), encodeFrame(['15', '1', 'DU111,DU222']), encodeFrame(['62', '1'])];
  const all = Buffer.concat(frames);
  for (const cut of [1, 3, 4, 5, 7, 11, all.length]) {
    const reader = new FrameReader();
    const got = [];
    for (let i = 0; i < all.length; i += cut) {
      reader.push(all.subarray(i, i + cut));
      for (let f = reader.next(); f; f = reader.next()) got.push(splitFields(f.payload));
    }
    assert.deepEqual(got, [['9', '1', '42'], ['15', '1', 'DU111,DU222'], ['62', '1']], `chunks of ${cut}`);
  }
});

test('empty fields survive framing, an oversized length is refused', () => {
  assert.deepEqual(splitFields(encodeFrame(['4', '', '', '']).subarray(4)), ['4', '', '', '']);
  const reader = new FrameReader();
  const head = Buffer.alloc(4);
  head.writeUInt32BE(MAX_FRAME + 1);
  reader.push(head);
  assert.throws(() => reader.next(), /exceeds/);
  assert.throws(() => encodeFrame(['a\0b']), /NUL/);
});
