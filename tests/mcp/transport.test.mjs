// The request chain in front of the protocol, over plain HTTP: what is
// refused, with which status and text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { raw, startServer } from './helpers.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const ping = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });
const good = () => ({
  'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream',
  Authorization: `Bearer ${server.writeToken}`,
});

test('refusals of the request chain and the transport', async () => {
  const cases = [
    { name: 'ping', want: 200, json: { jsonrpc: '2.0', id: 1, result: {} } },
    { name: 'notification', req: { body: '{"jsonrpc":"2.0","method":"notifications/initialized"}' }, want: 202, body: '' },
    { name: 'GET', req: { method: 'GET', body: undefined }, want: 405, allow: 'POST' },
    { name: 'DELETE', req: { method: 'DELETE', body: undefined }, want: 405, allow: 'POST' },
    { name: 'text body', headers: { 'Content-Type': 'text/plain' }, want: 415 },
    { name: 'form body', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, want: 415 },
    { name: 'Accept JSON only', headers: { Accept: 'application/json' }, want: 400 },
    { name: 'Accept stream only', headers: { Accept: 'text/event-stream' }, want: 400 },
    { name: 'body over 1 MiB', req: { body: ' '.repeat(1048577) }, want: 413 },
    { name: 'unknown protocol version', headers: { 'MCP-Protocol-Version': '2000-01-01' }, want: 400 },
    { name: 'no token', headers: { Authorization: undefined }, want: 401, body: 'no bearer token\n' },
    { name: 'Basic', headers: { Authorization: 'Basic abc' }, want: 401, body: 'no bearer token\n' },
    { name: 'three words', headers: { Authorization: 'Bearer a b' }, want: 401, body: 'no bearer token\n' },
    { name: 'wrong token', headers: { Authorization: 'Bearer tvn_wrong' }, want: 401, body: 'invalid token\n' },
    { name: 'Origin null', headers: { Origin: 'null' }, want: 403, code: 'mcp.originNotAllowed' },
    { name: 'foreign Origin', headers: { Origin: 'https://evil.example' }, want: 403, code: 'mcp.originNotAllowed' },
    { name: 'own Origin in capitals', headers: { Origin: `http://LOCALHOST:${server.port}`, Host: `localhost:${server.port}` }, want: 200 },
    { name: 'rebinding Host', headers: { Host: 'evil.example' }, want: 403, body: 'Forbidden: invalid Host header "evil.example"\n' },
  ];
  for (const c of cases) {
    const headers = { ...good(), ...(c.headers ?? {}) };
    for (const k of Object.keys(headers)) if (headers[k] === undefined) delete headers[k];
    const res = await raw(server.port, { body: ping, ...(c.req ?? {}), headers });
    assert.equal(res.status, c.want, `${c.name}: ${res.body}`);
    assert.equal(res.headers['cache-control'], 'no-store', c.name);
    if (c.body !== undefined) assert.equal(res.body, c.body, c.name);
    if (c.json) assert.deepEqual(JSON.parse(res.body), c.json, c.name);
    if (c.allow) assert.equal(res.headers.allow, c.allow, c.name);
    if (c.code) {
      assert.deepEqual(JSON.parse(res.body), { code: c.code, error: 'browser origins are not allowed for MCP' });
      assert.equal(res.headers['www-authenticate'], undefined);
    }
    if (c.want === 401) assert.equal(res.headers['www-authenticate'], undefined, c.name);
  }
});

test('each Authorization value has 600 calls per ten minutes, wrong tokens included', async () => {
  const headers = { ...good(), Authorization: 'Bearer tvn_guess' };
  for (let i = 0; i < 600; i++) {
    const res = await raw(server.port, { body: ping, headers });
    assert.equal(res.status, 401, `call ${i + 1}`);
  }
  const refused = await raw(server.port, { body: ping, headers });
  assert.equal(refused.status, 429);
  assert.deepEqual(JSON.parse(refused.body), { code: 'mcp.tooMany', error: 'too many requests, try again later' });
  // The same value with the scheme word in lower case is another key.
  const other = await raw(server.port, { body: ping, headers: { ...headers, Authorization: 'bearer tvn_guess' } });
  assert.equal(other.status, 401);
  const real = await raw(server.port, { body: ping, headers: good() });
  assert.equal(real.status, 200);
});

test('an origin on another port passes only as the public address with its scheme', async () => {
  const pub = await startServer({ env: { TVN_PUBLIC_URL: 'https://talvenor.example:8443' } });
  try {
    for (const [origin, want] of [
      ['https://talvenor.example:8443', 200],
      ['https://TALVENOR.example:8443', 200],
      ['http://talvenor.example:8443', 403],
      ['https://talvenor.example', 403],
      [`http://127.0.0.1:${pub.port + 1}`, 403],
      [`http://127.0.0.1:${pub.port}`, 200],
    ]) {
      const headers = { ...good(), Authorization: `Bearer ${pub.writeToken}`, Origin: origin };
      const res = await raw(pub.port, { body: ping, headers });
      assert.equal(res.status, want, `${origin}: ${res.body}`);
    }
  } finally {
    await pub.stop();
  }
});
