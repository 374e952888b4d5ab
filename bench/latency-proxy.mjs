// A JSON-RPC proxy that adds a fixed delay to every request, for benchmarks.
//
//   node bench/latency-proxy.mjs <target-url> <delay-ms>
//
// Listens on a free loopback port and prints "listening <port>" once ready. Every POST is
// forwarded to the target unchanged after the delay and the answer passed back. GET /count
// answers the number of POSTs forwarded so far; GET /reset sets it back to 0.
import http from 'node:http';

const [target, delayText] = process.argv.slice(2);
const delay = Number(delayText ?? '20');
let count = 0;

const server = http.createServer((req, res) => {
  if (req.method === 'GET') {
    if (req.url === '/reset') count = 0;
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(String(count));
    return;
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    count += 1;
    const body = Buffer.concat(chunks);
    setTimeout(() => {
      const up = http.request(target, { method: 'POST', headers: { 'content-type': 'application/json' } }, (r) => {
        const parts = [];
        r.on('data', (c) => parts.push(c));
        r.on('end', () => {
          res.writeHead(r.statusCode ?? 502, { 'content-type': r.headers['content-type'] ?? 'application/json' });
          res.end(Buffer.concat(parts));
        });
      });
      up.on('error', (e) => {
        res.writeHead(502, { 'content-type': 'text/plain' });
        res.end(String(e));
      });
      up.end(body);
    }, delay);
  });
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
