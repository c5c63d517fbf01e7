// Test peer for the HTTP client: a loopback server whose routes exercise one behaviour each.
// Usage: node http_peer.js [--tls-cert cert.pem --tls-key key.pem]; prints "LISTENING <port>".
//
//   /echo                 200, JSON {method, path, rawHeaders, body} of the request as received
//   /status/<n>           status n, body "body of <n>"
//   /redirect/<n>         302 to /redirect/<n-1> (setting cookie hop<n>=1); /redirect/0 is /echo
//   /to/<code>?<url>      status <code> (a redirect) to the absolute <url>
//   /cookies              200 with three Set-Cookie headers
//   /encoded/<enc>        "hello, decoded world" compressed with gzip, deflate or br
//   /truncated            promises 100 bytes, sends 5, then drops the connection
//   /big/<n>              200 with n bytes
//   /silent               never answers
//   /drip/<n>             200, then n bytes "x", one every 400 ms
//   /drop/<key>           reads the request, then drops the connection without an answer
//   /seen/<key>           200, the number of requests /drop/<key> received so far
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const zlib = require('zlib');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const dropped = new Map();

function handle(req, res, body) {
  const url = new URL(req.url, 'http://peer');
  const parts = url.pathname.split('/').filter(Boolean);
  const route = parts[0];
  if (route === 'echo' || (route === 'redirect' && parts[1] === '0')) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ method: req.method, path: req.url, rawHeaders: req.rawHeaders, body }));
  } else if (route === 'status') {
    const n = Number(parts[1]);
    res.writeHead(n, { 'Content-Type': 'text/plain' });
    res.end(`body of ${n}`);
  } else if (route === 'redirect') {
    const n = Number(parts[1]);
    res.writeHead(302, { Location: `/redirect/${n - 1}`, 'Set-Cookie': `hop${n}=1` });
    res.end();
  } else if (route === 'to') {
    res.writeHead(Number(parts[1]), { Location: decodeURIComponent(url.search.slice(1)) });
    res.end();
  } else if (route === 'cookies') {
    res.setHeader('Set-Cookie', ['a=1; Path=/; HttpOnly', 'b = two ; Secure', 'a=3']);
    res.writeHead(200);
    res.end('ok');
  } else if (route === 'encoded') {
    const text = Buffer.from('hello, decoded world');
    const enc = parts[1];
    const packed = enc === 'gzip' ? zlib.gzipSync(text)
      : enc === 'deflate' ? zlib.deflateSync(text)
      : zlib.brotliCompressSync(text);
    res.writeHead(200, { 'Content-Encoding': enc, 'Content-Length': packed.length });
    res.end(packed);
  } else if (route === 'truncated') {
    res.writeHead(200, { 'Content-Length': 100 });
    res.write('hello');
    setTimeout(() => req.socket.destroy(), 50);
  } else if (route === 'silent') {
    // holds the request open without a byte
  } else if (route === 'drip') {
    res.writeHead(200);
    let left = Number(parts[1]);
    const timer = setInterval(() => {
      if (left-- <= 0) { clearInterval(timer); res.end(); return; }
      res.write('x');
    }, 400);
    req.socket.on('close', () => clearInterval(timer));
  } else if (route === 'drop') {
    dropped.set(parts[1], (dropped.get(parts[1]) || 0) + 1);
    req.socket.destroy();
  } else if (route === 'seen') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(String(dropped.get(parts[1]) || 0));
  } else if (route === 'big') {
    res.writeHead(200);
    res.end(Buffer.alloc(Number(parts[1]), 'x'));
  } else {
    res.writeHead(404);
    res.end('no such route');
  }
}

function listener(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks).toString('utf8')));
}

const cert = opt('--tls-cert');
const server = cert
  ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(opt('--tls-key')) }, listener)
  : http.createServer(listener);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
