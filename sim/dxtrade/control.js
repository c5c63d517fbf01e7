// Test controls of the simulated DXtrade site, under "/_sim/" on the same loopback server, so
// that a test can break the link the way a real site or network does:
//
//   POST /_sim/drop          every open push connection is reset (no close frame)
//   POST /_sim/close         every open push connection gets a close frame
//   POST /_sim/silence       every open push connection goes silent: nothing more is sent on it
//                            and nothing read from it (pings stay unanswered); new connections
//                            are served as usual
//   POST /_sim/expire        the session is forgotten: "/api" calls answer 401, upgrades are
//                            refused, until the next login
//   POST /_sim/expire-csrf   the CSRF token changes: "/api" calls answer 403 until the client
//                            reads the login page again
//   POST /_sim/hang-rest     the REST API hangs: every later "/api" request is read and never
//                            answered (the push channel goes on)
//   POST /_sim/answer-rest   the REST API answers again; the requests held meanwhile are reset
//   GET  /_sim/book?account=ID   the market's book of that account: {"orders", "positions"}
//
// Each answers 200 with a small JSON object ({"connections": n} for the push controls).
// Restarting the site on the same port is done by stopping the process and starting it again.

'use strict';

const crypto = require('crypto');

const PREFIX = '/_sim/';

function isControlPath(url) {
  return url.startsWith(PREFIX);
}

function answer(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function handle(req, res, { state, atmosphere }) {
  const url = new URL(req.url, 'http://sim');
  const name = url.pathname.slice(PREFIX.length);
  const key = `${req.method} ${name}`;
  switch (key) {
    case 'POST drop': return answer(res, 200, { connections: atmosphere.dropAll('reset') });
    case 'POST close': return answer(res, 200, { connections: atmosphere.dropAll('close') });
    case 'POST silence': return answer(res, 200, { connections: atmosphere.silenceAll() });
    case 'POST expire':
      // A cookie no client holds: every request with the old one is refused.
      if (typeof state.sessionCookie === 'string') state.sessionCookie = `${state.sessionCookie}-expired-${crypto.randomBytes(4).toString('hex')}`;
      return answer(res, 200, { expired: true });
    case 'POST expire-csrf':
      state.csrfToken = crypto.randomBytes(16).toString('hex');
      return answer(res, 200, { expired: true });
    case 'POST hang-rest':
      state.heldRequests = state.heldRequests || [];
      state.restHung = true;
      return answer(res, 200, { hung: true });
    case 'POST answer-rest': {
      const held = state.heldRequests || [];
      state.restHung = false;
      state.heldRequests = [];
      for (const r of held) r.destroy();
      return answer(res, 200, { reset: held.length });
    }
    case 'GET book': {
      const account = url.searchParams.get('account') || '';
      const book = state.market.books.get(account) || { orders: [], positions: [] };
      return answer(res, 200, { orders: book.orders, positions: book.positions });
    }
    default: return answer(res, 404, { error: `no control ${key}` });
  }
}

module.exports = { isControlPath, handle };
