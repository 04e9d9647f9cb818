// Heavy work that anyone with a token, or no token at all, can ask of the
// server, measured on two builds in alternating rounds (the machine is shared:
// compare the two columns of one run, not runs with each other):
//  - screenshots: one report with a 5000 × 5000 PNG of a few KiB and one
//    marking, then 48 parallel get_report_screenshot calls; peak resident
//    memory, processor time, /healthz latency meanwhile, answers drawn/busy;
//  - inflight: one read token keeping 48 screenshot calls in flight for a few
//    seconds; a signed-in client's GET latency meanwhile;
//  - sourcemaps: a release with two maps of about 47 MiB, then anonymous
//    error reports alternating between the two scripts; processor time per
//    occurrence after the first of each, peak resident memory;
//  - mapflood: 16 parallel uploads of one 47 MiB map each from one token;
//    peak resident memory, answers stored/busy/other;
//  - signins: 64 anonymous sign-in loops (unknown names, a fresh forwarded
//    address each time); a signed-in client's GET latency meanwhile, answers
//    401/503/other and sign-ins lost (no answer at all);
//  - stalled: one report upload that sends 9 KiB a second; the server's
//    processor time over 10 s of it.
//   node bench/hostile_work.mjs BEFORE_BINARY AFTER_BINARY [rounds] [cores] [port] [scenarios]
// The server runs on the given cores (default "2,3", two of them); scenarios
// is a comma list (default all of the above).
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const [before, after, roundsArg = '2', cores = '2,3', portArg = '19310',
  scenariosArg = 'screenshots,inflight,sourcemaps,mapflood,signins,stalled'] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: node bench/hostile_work.mjs BEFORE_BINARY AFTER_BINARY [rounds] [cores] [port]');
  process.exit(2);
}
const rounds = +roundsArg;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const origin = 'https://shop.example';
const tick = 100; // clock ticks per second of /proc/<pid>/stat

function procStat(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((+f[11] + +f[12]) * 1000) / tick; // utime + stime in ms
}
function status(pid, field) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+) kB`));
  return m ? +m[1] / 1024 : 0; // MiB
}
// Peak resident memory counted from now on.
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

async function start(binary, port) {
  const data = mkdtempSync(path.join(tmpdir(), 'tvn-hostile-'));
  const made = spawnSync(binary, ['-data', data, '-create-token', 'bench'], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(made.stderr);
  const proc = spawn('taskset', ['-c', cores, binary, '-addr', `127.0.0.1:${port}`, '-data', data], {
    stdio: ['ignore', 'ignore', 'ignore'],
    env: { ...process.env, TVN_SETUP_TOKEN: 'bench-setup' },
  });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(url + '/healthz')).ok) break;
    } catch {}
    if (i > 200) throw new Error('server did not start');
    await sleep(50);
  }
  return {
    url,
    pid: proc.pid,
    token: made.stdout.trim(),
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => proc.on('exit', r));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

async function api(s, method, route, body) {
  const res = await fetch(s.url + route, {
    method,
    headers: { Authorization: `Bearer ${s.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${await res.text()}`);
  return res.json();
}

// ---- screenshots ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  let c = 0xffffffff;
  for (const b of Buffer.concat([head.subarray(4), data])) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}
// A white picture of 1-bit grey: a few KiB that decode to w × h RGBA pixels.
function hugePNG(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 1; // bit depth
  ihdr[9] = 0; // grey
  const row = Buffer.alloc(1 + Math.ceil(w / 8), 0xff);
  row[0] = 0;
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function screenshots(binary, port) {
  const s = await start(binary, port);
  try {
    const { key } = await api(s, 'POST', '/api/v1/projects', { name: 'Shop', origins: [origin] });
    const png = hugePNG(5000, 5000);
    const form = new FormData();
    form.append('report', JSON.stringify({
      kind: 'bug', name: 'Ann', comment: 'big', url: origin + '/',
      annotations: { width: 5000, height: 5000, shapes: [{ type: 'rect', x: 10, y: 10, w: 400, h: 300, color: '#e11d48' }] },
    }));
    form.append('screenshot', new Blob([png], { type: 'image/png' }));
    const sent = await fetch(`${s.url}/api/v1/public/projects/${key}/reports`, { method: 'POST', headers: { Origin: origin }, body: form });
    if (sent.status !== 201) throw new Error(`report: ${sent.status} ${await sent.text()}`);
    const { id } = await sent.json();

    resetPeak(s.pid);
    const cpu0 = procStat(s.pid);
    const t0 = performance.now();
    let done = false;
    const health = [];
    const probe = (async () => {
      while (!done) {
        const a = performance.now();
        await fetch(s.url + '/healthz');
        health.push(performance.now() - a);
        await sleep(25);
      }
    })();
    const call = async (n) => {
      const res = await fetch(s.url + '/mcp', {
        method: 'POST',
        headers: { Authorization: `Bearer ${s.token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id: n, method: 'tools/call', params: { name: 'get_report_screenshot', arguments: { report_id: id } } }),
      });
      const body = await res.json();
      const r = body.result;
      if (!r) return 'failed';
      if (r.isError) return r.content[0].text.startsWith('report.busy') ? 'busy' : 'error';
      return /Markings drawn in/.test(r.content[1].text) ? 'drawn' : 'plain';
    };
    const answers = await Promise.all(Array.from({ length: 48 }, (_, n) => call(n + 1)));
    const wall = performance.now() - t0;
    done = true;
    await probe;
    health.sort((a, b) => a - b);
    const count = (k) => answers.filter((a) => a === k).length;
    return {
      peakMiB: status(s.pid, 'VmHWM'),
      cpuS: (procStat(s.pid) - cpu0) / 1000,
      wallS: wall / 1000,
      healthMaxMs: health.at(-1),
      healthP50Ms: health[Math.floor(health.length / 2)],
      drawn: count('drawn'),
      busy: count('busy'),
      other: 48 - count('drawn') - count('busy'),
    };
  } finally {
    await s.stop();
  }
}

