// Report intake under load, against a bare upload sink in the same run.
//
//   node bench/intake_load.mjs [seconds per round, default 10] [options]
//     --rounds N        rounds of sink / baseline / talvenor, alternating (default 1)
//     --build DIR       build directory (default build-bench; built as Release)
//     --baseline FILE   another talvenor binary to measure in the same rounds,
//                       e.g. one built from an earlier commit
//     --memory-only     skip the load rounds
//
// Builds the build directory with talvenor and bench/upload_sink, starts each
// on loopback in turn, and lets 32 concurrent senders post the widget's
// multipart form (report JSON, a 1 MiB PNG screenshot, a 2 MiB gzip
// recording) as fast as they get answers. Every request carries its own
// X-Forwarded-For address (the server trusts it from loopback when no proxies
// are configured), so the per-address report limit never applies; the
// senders are spread over four projects because one project holds at most 8
// uploads at a time. The sink is our HTTP layer with a handler that reads the
// body and throws it away. Printed: answers per status, accepted reports per
// second, p50/p99 latency, peak resident memory (VmHWM), and the ratios;
// then, for each talvenor, where an accepted report's time went on average
// (the server logs it per report under TVN_INTAKE_TIMING=1): reading the
// form and checking the report part, the recording scan (and how much of it
// ran on a processor rather than waiting for one), the files, the row; and
// the most reports per second that the three scan slots allow at that scan
// time, since a scan that finds them taken is refused.
// A binary that logs no such lines (an older one) shows none.
//
// Then the memory trial: a fresh server, 32 anonymous uploads of the largest
// form at once (1 MiB report, 5 MiB screenshot, 15 MiB recording), and its
// resident memory before and at the peak.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const buildDir = path.resolve(root, option("--build", "build-bench"));
const seconds = Number(args[0] && !args[0].startsWith("--") ? args[0] : 10);
const rounds = Number(option("--rounds", 1));
const baseline = option("--baseline", "");
const memoryOnly = args.includes("--memory-only");
const SENDERS = 32;
const PROJECTS = 4;
const ORIGIN = "http://shop.bench.test";

function build() {
  execFileSync(
    "cmake",
    ["-S", root, "-B", buildDir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DTVN_TESTS=OFF", "-DTVN_BENCH=ON"],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  execFileSync("cmake", ["--build", buildDir, "--target", "talvenor", "upload_sink"], {
    stdio: ["ignore", "ignore", "inherit"],
  });
}

// Starts a program and resolves with { proc, port } once it prints its address.
function launch(file, args, pattern, env = process.env) {
  return new Promise((resolve, reject) => {
    const proc = spawn(file, args, { stdio: ["ignore", "pipe", "pipe"], env });
    let out = "";
    let started = false;
    const look = (d) => {
      if (started) return;
      out += d;
      const m = pattern.exec(out);
      if (m) {
        started = true;
        resolve({ proc, port: Number(m[1]) });
      }
    };
    proc.stdout.on("data", look);
    proc.stderr.on("data", look);
    proc.on("exit", (code) => reject(new Error(`${file} exited ${code}:\n${out}`)));
  });
}

// A loopback port that is free now: the servers take no port 0.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);

async function stop(proc) {
  const gone = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await gone;
}

