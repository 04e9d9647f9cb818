// Screenshot fidelity and cost of the widget's "Whole view" on real pages made
// by others (documentation shipped on this machine, the dashboard itself as an
// application shell), served from another origin with the embed snippet put in
// by request routing. Each page and viewport is captured through the real
// widget against the real server; the image the widget sends is compared with
// Chromium's own screenshot of the same viewport:
//   score = 1 − mean absolute channel difference, over the whole image and
//   over the worst 64 px tile.
// Also measured: time from "Whole view" to the markings editor, and the
// longest main-thread task meanwhile (long-task timing).
//
// Renderer variants, built in the same run as screenshot.js (the on-demand
// script that holds the renderer) and served in its place by routing; embed.js
// is the working tree's for all but "before":
//   before     – the widget as of BENCH_BEFORE (git revision, default HEAD),
//                its embed.js included
//   shipped    – the working tree's capture
//   snapdom    – the working tree's capture with @zumer/snapdom rendering
//   h2c-pro    – the working tree's capture with html2canvas-pro rendering
// (the last two need `npm ci` in bench/fidelity; they are never shipped).
// screenshotGzip is the variant's screenshot.js as it would ship, gzipped.
//
// Usage: node bench/screenshot_fidelity.mjs [variant,...]   (TVN_BINARY as for the e2e tests)
// BENCH_PAGES=name,... limits the pages; BENCH_TRACE=1 writes a performance
// trace of each capture; BENCH_EDITOR_SHOT=1 saves the page as the editor
// opened on it.
// Images go to $TVN_SHOTS/fidelity (default /tmp/tvn-shots/fidelity).
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { startWidgetServer, swipe } from "../tests/e2e/widget-helpers.mjs";
import { shotsDir } from "../tests/e2e/server.mjs";
import { APP, DOCS, PAGES, launchChromium, routePage, webDirAt } from "./real-pages.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");
const web = path.join(repo, "web");
const require = createRequire(path.join(web, "package.json"));
const esbuild = require("esbuild");
const outDir = path.join(shotsDir, "fidelity");
fs.mkdirSync(outDir, { recursive: true });

