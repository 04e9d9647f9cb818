import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, readdirSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { binary, freePort, runSync, tempDir } from './helpers.mjs';

function get(port, target) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      sock.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    });
    let data = '';
    sock.setTimeout(5000, () => {
      sock.destroy();
      reject(new Error('no answer'));
    });
    sock.on('data', (d) => (data += d));
    sock.on('end', () => resolve(data));
    sock.on('error', reject);
  });
}

test('ports outside 1-65535 are fatal, for serving and for the health check', () => {
  for (const port of ['0', '65536', '70000', '+5', '-1', '99999999999']) {
    const r = runSync(['-data', tempDir(), '-addr', `127.0.0.1:${port}`]);
    assert.equal(r.status, 1, port + r.stderr);
    assert.match(r.stderr, /invalid port/, port);
    const h = runSync(['-healthcheck', '-addr', `127.0.0.1:${port}`]);
    assert.equal(h.status, 1, port);
  }
  // 65535 is a port: whatever happens next, it is not refused as one.
  const top = runSync(['-healthcheck', '-addr', '127.0.0.1:65535']);
  assert.doesNotMatch(top.stderr, /invalid port/);
});

test('a read-only database ends start-up with a line naming the file', () => {
  const data = tempDir();
  assert.equal(runSync(['-data', data, '-create-token', 'seed']).status, 0);
  const db = path.join(data, 'talvenor.db');
  // Root writes any file; the server runs as nobody so the mode counts.
  chownSync(data, 65534, 65534);
  for (const f of readdirSync(data)) chownSync(path.join(data, f), 65534, 65534);
  chmodSync(db, 0o444);
  const child = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', binary, '-data', data, '-addr', '127.0.0.1:1'], { env: { PATH: process.env.PATH } });
  return new Promise((resolve) => {
    let log = '';
    child.stderr.on('data', (d) => (log += d));
    child.on('exit', (code) => {
      assert.equal(code, 1, log);
      assert.match(log, new RegExp(db.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      assert.match(log, /read-only/);
      assert.equal(statSync(db).mode & 0o777, 0o444);
      resolve();
    });
  });
});

test('a connection flood past the descriptor limit passes, and SIGTERM still ends the server', async () => {
  const port = await freePort();
  const child = spawn('prlimit', ['--nofile=64:64', binary, '-data', tempDir(), '-addr', `127.0.0.1:${port}`], {
    env: { PATH: process.env.PATH },
  });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 20000;
  while (!/running on http:\/\//.test(log)) {
    assert.ok(Date.now() < deadline && child.exitCode === null, 'server did not start: ' + log);
    await new Promise((r) => setTimeout(r, 25));
  }
  const clients = [];
  for (let i = 0; i < 200; i++) {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    clients.push(s);
  }
  await new Promise((r) => setTimeout(r, 1000));
  for (const s of clients) s.destroy();
  let answer = '';
  for (let i = 0; i < 20 && !answer.startsWith('HTTP/1.1 200'); i++) {
    answer = await get(port, '/healthz').catch(() => '');
    if (!answer) await new Promise((r) => setTimeout(r, 250));
  }
  try {
    assert.match(answer, /^HTTP\/1\.1 200/, log);
    // The connection cap sits below the descriptor limit, so the flood meets
    // the cap first; an accept that still runs out of descriptors is retried.
    assert.match(log, /connections open, the most allowed|accept: .*retrying/);
  } finally {
    child.kill('SIGTERM');
  }
  const end = await exited;
  assert.equal(end.code, 0, log);
});
