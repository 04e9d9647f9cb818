// Automatic error capture in a real browser on a customer page of another
// origin, against the real server: each kind of error arrives and is grouped,
// repeats are sent once, the per-session cap holds across a reload, a noisy
// page still fits the server's limit, and errors left in the queue go out by
// beacon when the page is left. The reporter's filter rules are checked
// directly on a table of cases.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { createRequire } from "node:module";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page, repoRoot } from "./widget-helpers.mjs";

let browser;
let widget;
let site;
let project;
const pages = {};
const shadow = (sel) => `#talvenor-root >> ${sel}`;

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  site = await startSite(pages);
  project = await widget.createProject({
    origins: [site.origin],
    features: { error_capture: true, tester_feedback: false, annotate: false },
    error_options: { requests: true, requests_4xx: false, console: true, sample_rate: 100, max_per_session: 5, ignore: ["ResizeObserver"] },
  });
  // throwAt(message) throws from one fixed place of the page's own script.
  const script = `<script>
    function throwAt(message) { setTimeout(function fail() { throw new Error(message); }); }
  </script>`;
  pages["/"] = page({ head: script, body: `<h1>Shop</h1>${scriptTag(widget.origin, project.key)}` });
  pages["/away"] = page({ body: "<p>elsewhere</p>" });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

// The page's record of the widget's error requests, kept in local storage so
// that beacons sent while leaving are still listed on the next page. Installed
// before the widget, so the widget's calls pass through it.
function recordSends() {
  const list = () => JSON.parse(localStorage.getItem("sent") || "[]");
  const add = (entry) => localStorage.setItem("sent", JSON.stringify([...list(), entry]));
  const describe = (via, body) => {
    const part = body.get("error");
    const entry = { via, bytes: part.size, replay: body.has("replay") };
    add(entry);
    if (via === "fetch")
      part.text().then((text) => {
        const b = JSON.parse(text);
        const all = list();
        Object.assign(all.find((e) => e.bytes === entry.bytes && !e.kind) || {}, {
          kind: b.kind,
          message: b.message,
          session: b.session,
          testerKey: "tester_key" in b,
          request: b.request,
          contextKeys: Object.keys(b.context),
          console: b.context.console?.length,
        });
        localStorage.setItem("sent", JSON.stringify(all));
      });
  };
  const own = window.fetch;
  window.fetch = function (url, init) {
    if (String(url).endsWith("/errors") && init?.body instanceof FormData) describe("fetch", init.body);
    return own.apply(this, arguments);
  };
  const beacon = navigator.sendBeacon.bind(navigator);
  navigator.sendBeacon = (url, body) => {
    if (String(url).endsWith("/errors") && body instanceof FormData) describe("beacon", body);
    return beacon(url, body);
  };
}

// One browser tab session on the customer's site.
async function session(init) {
  const context = await browser.newContext();
  await context.addInitScript(recordSends);
  const p = await context.newPage();
  if (init) await p.addInitScript(init);
  const open = async (route = "/") => {
    await p.goto(site.origin + route);
    await p.waitForSelector(shadow("button.launch"), { state: "attached" });
  };
  const sent = () => p.evaluate(() => JSON.parse(localStorage.getItem("sent") || "[]"));
  return { context, p, sent, open };
}

const groups = () =>
  widget.query(`SELECT kind, message, count FROM error_groups WHERE project_id = ${project.id} ORDER BY id`);
