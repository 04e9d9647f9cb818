// The technical-context collectors in a real browser: console, errors, fetch
// and XMLHttpRequest with request IDs and trace headers, steps, pausing,
// stopping and the size guard. The collector module is bundled on its own
// so each test can drive one collector object directly.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite, serve, send, page, harnessScript, nativeHooks } from "./widget-helpers.mjs";

let browser;
let site;
let other;
let own;
let harness;

before(async () => {
  browser = await launchBrowser();
  harness = await harnessScript();
  const body = `
    <form id="signup" onsubmit="event.preventDefault()"><input type="password" id="pw"><input name="q" data-feedback-mask>
      <button id="go" type="submit">${"Send the form now ".repeat(8)}</button></form>
    <div data-feedback-mask><span class="inner">secret text</span></div>
    <ul><li class="item">one</li><li class="item">two</li></ul>`;
  site = await startSite({
    "/": page({ body }),
    scripts: { "/boom.js": 'window.boom = () => setTimeout(() => { throw new Error("boom token=abc123"); });' },
  });
  other = await startSite({ "/": page() });
  own = await serve((req, res) => send(res, 500, "own", { "Access-Control-Allow-Origin": "*" }));
});

after(async () => {
  await browser?.close();
  await site?.close();
  await other?.close();
  await own?.close();
});

// A fresh page with a collector object in window.c and captured events in window.told.
async function fresh() {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.goto(site.origin + "/?token=abc&plain=1#/route?x=1");
  await p.addScriptTag({ content: harness });
  await p.evaluate((ownOrigin) => {
    window.told = [];
    window.c = window.__tvnTest.createCollectors({
      isOwn: (u) => u === ownOrigin || u.startsWith(ownOrigin + "/"),
      isWidget: () => false,
      onNavigate: () => {
        window.navigations = (window.navigations || 0) + 1;
      },
    });
    window.c.onCapture((kind, entry) => window.told.push({ kind, entry }));
  }, own.origin);
  return { p, context };
}

const build = (p) => p.evaluate(() => window.c.build());

test("console calls are recorded formatted and redacted, the widget's own skipped", async () => {
  const { p, context } = await fresh();
  const result = await p.evaluate(() => {
    const r = console.log("x", { a: 1, "b-c": [1, 2] }, null, undefined, 5n, new Map([[1, 2]]));
    console.info("[Talvenor] own message");
    console.warn("login with password=hunter2 done");
    console.error(new TypeError("bad"));
    const circular = { name: "loop" };
    circular.self = circular;
    console.debug(circular, Array.from({ length: 35 }, (_, i) => i), { deep: { deeper: { deepest: { x: 1 } } } });
    return r;
  });
  assert.equal(result, undefined);
  const ctx = await build(p);
  const lines = ctx.console.map((e) => [e.level, e.text]);
  assert.equal(lines.length, 4);
  assert.deepEqual(lines[0], ["log", 'x {a: 1, "b-c": [1, 2]} null undefined 5n Map(1)']);
  assert.deepEqual(lines[1], ["warn", "login with password=[redacted] done"]);
  assert.equal(lines[2][0], "error");
  assert.match(lines[2][1], /^TypeError: bad\n?/);
  assert.equal(
    lines[3][1],
    '{name: "loop", self: [Circular]} [' +
      Array.from({ length: 30 }, (_, i) => i).join(", ") +
      ", … 5 more] {deep: {deeper: {deepest: {…}}}}",
  );
  const told = await p.evaluate(() => window.told);
  assert.equal(told.length, 1);
  assert.equal(told[0].kind, "console");
  assert.equal(told[0].entry.message, lines[2][1]);
  await context.close();
});

test("the console ring keeps the newest 200 entries", async () => {
  const { p, context } = await fresh();
  await p.evaluate(() => {
    for (let i = 0; i < 251; i++) console.log("n" + i);
  });
  const ctx = await build(p);
  assert.equal(ctx.console.length, 200);
  assert.equal(ctx.console[0].text, "n51");
  assert.equal(ctx.console[199].text, "n250");
  await context.close();
});

test("uncaught errors, rejections and failed resources are recorded", async () => {
  const { p, context } = await fresh();
  await p.addScriptTag({ url: "/boom.js?v=1" });
  await p.evaluate(async () => {
    window.boom();
    Promise.reject(new RangeError("nope"));
    Promise.reject({ reason: 7 });
    const img = document.createElement("img");
    // The failed load is an event to wait for; a fixed pause lost it on a busy machine.
    const failed = new Promise((r) => img.addEventListener("error", r, { once: true }));
    img.src = "/missing.png?sig=xyz&size=2";
    document.body.appendChild(img);
    await failed;
    await new Promise((r) => setTimeout(r, 50));
  });
  const ctx = await build(p);
  const byKind = (k) => ctx.errors.filter((e) => e.kind === k);
  const [err] = byKind("error");
  assert.equal(err.message, "Uncaught Error: boom token=[redacted]");
  assert.equal(err.source, site.origin + "/boom.js?v=…");
  assert.ok(err.line > 0 && err.col > 0);
  assert.match(err.stack, /^Error: boom token=\[redacted\]\n/);
  assert.ok(err.stack.includes(site.origin + "/boom.js?v=…:1:"), err.stack);
  const rejections = byKind("rejection");
  assert.deepEqual(
    rejections.map((e) => e.message),
    ["RangeError: nope", "{reason: 7}"],
  );
  assert.equal(rejections[1].stack, "");
  assert.deepEqual(byKind("resource").map(({ t, ...rest }) => rest), [
    { kind: "resource", tag: "img", url: site.origin + "/missing.png?sig=…&size=…", message: "img failed to load" },
  ]);
  const told = (await p.evaluate(() => window.told)).map((x) => x.kind).sort();
  assert.deepEqual(told, ["error", "rejection", "rejection"]);
  await context.close();
});