// The phone is a mobile browser: a page without a viewport tag is laid out
// 980 px wide and zoomed out to show all of its width.
const VIEWPORTS = [
  { viewport: { width: 1280, height: 800 } },
  { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];
// "whole" takes "Whole view"; "area" drags a frame over the middle of the
// screen (fractions of the viewport), compared with that part of Chromium's.
const MODES = { whole: null, area: [0.15, 0.3, 0.85, 0.7] };

// --- variants -------------------------------------------------------------
// The renderer ships in the on-demand screenshot.js; each variant is that
// script built from src/widget/screenshot.ts with one module swapped. embed.js
// is the working tree's, the same for all.

const WIDGET = path.join(web, "src/widget");

// Resolves ./<name> imports from the widget's sources to map[name]; modules
// inside a swapped-in folder that it lacks come from the working tree.
function redirect(map, folder) {
  return {
    name: "redirect",
    setup(b) {
      b.onResolve({ filter: /^\.\/[\w-]+$/ }, (args) => {
        const base = path.basename(args.path);
        if (map[base] && !args.importer.startsWith(path.dirname(map[base]))) return { path: map[base] };
        if (folder && args.importer.startsWith(folder) && !fs.existsSync(path.join(folder, base + ".ts")))
          return { path: path.join(WIDGET, base + ".ts") };
        return undefined;
      });
    },
  };
}

async function bundle(entry, plugins = [], dir = WIDGET) {
  const r = await esbuild.build({
    entryPoints: [path.join(dir, entry)],
    bundle: true,
    minify: true,
    format: "iife",
    target: ["es2020"],
    legalComments: "none",
    charset: "utf8",
    write: false,
    logLevel: "silent",
    nodePaths: [path.join(web, "node_modules"), path.join(here, "fidelity/node_modules")],
    plugins,
  });
  return r.outputFiles[0].text;
}

// embed.js per variant, where it is not the working tree's.
const embeds = {};

async function variants(wanted) {
  const out = {};
  const tmp = fs.mkdtempSync("/tmp/tvn-fidelity-");
  if (wanted.includes("before")) {
    // The whole widget as of that revision: the area to capture is chosen in embed.js.
    const rev = process.env.BENCH_BEFORE || "HEAD";
    const dir = path.join(tmp, "before");
    fs.mkdirSync(dir);
    const folder = webDirAt(rev);
    const files = execFileSync("git", ["-C", repo, "ls-tree", "--name-only", rev, `${folder}/src/widget/`], { encoding: "utf8" })
      .split("\n")
      .map((f) => path.basename(f))
      .filter((f) => f.endsWith(".ts"));
    for (const f of files)
      fs.writeFileSync(path.join(dir, f), execFileSync("git", ["-C", repo, "show", `${rev}:${folder}/src/widget/${f}`]));
    out.before = await bundle("screenshot.ts", [], dir);
    embeds.before = await bundle("main.ts", [], dir);
  }
  if (wanted.includes("shipped")) out.shipped = await bundle("screenshot.ts");
  for (const [name, file] of [
    ["snapdom", "view-snapdom.ts"],
    ["h2c-pro", "view-html2canvas.ts"],
  ]) {
    if (wanted.includes(name) && fs.existsSync(path.join(here, "fidelity/node_modules")))
      out[name] = await bundle("screenshot.ts", [redirect({ "capture-view": path.join(here, "fidelity", file) })]);
  }
  for (const [k, v] of Object.entries(out)) out[k] = { js: v, gzip: zlib.gzipSync(v, { level: 9 }).length };
  return out;
}

const embedJs = await bundle("main.ts");

// --- one capture ----------------------------------------------------------

// BENCH_TRACE=1 records a Chromium performance trace of each capture (from the
// click to the editor) next to its images; tracing itself slows the page.
const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink", "loading", "netlog", "blink.user_timing"];

function multipartFile(body, name) {
  const text = body.toString("latin1");
  const at = text.indexOf(`name="${name}"`);
  if (at < 0) return null;
  const start = text.indexOf("\r\n\r\n", at) + 4;
  const boundary = text.slice(0, text.indexOf("\r\n"));
  const end = text.indexOf("\r\n" + boundary, start);
  const type = /Content-Type: ([^\r\n]+)/.exec(text.slice(at, start))[1];
  return { bytes: body.subarray(start, end), type };
}

async function captureOnce(browser, widget, key, p, vp, mode, js, embed, trace, editorShot) {
  const context = await browser.newContext(vp);
  await routePage(context, p, widget, key, { "embed.js": embed, "screenshot.js": js });
  let sent = null;
  await context.route("**/reports", async (route) => {
    if (route.request().method() !== "POST") return route.continue();
    sent = multipartFile(route.request().postDataBuffer(), "screenshot");
    await route.fulfill({ status: 201, contentType: "application/json", body: "{}" });
  });
  await context.addInitScript(() => {
    window.__long = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__long.push([e.startTime, e.duration]))).observe({
      type: "longtask",
      buffered: true,
    });
  });
  const page = await context.newPage();
  if (process.env.BENCH_DEBUG) page.on("console", (m) => console.error(m.text()));
  await page.goto(p.origin + p.path, { waitUntil: "load", timeout: 60000 });
  await page.waitForSelector("#talvenor-root >> button.launch", { state: "visible", timeout: 30000 });
  await page.evaluate(async (y) => {
    await document.fonts.ready;
    const root = document.scrollingElement || document.documentElement;
    window.scrollTo(0, y === "middle" ? Math.round((root.scrollHeight - window.innerHeight) / 2) : y);
  }, p.scroll);
  await page.waitForTimeout(600);
  // The widget's buttons are fixed to the layout viewport, which on a phone
  // page wider than the screen reaches past it: they are pressed wherever they are.
  await page.locator("#talvenor-root >> button.launch").dispatchEvent("click");
  const full = page.locator("#talvenor-root >> button", { hasText: "Whole view" });
  await full.waitFor();
  // Panned with the widget open: focus going to the widget's panel moves
  // the screen to it.
  if (p.pan && vp.isMobile) await swipe(context, page, p.pan, p.pan);
  const frame = mode && [mode[0] * vp.viewport.width, mode[1] * vp.viewport.height, mode[2] * vp.viewport.width, mode[3] * vp.viewport.height].map(Math.round);
  if (frame) {
    await page.locator("#talvenor-root >> button", { hasText: "Mark an area" }).dispatchEvent("click");
    await page.locator("#talvenor-root >> .overlay").waitFor();
  }
  // The reference is the screen as it stands when the capture starts: on a
  // phone, focus moving into the widget may have moved the screen over the page.
  const reference = await page.screenshot({ style: "#talvenor-root{visibility:hidden!important}" });
  // Black-outs are wanted: the reference gets the same boxes, in its pixels
  // (the screen shows the visual viewport, at the device's pixel ratio).
  const masks = await page.evaluate(() => {
    const v = window.visualViewport || { offsetLeft: 0, offsetTop: 0, scale: 1 };
    const k = v.scale * window.devicePixelRatio;
    return [...document.querySelectorAll('input[type="password"], [data-feedback-mask], [data-feedback-block]')]
      .map((n) => n.getBoundingClientRect())
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => [(r.left - v.offsetLeft) * k, (r.top - v.offsetTop) * k, r.width * k, r.height * k]);
  });
  // The end is seen by an observer of the widget's own tree: waiting with
  // selectors that pierce shadow roots would query the whole page on every
  // change and frame, on the page's thread, while it is being measured.
  const t0 = await page.evaluate(() => {
    const shadow = document.getElementById("talvenor-root").shadowRoot;
    const seen = () => {
      const end = shadow.querySelector(".editor") ? "editor" : shadow.querySelector(".alert") ? "failed" : null;
      if (end && !window.__end) window.__end = { result: end, at: performance.now() };
    };
    new MutationObserver(seen).observe(shadow, { childList: true, subtree: true });
    return performance.now();
  });
  if (trace) await browser.startTracing(page, { path: trace, categories: TRACE_CATEGORIES });
  if (frame) {
    // The mouse is moved in the page's CSS px, which a page zoomed out on
    // the phone has more of than screen px.
    const zoom = await page.evaluate(() => (window.visualViewport ? window.visualViewport.scale : 1));
    const [x1, y1, x2, y2] = frame.map((v) => v / zoom);
    await page.mouse.move(x1, y1);
    await page.mouse.down();
    await page.mouse.move(x2, y2, { steps: 8 });
    await page.mouse.up();
  } else await full.dispatchEvent("click");
  let end = null;
  for (let i = 0; i < 400 && !end; i++) {
    await page.waitForTimeout(100);
    end = await page.evaluate(() => window.__end).catch(() => null);
  }
  const result = end ? end.result : "hung";
  const t1 = end ? end.at : NaN;
  if (trace) await browser.stopTracing();
  const longest = await page
    .evaluate(([a, b]) => Math.max(0, ...window.__long.filter(([s, d]) => s + d >= a && s <= b).map(([, d]) => d)), [t0, t1])
    .catch(() => NaN);
  let shot = null;
  if (result === "editor" && editorShot) await page.screenshot({ path: editorShot });
  if (result === "editor") {
    await page.locator("#talvenor-root >> .editor button.skip").dispatchEvent("click");
    await page.locator("#talvenor-root >> input[autocomplete=name]").fill("Bench");
    await page.locator("#talvenor-root >> textarea").fill("Fidelity run");
    await page.locator("#talvenor-root >> button", { hasText: "Send" }).dispatchEvent("click");
    for (let i = 0; i < 100 && !sent; i++) await page.waitForTimeout(100);
    shot = sent;
  }
  await context.close();
  const dpr = vp.deviceScaleFactor || 1;
  return { reference, masks, shot, frame: frame && frame.map((v) => v * dpr), ms: t1 - t0, longest, result };
}

