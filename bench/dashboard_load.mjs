// Dashboard weight and start-up time. Run after a build:
//   node bench/dashboard_load.mjs   (TVN_BINARY selects the program)
// Prints the gzip size of the script and style sheet, and the time from
// navigation to the rendered sign-in form in headless Chromium on loopback,
// as a ratio against loading the server's plain /healthz answer in the same run.
//
// Then the same with a large inbox: a data directory whose database holds
// 1,000,000 reports, the newest with a 5 MiB recording (gzip, as intake
// stores it). Timed, each round in a fresh browser context (cold cache, the
// session cookie carried over) and alternating with the /healthz reference:
// navigation to the first rendered inbox rows, and to the first frame of the
// recording on that report's page. Each is timed twice in the same load: as a
// Playwright locator sees it, and by a check the page runs at every animation
// frame. The locator asks the page again after pauses that grow to 500 ms, and
// only between the page's tasks, so its figure lags what is on screen by up
// to that much; the in-page check does not (the /healthz reference waits for
// the load event, which is not polled either). For the inbox it also prints
// when the start script began to run: what comes before is the browser's and
// the network's, the floor any ratio of the first rows stands on. The report page is also measured against
// a bare page (served here) that fetches the same file as the program serves
// it and shows its first full snapshot with the same player library, and its
// JavaScript heap is printed once the whole recording has been read and plays.
// Also printed: the gzip size of the scripts the inbox page loads, which must
// not include the player chunk.
// The data directory is built once and kept (BENCH_DATA, default
// <tmp>/tvn-bench-dashboard); BENCH_REPORTS changes the number of reports.
// BENCH_BEFORE=<another build of the program> measures that build in the same
// rounds, alternating with this one, and prints this build / before.
import { spawn, execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { createRequire } from "node:module";
import http from "node:http";
import { startServer, launchBrowser, binary, setupFirstAccount, signIn } from "../tests/e2e/server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const assets = path.resolve(here, "../web/dist/assets");
const runs = Number(process.env.BENCH_RUNS || 25);
const bigRuns = Number(process.env.BENCH_BIG_RUNS || 10);
const reportCount = Number(process.env.BENCH_REPORTS || 1_000_000);
const dataDir = process.env.BENCH_DATA || path.join(tmpdir(), "tvn-bench-dashboard");
const recordingBytes = 5 * 1024 * 1024;
const password = "bench password";

const gzipSize = (buf) => gzipSync(buf, { level: 9 }).length;

for (const name of readdirSync(assets).filter((n) => /^index-.*\.(js|css)$/.test(n)).sort()) {
  const raw = readFileSync(path.join(assets, name));
  const gz = gzipSize(raw);
  console.log(`${name}: ${raw.length} bytes, gzip ${gz} bytes (${(gz / raw.length).toFixed(3)} of raw)`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

{
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const page = await (await browser.newContext()).newPage();
    // Warm-up: the first start pays for the browser's own set-up.
    await page.goto(server.url + "/");
    await page.getByRole("button", { name: "Create account" }).waitFor();

    const reference = [];
    const dashboard = [];
    for (let i = 0; i < runs; i++) {
      let t0 = performance.now();
      await page.goto(server.url + "/healthz");
      reference.push(performance.now() - t0);

      t0 = performance.now();
      await page.goto(server.url + "/", { waitUntil: "commit" });
      await page.getByRole("button", { name: "Create account" }).waitFor();
      dashboard.push(performance.now() - t0);
    }
    const ref = median(reference);
    const dash = median(dashboard);
    console.log(`reference /healthz load: median ${ref.toFixed(1)} ms over ${runs} runs`);
    console.log(`navigation to rendered first page: median ${dash.toFixed(1)} ms (${(dash / ref).toFixed(2)}x reference)`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

// ---- The large inbox ----

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program on a kept data directory (tests/e2e/server.mjs makes a fresh one
// and removes it). The first start after the bulk load rebuilds the search
// table from all reports, hence the long wait.
async function serveData(dir, program = binary) {
  const port = await freePort();
  const proc = spawn(program, ["-addr", `127.0.0.1:${port}`, "-data", dir], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let exited = null;
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  proc.on("exit", (code, signal) => (exited = { code, signal }));
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 600_000;
  for (;;) {
    if (exited) throw new Error(`server exited early (${JSON.stringify(exited)}):\n${output}`);
    try {
      if ((await fetch(url + "/healthz")).ok) break;
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) {
      proc.kill("SIGKILL");
      throw new Error(`server did not become healthy:\n${output}`);
    }
    await sleep(100);
  }
  const match = output.match(/setup code: ([A-Z2-7]{16})/);
  return {
    url,
    setupCode: match ? match[1] : null,
    async stop() {
      if (exited) return;
      proc.kill("SIGTERM");
      for (let i = 0; i < 100 && !exited; i++) await sleep(100);
      if (!exited) proc.kill("SIGKILL");
    },
  };
}

// A small deterministic generator, so every build of the data is the same.
function prng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  "cart checkout price total shipping address payment card coupon discount order item size colour " +
  "delivery account login password search filter menu banner button image gallery review rating " +
  "stock wishlist newsletter footer header language currency invoice return refund voucher"
).split(" ");

// A recording as the widget's recorder makes it: a meta event, a full
// snapshot of a shop page, then mouse movement, scrolling, input and DOM
// changes (texts, attributes, list items coming and going), until the gzip
// form reaches the wanted size. The page holds #bench-first, which the
// player's first frame must show.
function makeRecording(targetGzip) {
  const rnd = prng(29);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const words = (n) => Array.from({ length: n }, () => pick(WORDS)).join(" ");
  let id = 1;
  const el = (tagName, attributes, childNodes = []) => ({ type: 2, tagName, attributes, childNodes, id: id++ });
  const text = (textContent) => ({ type: 3, textContent, id: id++ });

  const texts = [];
  const elements = [];
  const products = [];
  for (let i = 0; i < 1500; i++) {
    const name = text(`${words(3)} ${i}`);
    const price = text(`${(rnd() * 200).toFixed(2)} €`);
    texts.push(name.id, price.id);
    const card = el("div", { class: "card", "data-sku": `sku-${i}` }, [
      el("img", { src: `/img/p${i}.webp`, alt: words(2), width: "160", height: "120" }),
      el("h3", {}, [name]),
      el("span", { class: "price" }, [price]),
      el("button", { class: "buy", type: "button" }, [text("Add to cart")]),
    ]);
    elements.push(card.id);
    products.push(card);
  }
  const list = el("ul", { id: "cart-lines" });
  const input = el("input", { type: "search", name: "q", value: "" });
  const head = el("head", {}, [el("title", {}, [text("Shop")]), el("style", {}, [{ type: 3, textContent: ".card{display:inline-block;width:180px;margin:8px}.price{color:#b00}", isStyle: true, id: id++ }])]);
  const body = el("body", {}, [
    el("h1", { id: "bench-first" }, [text("Shop")]),
    el("form", { role: "search" }, [input]),
    el("main", {}, products),
    list,
  ]);
  const html = el("html", { lang: "en" }, [head, body]);
  const doc = { type: 0, childNodes: [{ type: 1, name: "html", publicId: "", systemId: "", id: id++ }, html], id: id++ };

  let ts = 1_765_000_000_000;
  const events = [
    { type: 4, data: { href: "https://shop.example/", width: 1280, height: 800 }, timestamp: ts },
    { type: 2, data: { node: doc, initialOffset: { left: 0, top: 0 } }, timestamp: ts },
  ];
  // Sized at the default level, as the widget's compression stream makes it.
  const packed = (s) => gzipSync(s).length;
  const chunks = [JSON.stringify(events[0]), JSON.stringify(events[1])];
  let gz = packed(chunks.join(","));
  let batch = [];
  const added = [];
  let x = 600;
  let y = 400;
  while (gz < targetGzip * 1.01) {
    ts += 10 + Math.floor(rnd() * 90);
    const r = rnd();
    let data;
    if (r < 0.5) {
      const positions = [];
      for (let k = 0; k < 8; k++) {
        x = Math.max(0, Math.min(1279, x + Math.round((rnd() - 0.5) * 60)));
        y = Math.max(0, Math.min(799, y + Math.round((rnd() - 0.5) * 40)));
        positions.push({ x, y, id: pick(elements), timeOffset: -50 * (8 - k) });
      }
      data = { source: 1, positions };
    } else if (r < 0.6) {
      data = { source: 3, id: 1, x: 0, y: Math.floor(rnd() * 30000) };
    } else if (r < 0.7) {
      data = { source: 5, text: words(1 + Math.floor(rnd() * 3)), isChecked: false, id: input.id };
    } else if (r < 0.85) {
      data = {
        source: 0,
        texts: [{ id: pick(texts), value: `${(rnd() * 200).toFixed(2)} € ${words(2)}` }],
        attributes: [{ id: pick(elements), attributes: { class: `card ${pick(WORDS)}-${Math.floor(rnd() * 1000)}` } }],
        removes: [],
        adds: [],
      };
    } else if (added.length > 20 && r < 0.9) {
      data = { source: 0, texts: [], attributes: [], removes: [{ parentId: list.id, id: added.shift() }], adds: [] };
    } else {
      const li = id++;
      added.push(li);
      data = {
        source: 0,
        texts: [],
        attributes: [],
        removes: [],
        adds: [
          { parentId: list.id, nextId: null, node: { type: 2, tagName: "li", attributes: { class: "line", "data-n": String(li) }, childNodes: [], id: li } },
          { parentId: li, nextId: null, node: { type: 3, textContent: `${words(4)} × ${1 + Math.floor(rnd() * 5)}`, id: id++ } },
        ],
      };
    }
    batch.push(JSON.stringify({ type: 3, data, timestamp: ts }));
    if (batch.length === 1000) {
      gz += packed(batch.join(","));
      chunks.push(...batch);
      batch = [];
    }
  }
  chunks.push(...batch);
  const json = "[" + chunks.join(",") + "]";
  return { gzip: gzipSync(json), raw: json.length, start: 1_765_000_000_000, end: ts, events: chunks.length };
}

const ID_CHARS = "abcdefghijklmnopqrstuvwxyz234567";

// "r_" and 16 base-32 characters, as intake makes them; x is 1-based.
function reportID(x) {
  let out = "r_";
  let a = x;
  let b = (x * 2654435761) % 2 ** 40;
  for (let k = 0; k < 4; k++, a = Math.floor(a / 32)) out += ID_CHARS[a % 32];
  for (let k = 0; k < 12; k++, b = Math.floor(b / 32)) out += ID_CHARS[b % 32];
  return out;
}

// The same id in SQL, over the CTE's column x.
function reportIDSQL() {
  const part = (expr, n) =>
    Array.from({ length: n }, (_, k) => `substr('${ID_CHARS}', ((${expr}) >> ${5 * k}) % 32 + 1, 1)`).join(" || ");
  return `'r_' || ${part("x", 4)} || ${part("(x * 2654435761) % 1099511627776", 12)}`;
}

// The reports go in with one statement in one transaction. The search table's
// triggers use the program's own SQL function, so the table is dropped here
// and the program rebuilds it from all reports at its next start.
function fillDatabase(db, count, newestAt, recording) {
  const names = JSON.stringify(["Ada", "Bo", "Cy", "Dana", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jo"]);
  const phrases = JSON.stringify([
    "The price is wrong on the product page",
    "Checkout button does nothing after entering the coupon",
    "Love the new menu, much easier to find things",
    "Where is the cart? I cannot find it on my phone",
    "Images load very slowly in the gallery",
    "The shipping costs change after the address step",
    "Please add a dark theme",
    "Search finds nothing for sizes like XL",
    "Great service, thank you!",
    "Newsletter sign-up shows an error in German",
  ]);
  const sql = `
PRAGMA journal_mode = WAL;
DROP TRIGGER IF EXISTS report_search_insert;
DROP TRIGGER IF EXISTS report_search_update;
DROP TRIGGER IF EXISTS report_search_delete;
DROP TABLE IF EXISTS report_search;
BEGIN;
INSERT INTO projects (id, name, key, origins, retention_days, replay, created_at, updated_at)
  VALUES (1, 'Web shop', 'benchkey0000000000000001', '["https://shop.example"]', 0, 1, ${newestAt - count * 30}, ${newestAt - count * 30}),
         (2, 'Help centre', 'benchkey0000000000000002', '["https://help.example"]', 0, 0, ${newestAt - count * 30}, ${newestAt - count * 30});
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${count})
INSERT INTO reports (id, project_id, kind, status, name, email, comment, page_url, page_title, user_agent,
  viewport_width, viewport_height, screen_width, screen_height, language, timezone, release, context,
  created_at, updated_at)
SELECT ${reportIDSQL()},
  CASE WHEN x % 5 = 0 THEN 2 ELSE 1 END,
  CASE x % 7 WHEN 0 THEN 'idea' WHEN 1 THEN 'question' WHEN 2 THEN 'praise' ELSE 'bug' END,
  CASE WHEN x > ${count} - 20000 THEN 'new' WHEN x % 3 = 0 THEN 'discarded' ELSE 'done' END,
  json_extract('${names}', '$[' || (x % 10) || ']'),
  CASE WHEN x % 4 = 0 THEN '' ELSE 'customer' || (x % 5000) || '@mail.example' END,
  json_extract('${phrases}', '$[' || (x % 10) || ']') || ' (' || x || ')',
  'https://shop.example/products/' || (x % 2000) || '?ref=' || (x % 37),
  'Shop – product ' || (x % 2000),
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36',
  1280, 720, 1920, 1080, 'en-GB', 'Europe/Berlin', '1.' || (x % 40),
  CASE WHEN x % 20 = 0
    THEN '{"errors":[{"message":"TypeError: cannot read properties of undefined","stack":"at checkout (app.js:1:200)","t":1}],"console":[],"network":[],"steps":[]}'
    ELSE '{"console":[{"level":"warn","message":"slow image","t":1}],"network":[{"method":"GET","url":"/api/cart","status":200,"t":2}],"steps":[{"type":"click","target":"button.buy","t":3}]}' END,
  ${newestAt} - (${count} - x) * 30 - 60,
  ${newestAt} - (${count} - x) * 30 - 60
FROM n;
INSERT INTO reports (id, project_id, kind, status, name, email, comment, page_url, page_title, user_agent,
  viewport_width, viewport_height, screen_width, screen_height, language, timezone, context,
  replay, replay_start, replay_end, replay_size, created_at, updated_at)
VALUES ('${recording.id}', 1, 'bug', 'new', 'Ada', 'ada@mail.example', 'The recording: checkout hangs',
  'https://shop.example/', 'Shop', 'Mozilla/5.0 (X11; Linux x86_64) Chrome/131.0', 1280, 800, 1920, 1080,
  'en-GB', 'Europe/Berlin', '{}', 'replay.json.gz', ${recording.start}, ${recording.end}, ${recording.size},
  ${newestAt}, ${newestAt});
COMMIT;
`;
  execFileSync("sqlite3", [db], { input: sql, stdio: ["pipe", "ignore", "inherit"] });
}

// Builds the data directory once; a marker names what it holds.
async function ensureData(browser) {
  const marker = path.join(dataDir, "bench-ready.json");
  if (existsSync(marker)) {
    const info = JSON.parse(readFileSync(marker, "utf8"));
    if (info.reports === reportCount) return info;
  }
  console.log(`building ${dataDir} with ${reportCount} reports (kept for later runs) …`);
  const t0 = performance.now();
  rmSync(dataDir, { recursive: true, force: true });
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });

  // The schema and the first account come from the program itself.
  let server = await serveData(dataDir);
  const context = await browser.newContext();
  await setupFirstAccount(await context.newPage(), server, "admin", password);
  await context.close();
  await server.stop();

  const rec = makeRecording(recordingBytes);
  const recording = { id: reportID(reportCount + 1), start: rec.start, end: rec.end, size: rec.gzip.length };
  const dir = path.join(dataDir, "files", "reports", recording.id);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dir, "replay.json.gz"), rec.gzip, { mode: 0o600 });
  chmodSync(dir, 0o700);
  const t1 = performance.now();
  fillDatabase(path.join(dataDir, "talvenor.db"), reportCount, Math.floor(Date.now() / 1000) - 60, recording);
  const t2 = performance.now();
  server = await serveData(dataDir);
  await server.stop();
  const t3 = performance.now();
  const info = { reports: reportCount, recording, recordingRaw: rec.raw, recordingEvents: rec.events };
  writeFileSync(marker, JSON.stringify(info));
  console.log(
    `  recording ${rec.events} events, ${rec.raw} bytes, gzip ${rec.gzip.length} bytes (${(t1 - t0).toFixed(0)} ms with the account); ` +
      `rows ${(t2 - t1).toFixed(0)} ms; search table at first start ${(t3 - t2).toFixed(0)} ms`,
  );
  return info;
}

// The bare page: fetch the whole file, parse it, hand it to the player.
async function bareServer(recordingFile) {
  const esbuild = createRequire(path.resolve(here, "../web/package.json"))("esbuild");
  const built = await esbuild.build({
    stdin: { contents: 'export { Replayer } from "rrweb"; import "rrweb/dist/style.css";', resolveDir: path.resolve(here, "../web"), loader: "js" },
    bundle: true,
    format: "esm",
    write: false,
    outdir: "out",
    logLevel: "silent",
  });
  const file = (ext) => built.outputFiles.find((f) => f.path.endsWith(ext)).text;
  const page = `<!doctype html><link rel="stylesheet" href="/rrweb.css"><div id="root"></div><script type="module">
    import { Replayer } from "/rrweb.js";
    const events = await (await fetch("/replay")).json();
    new Replayer(events, { root: document.getElementById("root"), skipInactive: true, mouseTail: false, showWarning: false, triggerFocus: false });
  </script>`;
  const gz = readFileSync(recordingFile);
  const files = {
    "/": ["text/html", page],
    "/rrweb.js": ["text/javascript", file(".js")],
    "/rrweb.css": ["text/css", file(".css")],
  };
  const srv = http.createServer((req, res) => {
    if (req.url === "/replay") {
      res.writeHead(200, { "Content-Type": "application/json", "Content-Encoding": "gzip", "Content-Length": gz.length });
      return res.end(gz);
    }
    const f = files[req.url];
    if (!f) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": f[0] });
    res.end(f[1]);
  });
  await new Promise((resolve) => srv.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${srv.address().port}`, close: () => srv.close() };
}

const browser = await launchBrowser();
// BENCH_BEFORE names another build of the program (e.g. the last release): it
// is measured in the same rounds, alternating with this one, on a copy of the
// data directory, and the two are compared.
const beforeBinary = process.env.BENCH_BEFORE || "";
const servers = [];
let bare;
try {
  const info = await ensureData(browser);
  console.log(
    `large inbox: ${info.reports + 1} reports; recording ${info.recording.id}: ${info.recording.size} bytes gzip, ` +
      `${info.recordingRaw} bytes of JSON, ${info.recordingEvents} events`,
  );
  const targets = [{ name: "", binary, dir: dataDir }];
  if (beforeBinary) {
    const copy = dataDir + "-before";
    if (!existsSync(path.join(copy, "bench-ready.json"))) {
      rmSync(copy, { recursive: true, force: true });
      cpSync(dataDir, copy, { recursive: true });
    }
    targets.push({ name: "before", binary: beforeBinary, dir: copy });
  }
  for (const target of targets) {
    target.server = await serveData(target.dir, target.binary);
    servers.push(target.server);
    const signed = await browser.newContext();
    const page = await signed.newPage();
    await page.goto(target.server.url + "/");
    await signIn(page, "admin", password);
    await page.getByRole("button", { name: "Sign out" }).waitFor();
    target.session = await signed.storageState();
    await signed.close();
  }
  const server = targets[0].server;
  bare = await bareServer(path.join(dataDir, "files", "reports", info.recording.id, "replay.json.gz"));

  // A fresh context per load: a cold cache, as for a first visit of the day.
  const fresh = async (fn, session = targets[0].session) => {
    const ctx = await browser.newContext({ storageState: session, viewport: { width: 1280, height: 800 } });
    try {
      return await fn(await ctx.newPage());
    } finally {
      await ctx.close();
    }
  };
  // Time from t0 to the first animation frame at which the page shows what
  // `test` looks for.
  const onScreen = (page, test, t0) =>
    page.waitForFunction(test, null, { polling: "raf", timeout: 120_000 }).then(() => performance.now() - t0);
  const reference = () =>
    fresh(async (page) => {
      const t0 = performance.now();
      await page.goto(server.url + "/healthz");
      return performance.now() - t0;
    });
  const inbox = (target) =>
    fresh(async (page) => {
      const scripts = new Set();
      page.on("request", (r) => {
        const u = new URL(r.url());
        if (u.pathname.endsWith(".js")) scripts.add(u.pathname);
      });
      const wall0 = Date.now();
      const t0 = performance.now();
      await page.goto(target.server.url + "/#/feedback", { waitUntil: "commit" });
      const seen = onScreen(page, () => document.querySelector("[data-table=reports] tbody tr"), t0);
      await page.locator("[data-table=reports] tbody tr").first().waitFor({ timeout: 60_000 });
      const ms = performance.now() - t0;
      // When the start script began to run, read afterwards from the frames the
      // browser kept (only frames over 50 ms are kept; else NaN): the time
      // before it is the browser's and the network's, which no dashboard code
      // can shorten.
      const started = await page.evaluate(
        () =>
          new Promise((resolve) => {
            setTimeout(() => resolve(NaN), 1000);
            new PerformanceObserver((list, observer) => {
              observer.disconnect();
              const s = list.getEntries().flatMap((e) => e.scripts).find((x) => x.invokerType === "module-script");
              resolve(s ? performance.timeOrigin + s.startTime : NaN);
            }).observe({ type: "long-animation-frame", buffered: true });
          }),
      );
      return { ms, seen: await seen, scripts: [...scripts], started: started - wall0 };
    }, target.session);
  const report = (target) =>
    fresh(async (page) => {
      let fetched = NaN;
      page.on("requestfinished", (r) => {
        if (r.url().endsWith("/replay") && Number.isNaN(fetched)) fetched = performance.now() - t0;
      });
      const t0 = performance.now();
      await page.goto(target.server.url + "/#/feedback/" + info.recording.id, { waitUntil: "commit" });
      const frameSeen = onScreen(page, () => document.querySelector(".player-stage iframe")?.contentDocument?.getElementById("bench-first"), t0);
      await page.locator("[data-comment]").first().waitFor({ timeout: 60_000 });
      const text = performance.now() - t0;
      await page.locator("[data-player=ready]").waitFor({ timeout: 120_000 });
      await page.frameLocator(".player-stage iframe").locator("#bench-first").waitFor({ timeout: 60_000 });
      const frame = performance.now() - t0;
      const frameInPage = await frameSeen;
      // The recording's download and JSON parse alone, in the same page.
      const [download, parse] = await page.evaluate(async (u) => {
        const s = performance.now();
        const body = await (await fetch(u, { cache: "no-store" })).arrayBuffer();
        const m = performance.now();
        JSON.parse(new TextDecoder().decode(body));
        return [m - s, performance.now() - m];
      }, "/api/v1/reports/" + info.recording.id + "/replay");
      // Heap once the whole recording has been read and is playing.
      await page.locator("[data-player=ready]:not([data-streaming])").waitFor({ timeout: 120_000 });
      const read = performance.now() - t0;
      await page.locator("[data-play]").click();
      await page.waitForTimeout(1000);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("HeapProfiler.collectGarbage");
      const heap = (await cdp.send("Runtime.getHeapUsage")).usedSize / 1048576;
      return { text, fetched, frame, frameInPage, read, download, parse, heap };
    }, target.session);
  const barePage = () =>
    fresh(async (page) => {
      const t0 = performance.now();
      await page.goto(bare.url + "/", { waitUntil: "commit" });
      const seen = onScreen(page, () => document.querySelector("#root iframe")?.contentDocument?.getElementById("bench-first"), t0);
      await page.frameLocator("#root iframe").locator("#bench-first").waitFor({ timeout: 120_000 });
      return { ms: performance.now() - t0, seen: await seen };
    });

  // Warm-up (the server's page cache, the browser's start-up), not counted.
  await reference();
  const first = await inbox(targets[0]);
  for (const target of targets.slice(1)) await inbox(target);
  for (const target of targets) await report(target);
  await barePage();

  const ref = [];
  const bareFrame = [];
  const bareInPage = [];
  const keys = ["rows", "rowsInPage", "started", "text", "fetched", "frame", "frameInPage", "download", "parse", "read", "heap"];
  for (const target of targets) target.m = Object.fromEntries(keys.map((k) => [k, []]));
  for (let i = 0; i < bigRuns; i++) {
    // With two builds, each round swaps which goes first.
    const order = i % 2 ? [...targets].reverse() : targets;
    ref.push(await reference());
    for (const target of order) {
      const r = await inbox(target);
      target.m.rows.push(r.ms);
      target.m.rowsInPage.push(r.seen);
      if (Number.isFinite(r.started)) target.m.started.push(r.started);
    }
    ref.push(await reference());
    for (const target of order) {
      const r = await report(target);
      for (const k of keys.slice(3)) target.m[k].push(r[k]);
    }
    const b = await barePage();
    bareFrame.push(b.ms);
    bareInPage.push(b.seen);
  }
  const refMs = median(ref);
  console.log(`reference /healthz load (fresh context): median ${refMs.toFixed(1)} ms over ${ref.length} loads`);
  for (const target of targets) {
    const m = target.m;
    const line = (label, xs) =>
      console.log(
        `${target.name ? target.name + ": " : ""}${label}: median ${median(xs).toFixed(0)} ms, p90 ${p90(xs).toFixed(0)} ms (${(median(xs) / refMs).toFixed(1)}x reference)`,
      );
    line("inbox, navigation to first rendered rows (locator)", m.rows);
    line("inbox, navigation to first rendered rows (in-page check)", m.rowsInPage);
    if (m.started.length) line("  of which before the start script began to run", m.started);
    line("report page, navigation to its text", m.text);
    line("report page, navigation to the recording fetched", m.fetched);
    line("report page, navigation to first recording frame (locator)", m.frame);
    line("report page, navigation to first recording frame (in-page check)", m.frameInPage);
    line("  alone, same page: the recording's download (fetch, no cache)", m.download);
    line("  alone, same page: its JSON parse", m.parse);
    line("report page, navigation to the whole recording read", m.read);
    if (target === targets[0]) {
      line("bare page, fetch and first full snapshot with the same player (locator)", bareFrame);
      line("bare page, fetch and first full snapshot with the same player (in-page check)", bareInPage);
    }
    console.log(
      `${target.name ? target.name + ": " : ""}report page first frame / bare page: ${(median(m.frame) / median(bareFrame)).toFixed(2)} (locator), ` +
        `${(median(m.frameInPage) / median(bareInPage)).toFixed(2)} (in-page check)`,
    );
    console.log(
      `${target.name ? target.name + ": " : ""}report page JavaScript heap, whole recording read and playing: median ${median(m.heap).toFixed(0)} MiB`,
    );
  }
  if (targets.length > 1) {
    const [now, was] = targets.map((t) => t.m);
    const ratio = (k) => (median(now[k]) / median(was[k])).toFixed(2);
    console.log(
      `this build / before (medians): first rows ${ratio("rows")} (in-page ${ratio("rowsInPage")}), report text ${ratio("text")}, ` +
        `first frame ${ratio("frame")} (in-page ${ratio("frameInPage")}), ` +
        `whole recording read ${ratio("read")}, heap ${ratio("heap")}`,
    );
  }

  // The first page's scripts: what the inbox load asked for.
  let total = 0;
  for (const p of first.scripts.sort()) {
    const file = path.join(path.resolve(here, "../web/dist"), p);
    const size = existsSync(file) ? gzipSize(readFileSync(file)) : NaN;
    total += size;
    console.log(`  inbox script ${p}: gzip ${size} bytes`);
  }
  const player = first.scripts.filter((p) => /\/player-[^/]*\.js$/.test(p));
  console.log(`inbox page scripts: ${first.scripts.length} files, gzip ${total} bytes (${(total / 1024).toFixed(1)} KiB; goal under 60 KB)`);
  console.log(player.length ? `FAIL: the player chunk loads with the inbox: ${player.join(", ")}` : "player chunk not among them");
  if (player.length || !(total < 60_000)) process.exitCode = 1;
} finally {
  for (const s of servers) await s.stop();
  bare?.close();
  await browser.close();
}
