// The data directory at start-up: one server at a time, a directory the
// server cannot write to, and a damaged key file named where it really is.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { binary, freePort, runSync, startServer, tempDir } from './helpers.mjs';

const logLine = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

async function stop(server) {
  server.child.kill('SIGTERM');
  const { code } = await server.exited;
  assert.equal(code, 0, server.log());
}

// The whole standard error as one log line matching `want`.
function oneLine(stderr, want) {
  const lines = stderr.trimEnd().split('\n');
  assert.equal(lines.length, 1, stderr);
  assert.match(lines[0], logLine);
  assert.match(lines[0], want);
}

const inUse = (dir) => new RegExp(`data directory ${dir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} is in use by another Talvenor server$`);

test('a second server on a data directory refuses to start; a token can still be made beside the first', async () => {
  const dir = tempDir();
  const port = await freePort();
  const first = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`]);

  // Also when the directory is reached by another name.
  const alias = path.join(tempDir(), 'alias');
  symlinkSync(dir, alias);
  for (const name of [dir, alias]) {
    // A second server that did start would still be running: the time limit ends it (status null).
    const second = runSync(['-data', name, '-addr', `127.0.0.1:${await freePort()}`], {}, 10000);
    assert.equal(second.status, 1, second.stderr);
    oneLine(second.stderr, inUse(name));
  }

  const token = runSync(['-data', dir, '-create-token', 'beside']);
  assert.equal(token.status, 0, token.stderr);
  assert.match(token.stdout, /^tvn_/);
  const res = await fetch(`http://127.0.0.1:${port}/api/v1/projects`, {
    headers: { Authorization: `Bearer ${token.stdout.trim()}` },
  });
  assert.equal(res.status, 200, 'the running server sees the token made beside it');

  await stop(first);
  const after = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`]);
  await stop(after);
});

test('the directory is free again once its server was killed with SIGKILL', async () => {
  const dir = tempDir();
  const first = await startServer(['-data', dir, '-addr', `127.0.0.1:${await freePort()}`]);
  first.child.kill('SIGKILL');
  assert.equal((await first.exited).signal, 'SIGKILL');
  const next = await startServer(['-data', dir, '-addr', `127.0.0.1:${await freePort()}`]);
  await stop(next);
});

// Root may write anywhere, so the server runs as "nobody" on a directory of root's.
test('a data directory the server cannot write to is named in one line',
  { skip: process.getuid() !== 0 && 'needs root to start the server as another user' }, async () => {
    const root = tempDir();
    chmodSync(root, 0o755);
    const dir = path.join(root, 'data');
    mkdirSync(dir, { mode: 0o755 });
    const r = spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups',
      binary, '-data', dir, '-addr', `127.0.0.1:${await freePort()}`], {
      encoding: 'utf8', env: { PATH: process.env.PATH }, timeout: 10000,
    });
    assert.equal(r.status, 1, r.stderr);
    oneLine(r.stderr, new RegExp(`data directory ${dir} is not writable$`));
    assert.equal(existsSync(path.join(dir, 'talvenor.db')), false);
  });

test('a damaged secret.key is named by its real path; site visitors are not told the path', async () => {
  const dir = path.join(tempDir(), 'elsewhere');
  mkdirSync(dir);
  const keyFile = path.join(dir, 'secret.key');
  writeFileSync(keyFile, 'too short\n');
  const port = await freePort();
  const server = await startServer(['-data', dir, '-addr', `127.0.0.1:${port}`], { TVN_SETUP_TOKEN: 'code' });
  const base = `http://127.0.0.1:${port}`;
  const json = { 'Content-Type': 'application/json' };
  try {
    const setup = await fetch(`${base}/api/v1/auth/setup`, {
      method: 'POST', headers: json,
      body: JSON.stringify({ username: 'admin', password: 'password1', setup_token: 'code' }),
    });
    assert.equal(setup.status, 200);
    const signedIn = { ...json, 'X-TVN-CSRF': '1', Cookie: setup.headers.get('set-cookie').split(';')[0] };
    const origin = 'https://shop.example';
    const made = await fetch(`${base}/api/v1/projects`, {
      method: 'POST', headers: signedIn,
      body: JSON.stringify({ name: 'Shop', origins: [origin], features: { tester_feedback: true } }),
    });
    assert.equal(made.status, 201, await made.clone().text());
    const project = await made.json();

    const team = await fetch(`${base}/api/v1/projects/${project.id}/identify-secret`, {
      method: 'POST', headers: signedIn, body: JSON.stringify({ enabled: true }),
    });
    assert.equal(team.status, 400);
    const err = await team.json();
    assert.equal(err.code, 'secret.keyFileInvalid');
    assert.equal(err.error, `${keyFile} is too short or damaged`);
    assert.deepEqual(err.params, { min: 32, path: keyFile });

    const visitor = await fetch(`${base}/api/v1/public/projects/${project.key}/tester`, {
      method: 'POST', headers: { ...json, Origin: origin }, body: JSON.stringify({ tester_key: 'k'.repeat(32) }),
    });
    assert.equal(visitor.status, 400);
    const told = await visitor.text();
    assert.match(told, /secret\.keyFileInvalid/);
    assert.ok(!told.includes(dir), told);
  } finally {
    await stop(server);
  }
});