// ---- source maps ----

// About 47 MiB of map text: 1800 generated lines of 4000 segments and 11 MiB of
// source content; seed makes the two maps differ.
function bigMap(seed) {
  const lines = 1800, perLine = 4000;
  const line = 'AACA,' + 'EAAC,'.repeat(perLine - 2) + 'EAAC';
  const mappings = Array.from({ length: lines }, () => line).join(';');
  const content = Array.from({ length: 280000 }, (_, i) => `  const value${i} = compute${seed}(${i}) + other;`).join('\n');
  return JSON.stringify({
    version: 3, file: `app${seed}.js`, sources: [`src/app${seed}.ts`], sourcesContent: [content],
    names: Array.from({ length: 1000 }, (_, i) => `name${seed}_${i}`), mappings,
  });
}

async function sourcemaps(binary, port) {
  const s = await start(binary, port);
  try {
    const p = await api(s, 'POST', '/api/v1/projects', { name: 'Shop', origins: [origin], features: { error_capture: true } });
    const form = new FormData();
    let textMiB = 0;
    for (const seed of [1, 2]) {
      const text = bigMap(seed);
      textMiB = Math.max(textMiB, text.length / 1048576);
      form.append('file', new Blob([zlib.gzipSync(text, { level: 1 })]), `/assets/app${seed}.js.map`);
    }
    resetPeak(s.pid);
    const up = await fetch(`${s.url}/api/v1/projects/${p.id}/sourcemaps?release=1.0`, {
      method: 'POST', headers: { Authorization: `Bearer ${s.token}` }, body: form,
    });
    if (up.status !== 201) throw new Error(`upload: ${up.status} ${await up.text()}`);
    const uploadPeak = status(s.pid, 'VmHWM');

    resetPeak(s.pid);
    const occurrence = async (n) => {
      const script = n % 2 ? 'app1' : 'app2';
      const line = 1 + (n * 37) % 1800, col = 1 + (n * 911) % 7000;
      const error = JSON.stringify({
        kind: 'error', message: `boom ${n}`, release: '1.0',
        stack: `Error: boom ${n}\n    at f (${origin}/assets/${script}.js:${line}:${col})\n    at g (${origin}/assets/${script}.js:${line}:${col + 20})`,
      });
      const body = new FormData();
      body.append('error', error);
      const cpu = procStat(s.pid);
      const res = await fetch(`${s.url}/api/v1/public/projects/${p.key}/errors`, {
        method: 'POST', headers: { Origin: origin, 'X-Forwarded-For': `203.0.113.${1 + (n % 200)}` }, body,
      });
      if (res.status !== 204) throw new Error(`error: ${res.status} ${await res.text()}`);
      return procStat(s.pid) - cpu;
    };
    const first = [await occurrence(1), await occurrence(2)];
    const n = 40;
    const cpu0 = procStat(s.pid);
    for (let i = 3; i < 3 + n; i++) await occurrence(i);
    const perOccurrence = (procStat(s.pid) - cpu0) / n;
    return {
      mapMiB: textMiB,
      uploadPeakMiB: uploadPeak,
      firstMs: first,
      msPerOccurrence: perOccurrence,
      peakMiB: status(s.pid, 'VmHWM'),
    };
  } finally {
    await s.stop();
  }
}

