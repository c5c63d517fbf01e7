// The Atmosphere push endpoint of the simulated DXtrade site: "/client/connector" upgrades,
// each played from a per-connection script (format documented at the top of server.js).
//
// Framing follows Atmosphere with message-size tracking as the site uses it: every message
// goes out as "<length>|<json>|", several messages may share one text frame, and the
// connection's tracking id arrives in a frame of its own ("<id>|0|X|" by default).

'use strict';

const crypto = require('crypto');
const http = require('http');
const { WebSocketServer, WebSocket } = require('ws');

const CONNECTOR_PATH = '/client/connector';

const wss = new WebSocketServer({ noServer: true });
const open = new Set();

function isConnectorPath(url) {
  const q = url.indexOf('?');
  return (q < 0 ? url : url.slice(0, q)) === CONNECTOR_PATH;
}

// Atmosphere counts the length in UTF-16 code units, as String.length does.
function encodeMessages(envelopes) {
  return envelopes.map((env) => {
    const json = typeof env === 'string' ? env : JSON.stringify(env);
    return `${json.length}|${json}|`;
  }).join('');
}

function send(ws, text) {
  if (ws.readyState !== WebSocket.OPEN || ws.silenced) return false;
  ws.send(text);
  return true;
}

function attachState(state) {
  state.pushMessages = (envelopes) => broadcast(encodeMessages(envelopes));
  state.pushText = (text) => broadcast(text);
}

function broadcast(text) {
  let sent = 0;
  for (const ws of open) if (send(ws, text)) sent += 1;
  return sent;
}

function closeAll() {
  for (const ws of open) ws.terminate();
}

// Test controls (control.js): end every open push connection with a reset ("reset") or a close
// frame ("close"), or make each one silent: nothing sent, nothing read, so that even pings go
// unanswered. Each returns how many connections it touched.
function dropAll(how) {
  const list = [...open];
  for (const ws of list) {
    if (how === 'close') ws.close();
    else ws._socket.resetAndDestroy();
  }
  return list.length;
}

function silenceAll() {
  const list = [...open].filter((ws) => !ws.silenced);
  for (const ws of list) {
    ws.silenced = true;
    ws._socket.pause();
  }
  return list.length;
}

// The script list in force: the switched account's own list if the scenario has one.
function scriptFor(ctx) {
  const atm = ctx.scenario.atmosphere || {};
  const account = ctx.state.currentAccountId;
  let key = 'connections';
  let list = atm.connections;
  if (account != null && atm.byAccount && Array.isArray(atm.byAccount[account])) {
    key = `byAccount:${account}`;
    list = atm.byAccount[account];
  }
  ctx.state.scriptCounters = ctx.state.scriptCounters || {};
  const n = ctx.state.scriptCounters[key] || 0;
  ctx.state.scriptCounters[key] = n + 1;
  if (!Array.isArray(list) || list.length === 0) return {};
  return list[Math.min(n, list.length - 1)];
}

function hasSessionCookie(req, cookie) {
  const header = req.headers.cookie || '';
  return header.split(';').some((part) => part.trim() === cookie);
}

function rawAnswer(socket, status, headers, body) {
  const reason = http.STATUS_CODES[status] || 'Unknown';
  const lines = [`HTTP/1.1 ${status} ${reason}`, 'Connection: close',
                 `Content-Length: ${Buffer.byteLength(body)}`, ...headers];
  socket.end(`${lines.join('\r\n')}\r\n\r\n${body}`);
}

function handleUpgrade(req, socket, head, ctx) {
  const state = ctx.state;
  state.upgrades += 1;
  const atm = ctx.scenario.atmosphere || {};
  if (typeof state.sessionCookie === 'string' && !hasSessionCookie(req, state.sessionCookie)) {
    rawAnswer(socket, atm.cookieRefusedStatus || 403, [], 'session cookie missing');
    return;
  }
  const script = scriptFor(ctx);
  if (script.refuse) {
    rawAnswer(socket, script.refuse.status || 403, [], script.refuse.body || '');
    return;
  }
  if (script.redirect) {
    rawAnswer(socket, script.redirect.status || 302, [`Location: ${script.redirect.location}`], '');
    return;
  }
  if (typeof script.rawResponse === 'string') {
    socket.end(script.rawResponse);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => play(ws, script, state));
}

function trackingIdOf(script) {
  if (script.trackingId === 'auto') return crypto.randomUUID();
  return typeof script.trackingId === 'string' ? script.trackingId : null;
}

// A scripted ORDERS or POSITIONS message tells the market's book of that account once the
// book has changed, as the real site's first messages tell the account as it is now.
function frameText(frame, trackingId, state) {
  if (typeof frame.text === 'string') return frame.text.split('{trackingId}').join(trackingId || '');
  const current = (env) => (state.market ? state.market.current(env) : env);
  if (Array.isArray(frame.messages)) return encodeMessages(frame.messages.map(current));
  if (frame.message !== undefined) return encodeMessages([current(frame.message)]);
  return '';
}

function play(ws, script, state) {
  open.add(ws);
  const timers = new Set();
  const later = (ms, fn) => {
    const t = setTimeout(() => { timers.delete(t); fn(); }, Math.max(0, ms || 0));
    timers.add(t);
  };
  ws.on('close', () => {
    open.delete(ws);
    for (const t of timers) clearTimeout(t);
    timers.clear();
  });
  ws.on('error', () => {});

  const trackingId = trackingIdOf(script);
  if (trackingId) {
    state.trackingIds.push(trackingId);
    const template = typeof script.trackingFrame === 'string' ? script.trackingFrame
                                                              : '{trackingId}|0|X|';
    send(ws, template.split('{trackingId}').join(trackingId));
  }

  // A fault mode: announce a text frame of `announce` bytes, then send one byte every `every` ms.
  if (script.trickle) {
    const size = script.trickle.announce || 100;
    const raw = ws._socket;
    raw.write(Buffer.from([0x81, size < 126 ? size : 126].concat(size < 126 ? [] : [size >> 8, size & 0xff])));
    let sent = 0;
    const drip = () => {
      if (sent >= size || raw.destroyed) return;
      raw.write('x');
      sent += 1;
      later(script.trickle.every || 1000, drip);
    };
    later(script.trickle.every || 1000, drip);
    return;
  }

  const frames = Array.isArray(script.frames) ? script.frames : [];
  const finish = () => {
    if (script.end === 'close') later(script.endDelay, () => ws.close());
    else if (script.end === 'destroy') later(script.endDelay, () => ws.terminate());
  };
  const step = (i) => {
    if (i >= frames.length) return finish();
    const frame = frames[i];
    const text = frameText(frame, trackingId, state);
    const repeat = frame.repeat === undefined ? 1 : frame.repeat;
    const interval = frame.interval === undefined ? frame.delay : frame.interval;
    const sendRepeated = (sent) => {
      if (ws.readyState !== WebSocket.OPEN) return;
      if (repeat >= 0 && sent >= repeat) return step(i + 1);
      send(ws, text);
      if (repeat >= 0 && sent + 1 >= repeat) return step(i + 1);
      later(interval, () => sendRepeated(sent + 1));
    };
    later(frame.delay, () => sendRepeated(0));
  };
  step(0);
}

module.exports = { isConnectorPath, handleUpgrade, attachState, closeAll, dropAll, silenceAll, encodeMessages };
