// The built binary on a free loopback port with a fresh data directory, the
// tokens the tests need, and a tiny PNG writer and reader (zlib only).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binary = process.env.TVN_BINARY || path.resolve(here, '../../build/talvenor');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts the server on port; resolves with { proc, output(), exited(), up }
// once it answers /healthz there (up) or once it has ended (not up).
async function spawnOn(port, dataDir, env) {
  const proc = spawn(binary, ['-addr', `127.0.0.1:${port}`, '-data', dataDir], {
    env: { PATH: process.env.PATH, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let ended = null;
  let closed = false;
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  proc.on('exit', (code, signal) => (ended = { code, signal }));
  proc.on('close', () => (closed = true));
  const got = { proc, output: () => output, exited: () => ended, up: false };
  const url = `http://127.0.0.1:${port}`;
  // Generous: on a loaded machine a sanitizer build takes long to start.
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (ended) {
      // The pipes may still hold the last log line.
      for (let i = 0; i < 20 && !closed; i++) await sleep(50);
      return got;
    }
    // Only this server's own line proves the port is its own.
    if (output.includes(`running on ${url}/`)) {
      try {
        if ((await fetch(url + '/healthz')).ok) return { ...got, up: true };
      } catch {
        /* not answering yet */
      }
    }
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`server did not become healthy:\n${output}`);
    }
    await sleep(100);
  }
}

// Starts the server with a write token made on the command line; resolves
// with { url, port, dataDir, writeToken, setupCode, log(), stop() }.
export async function startServer({ env = {} } = {}) {
  const root = process.env.TVN_TEST_TMP || tmpdir();
  mkdirSync(root, { recursive: true });
  const dataDir = mkdtempSync(path.join(root, 'tvn-mcp-'));
  const made = spawnSync(binary, ['-data', dataDir, '-create-token', 'assistant'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  // A free port can be taken by another process (a parallel test file, an
  // outgoing connection) before the server binds it: then another port.
  let port, proc, output, exited;
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    let up;
    ({ proc, output, exited, up } = await spawnOn(port, dataDir, env));
    if (up) break;
    if (!(/listen tcp [^\n]*: Address already in use/.test(output()) && attempt < 5)) {
      throw new Error(`server exited early (${JSON.stringify(exited())}):\n${output()}`);
    }
  }
  const url = `http://127.0.0.1:${port}`;
  const code = output().match(/setup code: ([A-Z2-7]{16})/);
  return {
    url,
    port,
    dataDir,
    writeToken: made.stdout.trim(),
    setupCode: code ? code[1] : '',
    log: () => output(),
    async stop() {
      if (!exited()) {
        proc.kill('SIGTERM');
        for (let i = 0; i < 50 && !exited(); i++) await sleep(100);
        if (!exited()) proc.kill('SIGKILL');
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A read-only token, made the way the dashboard makes one: first account, then
// the token route with the session.
export async function readOnlyToken(server) {
  const setup = await fetch(server.url + '/api/v1/auth/setup', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: 'first password', setup_token: server.setupCode }),
  });
  assert.ok(setup.ok, await setup.clone().text());
  const cookie = setup.headers.get('set-cookie').split(';')[0];
  const res = await fetch(server.url + '/api/v1/tokens', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: cookie, 'X-TVN-CSRF': '1' },
    body: JSON.stringify({ name: 'reader', can_write: false }),
  });
  assert.equal(res.status, 201, await res.clone().text());
  return (await res.json()).secret;
}

// A project and one report with the given screenshot and markings; the report's id.
export async function reportWithScreenshot(server, png, annotations, projectName = 'Shop') {
  const origin = 'https://shop.example';
  const res = await fetch(server.url + '/api/v1/projects', {
    method: 'POST',
    headers: { Authorization: `Bearer ${server.writeToken}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: projectName, origins: [origin] }),
  });
  assert.equal(res.status, 201, await res.clone().text());
  const { key } = await res.json();
  const form = new FormData();
  form.append('report', JSON.stringify({
    kind: 'bug', name: 'Ann', comment: 'The button is dead', url: 'https://shop.example/cart?coupon=SECRET', annotations,
  }));
  form.append('screenshot', new Blob([png], { type: 'image/png' }));
  const sent = await fetch(`${server.url}/api/v1/public/projects/${key}/reports`, {
    method: 'POST', headers: { Origin: origin }, body: form,
  });
  assert.equal(sent.status, 201, await sent.clone().text());
  return (await sent.json()).id;
}

// One raw HTTP exchange, so that Host and any method can be set freely.
export function raw(port, { method = 'POST', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/mcp', method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? resolve({ status: 0, body: String(e) }) : reject(e)));
    req.end(body);
  });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An RGB PNG of one colour.
export function solidPNG(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(Array(height).fill(row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing: { width, height, pixel(x, y) }.
export function decodePNG(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let off = 8, width, height, channels;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('latin1', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[12], 0, 'interlace');
      channels = { 2: 3, 6: 4 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    }
    if (type === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  const paeth = (a, b, c) => {
    const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? px[y * stride + i - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? px[(y - 1) * stride + i - channels] : 0;
      const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      px[y * stride + i] = (x + pred) & 0xff;
    }
  }
  return {
    width,
    height,
    pixel: (x, y) => [...px.subarray(y * stride + x * channels, y * stride + x * channels + 3)],
  };
}