// The session cookie of the first account, made by the setup.
async function signedIn(s) {
  const res = await fetch(s.url + '/api/v1/auth/setup', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'bench', password: 'bench-password', setup_token: 'bench-setup' }),
  });
  if (res.status !== 200) throw new Error(`setup: ${res.status} ${await res.text()}`);
  return res.headers.get('set-cookie').split(';')[0];
}

// Signed-in GETs one after another until done() is true; their latencies, sorted.
async function probeGets(s, cookie, done) {
  const times = [];
  let failed = 0;
  while (!done()) {
    const a = performance.now();
    const res = await fetch(s.url + '/api/v1/projects', { headers: { Cookie: cookie, 'X-TVN-CSRF': '1' } });
    await res.arrayBuffer();
    if (res.status !== 200) failed++;
    times.push(performance.now() - a);
    await sleep(20);
  }
  times.sort((x, y) => x - y);
  return { times, failed };
}
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

// Runs `clients` loops of one(i) for `seconds` while a signed-in client GETs;
// that client's latencies and the loops' answers counted by what one gives.
async function besideLoad(s, cookie, clients, seconds, one) {
  let done = false;
  const counts = {};
  const loops = Array.from({ length: clients }, async (_, i) => {
    for (let n = 0; !done; n++) {
      const k = await one(i * 100000 + n);
      counts[k] = (counts[k] || 0) + 1;
    }
  });
  await sleep(500);
  const probe = probeGets(s, cookie, () => done);
  await sleep(seconds * 1000);
  done = true;
  const { times, failed } = await probe;
  await Promise.all(loops);
  return { getP50Ms: pct(times, 0.5), getP99Ms: pct(times, 0.99), getFailed: failed, ...counts };
}

async function reportWithHugeScreenshot(s) {
  const { key } = await api(s, 'POST', '/api/v1/projects', { name: 'Shop', origins: [origin] });
  const form = new FormData();
  form.append('report', JSON.stringify({
    kind: 'bug', name: 'Ann', comment: 'big', url: origin + '/',
    annotations: { width: 5000, height: 5000, shapes: [{ type: 'rect', x: 10, y: 10, w: 400, h: 300, color: '#e11d48' }] },
  }));
  form.append('screenshot', new Blob([hugePNG(5000, 5000)], { type: 'image/png' }));
  const sent = await fetch(`${s.url}/api/v1/public/projects/${key}/reports`, { method: 'POST', headers: { Origin: origin }, body: form });
  if (sent.status !== 201) throw new Error(`report: ${sent.status} ${await sent.text()}`);
  return (await sent.json()).id;
}

// 48 screenshot calls kept in flight by one read token for 8 s.
async function inflight(binary, port) {
  const s = await start(binary, port);
  try {
    const cookie = await signedIn(s);
    const id = await reportWithHugeScreenshot(s);
    const made = await fetch(s.url + '/api/v1/tokens', {
      method: 'POST',
      headers: { Cookie: cookie, 'X-TVN-CSRF': '1', 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'reader', can_write: false }),
    });
    if (made.status !== 201) throw new Error(`token: ${made.status} ${await made.text()}`);
    const token = (await made.json()).secret;
    const call = async (n) => {
      const res = await fetch(s.url + '/mcp', {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id: n, method: 'tools/call', params: { name: 'get_report_screenshot', arguments: { report_id: id } } }),
      });
      const r = (await res.json()).result;
      return !r ? 'failed' : r.isError ? 'busy' : 'drawn';
    };
    return await besideLoad(s, cookie, 48, 8, call);
  } finally {
    await s.stop();
  }
}

