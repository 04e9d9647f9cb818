// Report submission from real clients against the built binary: Node's fetch
// with FormData and Blobs (as the widget sends it) and curl.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { freePort, runSync, startServer, tempDir } from './helpers.mjs';

const origin = 'https://shop.example';
let dir, base, server, key;

before(async () => {
  dir = tempDir();
  const made = runSync(['-data', dir, '-create-token', 'ci']);
  assert.equal(made.status, 0, made.stderr);
  const token = made.stdout.trim();
  const port = await freePort();
  server = await startServer(['-addr', `127.0.0.1:${port}`, '-data', dir]);
  base = `http://127.0.0.1:${port}`;
  const res = await fetch(`${base}/api/v1/projects`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'Shop', origins: [origin], replay: true }),
  });
  assert.equal(res.status, 201, await res.clone().text());
  key = (await res.json()).key;
});

after(async () => {
  server.child.kill('SIGTERM');
  await server.exited;
  rmSync(dir, { recursive: true, force: true });
});

const report = JSON.stringify({ kind: 'bug', name: 'Ann', comment: 'The button is dead' });
const png = (size) => {
  const b = Buffer.alloc(size, 0x70);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(b);
  return b;
};
const reportsURL = () => `${base}/api/v1/public/projects/${key}/reports`;
const reportDir = (id) => path.join(dir, 'files', 'reports', id);

test('fetch with FormData and Blobs stores the report and its screenshot', async () => {
  const form = new FormData();
  form.append('report', report);
  form.append('screenshot', new Blob([png(2048)], { type: 'image/png' }));  // file name "blob"
  const res = await fetch(reportsURL(), { method: 'POST', headers: { Origin: origin }, body: form });
  assert.equal(res.status, 201);
  assert.equal(res.headers.get('access-control-allow-origin'), origin);
  const { id } = await res.json();
  assert.deepEqual(readdirSync(reportDir(id)), ['screenshot.png']);
});

test('curl -F stores the report', () => {
  const shot = path.join(dir, 'shot.png');
  writeFileSync(shot, png(1024));
  const out = spawnSync('curl', ['-sS', '-H', `Origin: ${origin}`, '-F', `report=${report}`,
    '-F', `screenshot=@${shot};type=image/png`, '-w', '\n%{http_code}', reportsURL()], { encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  const lines = out.stdout.trim().split('\n');
  const [body, code] = [lines[0], lines.at(-1)];
  assert.equal(code, '201', body);
  assert.ok(existsSync(path.join(reportDir(JSON.parse(body).id), 'screenshot.png')));
});

test('a refusal reaches fetch intact while the body is still being sent', async () => {
  const form = new FormData();
  form.append('report', report);
  form.append('screenshot', new Blob([png(5242881)]));  // one byte over
  form.append('replay', new Blob([Buffer.alloc(12 << 20, 0x20)]));  // still on its way
  const res = await fetch(reportsURL(), { method: 'POST', headers: { Origin: origin }, body: form });
  assert.equal(res.status, 413);
  assert.equal(res.headers.get('access-control-allow-origin'), origin);
  assert.equal((await res.json()).code, 'report.screenshotTooLarge');
});

test('a refusal reaches curl intact while the body is still being sent', () => {
  const big = path.join(dir, 'big.bin');
  writeFileSync(big, Buffer.alloc(20 << 20, 0x20));
  const out = spawnSync('curl', ['-sS', '-i', '-H', `Origin: ${origin}`, '-F', `report=@${big}`,
    reportsURL()], { encoding: 'utf8' });
  assert.match(out.stdout, /HTTP\/1\.1 413/);  // after curl's 100 Continue
  assert.match(out.stdout, /Access-Control-Allow-Origin: https:\/\/shop\.example/i);
  assert.match(out.stdout, /"code":"report\.tooLarge"/);
});

test('fetch without multipart gets 415 with CORS', async () => {
  const res = await fetch(reportsURL(), { method: 'POST', headers: { Origin: origin, 'Content-Type': 'application/json' }, body: report });
  assert.equal(res.status, 415);
  assert.equal(res.headers.get('access-control-allow-origin'), origin);
});

test('the built-in widget script is served to any origin without the dashboard policy', async () => {
  const res = await fetch(`${base}/embed.js`, { headers: { Origin: origin } });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  assert.equal(res.headers.get('content-security-policy'), null);
  assert.match(res.headers.get('content-type'), /^text\/javascript/);
  assert.ok((await res.text()).length > 1000);
});
