'use strict';
// Wire codec of the TWS API socket protocol: length-prefixed frames of
// NUL-terminated text fields, plus the text forms TWS uses for numbers.

const MAX_FRAME = 0xffffff; // longer frames mean a broken stream
const API_PREAMBLE = Buffer.from('API\0', 'latin1');
const DBL_MAX_TEXT = '1.7976931348623157E308';
const INT_MAX = 2147483647;

// One frame from a list of fields (every field NUL-terminated).
function encodeFrame(fields) {
  const parts = fields.map((f) => {
    const text = String(f);
    if (text.includes('\0')) throw new Error(`field contains NUL: ${JSON.stringify(text)}`);
    return Buffer.from(text + '\0', 'utf8');
  });
  return withLength(Buffer.concat(parts));
}

function withLength(payload) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(payload.length, 0);
  return Buffer.concat([head, payload]);
}

// Splits a frame payload into its fields. The trailing NUL ends the last
// field; a payload without one still yields its text as the last field.
function splitFields(payload) {
  const text = payload.toString('utf8');
  if (text === '') return [];
  const fields = text.split('\0');
  if (text.endsWith('\0')) fields.pop();
  return fields;
}

// Accumulates bytes and hands out whole frame payloads; TCP may split or
// merge frames arbitrarily. Chunks are joined only once enough bytes for
// the next step are there, so a large frame arriving in small pieces is
// copied once, not once per piece.
class FrameReader {
  constructor() {
    this.chunks = [];
    this.length = 0;
  }

  push(chunk) {
    if (chunk.length === 0) return;
    this.chunks.push(chunk);
    this.length += chunk.length;
  }

  // Makes the first chunk hold at least n bytes; false if there are fewer.
  gather(n) {
    if (this.length < n) return false;
    if (this.chunks[0].length < n) this.chunks = [Buffer.concat(this.chunks, this.length)];
    return true;
  }

  consume(n) {
    const head = this.chunks[0];
    const bytes = head.subarray(0, n);
    if (head.length === n) this.chunks.shift();
    else this.chunks[0] = head.subarray(n);
    this.length -= n;
    return bytes;
  }

  // Next raw frame ({payload, raw}) or null when incomplete; throws on an
  // impossible length.
  next() {
    if (!this.gather(4)) return null;
    const len = this.chunks[0].readUInt32BE(0);
    if (len > MAX_FRAME) throw new Error(`frame length ${len} exceeds ${MAX_FRAME}`);
    if (!this.gather(4 + len)) return null;
    const raw = this.consume(4 + len);
    return { payload: raw.subarray(4), raw };
  }

  // Takes exactly n leading bytes (the handshake preamble), or null.
  take(n) {
    return this.gather(n) ? this.consume(n) : null;
  }
}

// ---- value texts ---------------------------------------------------------
// Scenario values may be strings (sent verbatim) or numbers (formatted the
// way TWS formats that kind of field). null/undefined means "unset".

const isUnset = (v) => v === null || v === undefined;

function str(v) {
  return isUnset(v) ? '' : String(v);
}

// Decimal text without exponent: 100, 0.5, -5.
function plain(v) {
  if (isUnset(v)) return '';
  if (typeof v !== 'number') return String(v);
  if (!Number.isFinite(v)) return v > 0 ? 'Infinity' : v < 0 ? '-Infinity' : 'NaN';
  if (v === Number.MAX_VALUE) return DBL_MAX_TEXT;
  const text = String(v);
  if (!/e/i.test(text)) return text;
  return expandExponent(v);
}

function expandExponent(v) {
  // toFixed copes with up to 100 decimals; trim the zeros it pads with.
  if (Math.abs(v) < 1) return v.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
  return BigInt(Math.round(v)).toString();
}

// Double text as TWS (a Java program) writes it: 10.0, 150.25, 1.0E-4,
// 1.7976931348623157E308.
function jdbl(v) {
  if (isUnset(v)) return '';
  if (typeof v !== 'number') return String(v);
  if (Number.isNaN(v)) return 'NaN';
  if (!Number.isFinite(v)) return v > 0 ? 'Infinity' : '-Infinity';
  if (v === 0) return Object.is(v, -0) ? '-0.0' : '0.0';
  const abs = Math.abs(v);
  if (abs >= 1e-3 && abs < 1e7) {
    const text = plain(v);
    return text.includes('.') ? text : `${text}.0`;
  }
  const [mantissa, exp] = v.toExponential().split('e');
  const m = mantissa.includes('.') ? mantissa : `${mantissa}.0`;
  return `${m}E${exp.startsWith('+') ? exp.slice(1) : exp}`;
}

function int(v) {
  if (isUnset(v)) return '';
  if (typeof v !== 'number') return String(v);
  if (!Number.isInteger(v)) throw new Error(`not an integer: ${v}`);
  return String(v);
}

function bool(v) {
  if (typeof v === 'string') return v;
  return v ? '1' : '0';
}

// From S >= 153 TWS escapes every non-ASCII UTF-16 unit as \uXXXX in some
// texts (error messages, contract long names).
function escapeAscii7(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    out += code < 0x80 ? text[i] : `\\u${code.toString(16).padStart(4, '0')}`;
  }
  return out;
}

module.exports = {
  API_PREAMBLE,
  DBL_MAX_TEXT,
  INT_MAX,
  MAX_FRAME,
  FrameReader,
  encodeFrame,
  withLength,
  splitFields,
  str,
  plain,
  jdbl,
  int,
  bool,
  escapeAscii7,
  isUnset,
};