const waitFor = async (fn, what) => {
  for (let i = 0; i < 100; i++) {
    if (fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail("timed out waiting for " + what);
};

test("each kind arrives grouped; repeats go once and the cap holds across a reload", async () => {
  const s = await session();
  await s.open();
  await s.p.evaluate(() => {
    throwAt("Cart 12 failed");
    throwAt("Cart 13 failed"); // differs only in its number: the same error
    throwAt("ResizeObserver loop limit exceeded"); // ignored by the project
    Promise.reject(new TypeError("price missing"));
    fetch("/echo?status=503");
    fetch("/echo?status=404"); // 4xx are not wanted by this project
    console.error("checkout: timeout after", 3000, "ms");
    console.warn("only a warning");
  });
  await waitFor(() => groups().length === 4, "four groups");
  await s.p.waitForTimeout(1500);
  const parts = await s.sent();
  assert.equal(parts.length, 4);
  assert.deepEqual(parts.map((b) => b.kind).sort(), ["console", "error", "rejection", "request"]);
  const request = parts.find((b) => b.kind === "request");
  assert.deepEqual(request.request, { method: "GET", url: site.origin + "/echo?status=…", status: 503 });
  assert.equal(request.message, "");
  assert.equal(parts.find((b) => b.kind === "console").message, "checkout: timeout after 3000 ms");
  for (const b of parts) {
    assert.equal(b.session, parts[0].session);
    assert.deepEqual(b.contextKeys, ["console", "errors", "network", "steps", "sent_at"]);
    assert.equal(b.testerKey, false, "no tester feature, no tester key");
    assert.equal(b.via, "fetch");
  }
  await waitFor(() => groups().length === 4, "four groups");
  assert.deepEqual(groups().map((g) => [g.kind, g.count]).sort(), [["console", 1], ["error", 1], ["rejection", 1], ["request", 1]]);

  // Same tab after a reload: the seen error stays unsent, one new error fills
  // the cap of five, the next is refused.
  await s.open();
  assert.equal(await s.p.evaluate(() => sessionStorage.getItem("tvn-err-count")), "4");
  await s.p.evaluate(() => throwAt("Cart 99 failed"));
  await s.p.waitForTimeout(300);
  await s.p.evaluate(() => throwAt("Coupon rejected"));
  await s.p.waitForTimeout(300);
  await s.p.evaluate(() => throwAt("Shipping unknown"));
  await s.p.waitForTimeout(2500);
  const all = await s.sent();
  assert.equal(all.length, 5);
  assert.match(all[4].message, /Coupon rejected/);
  assert.equal(groups().length, 5);
  assert.equal(await s.p.evaluate(() => JSON.parse(sessionStorage.getItem("tvn-err-seen")).length), 5);
  await s.context.close();
});

test("an unsampled session sends nothing", async () => {
  const s = await session(() => sessionStorage.setItem("tvn-err-sample", "0"));
  await s.open();
  await s.p.evaluate(() => throwAt("never sent"));
  await s.p.waitForTimeout(2200);
  assert.deepEqual(await s.sent(), []);
  await s.context.close();
});

test("a noisy page's error part stays under the server's byte limit", async () => {
  const before = groups().length;
  const s = await session();
  await s.open();
  // 200 console lines of 1990 three-byte characters: about 1.2 MB of UTF-8,
  // under the report's character guard but over the error part's byte limit.
  await s.p.evaluate(() => {
    for (let i = 0; i < 200; i++) console.log(i + "€".repeat(1990));
    throwAt("after the noise");
  });
  await waitFor(() => groups().length === before + 1, "the group");
  const [sent] = await s.sent();
  assert.ok(sent.bytes <= 524288, `error part of ${sent.bytes} bytes`);
  assert.ok(sent.bytes > 400000, `the budget is used, not wasted: ${sent.bytes} bytes`);
  assert.ok(sent.console > 0 && sent.console < 200, `kept ${sent.console} console lines`);
  await waitFor(() => groups().length === before + 1, "the group");
  await s.context.close();
});

test("errors still queued when the page is left go out by beacon, without a recording", async () => {
  const before = groups().length;
  const s = await session();
  await s.open();
  await s.p.evaluate(() => {
    throwAt("left behind one");
    throwAt("left behind two 2");
  });
  await s.p.waitForTimeout(200);
  await s.p.goto(site.origin + "/away");
  await waitFor(() => groups().length === before + 2, "two groups from beacons");
  assert.deepEqual(
    (await s.sent()).map((e) => [e.via, e.replay]),
    [["beacon", false], ["beacon", false]],
  );
  await s.context.close();
});

test("an error while a report is being sent waits until the report is done", async () => {
  const before = groups().length;
  const s = await session();
  await s.open();
  let reportDone = 0;
  await s.p.route(`${widget.origin}/**/reports`, async (route) => {
    await new Promise((r) => setTimeout(r, 2500));
    await route.continue();
    reportDone = Date.now();
  });
  await s.p.click(shadow("button.launch"));
  await s.p.click(shadow('.toolbar button:has-text("Without screenshot")'));
  await s.p.fill(shadow("#tvn-name"), "Ada");
  await s.p.fill(shadow("#tvn-comment"), "slow");
  await s.p.click(shadow('button[type="submit"]'));
  await s.p.evaluate(() => throwAt("during the report"));
  await s.p.waitForSelector(shadow(".thanks"));
  await waitFor(() => groups().length === before + 1, "the error after the report");
  assert.ok(reportDone > 0, "the report went first");
  await s.context.close();
});

// The reporter alone, in a page: which captures it takes.
async function reporterHarness() {
  const require = createRequire(path.join(repoRoot, "web/package.json"));
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `import { createReporter, fingerprint } from "./widget/errors"; window.__tvnErrors = { createReporter, fingerprint };`,
      resolveDir: path.join(repoRoot, "web/src"),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

test("capture rules: kinds, own script, ignore patterns and fingerprints", async () => {
  const p = await browser.newPage();
  await p.setContent(`<script>${await reporterHarness()}</script>`);
  const own = "https://tvn.example";
  const cases = [
    // [what, options, kind, entry, taken]
    ["uncaught error", {}, "error", { message: "x" }, true],
    ["rejection", {}, "rejection", { message: "x" }, true],
    ["console without the option", {}, "console", { message: "x" }, false],
    ["console with it", { console: true }, "console", { message: "x" }, true],
    ["503 without requests", {}, "request", { method: "GET", url: "/a", status: 503 }, false],
    ["503 with requests", { requests: true }, "request", { method: "GET", url: "/a", status: 503 }, true],
    ["network failure", { requests: true }, "request", { method: "GET", url: "/a", status: 0 }, true],
    ["404 without 4xx", { requests: true }, "request", { method: "GET", url: "/a", status: 404 }, false],
    ["404 with 4xx", { requests: true, requests_4xx: true }, "request", { method: "GET", url: "/a", status: 404 }, true],
    ["unknown kind", {}, "resource", { message: "x" }, false],
    ["widget's own frame first", {}, "error", { message: "x", stack: `Error: x\n    at f (${own}/embed.js:1:2)\n    at g (https://shop.example/app.js:3:4)` }, false],
    ["page frame first", {}, "error", { message: "x", stack: `Error: x\n    at g (https://shop.example/app.js:3:4)\n    at f (${own}/embed.js:1:2)` }, true],
    ["widget's source", {}, "error", { message: "x", source: `${own}/embed.js` }, false],
    ["bare Script error.", {}, "error", { message: " Script error. " }, false],
    ["Script error. with a source", {}, "error", { message: "Script error.", source: "https://cdn.example/a.js" }, true],
    ["ignore pattern in any case", { ignore: ["chunkloaderror"] }, "error", { message: "ChunkLoadError: 7" }, false],
    ["ignore pattern in the stack", { ignore: ["extension://"] }, "error", { message: "x", stack: "at chrome-extension://abc/x.js:1:1" }, false],
  ];
  const got = await p.evaluate(
    ({ cases, own }) =>
      cases.map(([, options, kind, entry]) => {
        const mem = new Map();
        const session = {
          get: (k) => mem.get(k) ?? null,
          set: (k, v) => mem.set(k, v),
          getJSON: (k, d) => (mem.has(k) ? JSON.parse(mem.get(k)) : d),
          setJSON: (k, v) => mem.set(k, JSON.stringify(v)),
          remove: (k) => mem.delete(k),
        };
        const r = window.__tvnErrors.createReporter({ options, session, origin: own, busy: () => false, send() {} });
        return r.capture(kind, { t: 0, ...entry });
      }),
    { cases, own },
  );
  cases.forEach(([what, , , , taken], i) => assert.equal(got[i], taken, what));

  const prints = await p.evaluate(() => {
    const f = window.__tvnErrors.fingerprint;
    return [
      f("error", { message: "Item 42 of 7", stack: "Error\n    at buy (https://shop.example/app.js:120:15)" }),
      f("error", { message: "Item 43 of 8", stack: "Error\n    at buy (https://shop.example/app.js:120:99)" }),
      f("error", { message: "y", source: "https://shop.example/app.js" }),
      f("request", { method: "POST", url: "https://shop.example/api/orders/123?x=…", status: 503 }),
    ];
  });
  assert.equal(prints[0], "error|Item # of #|at buy (https://shop.example/app.js:120)");
  assert.equal(prints[0], prints[1]);
  assert.equal(prints[2], "error|y|https://shop.example/app.js");
  assert.equal(prints[3], "request|POST|https://shop.example/api/orders/#|5");
  await p.close();
});