// The multipart body the widget sends, built once: the parts are the same for every request.
function formBody() {
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), randomBytes(1048576 - 8)]);
  // Events with random text compress little: grow them until the gzip file is 2 MiB.
  const events = [{ type: 4, timestamp: 1700000000000, data: { href: ORIGIN + "/", width: 1280, height: 800 } }];
  events.push({ type: 2, timestamp: 1700000000001, data: { node: { type: 0, childNodes: [], id: 1 } } });
  let gz = Buffer.alloc(0);
  for (let t = 2; gz.length < 2097152; t++) {
    for (let i = 0; i < 64; i++)
      events.push({ type: 3, timestamp: 1700000000000 + t * 64 + i, data: { source: 0, text: randomBytes(384).toString("base64") } });
    gz = gzipSync(JSON.stringify(events), { level: 1 });
  }
  const report = JSON.stringify({
    kind: "bug",
    name: "Load",
    comment: "Intake benchmark",
    url: ORIGIN + "/cart",
    title: "Cart",
    lang: "en",
    viewport_width: 1280,
    viewport_height: 800,
    context: { console: [], errors: [], network: [], steps: [] },
  });
  const boundary = "----tvnbench" + randomBytes(8).toString("hex");
  const part = (name, headers, data) =>
    Buffer.concat([Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"${headers}\r\n\r\n`), data, Buffer.from("\r\n")]);
  const body = Buffer.concat([
    part("report", "\r\nContent-Type: application/json", Buffer.from(report)),
    part("screenshot", '; filename="blob"\r\nContent-Type: image/png', png),
    part("replay", '; filename="replay.json.gz"\r\nContent-Type: application/gzip', gz),
    Buffer.from(`--${boundary}--\r\n`),
  ]);
  return { body, type: `multipart/form-data; boundary=${boundary}`, screenshot: png.length, recording: gz.length };
}

// One POST; resolves with { status, ms, code }.
function post(agent, port, target, form, address) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const req = http.request(
      {
        agent,
        host: "127.0.0.1",
        port,
        path: target,
        method: "POST",
        headers: {
          "Content-Type": form.type,
          "Content-Length": form.body.length,
          Origin: ORIGIN,
          "X-Forwarded-For": address,
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (text += d));
        res.on("end", () => {
          const ms = Number(process.hrtime.bigint() - start) / 1e6;
          let code = "";
          if (res.statusCode !== 201) code = /"code":"([^"]+)"/.exec(text)?.[1] || "";
          resolve({ status: res.statusCode, ms, code });
        });
      },
    );
    req.on("error", reject);
    req.end(form.body);
  });
}

