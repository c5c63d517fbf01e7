'use strict';
// Scripted WebSocket server for the client tests, built on the `ws` package. Listens on
// 127.0.0.1 (ephemeral port), prints "PORT <n>", and picks its behaviour from the request path.
// With --cert/--key it serves TLS. Connection ends are printed as "CLOSED <path> <code> <reason>".
//
// Routes that answer the upgrade themselves write raw bytes on the socket, so the tests can
// control exactly what reaches the client and when.

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function option(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

function acceptFor(key) {
  return crypto.createHash('sha1').update(key + GUID).digest('base64');
}

// One server frame (never masked unless asked).
function frame(opcode, payload, { fin = true, mask = false } = {}) {
  const data = Buffer.from(payload);
  const head = [(fin ? 0x80 : 0) | opcode];
  const maskBit = mask ? 0x80 : 0;
  if (data.length < 126) {
    head.push(maskBit | data.length);
  } else if (data.length < 65536) {
    head.push(maskBit | 126, data.length >> 8, data.length & 0xff);
  } else {
    head.push(maskBit | 127, 0, 0, 0, 0);
    head.push((data.length >>> 24) & 0xff, (data.length >>> 16) & 0xff, (data.length >>> 8) & 0xff, data.length & 0xff);
  }
  if (!mask) return Buffer.concat([Buffer.from(head), data]);
  const key = crypto.randomBytes(4);
  const masked = Buffer.from(data.map((b, i) => b ^ key[i & 3]));
  return Buffer.concat([Buffer.from(head), key, masked]);
}

function switching(req, extra = '') {
  return 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${acceptFor(req.headers['sec-websocket-key'])}\r\n${extra}\r\n`;
}

const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });

function upgrade(req, socket, head, onOpen) {
  wss.handleUpgrade(req, socket, head, (ws) => {
    const path = new URL(req.url, 'http://peer').pathname;
    ws.on('close', (code, reason) => console.log(`CLOSED ${path} ${code} ${reason.toString()}`));
    ws.on('error', () => {});
    onOpen(ws);
  });
}

// The reply variants of /reply?variant=...: each a function of the request giving raw bytes.
const replies = {
  'mixed-case': (req) => Buffer.concat([
    Buffer.from('HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: keep-alive, Upgrade\r\n' +
      `sec-websocket-accept: ${acceptFor(req.headers['sec-websocket-key'])}\r\n\r\n`),
    frame(0x1, 'sent with the head'),
  ]),
  'bad-accept': () => 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${acceptFor('not the key')}\r\n\r\n`,
  'no-accept': () => 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n',
  'no-upgrade': (req) => 'HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${acceptFor(req.headers['sec-websocket-key'])}\r\n\r\n`,
  'extension': (req) => switching(req, 'Sec-WebSocket-Extensions: permessage-deflate\r\n'),
  'garbage': () => 'SPDY/3 200 OK\r\n\r\n',
  'huge-head': () => 'HTTP/1.1 101 Switching Protocols\r\n' + `X-Filler: ${'x'.repeat(70000)}\r\n\r\n`,
  'eof': () => 'HTTP/1.1 101 Switching',
  'masked': (req) => Buffer.concat([Buffer.from(switching(req)), frame(0x1, 'masked by the server', { mask: true })]),
};

const routes = {
  '/echo': (req, socket, head) => upgrade(req, socket, head, (ws) => {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  }),

  // Reports the request target and the raw request headers, in order, as JSON.
  '/headers': (req, socket, head) => upgrade(req, socket, head, (ws) => {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    ws.send(JSON.stringify({ target: req.url, headers }));
  }),

  // One message in three fragments with a ping between them, then a short one.
  '/fragments': (req, socket, head, query) => upgrade(req, socket, head, (ws) => {
    const binary = query.get('binary') === '1';
    ws.send(Buffer.from('Hel'), { binary, fin: false });
    ws.ping('between fragments');
    ws.send(Buffer.from('lo, '), { binary, fin: false });
    ws.send(Buffer.from('world'), { binary, fin: true });
    ws.send('after');
  }),

  '/ping': (req, socket, head) => upgrade(req, socket, head, (ws) => {
    ws.on('pong', (data) => ws.send(`pong seen: ${data.toString()}`));
    ws.ping('are you there');
  }),

  '/close': (req, socket, head, query) => upgrade(req, socket, head, (ws) => {
    ws.send('bye soon');
    ws.close(Number(query.get('code') || 1000), query.get('reason') || '');
  }),

  // A heartbeat text every 5 ms until the connection ends.
  '/heartbeats': (req, socket, head) => upgrade(req, socket, head, (ws) => {
    const timer = setInterval(() => ws.send('heartbeat'), 5);
    ws.on('close', () => clearInterval(timer));
  }),

  // Sends a message, then destroys the socket without a closing handshake.
  '/abrupt': (req, socket, head) => upgrade(req, socket, head, (ws) => {
    ws.send('last words', () => ws.terminate());
  }),

  // A fragmented text message written in two parts: bytes [0, split), a pause, the rest.
  '/stall': (req, socket, head, query) => {
    const bytes = Buffer.concat([
      Buffer.from(switching(req)),
      frame(0x1, 'first half, ', { fin: false }),
      frame(0x0, 'second half', { fin: true }),
    ]);
    const split = switching(req).length + Number(query.get('split'));
    socket.write(bytes.subarray(0, split));
    setTimeout(() => socket.write(bytes.subarray(split)), Number(query.get('pause') || 500));
    socket.on('error', () => {});
  },

  '/status': (req, socket, head, query) => {
    socket.end(`HTTP/1.1 ${query.get('code')} ${query.get('reason') || ''}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  },

  '/redirect': (req, socket, head, query) => {
    const location = query.has('to') ? `Location: ${query.get('to')}\r\n` : '';
    socket.end(`HTTP/1.1 ${query.get('code') || 302} Found\r\n${location}Content-Length: 0\r\n\r\n`);
  },

  // /hop?n=K redirects K times, then serves /headers.
  '/hop': (req, socket, head, query) => {
    const n = Number(query.get('n'));
    if (n > 0) {
      socket.end(`HTTP/1.1 302 Found\r\nLocation: /hop?n=${n - 1}\r\nContent-Length: 0\r\n\r\n`);
    } else {
      routes['/headers'](req, socket, head, query);
    }
  },

  '/reply': (req, socket, head, query) => {
    socket.on('error', () => {});
    const variant = replies[query.get('variant')];
    socket.end(variant(req));
  },

  // Accepts the connection and never answers.
  '/hang': (req, socket) => { socket.on('error', () => {}); },

  // Writes its bytes one at a time, every `every` ms: with head=1 the upgrade answer itself,
  // otherwise the answer at once and then a text frame announcing 100 bytes.
  '/trickle': (req, socket, head, query) => {
    socket.on('error', () => {});
    const every = Number(query.get('every') || 100);
    const answer = Buffer.from(switching(req));
    const bytes = query.get('head') === '1' ? answer : Buffer.from([0x81, 100, ...Buffer.alloc(100, 0x78)]);
    if (query.get('head') !== '1') socket.write(answer);
    let i = 0;
    const timer = setInterval(() => {
      if (i >= bytes.length || socket.destroyed) return clearInterval(timer);
      socket.write(bytes.subarray(i, i + 1));
      i += 1;
    }, every);
    socket.on('close', () => clearInterval(timer));
  },
};

const cert = option('--cert');
const server = cert
  ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(option('--key')) })
  : http.createServer();
server.on('request', (req, res) => { res.writeHead(404); res.end(); });
server.on('tlsClientError', () => {});
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://peer');
  const route = routes[url.pathname];
  if (!route) {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  route(req, socket, head, url.searchParams);
});
server.listen(0, '127.0.0.1', () => console.log(`PORT ${server.address().port}`));
process.on('SIGTERM', () => process.exit(0));
