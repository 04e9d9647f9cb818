// Screenshots drawn where the tester sees things: a phone screen panned over
// a layout wider than it, rows placed more than a million px down, and lines
// of an old page without doctype. Each page is captured through the real
// widget and server; the stored image's pixels are compared with the colours
// the page itself has at those places on screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite, startWidgetServer, scriptTag, swipe } from "./widget-helpers.mjs";

let browser;
let widget;
let site;

const PALETTE = [
  [224, 16, 16],
  [16, 16, 224],
  [0, 160, 0],
  [240, 200, 0],
];

// A grid of 100 px cells, 800 px wide: on a phone the layout viewport widens
// to it and the screen can be panned. Cell (col, row) has colour (col + row) % 4.
function gridPage() {
  const cells = [];
  for (let row = 0; row < 40; row++)
    for (let col = 0; col < 8; col++)
      cells.push(`<div style="left:${col * 100}px;top:${row * 100}px;background:rgb(${PALETTE[(col + row) % 4]})"></div>`);
  return `<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
    <style>body{margin:0}.grid{position:relative;width:800px;height:4000px}.grid div{position:absolute;width:100px;height:100px}</style></head>
    <body><div class="grid">${cells.join("")}</div>`;
}

// Rows 7 px tall, alternating red and blue, placed absolutely about 1.8
// million px down a tall list, as a virtualised list scrolled to its middle.
const FIRST_ROW = 257000;
function longListPage() {
  const rows = [];
  for (let i = FIRST_ROW; i < FIRST_ROW + 140; i++)
    rows.push(`<div style="top:${i * 7}px;background:rgb(${PALETTE[i % 2]})"></div>`);
  return `<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0}
    .list{position:relative;height:3600000px}.list div{position:absolute;left:0;width:600px;height:7px}</style></head>
    <body><div class="list">${rows.join("")}</div>`;
}

// No doctype: a table cell that holds only an image is as tall as the
// image, without the descent of the cell's own 16 px font below it.
const GIF = "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
function quirksPage() {
  const rows = [];
  for (let i = 0; i < 120; i++)
    rows.push(`<table class="c${i % 2}" width="700" cellspacing="0" cellpadding="0"><tr><td><img src="${GIF}" width="16" height="10"></td></tr></table>`);
  return `<html><head><title>Old</title><style>body{margin:0}.c0{background:rgb(${PALETTE[0]})}.c1{background:rgb(${PALETTE[1]})}</style></head>
    <body>${rows.join("")}`;
}

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = {};
  site = await startSite(pages);
  const { key } = await widget.createProject({ origins: [site.origin], features: { annotate: false, tester_feedback: false } });
  const tag = scriptTag(widget.origin, key) + "</body></html>";
  Object.assign(pages, { "/grid": gridPage() + tag, "/long-list": longListPage() + tag, "/quirks": quirksPage() + tag });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

// Opens the page scrolled to y, lets prepare() move the screen, opens the
// widget (whose focus may move the screen again), takes
// "Whole view", sends the report and returns expected(page) (the places
// to check, [x, y, rgb] in the picture's pixels, worked out in the page as
// the capture starts) with the stored image's pixels there.
async function capture(name, { y = 0, mobile = false, prepare, expected }) {
  const context = await browser.newContext(
    mobile ? { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true } : { viewport: { width: 1000, height: 720 } },
  );
  try {
    const p = await context.newPage();
    await p.goto(site.origin + "/" + name);
    await p.waitForSelector(shadow("button.launch"), { state: "attached" });
    await p.evaluate((y) => window.scrollTo(0, y), y);
    if (prepare) await prepare(context, p);
    // The widget's buttons are fixed to the layout viewport, which may reach
    // past the screen: they are pressed wherever they are.
    await p.locator(shadow("button.launch")).dispatchEvent("click");
    const whole = p.locator(shadow("button:text('Whole view')"));
    await whole.waitFor();
    const checks = await p.evaluate(expected);
    await whole.dispatchEvent("click");
    await p.waitForSelector(shadow("textarea"), { timeout: 20000 });
    await p.fill(shadow("input[autocomplete=name]"), "Ada");
    await p.fill(shadow("textarea"), "What I see");
    const count = widget.reportCount();
    await p.locator(shadow("button:text('Send')")).dispatchEvent("click");
    await p.waitForSelector(shadow("text=Thank you!"), { timeout: 20000 });
    assert.equal(widget.reportCount(), count + 1);
    const row = widget.lastReport();
    assert.ok(row.screenshot, `${name}: a screenshot was stored`);
    const b64 = Buffer.from(widget.reportFile(row.id, row.screenshot)).toString("base64");
    const pixels = await p.evaluate(
      async ([b64, points]) => {
        const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const ctx = c.getContext("2d");
        ctx.drawImage(bmp, 0, 0);
        return points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
      },
      [b64, checks.points.map(([x, y]) => [x, y])],
    );
    return { ...checks, pixels };
  } finally {
    await context.close();
  }
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 40);