// 32 senders posting back to back for the given time; targets[i % targets.length] per sender.
async function load(port, targets, form) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: SENDERS });
  let next = 0;
  const address = () => {
    const n = ++next;
    return `10.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
  };
  const results = [];
  const until = Date.now() + seconds * 1000;
  const started = process.hrtime.bigint();
  await Promise.all(
    Array.from({ length: SENDERS }, async (_, i) => {
      while (Date.now() < until) results.push(await post(agent, port, targets[i % targets.length], form, address()));
    }),
  );
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  agent.destroy();
  return { results, elapsed };
}

// Joins the rounds of one server: counts and rates over all of them, the
// latency quantiles over every answer, the highest peak memory.
function summarise(runs) {
  const results = runs.flatMap((r) => r.results);
  const elapsed = runs.reduce((t, r) => t + r.elapsed, 0);
  const counts = {};
  for (const r of results) {
    const key = r.status === 201 ? "201" : `${r.status} ${r.code}`.trim();
    counts[key] = (counts[key] || 0) + 1;
  }
  const ms = results.map((r) => r.ms).sort((a, b) => a - b);
  const q = (p) => ms[Math.min(ms.length - 1, Math.floor(p * ms.length))];
  const accepted = counts["201"] || 0;
  return {
    counts,
    accepted: accepted / elapsed,
    answered: results.length / elapsed,
    p50: q(0.5),
    p99: q(0.99),
    peak: Math.max(...runs.map((r) => r.peak)),
    stages: runs.flatMap((r) => r.stages || []),
  };
}

// A fresh talvenor on its own data directory with a token and n projects.
async function startTalvenor(binary, projects) {
  const dataDir = mkdtempSync(path.join(tmpdir(), "tvn-intake-bench-"));
  const token = execFileSync(binary, ["-data", dataDir, "-create-token", "bench"]).toString().trim();
  const tvn = await launch(binary, ["-addr", `127.0.0.1:${await freePort()}`, "-data", dataDir], /running on http:\/\/127\.0\.0\.1:(\d+)\//, {
    ...process.env,
    TVN_INTAKE_TIMING: "1",
  });
  // The per-report stage times the server logs.
  const stages = [];
  let pending = "";
  const collect = (d) => {
    pending += d;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) {
      const m = /intake timing: read ([\d.]+) ms, scan ([\d.]+) ms, files ([\d.]+) ms, row ([\d.]+) ms(?:, scan cpu ([\d.]+) ms)?/.exec(line);
      if (m) stages.push(m.slice(1, 6).map((v) => (v === undefined ? NaN : Number(v))));
    }
  };
  tvn.proc.stdout.on("data", collect);
  tvn.proc.stderr.on("data", collect);
  const keys = [];
  for (let i = 0; i < projects; i++) {
    const res = await fetch(`http://127.0.0.1:${tvn.port}/api/v1/projects`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ name: `Bench ${i}`, origins: [ORIGIN], replay: true }),
    });
    if (!res.ok) throw new Error(`project: ${res.status} ${await res.text()}`);
    keys.push((await res.json()).key);
  }
  return {
    ...tvn,
    targets: keys.map((k) => `/api/v1/public/projects/${k}/reports`),
    stages,
    async close() {
      await stop(tvn.proc);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

async function roundTalvenor(binary, form) {
  const tvn = await startTalvenor(binary, PROJECTS);
  const run = await load(tvn.port, tvn.targets, form);
  run.peak = peakKiB(tvn.proc.pid);
  await tvn.close();
  run.stages = tvn.stages;
  return run;
}

async function roundSink(form) {
  const sink = await launch(path.join(buildDir, "bench/upload_sink"), [String(await freePort())], /listening on 127\.0\.0\.1:(\d+)/);
  const run = await load(sink.port, ["/upload"], form);
  run.peak = peakKiB(sink.proc.pid);
  await stop(sink.proc);
  return run;
}

// The largest form the intake takes: every part at its limit, the recording
// gzip that compresses little.
function largestForm() {
  const boundary = "----tvnmax" + randomBytes(8).toString("hex");
  const part = (name, headers, data) =>
    Buffer.concat([Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"${headers}\r\n\r\n`), data, Buffer.from("\r\n")]);
  const prefix = JSON.stringify({ kind: "bug", name: "Max", comment: "Largest form", url: ORIGIN + "/" }).slice(0, -1);
  const report = Buffer.from(prefix + ',"title":"' + "t".repeat(1048576 - prefix.length - 12) + '"}');
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), randomBytes(5242880 - 8)]);
  const events = [
    { type: 4, timestamp: 1700000000000, data: { href: ORIGIN + "/" } },
    { type: 2, timestamp: 1700000000001, data: { node: { type: 0, childNodes: [], id: 1 } } },
  ];
  const pieces = [];
  for (let t = 0, size = 0; size < 15728640 * 1.45; t++) {
    const text = randomBytes(3072).toString("base64");
    pieces.push(JSON.stringify({ type: 3, timestamp: 1700000000002 + t, data: { text } }));
    size += 4200;
  }
  let gz = gzipSync(JSON.stringify(events).slice(0, -1) + "," + pieces.join(",") + "]", { level: 1 });
  if (gz.length > 15728640) gz = gz.subarray(0, 15728640); // cut to the limit: refused by the scan, read whole
  const body = Buffer.concat([
    part("report", "\r\nContent-Type: application/json", report),
    part("screenshot", '; filename="blob"\r\nContent-Type: image/png', png),
    part("replay", '; filename="replay.json.gz"\r\nContent-Type: application/gzip', gz),
    Buffer.from(`--${boundary}--\r\n`),
  ]);
  return { body, type: `multipart/form-data; boundary=${boundary}` };
}

// 32 anonymous uploads of the largest form at once on a fresh server.
async function memoryTrial(binary) {
  const form = largestForm();
  const tvn = await startTalvenor(binary, 4);
  const idle = rssKiB(tvn.proc.pid);
  const agent = new http.Agent({ keepAlive: false, maxSockets: SENDERS });
  const answers = await Promise.all(
    Array.from({ length: SENDERS }, (_, i) => post(agent, tvn.port, tvn.targets[i % 4], form, `10.9.${i >> 8}.${i & 255}`)),
  );
  const peak = peakKiB(tvn.proc.pid);
  agent.destroy();
  await tvn.close();
  const counts = {};
  for (const r of answers) {
    const key = r.status === 201 ? "201" : `${r.status} ${r.code}`.trim();
    counts[key] = (counts[key] || 0) + 1;
  }
  return { idle, peak, counts, size: form.body.length };
}

async function main() {
  build();
  const mib = (n) => (n / 1048576).toFixed(2);
  const programs = [["talvenor", path.join(buildDir, "talvenor")]];
  if (baseline) programs.push(["baseline", path.resolve(baseline)]);

  if (!memoryOnly) {
    const form = formBody();
    const runs = { "bare sink": [] };
    for (const [name] of programs) runs[name] = [];
    for (let r = 0; r < rounds; r++) {
      // Alternate the order so no server always runs on a warmer machine.
      const order = r % 2 === 0 ? ["bare sink", ...programs.map((p) => p[0])] : [...programs.map((p) => p[0]).reverse(), "bare sink"];
      for (const name of order) {
        if (name === "bare sink") runs[name].push(await roundSink(form));
        else runs[name].push(await roundTalvenor(programs.find((p) => p[0] === name)[1], form));
      }
    }
    const sum = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, summarise(v)]));
    console.log(
      `intake: ${SENDERS} senders, ${rounds} round(s) of ${seconds} s each, body ${mib(form.body.length)} MiB ` +
        `(screenshot ${mib(form.screenshot)} MiB, recording ${mib(form.recording)} MiB gzip)`,
    );
    for (const [name, r] of Object.entries(sum)) {
      console.log(
        `${name.padEnd(9)} ${r.accepted.toFixed(1).padStart(7)} accepted/s  ${r.answered.toFixed(1).padStart(7)} answered/s  ` +
          `p50 ${r.p50.toFixed(1).padStart(7)} ms  p99 ${r.p99.toFixed(1).padStart(7)} ms  peak RSS ${(r.peak / 1024).toFixed(1)} MiB  ` +
          JSON.stringify(r.counts),
      );
    }
    const bare = sum["bare sink"];
    for (const [name] of programs) {
      const ours = sum[name];
      console.log(
        `ratio ${name}/sink: accepted/s ${(ours.accepted / bare.accepted).toFixed(3)}, answered/s ${(ours.answered / bare.answered).toFixed(3)}, ` +
          `p50 ${(ours.p50 / bare.p50).toFixed(2)}x, p99 ${(ours.p99 / bare.p99).toFixed(2)}x, peak RSS ${(ours.peak / bare.peak).toFixed(2)}x`,
      );
    }
    for (const [name] of programs) {
      const st = sum[name].stages;
      if (st.length === 0) {
        console.log(`time of an accepted report, ${name}: not logged by this binary`);
        continue;
      }
      const mean = [0, 1, 2, 3].map((i) => st.reduce((t, s) => t + s[i], 0) / st.length);
      const total = mean.reduce((a, b) => a + b, 0);
      const show = (label, v) => `${label} ${v.toFixed(1)} ms (${((100 * v) / total).toFixed(0)}%)`;
      // The scan's own processor time (logged by newer binaries): the rest of
      // its time it waited for a processor.
      const cpu = st.reduce((t, s) => t + s[4], 0) / st.length;
      console.log(
        `time of an accepted report, ${name} (mean of ${st.length}): ` +
          [show("reading", mean[0]), show("scan", mean[1]), show("files", mean[2]), show("row", mean[3])].join(", ") +
          (Number.isNaN(cpu) ? "" : `; the scan on a processor ${cpu.toFixed(1)} ms`) +
          `; three scan slots allow at most ${(3000 / mean[1]).toFixed(0)} accepted/s`,
      );
    }
  }

  for (const [name, binary] of programs) {
    const m = await memoryTrial(binary);
    console.log(
      `memory ${name}: 32 uploads of ${mib(m.size)} MiB at once: resident ${(m.idle / 1024).toFixed(1)} MiB idle, ` +
        `peak ${(m.peak / 1024).toFixed(1)} MiB ${JSON.stringify(m.counts)}`,
    );
  }
}

await main();