// 16 parallel uploads of one 47 MiB map each.
async function mapflood(binary, port) {
  const s = await start(binary, port);
  try {
    const p = await api(s, 'POST', '/api/v1/projects', { name: 'Shop', origins: [origin], features: { error_capture: true } });
    const packed = zlib.gzipSync(bigMap(1), { level: 1 });
    resetPeak(s.pid);
    const t0 = performance.now();
    const statuses = await Promise.all(Array.from({ length: 16 }, async (_, i) => {
      const form = new FormData();
      form.append('file', new Blob([packed]), `/assets/app${i}.js.map`);
      try {
        const res = await fetch(`${s.url}/api/v1/projects/${p.id}/sourcemaps?release=1.0`, {
          method: 'POST', headers: { Authorization: `Bearer ${s.token}` }, body: form,
        });
        await res.arrayBuffer();
        return res.status;
      } catch {
        return 0;
      }
    }));
    const count = (k) => statuses.filter((x) => x === k).length;
    return {
      peakMiB: status(s.pid, 'VmHWM'), wallS: (performance.now() - t0) / 1000,
      stored: count(201), busy: count(503), other: 16 - count(201) - count(503),
    };
  } finally {
    await s.stop();
  }
}

// 64 anonymous sign-in loops for 10 s beside one signed-in client; "lost" are
// sign-ins without any answer.
async function signins(binary, port) {
  const s = await start(binary, port);
  try {
    const cookie = await signedIn(s);
    return await besideLoad(s, cookie, 64, 10, async (i) => {
      try {
        const res = await fetch(s.url + '/api/v1/auth/login', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}` },
          body: JSON.stringify({ username: `nobody${i}`, password: 'wrong-password' }),
        });
        await res.arrayBuffer();
        return `s${res.status}`;
      } catch {
        return 'lost';
      }
    });
  } finally {
    await s.stop();
  }
}

// One report upload sending 9 KiB a second: the server's processor time over 10 s.
async function stalled(binary, port) {
  const s = await start(binary, port);
  try {
    const { key } = await api(s, 'POST', '/api/v1/projects', { name: 'Shop', origins: [origin] });
    const boundary = 'benchboundary';
    const head = `--${boundary}\r\nContent-Disposition: form-data; name="report"\r\n\r\n` +
      JSON.stringify({ kind: 'bug', name: 'Ann', comment: 'slow', url: origin + '/' }) +
      `\r\n--${boundary}\r\nContent-Disposition: form-data; name="screenshot"; filename="s.png"\r\nContent-Type: image/png\r\n\r\n`;
    const sock = net.connect(port, '127.0.0.1');
    await new Promise((r) => sock.on('connect', r));
    sock.on('error', () => {});
    sock.write(`POST /api/v1/public/projects/${key}/reports HTTP/1.1\r\nHost: x\r\nOrigin: ${origin}\r\n` +
      `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: 5000000\r\n\r\n` + head);
    const tick = setInterval(() => sock.write(Buffer.alloc(9216, 7)), 1000);
    await sleep(1500);
    const cpu0 = procStat(s.pid);
    await sleep(10000);
    const cpuS = (procStat(s.pid) - cpu0) / 1000;
    clearInterval(tick);
    sock.destroy();
    return { cpuS };
  } finally {
    await s.stop();
  }
}

const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${Array.isArray(v) ? v.map((x) => x.toFixed(0)).join('/') : Number.isInteger(v) ? v : v.toFixed(2)}`).join(', ');
const port = +portArg;
const scenarios = { screenshots, inflight, sourcemaps, mapflood, signins, stalled };
const chosen = scenariosArg.split(',');
for (let r = 1; r <= rounds; r++) {
  for (const [name, bin] of r % 2 ? [['before', before], ['after', after]] : [['after', after], ['before', before]]) {
    for (const sc of chosen) console.log(`round ${r} ${name} ${sc}: ${fmt(await scenarios[sc](bin, port))}`);
  }
}
