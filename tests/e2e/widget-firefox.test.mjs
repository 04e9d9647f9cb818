// The widget in Firefox (Debian's firefox-esr, driven over WebDriver BiDi):
// the whole report flow with a screenshot, and the parts of the picture
// Firefox draws differently from Chromium. Every step has a time limit, so a
// browser that stops answering fails the case by name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import puppeteer from "puppeteer-core";
import { startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

const FIREFOX = "/usr/bin/firefox-esr";
const STEP_MS = 20000;
const CASE_MS = 90000;

let browser;
let widget;
let site;

// Big controls on white: a ticked box, a cleared one, a box ticked by script
// after load (its markup says unticked), a chosen and an unchosen radio.
const CONTROLS_STYLE = `<style>body{margin:0;background:#fff}input{position:absolute;margin:0;width:40px;height:40px;accent-color:#0000ff}</style>`;
const CONTROLS = `<input type="checkbox" checked style="left:100px;top:100px"><input type="checkbox" style="left:200px;top:100px">
  <input type="checkbox" id="late" style="left:300px;top:100px">
  <input type="radio" name="r" checked style="left:100px;top:200px"><input type="radio" name="r" style="left:200px;top:200px">
  <script>document.getElementById("late").checked = true;</script>`;

before(
  async () => {
    assert.ok(existsSync(FIREFOX), `${FIREFOX} is missing: scripts/install-deps installs it`);
    widget = await startWidgetServer();
    const pages = {};
    site = await startSite(pages);
    const { key } = await widget.createProject({ origins: [site.origin], features: { annotate: false, tester_feedback: false } });
    pages["/controls"] = page({ head: CONTROLS_STYLE, body: CONTROLS + scriptTag(widget.origin, key) });
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: FIREFOX,
      headless: true,
      protocol: "webDriverBiDi",
      timeout: 60000,
      protocolTimeout: STEP_MS,
    });
  },
  { timeout: 120000 },
);

after(async () => {
  await browser?.close().catch(() => {});
  await widget?.stop();
  await site?.close();
});

function withLimit(p, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([p, limit]).finally(() => clearTimeout(timer));
}

// Clicks the first element of the widget's shadow tree matching sel (and
// holding text, when given), once it is there.
async function clickWidget(p, sel, text = "") {
  const handle = await p.waitForFunction(
    (sel, text) => {
      const root = document.getElementById("talvenor-root")?.shadowRoot;
      return [...(root?.querySelectorAll(sel) ?? [])].find((n) => n.textContent.includes(text)) || null;
    },
    { timeout: STEP_MS },
    sel,
    text,
  );
  await handle.click();
}

// Opens the page, takes "Whole view" (or drags frame [x1, y1, x2, y2]),
// sends the report and answers the stored image's size, its pixels at the
// points asked for, and what the console said meanwhile.
async function report(path, frame, points) {
  const p = await browser.newPage();
  const said = [];
  p.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warn") said.push(m.text());
  });
  p.on("pageerror", (e) => said.push(String(e)));
  try {
    await p.setViewport({ width: 1000, height: 720 });
    await p.goto(site.origin + path, { timeout: STEP_MS });
    await clickWidget(p, "button.launch");
    if (frame) {
      await p.waitForFunction(() => document.getElementById("talvenor-root").shadowRoot.querySelector(".overlay"), { timeout: STEP_MS });
      const [x1, y1, x2, y2] = frame;
      await p.mouse.move(x1, y1);
      await p.mouse.down();
      await p.mouse.move(x2, y2, { steps: 8 });
      await p.mouse.up();
    } else await clickWidget(p, "button", "Whole view");
    const before = widget.reportCount();
    await p.waitForFunction(() => document.getElementById("talvenor-root").shadowRoot.querySelector("textarea"), { timeout: STEP_MS });
    await p.evaluate(() => {
      const root = document.getElementById("talvenor-root").shadowRoot;
      const set = (el, v) => {
        el.value = v;
        el.dispatchEvent(new Event("input", { bubbles: true }));
      };
      set(root.querySelector("input[autocomplete=name]"), "Ada");
      set(root.querySelector("textarea"), "What I see");
    });
    await clickWidget(p, "button", "Send");
    await p.waitForFunction(() => document.getElementById("talvenor-root").shadowRoot.textContent.includes("Thank you!"), {
      timeout: STEP_MS,
    });
    assert.equal(widget.reportCount(), before + 1);
    const row = widget.lastReport();
    assert.ok(row.screenshot, "a screenshot was stored");
    const bytes = widget.reportFile(row.id, row.screenshot);
    const image = await p.evaluate(
      async (b64, points) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const bmp = await createImageBitmap(new Blob([bytes], { type: "image/webp" }));
        const c = document.createElement("canvas");
        c.width = bmp.width;
        c.height = bmp.height;
        const ctx = c.getContext("2d");
        ctx.drawImage(bmp, 0, 0);
        const pixels = points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
        return { width: bmp.width, height: bmp.height, pixels };
      },
      Buffer.from(bytes).toString("base64"),
      points.map(([x, y]) => [x, y]),
    );
    image.type = row.screenshot;
    image.said = said;
    return image;
  } finally {
    await p.close().catch(() => {});
  }
}

const COLORS = { blue: [0, 0, 255], white: [255, 255, 255] };
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 40);

function check(img, points) {
  for (const [n, [x, y, color]] of points.entries())
    assert.ok(near(img.pixels[n], COLORS[color]), `at ${x},${y}: ${img.pixels[n]} is not ${color}`);
}

// A ticked box is its fill colour with a white tick, a cleared one white;
// the chosen radio a ring and a dot of its colour. Points sit on the fill,
// off the tick's stroke (the picture is lossy WebP: edges blur).
const TICKED = [
  [106, 130, "blue"],
  [225, 125, "white"],
  [306, 130, "blue"],
  [103, 220, "blue"],
  [120, 220, "blue"],
  [225, 220, "white"],
];

test(
  "Firefox: whole view keeps ticked boxes and the chosen radio, as WebP of the view's size, with a clean console",
  { timeout: CASE_MS },
  async () => {
    const img = await withLimit(report("/controls", null, TICKED), CASE_MS - 5000, "the report");
    assert.deepEqual([img.width, img.height], [1000, 720]);
    assert.match(img.type, /\.webp$/);
    check(img, TICKED);
    assert.deepEqual(img.said, []);
  },
);

test("Firefox: a dragged area shows that part of the view, ticks included", { timeout: CASE_MS }, async () => {
  const points = TICKED.map(([x, y, c]) => [x - 50, y - 50, c]);
  const img = await withLimit(report("/controls", [50, 50, 450, 350], points), CASE_MS - 5000, "the report");
  assert.deepEqual([img.width, img.height], [400, 300]);
  check(img, points);
});