// --- scoring ---------------------------------------------------------------

// frame: the part of the reference the picture shows, [x1, y1, x2, y2] in
// the reference's pixels (null: all of it).
async function score(scorer, reference, masks, shot, frame) {
  return scorer.evaluate(
    async ({ ref, img, type, masks, frame }) => {
      const load = async (b64, t) => createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: t }));
      const full = await load(ref, "image/png");
      const [fx, fy, fx2, fy2] = frame || [0, 0, full.width, full.height];
      const a = { width: fx2 - fx, height: fy2 - fy };
      const b = await load(img, type);
      const draw = (bmp, boxes = [], crop = false) => {
        const c = new OffscreenCanvas(a.width, a.height);
        const x = c.getContext("2d");
        x.fillStyle = "#fff";
        x.fillRect(0, 0, a.width, a.height);
        if (crop) x.drawImage(bmp, -fx, -fy);
        else x.drawImage(bmp, 0, 0, a.width, a.height);
        x.fillStyle = "#000";
        for (const [l, t, w, h] of boxes) x.fillRect(l - (crop ? fx : 0), t - (crop ? fy : 0), w, h);
        return x.getImageData(0, 0, a.width, a.height).data;
      };
      const pa = draw(full, masks, true);
      const pb = draw(b);
      const T = 64;
      const tiles = new Map();
      let sum = 0;
      for (let y = 0; y < a.height; y++)
        for (let x = 0; x < a.width; x++) {
          const i = (y * a.width + x) * 4;
          const d = (Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2])) / 765;
          sum += d;
          const k = `${Math.floor(x / T)},${Math.floor(y / T)}`;
          const t = tiles.get(k) || [0, 0];
          t[0] += d;
          t[1]++;
          tiles.set(k, t);
        }
      let worst = 1;
      let where = "";
      for (const [k, [s, n]] of tiles)
        if (1 - s / n < worst) {
          worst = 1 - s / n;
          where = k;
        }
      return { whole: 1 - sum / (a.width * a.height), worst, where, size: `${b.width}x${b.height}` };
    },
    { ref: reference.toString("base64"), img: Buffer.from(shot.bytes).toString("base64"), type: shot.type, masks, frame },
  );
}