test("fetch and XHR are recorded with request IDs; the widget's own server is left alone", async () => {
  const { p, context } = await fresh();
  await p.evaluate(async (ownOrigin) => {
    await fetch("/echo?set=X-Request-Id:abc-123&q=secret");
    await fetch(new Request("/echo?status=503&set=X-Request-Id:has blank&set=X-Correlation-Id:corr-9"), { method: "post" });
    await fetch(ownOrigin + "/ping");
    await fetch("http://127.0.0.1:9/closed").catch(() => {});
    await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("put", "/echo?status=404&set=X-Request-Id:" + "a".repeat(201) + "&set=traceparent:00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
      x.onloadend = resolve;
      x.send("body");
    });
    await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", ownOrigin + "/x");
      x.onloadend = resolve;
      x.send();
    });
  }, own.origin);
  const ctx = await build(p);
  const net = ctx.network.map(({ t, duration, ...rest }) => rest);
  assert.deepEqual(net, [
    { type: "fetch", method: "GET", url: site.origin + "/echo?set=…&q=…", status: 200, error: "", rid: "abc-123", rid_header: "x-request-id" },
    { type: "fetch", method: "POST", url: site.origin + "/echo?status=…&set=…&set=…", status: 503, error: "", rid: "corr-9", rid_header: "x-correlation-id" },
    { type: "fetch", method: "GET", url: "http://127.0.0.1:9/closed", status: 0, error: "Failed to fetch" },
    {
      type: "xhr",
      method: "PUT",
      url: site.origin + "/echo?status=…&set=…&set=…",
      status: 404,
      error: "",
      rid: "0af7651916cd43dd8448eb211c80319c",
      rid_header: "traceparent",
    },
  ]);
  assert.ok(ctx.network.every((e) => Number.isInteger(e.duration) && e.t > 0));
  const told = await p.evaluate(() => window.told.map((x) => [x.kind, x.entry.status]));
  assert.deepEqual(told, [
    ["request", 503],
    ["request", 0],
    ["request", 404],
  ]);
  // Switching request IDs off removes them when the context is built.
  await p.evaluate(() => window.c.configure({ requestIDs: false }));
  assert.ok((await build(p)).network.every((e) => !("rid" in e) && !("rid_header" in e)));
  await context.close();
});

test("traceparent goes only on same-origin requests that carry none", async () => {
  const { p, context } = await fresh();
  const pageTrace = "00-11111111111111111111111111111111-2222222222222222-01";
  const seen = await p.evaluate(
    async ({ otherOrigin, pageTrace }) => {
      const headerOf = async (res) => (await res.json()).headers.traceparent ?? null;
      const out = {};
      out.before = await headerOf(await fetch("/echo"));
      window.c.configure({ traceparent: true });
      out.plain = await headerOf(await fetch("/echo"));
      out.objectCase = await headerOf(await fetch("/echo", { headers: { TraceParent: pageTrace } }));
      out.headersMap = await headerOf(await fetch("/echo", { headers: new Headers({ traceparent: pageTrace }) }));
      out.pairs = await headerOf(await fetch("/echo", { headers: [["x-a", "1"]], method: "POST", body: "b" }));
      out.request = await headerOf(await fetch(new Request("/echo", { headers: { Traceparent: pageTrace } })));
      out.cross = await headerOf(await fetch(otherOrigin + "/echo"));
      const xhr = (set) =>
        new Promise((resolve) => {
          const x = new XMLHttpRequest();
          x.open("GET", "/echo");
          if (set) x.setRequestHeader("TRACEPARENT", pageTrace);
          x.onload = () => resolve(JSON.parse(x.responseText).headers.traceparent ?? null);
          x.send();
        });
      out.xhr = await xhr(false);
      out.xhrPage = await xhr(true);
      return out;
    },
    { otherOrigin: other.origin, pageTrace },
  );
  const shape = /^00-([0-9a-f]{32})-[0-9a-f]{16}-01$/;
  assert.equal(seen.before, null);
  assert.match(seen.plain, shape);
  assert.equal(seen.objectCase, pageTrace);
  assert.equal(seen.headersMap, pageTrace);
  assert.match(seen.pairs, shape);
  assert.equal(seen.request, pageTrace);
  assert.equal(seen.cross, null);
  assert.match(seen.xhr, shape);
  assert.equal(seen.xhrPage, pageTrace);
  // The pairs request kept its own header too.
  const pairsRequest = site.seen.filter((r) => r.path === "/echo" && r.method === "POST").at(-1);
  assert.equal(pairsRequest.headers["x-a"], "1");
  assert.equal(pairsRequest.body, "b");
  const ctx = await build(p);
  const traced = ctx.network.filter((e) => e.trace_id).map((e) => e.trace_id);
  assert.deepEqual(traced, [seen.plain, seen.pairs, seen.xhr].map((h) => shape.exec(h)[1]));
  await context.close();
});

