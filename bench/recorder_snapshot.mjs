// The session recorder's start on real pages made by others (documentation
// shipped on this machine, the dashboard itself as an application shell),
// served from another origin with the embed snippet put in by request routing,
// for a project with recording on: the widget loads replay.js and starts it as
// it always does. Measured per page at 1280×800:
//   snapshotMs  – the library's own pass, from its meta event to its full
//                 snapshot event (both carry Date.now(), so ±1 ms)
//   taskMs      – the main-thread task that holds the first full snapshot
//                 (long-task timing; 0 when under 50 ms)
//   oursMs      – the part of that task after the full snapshot event: our
//                 handling of it and the library's observers
//   longestMs   – the longest task from the start() call to 2 s after the
//                 snapshot, whatever ran in it
// Also: the page's node count and the full snapshot's JSON size.
//
// Recorder variants, built in the same run from src/recorder and served in
// place of replay.js by routing (embed.js is the working tree's for both):
//   before   – the recorder as of BENCH_BEFORE (git revision, default HEAD)
//   shipped  – the working tree's recorder
// Rounds alternate the variants on each page, so a busy machine weighs on both
// alike; the table gives medians and ranges.
//
// Usage: node bench/recorder_snapshot.mjs [variant,...]   (TVN_BINARY as for the e2e tests)
// BENCH_PAGES=name,... limits the pages; BENCH_ROUNDS=n (default 5);
// BENCH_PROFILE=1 adds an unminified "profiled" variant of the working tree's
// recorder and prints where the first snapshot's CPU time goes (V8 sampling profile,
// self time by function, summed over its rounds).
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { startWidgetServer } from "../tests/e2e/widget-helpers.mjs";
import { APP, DOCS, PAGES, launchChromium, routePage, webDirAt } from "./real-pages.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");
const web = path.join(repo, "web");
const require = createRequire(path.join(web, "package.json"));
const esbuild = require("esbuild");

const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const VIEWPORT = { width: 1280, height: 800 };

// --- variants -------------------------------------------------------------

async function bundle(entry, minify = true) {
  const r = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    minify,
    keepNames: !minify,
    format: "iife",
    target: ["es2020"],
    legalComments: "none",
    charset: "utf8",
    write: false,
    logLevel: "silent",
    nodePaths: [path.join(web, "node_modules")],
  });
  return r.outputFiles[0].text;
}

// The recorder as of a git revision: its own folder plus the widget modules it
// imports, written to a temporary tree of the same shape.
async function bundleAt(rev) {
  const tmp = fs.mkdtempSync("/tmp/tvn-recorder-");
  const dir = webDirAt(rev);
  const files = execFileSync(
    "git",
    ["-C", repo, "ls-tree", "-r", "--name-only", rev, `${dir}/src/recorder/`, `${dir}/src/widget/`],
    {
      encoding: "utf8",
    },
  )
    .split("\n")
    .filter(Boolean);
  for (const f of files) {
    const out = path.join(tmp, f);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, execFileSync("git", ["-C", repo, "show", `${rev}:${f}`]));
  }
  return bundle(path.join(tmp, dir, "src/recorder/main.ts"));
}

async function variants(wanted) {
  const out = {};
  if (wanted.includes("before")) out.before = await bundleAt(process.env.BENCH_BEFORE || "HEAD");
  if (wanted.includes("shipped")) out.shipped = await bundle(path.join(web, "src/recorder/main.ts"));
  if (process.env.BENCH_PROFILE) out.profiled = await bundle(path.join(web, "src/recorder/main.ts"), false);
  return out;
}

const embedJs = await bundle(path.join(web, "src/widget/main.ts"));

// --- one page load --------------------------------------------------------

// Runs in the page before its scripts: long-task timing, and a wrapper around
// the recorder's start() that notes when it was called.
function observe() {
  window.__long = [];
  new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push([e.startTime, e.duration]))).observe({
    type: "longtask",
    buffered: true,
  });
  let api;
  Object.defineProperty(window, "__tvnReplay", {
    configurable: true,
    get: () => api,
    set(v) {
      const start = v.start;
      v.start = function (opts) {
        window.__recStart = { t0: performance.now() };
        return start.call(this, opts);
      };
      api = v;
    },
  });
}

async function loadOnce(browser, widget, key, p, js, profile) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await routePage(context, p, widget, key, { "embed.js": embedJs, "replay.js": js });
  await context.addInitScript(observe);
  const page = await context.newPage();
  if (process.env.BENCH_DEBUG) page.on("console", (m) => console.error(m.text()));
  let cdp = null;
  if (profile) {
    cdp = await context.newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    await cdp.send("Profiler.start");
  }
  await page.goto(p.origin + p.path, { waitUntil: "load", timeout: 60000 });
  await page.waitForFunction(() => window.__recStart && window.__tvnReplay.take().some((e) => e.type === 2), null, {
    timeout: 60000,
    polling: 100,
  });
  const cpu = cdp ? (await cdp.send("Profiler.stop")).profile : null;
  await page.waitForTimeout(2000);
  const r = await page.evaluate(() => {
    const { t0 } = window.__recStart;
    const overlaps = (a, b) => Math.max(0, ...window.__long.filter(([s, d]) => s + d >= a && s <= b).map(([, d]) => d));
    const events = window.__tvnReplay.take();
    const meta = events.find((e) => e.type === 4);
    const full = events.find((e) => e.type === 2);
    const at = full ? full.timestamp - performance.timeOrigin : NaN;
    const task = window.__long.find(([s, d]) => s <= at && at <= s + d + 1);
    let nodes = 0;
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    while (walker.nextNode()) nodes++;
    return {
      snapshotMs: full && meta ? full.timestamp - meta.timestamp : NaN,
      taskMs: task ? task[1] : 0,
      oursMs: task ? Math.max(0, task[0] + task[1] - at) : 0,
      longestMs: overlaps(t0, at + 2000),
      nodes,
      elements: document.getElementsByTagName("*").length,
      snapshotChars: full ? JSON.stringify(full).length : 0,
    };
  });
  await context.close();
  return { ...r, cpu };
}

