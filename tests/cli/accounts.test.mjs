import assert from 'node:assert/strict';
import { test } from 'node:test';

import { freePort, runSync, startServer, tempDir } from './helpers.mjs';

const setupLine = /no account yet \u2013 setup code: ([A-Z2-7]{16}) \(enter it when creating the first account; set TVN_SETUP_TOKEN to choose your own\)\n/;

async function stop(server) {
  server.child.kill('SIGTERM');
  const { code } = await server.exited;
  assert.equal(code, 0, server.log());
}

test('-create-token prints one token line and reads no service settings', () => {
  const dir = tempDir();
  // A short key would end a service start; this mode never reads it.
  const r = runSync(['-data', dir, '-create-token', 'seed'], { TVN_ENCRYPTION_KEY: 'short', TVN_SETUP_TOKEN: 'x' });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^tvn_[A-Za-z0-9_-]{43}\n$/);
  assert.doesNotMatch(r.stderr, /setup code/);
  const again = runSync(['-data', dir, '-create-token', 'seed']);
  assert.notEqual(again.stdout, r.stdout);
});

test('a fresh instance logs a setup code that the first setup needs; later starts do not', async () => {
  const dir = tempDir();
  const port = await freePort();
  const first = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`]);
  const m = first.log().match(setupLine);
  assert.ok(m, first.log());
  const url = `http://127.0.0.1:${port}/api/v1/auth/setup`;
  const body = (token) => JSON.stringify({ username: 'admin', password: 'password1', setup_token: token });
  const headers = { 'Content-Type': 'application/json' };
  const wrong = await fetch(url, { method: 'POST', headers, body: body('AAAAAAAAAAAAAAAA') });
  assert.equal(wrong.status, 403);
  const ok = await fetch(url, { method: 'POST', headers, body: body(m[1]) });
  assert.equal(ok.status, 200);
  await stop(first);

  const second = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`]);
  assert.doesNotMatch(second.log(), /setup code/);
  await stop(second);
});

test('a new code at every start while no account exists', async () => {
  const dir = tempDir();
  const codes = [];
  for (let i = 0; i < 2; i++) {
    const s = await startServer(['-data', dir, '-addr', `127.0.0.1:${await freePort()}`]);
    codes.push(s.log().match(setupLine)?.[1]);
    await stop(s);
  }
  assert.ok(codes[0] && codes[1]);
  assert.notEqual(codes[0], codes[1]);
});

test('TVN_SETUP_TOKEN is demanded and never logged', async () => {
  const dir = tempDir();
  const port = await freePort();
  const s = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`], { TVN_SETUP_TOKEN: 'my own code' });
  assert.doesNotMatch(s.log(), /setup code|my own code/);
  const res = await fetch(`http://127.0.0.1:${port}/api/v1/auth/setup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-TVN-Setup-Token': 'my own code' },
    body: JSON.stringify({ username: 'admin', password: 'password1' }),
  });
  assert.equal(res.status, 200);
  await stop(s);
});