test("steps: load, navigation, clicks with masked and cut texts, submits", async () => {
  const { p, context } = await fresh();
  await p.evaluate(() => {
    history.pushState({}, "", "/shop?item=5&ref=mail#top");
    history.replaceState({}, "", "/shop#/route?x=1");
  });
  await p.click("#pw");
  await p.click("input[name=q]");
  await p.click("li.item >> nth=1");
  await p.click("#go");
  const ctx = await build(p);
  const steps = ctx.steps.map(({ t, ...rest }) => rest);
  assert.deepEqual(steps[0], { type: "load", url: site.origin + "/?token=…&plain=…#/route?x=…" });
  assert.deepEqual(steps.slice(1, 3), [
    { type: "navigate", how: "push", url: site.origin + "/shop?item=…&ref=…#top" },
    { type: "navigate", how: "replace", url: site.origin + "/shop#/route?x=…" },
  ]);
  assert.equal(await p.evaluate(() => window.navigations), 2);
  assert.deepEqual(steps[3], { tag: "input", role: "", selector: "input#pw", text: "", masked: true, type: "click" });
  assert.deepEqual(steps[4], {
    tag: "input",
    role: "",
    selector: 'form#signup > input[name="q"]',
    text: "",
    masked: true,
    type: "click",
  });
  assert.deepEqual(steps[5], { tag: "li", role: "", selector: "ul > li.item:nth-of-type(2)", text: "two", type: "click" });
  const button = steps[6];
  assert.equal(button.selector, "button#go");
  assert.equal(button.text.length, 80);
  assert.ok(button.text.endsWith("…") && button.text.startsWith("Send the form now Send"));
  assert.deepEqual(steps[7], { tag: "form", selector: "form#signup", type: "submit" });
  await context.close();
});

test("while paused nothing is recorded or told; stop gives the page its functions back", async () => {
  const { p, context } = await fresh();
  await p.evaluate(async () => {
    window.c.pause(true);
    console.error("hidden");
    await fetch("/echo?status=500");
    window.c.pause(false);
  });
  let ctx = await build(p);
  assert.equal(ctx.console.length, 0);
  assert.equal(ctx.network.length, 0);
  assert.deepEqual(await p.evaluate(() => window.told), []);

  // A hook replaced by the page after ours stays the page's own.
  const result = await p.evaluate(() => {
    const mine = function pageLog() {};
    const wrappedError = console.error;
    console.warn = mine;
    window.c.stop();
    return { warnKept: console.warn === mine, errorRestored: console.error !== wrappedError };
  });
  assert.deepEqual(result, { warnKept: true, errorRestored: true });
  const hooks = await nativeHooks(p);
  assert.ok(Object.values(hooks).every(Boolean), JSON.stringify(hooks));
  await p.evaluate(() => console.log("after stop"));
  ctx = await build(p);
  assert.equal(ctx.console.length, 0);
  await context.close();
});

test("the page's calls, results and errors pass through the hooks unchanged", async () => {
  const { p, context } = await fresh();
  const out = await p.evaluate(async () => {
    const res = await fetch("/echo?status=201");
    let thrown = null;
    try {
      await fetch("http://127.0.0.1:9/closed");
    } catch (e) {
      thrown = e instanceof TypeError;
    }
    let syncThrow = null;
    try {
      new XMLHttpRequest().send();
    } catch (e) {
      syncThrow = e.name;
    }
    const pushed = history.pushState({ a: 1 }, "", "/p");
    return { status: res.status, thrown, syncThrow, pushed, state: history.state };
  });
  assert.deepEqual(out, { status: 201, thrown: true, syncThrow: "InvalidStateError", pushed: undefined, state: { a: 1 } });
  await context.close();
});

test("the context is cut to the byte budget, oldest tenth of the largest list first", async () => {
  const { p, context } = await fresh();
  const out = await p.evaluate(() => {
    // 200 entries of 1999 three-byte characters: about 1.2 MB of UTF-8 in 0.4 M characters.
    for (let i = 0; i < 200; i++) console.log("€".repeat(1999) + String(i % 10));
    console.info("tail");
    const ctx = window.c.build();
    const bytes = new TextEncoder().encode(JSON.stringify(ctx)).length;
    return { bytes, count: ctx.console.length, last: ctx.console.at(-1).text, steps: ctx.steps.length };
  });
  assert.ok(out.bytes <= 921600, String(out.bytes));
  assert.ok(out.count < 200 && out.count > 100, String(out.count));
  assert.equal(out.last, "tail");
  assert.equal(out.steps, 1);
  await context.close();
});