function assertColours(label, r) {
  const wrong = r.points.filter(([, , want], i) => !near(r.pixels[i], want)).map(([x, y, want]) => `${x},${y} not ${want}`);
  assert.deepEqual(wrong, [], `${label} (${r.note ?? ""})`);
}

test("a phone screen panned over a layout wider than it is pictured where it stands", async () => {
  const r = await capture("grid", {
    y: 1200,
    mobile: true,
    prepare: (context, p) => swipe(context, p, 180, 130),
    expected: () => {
      const v = window.visualViewport;
      const points = [];
      for (let sx = 30; sx < 390; sx += 60)
        for (let sy = 40; sy < 844; sy += 120) {
          // The page's own colour under that point of the screen, away
          // from the edges of its cell.
          const edge = (n) => n % 100 < 8 || n % 100 > 92;
          if (edge(sx + v.offsetLeft + scrollX) || edge(sy + v.offsetTop + scrollY)) continue;
          const el = document.elementsFromPoint(sx + v.offsetLeft, sy + v.offsetTop).find((e) => e.parentElement?.className === "grid");
          points.push([sx, sy, getComputedStyle(el).backgroundColor.match(/\d+/g).map(Number)]);
        }
      return { points, note: `screen at ${v.offsetLeft},${v.offsetTop} of the layout viewport ${innerWidth}x${innerHeight} scrolled ${scrollY}`, moved: v.offsetLeft > 20 };
    },
  });
  assert.ok(r.moved, `the screen was panned: ${r.note}`);
  assert.ok(r.points.length > 20);
  assertColours("panned phone", r);
});

test("rows placed 1.8 million px down keep their places in the picture", async () => {
  const r = await capture("long-list", {
    y: FIRST_ROW * 7 + 100,
    expected: () => {
      const points = [];
      for (const row of document.querySelectorAll(".list div")) {
        const b = row.getBoundingClientRect();
        if (b.top < 2 || b.bottom > 700) continue;
        points.push([300, Math.round(b.top + 3), getComputedStyle(row).backgroundColor.match(/\d+/g).map(Number)]);
      }
      return { points };
    },
  });
  assert.ok(r.points.length > 80);
  assertColours("long list", r);
});

test("table rows of a page without doctype keep their quirks-mode height", async () => {
  const r = await capture("quirks", {
    y: 200,
    expected: () => {
      const points = [];
      for (const block of document.querySelectorAll("body > table")) {
        const b = block.getBoundingClientRect();
        if (b.top < 2 || b.bottom > 700) continue;
        points.push([600, Math.round(b.top + b.height / 2), getComputedStyle(block).backgroundColor.match(/\d+/g).map(Number)]);
      }
      return { points, note: `rows ${document.querySelector("body > table").getBoundingClientRect().height} px tall` };
    },
  });
  assert.ok(r.points.length > 30);
  assertColours("quirks rows", r);
});
