// The session recorder in a real browser: loaded by the widget when the real
// server's configuration asks for it, masking and blocking visible in the recorded
// events, pausing of pointer events, and the two-segment buffer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page, harnessScript } from "./widget-helpers.mjs";

let browser;
let widget;
let site;
let harness;

const BODY = `
  <div id="blocked" data-feedback-block style="width:120px;height:40px"><p>blocked words</p></div>
  <p id="masked" data-feedback-mask>Secret words</p>
  <p id="open">Open text</p>
  <input id="pw" type="password" value="hunter2">
  <input id="plain" value="typed">`;

before(async () => {
  browser = await launchBrowser();
  harness = await harnessScript();
  widget = await startWidgetServer();
  const pages = { "/bare": page() };
  site = await startSite(pages);
  const recorded = await widget.createProject({ origins: [site.origin], replay: true });
  const maskAll = await widget.createProject({ origins: [site.origin], replay: true, mask_all_text: true });
  pages["/"] = page({ body: BODY + scriptTag(widget.origin, recorded.key) });
  pages["/all"] = page({ body: BODY + scriptTag(widget.origin, maskAll.key) });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

async function recordedPage(path) {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.goto(site.origin + path + "?q=secret&x=1");
  await p.waitForFunction(() => window.__tvnReplay && window.__tvnReplay.take().some((e) => e.type === 2), null, {
    timeout: 10000,
  });
  return { p, context };
}

// Finds the serialised node with the given id attribute in a full snapshot.
function findById(node, id) {
  if (node.attributes && node.attributes.id === id) return node;
  for (const child of node.childNodes || []) {
    const found = findById(child, id);
    if (found) return found;
  }
  return null;
}
function findByTag(node, tag) {
  if (node.tagName === tag) return node;
  for (const child of node.childNodes || []) {
    const found = findByTag(child, tag);
    if (found) return found;
  }
  return null;
}
const textOf = (node) =>
  node.type === 3 ? node.textContent : (node.childNodes || []).map(textOf).join("");

test("the recording starts with a redacted meta event and masks and blocks what it must", async () => {
  const { p, context } = await recordedPage("/");
  const events = await p.evaluate(() => window.__tvnReplay.take());
  assert.equal(events[0].type, 4);
  assert.equal(events[0].data.href, site.origin + "/?q=…&x=…");
  const full = events.find((e) => e.type === 2).data.node;
  // Blocked elements are kept only as empty boxes of their size, without attributes.
  const body = findByTag(full, "body");
  const boxes = body.childNodes.filter((n) => n.type === 2 && "rr_width" in n.attributes);
  assert.deepEqual(
    boxes.map((n) => [n.tagName, n.attributes.rr_width, n.attributes.rr_height, n.childNodes.length, !!n.isShadowHost]),
    [
      ["div", "120px", "40px", 0, false],
      ["div", "0px", "0px", 0, true],
    ],
  );
  assert.equal(await p.evaluate(() => document.body.lastElementChild.id), "talvenor-root");
  assert.match(textOf(findById(full, "masked")), /^[* ]+$/);
  assert.equal(textOf(findById(full, "open")), "Open text");
  assert.match(findById(full, "pw").attributes.value, /^\*+$/);
  assert.match(findById(full, "plain").attributes.value, /^\*+$/);
  const json = JSON.stringify(events);
  for (const secret of ["blocked words", "Secret words", "hunter2", "typed", "q=secret", "Give feedback"]) assert.ok(!json.includes(secret), secret);
  await context.close();
});

test("with mask_all_text every text is masked", async () => {
  const { p, context } = await recordedPage("/all");
  const events = await p.evaluate(() => window.__tvnReplay.take());
  const full = events.find((e) => e.type === 2).data.node;
  assert.match(textOf(findById(full, "open")), /^[* ]+$/);
  await context.close();
});

test("while paused pointer events are dropped but page changes are kept", async () => {
  const { p, context } = await recordedPage("/");
  await p.evaluate(() => window.__tvnReplay.pause(true));
  const mark = await p.evaluate(() => window.__tvnReplay.take().length);
  await p.mouse.move(10, 10);
  await p.mouse.move(200, 150, { steps: 10 });
  await p.mouse.click(200, 150);
  await p.evaluate(() => {
    document.getElementById("open").textContent = "Changed text";
  });
  await p.waitForTimeout(300);
  const paused = (await p.evaluate(() => window.__tvnReplay.take())).slice(mark);
  const sources = paused.filter((e) => e.type === 3).map((e) => e.data.source);
  assert.ok(sources.includes(0), "the mutation is recorded: " + sources);
  assert.ok(!sources.some((s) => [1, 2, 6, 12].includes(s)), "no pointer events: " + sources);

  await p.evaluate(() => window.__tvnReplay.pause(false));
  await p.mouse.move(20, 20);
  await p.mouse.move(220, 160, { steps: 10 });
  await p.mouse.click(220, 160);
  await p.waitForTimeout(300);
  const resumed = (await p.evaluate(() => window.__tvnReplay.take())).filter((e) => e.type === 3).map((e) => e.data.source);
  assert.ok(resumed.includes(2), "clicks are recorded again");
  await context.close();
});

test("a second start and a second copy of the script leave the recorder alone; stop empties it", async () => {
  const { p, context } = await recordedPage("/");
  const same = await p.evaluate(async (origin) => {
    const first = window.__tvnReplay;
    first.start({ maskAll: true });
    const s = document.createElement("script");
    s.src = origin + "/replay.js";
    await new Promise((r) => {
      s.onload = r;
      document.head.appendChild(s);
    });
    return window.__tvnReplay === first;
  }, widget.origin);
  assert.equal(same, true);
  assert.equal(await p.evaluate(() => (window.__tvnReplay.stop(), window.__tvnReplay.take().length)), 0);
  await context.close();
});

test("the buffer keeps two segments and forces a checkout when one segment outgrows the budget", async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.goto(site.origin + "/bare");
  await p.addScriptTag({ content: harness });
  const out = await p.evaluate(() => {
    const { SegmentBuffer } = window.__tvnTest;
    // Checkouts at 0, 30, 60 and 90 s with small changes between: 95 s kept as the last two segments.
    const b = new SegmentBuffer();
    for (let s = 0; s <= 95; s++) {
      if (s % 30 === 0) {
        b.push({ type: 4, timestamp: s * 1000, data: { href: "x" } });
        b.push({ type: 2, timestamp: s * 1000, data: {} });
      } else b.push({ type: 3, timestamp: s * 1000, data: { source: 0 } });
    }
    const taken = b.take();
    const small = { first: taken[0].timestamp, types: [taken[0].type, taken[1].type], segments: b.segments.length };

    // A segment that alone outgrows 5242880 characters asks for one checkout; the checkout drops the older one.
    const big = new SegmentBuffer();
    const chunk = "x".repeat(1024 * 1024);
    big.push({ type: 4, timestamp: 1, data: {} });
    big.push({ type: 2, timestamp: 1, data: { chunk } });
    big.push({ type: 4, timestamp: 2, data: {} });
    const asks = [];
    for (let i = 0; i < 6; i++) asks.push(big.push({ type: 3, timestamp: 3 + i, data: { chunk } }));
    const beforeCheckout = big.segments.length;
    big.push({ type: 4, timestamp: 100, data: {} });
    big.push({ type: 2, timestamp: 100, data: {} });

    // A full snapshot pushed before it is measured counts once its size is added. Over the
    // budget on its own it drops the older segment but asks for no checkout, which would
    // only bring another snapshot as large; nor do later changes in its segment ask.
    const huge = new SegmentBuffer();
    huge.push({ type: 4, timestamp: 1, data: {} });
    huge.push({ type: 2, timestamp: 1, data: {} });
    huge.push({ type: 4, timestamp: 2, data: {} });
    const snapshot = { type: 2, timestamp: 2, data: { chunk: "x".repeat(6 * 1024 * 1024) } };
    const unmeasured = [huge.push(snapshot, 0), huge.segments.length];
    huge.addSize(snapshot, 6 * 1024 * 1024 + 40);
    const measured = [
      huge.segments.length,
      huge.take()[0].timestamp,
      huge.push({ type: 3, timestamp: 3, data: { source: 0 } }),
    ];
    const direct = new SegmentBuffer();
    direct.push({ type: 4, timestamp: 1, data: {} });
    const directAsk = direct.push(snapshot);
    return {
      small,
      asks,
      beforeCheckout,
      afterCheckout: big.segments.length,
      firstAfter: big.take()[0].timestamp,
      bytes: big.bytes,
      unmeasured,
      measured,
      directAsk,
    };
  });
  assert.deepEqual(out.small, { first: 60000, types: [4, 2], segments: 2 });
  // The older segment goes first once the total passes the budget; one ask per segment.
  assert.deepEqual(out.asks, [false, false, false, false, true, false]);
  assert.equal(out.beforeCheckout, 1);
  assert.equal(out.afterCheckout, 1);
  assert.equal(out.firstAfter, 100);
  assert.ok(out.bytes < 1000);
  assert.deepEqual(out.unmeasured, [false, 2]);
  assert.deepEqual(out.measured, [1, 2, false]);
  assert.equal(out.directAsk, false);
  await context.close();
});

test("a page grown over the budget gets one early checkout, not an endless series", { timeout: 60000 }, async () => {
  const { p, context } = await recordedPage("/");
  const first = await p.evaluate(() => window.__tvnReplay.take()[0].timestamp);
  // Six million characters of text: the change asks for a checkout, and the new
  // full snapshot alone is over the budget as well.
  await p.evaluate(() => {
    const big = document.createElement("div");
    big.textContent = "x".repeat(6 * 1024 * 1024);
    document.body.appendChild(big);
  });
  const checkedOut = (t0) => {
    const events = window.__tvnReplay.take();
    return events[0].timestamp > t0 && events[0].type === 4 && events[1].type === 2;
  };
  await p.waitForFunction(checkedOut, first, { timeout: 10000 });
  await p.waitForTimeout(500);
  const types = await p.evaluate(() => window.__tvnReplay.take().map((e) => e.type));
  assert.deepEqual(types.slice(0, 2), [4, 2]);
  assert.equal(types.filter((t) => t === 4).length, 1);
  await context.close();
});
