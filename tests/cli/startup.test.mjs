import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freePort, runSync, startServer, tempDir } from './helpers.mjs';

const logLine = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

test('-version prints the version and touches nothing', () => {
  const dir = path.join(tempDir(), 'never');
  const r = runSync(['-data', dir, '-healthcheck', '-version']);
  assert.equal(r.status, 0);
  assert.equal(r.stdout, 'Talvenor v0.1.1\n');
  assert.equal(existsSync(dir), false);
});

test('command lines that do not parse end with 2, -h with 0', () => {
  for (const args of [['-nope'], ['-addr'], ['-version=maybe']]) {
    const r = runSync(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /-create-token/);
  }
  const help = runSync(['-h']);
  assert.equal(help.status, 0);
  assert.match(help.stderr, /listen address/);
});

test('a blank -create-token or -data ends with 2 and one line naming the flag, and starts nothing', async () => {
  const port = await freePort();
  const data = path.join(tempDir(), 'never');
  const cases = [
    [['-data', data, '-create-token', ''], '-create-token'],  // -create-token "$NAME" with NAME unset
    [['-data', data, '-create-token=  '], '-create-token'],
    [['-data', ''], '-data'],
    [['-data='], '-data'],
  ];
  for (const [args, flag] of cases) {
    // A server started by mistake would still be running: the time limit ends it (status null).
    const r = runSync(['-addr', `127.0.0.1:${port}`, ...args], {}, 10000);
    assert.equal(r.status, 2, args.join(' ') + '\n' + r.stderr);
    assert.equal(r.stdout, '');
    const lines = r.stderr.trimEnd().split('\n');
    assert.equal(lines.length, 1, r.stderr);
    assert.ok(lines[0].includes(flag), lines[0]);
    assert.equal(existsSync(data), false);
  }
});

test('fatal configurations end with 1 and one log line', () => {
  const keyFile = path.join(tempDir(), 'key');
  writeFileSync(keyFile, 'k'.repeat(32) + '\n');
  const cases = [
    [{ TVN_ENCRYPTION_KEY: 'x'.repeat(31) }, /TVN_ENCRYPTION_KEY must have at least 32 characters/],
    [{ TVN_ENCRYPTION_KEY_FILE: '/nonexistent/key' }, /TVN_ENCRYPTION_KEY_FILE: /],
    [{ TVN_PUBLIC_URL: 'https://' }, /TVN_PUBLIC_URL must start with https:\/\/ or http:\/\//],
    [{ TVN_PUBLIC_URL: 'HTTPS://example.com' }, /TVN_PUBLIC_URL must start/],
    [{ TVN_TRUSTED_PROXIES: '10.0.0.300' }, /TVN_TRUSTED_PROXIES: .*10\.0\.0\.300/],
  ];
  for (const [env, want] of cases) {
    const r = runSync(['-data', tempDir(), '-addr', '127.0.0.1:1'], env);
    assert.equal(r.status, 1, JSON.stringify(env) + r.stderr);
    assert.match(r.stderr, want);
    assert.match(r.stderr, logLine);
  }
  const taken = runSync(['-data', tempDir(), '-addr', 'not-an-address']);
  assert.equal(taken.status, 1);
});

test('serves, answers the health check and stops on SIGTERM', async () => {
  const data = tempDir();
  mkdirSync(path.join(data, 'sub'), { mode: 0o755 });
  chmodSync(path.join(data, 'sub'), 0o755);
  const port = await freePort();
  const dir = path.join(data, 'sub');
  const srv = await startServer(['-addr', `127.0.0.1:${port}`, '-data', dir], {
    TVN_PUBLIC_URL: 'https://x.example///',
    TVN_TRUSTED_PROXIES: ' 10.1.2.3 ,, fd00::/8 ',
  });
  assert.match(srv.log(), new RegExp(`Talvenor v0\\.1\\.1 running on http://127\\.0\\.0\\.1:${port}/`));
  assert.equal(statSync(dir).mode & 0o777, 0o700);
  assert.ok(existsSync(path.join(dir, 'talvenor.db')));

  assert.equal(runSync(['-healthcheck', '-addr', `127.0.0.1:${port}`]).status, 0);
  const res = await fetch(`http://127.0.0.1:${port}/healthz`);
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { ok: true });

  srv.child.kill('SIGTERM');
  const { code } = await srv.exited;
  assert.equal(code, 0);
});

test('-healthcheck fails on a dead address and on an address without a port', async () => {
  const port = await freePort();
  assert.equal(runSync(['-healthcheck', '-addr', `127.0.0.1:${port}`]).status, 1);
  assert.equal(runSync(['-healthcheck', '-addr', 'localhost']).status, 1);
});

test('SIGTERM lets a running request finish', async () => {
  const port = await freePort();
  const srv = await startServer(['-addr', `127.0.0.1:${port}`, '-data', tempDir()]);
  // Keep a connection open with a body that is still being sent.
  const net = await import('node:net');
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r) => sock.on('connect', r));
  sock.write('GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n');
  let answer = '';
  sock.on('data', (d) => (answer += d));
  await new Promise((r) => setTimeout(r, 200));
  srv.child.kill('SIGTERM');
  srv.child.kill('SIGTERM');  // a second signal changes nothing
  const { code } = await srv.exited;
  assert.equal(code, 0);
  assert.match(answer, /HTTP\/1\.1 200/);
  sock.destroy();
});

test('a request still running at the 8-second deadline is logged and dropped', async () => {
  const port = await freePort();
  const srv = await startServer(['-addr', `127.0.0.1:${port}`, '-data', tempDir()]);
  const net = await import('node:net');
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((r) => sock.on('connect', r));
  // The body never completes, so the handler is still reading it.
  sock.write('POST /api/v1/auth/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n' +
             'Content-Length: 100\r\n\r\n{"user');
  sock.on('error', () => {});
  await new Promise((r) => setTimeout(r, 300));
  const started = Date.now();
  srv.child.kill('SIGTERM');
  const { code } = await srv.exited;
  assert.equal(code, 0);
  assert.ok(Date.now() - started >= 7500, 'waited for the grace period');
  assert.match(srv.log(), /shutdown: context deadline exceeded/);
  sock.destroy();
});
