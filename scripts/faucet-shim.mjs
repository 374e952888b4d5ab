#!/usr/bin/env node
// A faucet in front of a local development node, for demonstrations: one HTTP origin that
//   POST (any path)          forwards the JSON-RPC body to the node and passes the answer back;
//   GET  /faucet?address=X   adds the faucet amount to X's balance (anvil_setBalance), status 200;
//                            an address that is not 40 hex digits (optional 0x) gets 400.
// Listens on 127.0.0.1 only and prints its URL as the first line of standard output.
//
//   node scripts/faucet-shim.mjs --node http://127.0.0.1:8545 [--port 0] [--amount 0x56bc75e2d63100000]
import http from 'node:http';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const node = option('--node', 'http://127.0.0.1:8545');
const port = Number(option('--port', '0'));
const amount = BigInt(option('--amount', '0x56bc75e2d63100000')); // 100 ORL

let nextId = 1;
async function rpc(method, params) {
  const res = await fetch(node, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
  });
  const answer = await res.json();
  if (answer.error) throw new Error(answer.error.message);
  return answer.result;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const server = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'POST') {
      const body = await readBody(req);
      const upstream = await fetch(node, {
        method: 'POST',
        headers: { 'Content-Type': req.headers['content-type'] || 'application/json' },
        body,
      });
      const text = Buffer.from(await upstream.arrayBuffer());
      res.writeHead(upstream.status, { 'Content-Type': upstream.headers.get('content-type') || 'application/json' });
      res.end(text);
      return;
    }
    if (req.method === 'GET' && url.pathname === '/faucet') {
      let address = url.searchParams.get('address') || '';
      if (!/^(0[xX])?[0-9a-fA-F]{40}$/.test(address)) {
        res.writeHead(400, { 'Content-Type': 'text/plain' });
        res.end('invalid address\n');
        return;
      }
      if (!/^0[xX]/.test(address)) address = '0x' + address;
      const balance = BigInt(await rpc('eth_getBalance', [address, 'latest']));
      await rpc('anvil_setBalance', [address, '0x' + (balance + amount).toString(16)]);
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok\n');
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
  } catch (e) {
    res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end(String(e && e.message ? e.message : e) + '\n');
  }
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`http://127.0.0.1:${server.address().port}\n`);
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => server.close(() => process.exit(0)));