// --- profile --------------------------------------------------------------

// Self time by function over the samples whose stack passes through the
// library's record() (the first snapshot and the observers); garbage
// collection inside that window is counted apart.
function addProfile(into, cpu) {
  const byId = new Map(cpu.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of cpu.nodes) for (const c of n.children || []) parent.set(c, n.id);
  const inRecordById = new Map();
  const inRecord = (id) => {
    if (inRecordById.has(id)) return inRecordById.get(id);
    const n = byId.get(id);
    const f = n.callFrame;
    const yes =
      (f.functionName === "record" && f.url.endsWith("/replay.js")) || (parent.has(id) && inRecord(parent.get(id)));
    inRecordById.set(id, yes);
    return yes;
  };
  let first = -1;
  let last = -1;
  cpu.samples.forEach((id, i) => {
    if (inRecord(id)) {
      if (first < 0) first = i;
      last = i;
    }
  });
  if (first < 0) return;
  for (let i = first; i <= last; i++) {
    const id = cpu.samples[i];
    const ms = (cpu.timeDeltas[i + 1] ?? 0) / 1000;
    const f = byId.get(id).callFrame;
    const name = inRecord(id)
      ? `${f.functionName || "(anonymous)"} ${f.url.endsWith("/replay.js") ? `:${f.lineNumber + 1}` : ""}`.trim()
      : f.functionName;
    if (!inRecord(id) && name !== "(garbage collector)") continue;
    into.set(name, (into.get(name) || 0) + ms);
  }
  // Source lines of the recorder by sample count, scaled to the interval.
  const interval = (cpu.endTime - cpu.startTime) / cpu.samples.length / 1000;
  for (const n of cpu.nodes)
    if (inRecord(n.id) && n.callFrame.url.endsWith("/replay.js"))
      for (const t of n.positionTicks || []) {
        const k = `line ${t.line}`;
        into.lines.set(k, (into.lines.get(k) || 0) + t.ticks * interval);
      }
}

// --- main -------------------------------------------------------------------

const median = (xs) => {
  const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const spread = (xs) => `${Math.round(median(xs))} (${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))})`;

const wanted = (process.argv[2] || "before,shipped").split(",");
const built = await variants(wanted);
const browser = await launchChromium();
const widget = await startWidgetServer();
const { key } = await widget.createProject({ origins: [DOCS, APP], replay: true });
const rows = [];
const profiles = new Map();
try {
  for (const p of PAGES) {
    const runs = Object.fromEntries(Object.keys(built).map((v) => [v, []]));
    for (let round = 0; round < ROUNDS; round++)
      for (const [variant, js] of Object.entries(built)) {
        const profile = variant === "profiled";
        const r = await loadOnce(browser, widget, key, p, js, profile);
        if (profile) {
          if (!profiles.has(p.name)) profiles.set(p.name, Object.assign(new Map(), { lines: new Map() }));
          addProfile(profiles.get(p.name), r.cpu);
        }
        runs[variant].push(r);
        if (process.env.BENCH_VERBOSE) console.log(JSON.stringify({ page: p.name, variant, ...r, cpu: undefined }));
      }
    for (const [variant, rs] of Object.entries(runs)) {
      const row = {
        page: p.name,
        variant,
        nodes: rs[0].nodes,
        elements: rs[0].elements,
        snapshotKB: Math.round(median(rs.map((r) => r.snapshotChars)) / 1024),
        snapshotMs: spread(rs.map((r) => r.snapshotMs)),
        taskMs: spread(rs.map((r) => r.taskMs)),
        oursMs: spread(rs.map((r) => r.oursMs)),
        longestMs: spread(rs.map((r) => r.longestMs)),
      };
      rows.push(row);
      console.log(JSON.stringify(row));
    }
  }
} finally {
  await browser.close();
  await widget.stop();
}
console.table(rows);
for (const [page, prof] of profiles) {
  const total = [...prof.values()].reduce((a, b) => a + b, 0);
  console.log(`\n${page}: record() profile, ${ROUNDS} rounds, ${Math.round(total)} ms sampled; self time per function`);
  for (const [name, ms] of [...prof].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(
      `  ${(ms / ROUNDS).toFixed(1).padStart(7)} ms/round  ${((100 * ms) / total).toFixed(1).padStart(5)} %  ${name}`,
    );
  console.log(`${page}: hottest lines of the unminified recorder`);
  const source = built.profiled.split("\n");
  for (const [k, ms] of [...prof.lines].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
    const line = Number(k.slice(5));
    console.log(
      `  ${(ms / ROUNDS).toFixed(1).padStart(7)} ms/round  ${String(line).padStart(5)}: ${source[line - 1].trim().slice(0, 110)}`,
    );
  }
}