// --- main -------------------------------------------------------------------

const wanted = (process.argv[2] || "before,shipped,snapdom,h2c-pro").split(",");
const built = await variants(wanted);
const browser = await launchChromium();
const widget = await startWidgetServer();
const { key } = await widget.createProject({ origins: [DOCS, APP], features: { annotate: true } });
const scorer = await (await browser.newContext()).newPage();
const rows = [];
try {
  // Variants take turns on each page, so a busy machine weighs on all alike.
  const modes = Object.entries(MODES).filter(([m]) => !process.env.BENCH_MODES || process.env.BENCH_MODES.split(",").includes(m));
  for (const p of PAGES)
    for (const vp of VIEWPORTS.filter((v) => v.isMobile || !p.pan))
      for (const [mode, fractions] of modes)
      for (const [variant, { js, gzip }] of Object.entries(built)) {
        const size = `${vp.viewport.width}x${vp.viewport.height}`;
        const tag = `${variant}-${p.name}-${size}-${mode}`;
        const trace = process.env.BENCH_TRACE ? path.join(outDir, `${tag}.trace.json`) : null;
        const editorShot = process.env.BENCH_EDITOR_SHOT ? path.join(outDir, `${tag}-editor.png`) : null;
        const r = await captureOnce(browser, widget, key, p, vp, fractions, js, embeds[variant] || embedJs, trace, editorShot);
        fs.writeFileSync(path.join(outDir, `${tag}-chromium.png`), r.reference);
        let s = { whole: NaN, worst: NaN, where: "", size: "" };
        if (r.shot) {
          fs.writeFileSync(path.join(outDir, `${tag}.${r.shot.type.split("/")[1]}`), r.shot.bytes);
          s = await score(scorer, r.reference, r.masks, r.shot, r.frame);
        }
        const row = {
          variant,
          page: p.name,
          viewport: size,
          mode,
          whole: s.whole.toFixed(3),
          worstTile: s.worst.toFixed(3),
          tileAt: s.where,
          toEditorMs: Math.round(r.ms),
          longestTaskMs: Math.round(r.longest),
          result: r.result,
          size: s.size,
          screenshotGzip: gzip,
        };
        rows.push(row);
        console.log(JSON.stringify(row));
      }
} finally {
  await browser.close();
  await widget.stop();
}
console.table(rows);
