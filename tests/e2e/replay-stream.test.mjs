// A long recording on the report page is played while it is still being read:
// the first frame shows before the last part has arrived, a seek into a part
// not read yet waits for it, and the whole recording stays playable. Also the
// reader that splits the arriving JSON array into events, on its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { randomBytes } from "node:crypto";
import { setupFirstAccount, watchConsole, screenshot } from "./server.mjs";
import { launchBrowser, startWidgetServer, repoRoot } from "./widget-helpers.mjs";

const ORIGIN = "https://shop.example";

// The dashboard's array reader, bundled for node.
async function loadReader() {
  const esbuild = createRequire(path.join(repoRoot, "web/package.json"))("esbuild");
  const out = await esbuild.build({
    entryPoints: [path.join(repoRoot, "web/src/dashboard/lib/json_array_stream.ts")],
    bundle: true,
    format: "esm",
    write: false,
    logLevel: "silent",
  });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}

// Feeds text in the given pieces; answers the elements in order.
function readAll(JsonArrayStream, pieces) {
  const reader = new JsonArrayStream();
  const got = [];
  for (const p of pieces) got.push(...reader.push(p));
  got.push(...reader.end());
  return got;
}

test("the array reader gives the same elements however the text is cut", async () => {
  const { JsonArrayStream } = await loadReader();
  const events = [
    { type: 4, data: { href: "https://shop.example/", width: 800, height: 600 }, timestamp: 1000 },
    // Text that looks like an element boundary, escapes, a trailing backslash.
    { type: 2, data: { text: '"timestamp":5},{"type":3, \\"q\\" \\', nested: [{ type: 1, timestamp: 7 }, { type: 2 }] }, timestamp: 1001 },
    { type: 3, data: { source: 1, positions: [{ x: 1, y: 2 }] }, timestamp: 1002 },
    { type: 3, data: { texts: ["ä ☃ 𝄞", "}", "]", "{"] }, timestamp: 1003 },
  ];
  const cases = [
    { name: "as the recorder writes it", text: JSON.stringify(events) },
    { name: "with white space", text: " \n" + JSON.stringify(events, null, 2) + "\n" },
    // Members in another order: no "timestamp" at the end of each event.
    { name: "members reordered", text: JSON.stringify(events.map(({ timestamp, ...rest }) => ({ timestamp, ...rest }))) },
    { name: "empty", text: "[]" },
  ];
  for (const c of cases) {
    const want = JSON.parse(c.text);
    assert.deepEqual(readAll(JsonArrayStream, [c.text]), want, c.name);
    for (let at = 0; at <= c.text.length; at++)
      assert.deepEqual(readAll(JsonArrayStream, [c.text.slice(0, at), c.text.slice(at)]), want, `${c.name}, cut at ${at}`);
    assert.deepEqual(readAll(JsonArrayStream, [...c.text]), want, `${c.name}, one character at a time`);
  }
  // Elements come out as soon as the text after them shows they are complete.
  const reader = new JsonArrayStream();
  const text = JSON.stringify(events);
  const second = text.indexOf('{"type":3');
  assert.deepEqual(reader.push(text.slice(0, second)), events.slice(0, 2));
  assert.deepEqual(reader.push(text.slice(second)), [events[2]]);
  assert.deepEqual(reader.end(), [events[3]]);

  const broken = [
    { name: "not an array", text: '{"type":2}' },
    { name: "cut short", text: JSON.stringify(events).slice(0, -20) },
    { name: "text after the array", text: JSON.stringify(events) + " x" },
  ];
  for (const c of broken) assert.throws(() => readAll(JsonArrayStream, [c.text.slice(0, 40), c.text.slice(40)]), SyntaxError, c.name);
});

// A recording of several parts: the page with #first, then parts of text
// changes with random (poorly compressible) text, and in the last part the
// element #last is added, three seconds before the end, then touched.
function recording() {
  let id = 1;
  const node = (tagName, attributes, childNodes = []) => ({ type: 2, tagName, attributes, childNodes, id: id++ });
  const text = (textContent) => ({ type: 3, textContent, id: id++ });
  const line = text("waiting");
  const list = node("ul", { id: "lines" });
  const html = node("html", {}, [node("head", {}, []), node("body", {}, [node("h1", { id: "first" }, [text("Shop")]), node("p", {}, [line]), list])]);
  const doc = { type: 0, childNodes: [{ type: 1, name: "html", publicId: "", systemId: "", id: id++ }, html], id: id++ };
  const t0 = 1_765_000_000_000;
  let ts = t0;
  const events = [
    { type: 4, data: { href: `${ORIGIN}/`, width: 800, height: 500 }, timestamp: ts },
    { type: 2, data: { node: doc, initialOffset: { left: 0, top: 0 } }, timestamp: ts },
  ];
  for (let part = 0; part < 6; part++)
    for (let k = 0; k < 400; k++) {
      ts += 25;
      events.push({ type: 3, data: { source: 0, texts: [{ id: line.id, value: randomBytes(300).toString("base64") }], attributes: [], removes: [], adds: [] }, timestamp: ts });
    }
  ts += 1000;
  const lastId = id++;
  events.push({
    type: 3,
    data: { source: 0, texts: [], attributes: [], removes: [], adds: [{ parentId: list.id, nextId: null, node: { type: 2, tagName: "li", attributes: { id: "last" }, childNodes: [], id: lastId } }] },
    timestamp: ts,
  });
  // A touch in the last part: the player shows its pointer as a finger.
  ts += 1000;
  events.push({ type: 3, data: { source: 2, type: 7, id: lastId, x: 10, y: 10 }, timestamp: ts });
  ts += 2000;
  events.push({ type: 3, data: { source: 1, positions: [{ x: 10, y: 10, id: lastId, timeOffset: 0 }] }, timestamp: ts });
  return events;
}

let browser;
let server;
let context;
let page;
let problems;
let reportId;
let gzipBytes;

before(async () => {
  browser = await launchBrowser();
  server = await startWidgetServer();
  const project = await server.createProject({ name: "Web shop", origins: [ORIGIN], replay: true });
  const gz = gzipSync(JSON.stringify(recording()));
  gzipBytes = gz.length;
  const form = new FormData();
  form.append("report", JSON.stringify({ kind: "bug", name: "Ada", comment: "Long recording", viewport_width: 800, viewport_height: 500 }));
  form.append("replay", new Blob([gz], { type: "application/gzip" }), "replay.json.gz");
  const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/reports`, { method: "POST", headers: { Origin: ORIGIN }, body: form });
  assert.equal(res.status, 201, await res.clone().text());
  reportId = (await res.json()).id;

  context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  problems = watchConsole(page);
  const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  await setupFirstAccount(page, { url: server.origin, setupCode }, "admin", "first password");
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the first frame shows before the recording is read; a seek past what has come waits for it", async () => {
  assert.ok(gzipBytes > 400_000, `the recording is large enough to arrive in parts (${gzipBytes} bytes)`);
  // A slow line: the recording takes over ten seconds to arrive, so the bar is
  // clicked before its end has come even on a machine busy enough to take
  // seconds over the page's start and the screenshot.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: 40_000, uploadThroughput: -1 });
  let read = false;
  page.on("requestfinished", (r) => {
    if (r.url().endsWith(`/reports/${reportId}/replay`)) read = true;
  });

  await page.goto(`${server.origin}/#/feedback/${reportId}`);
  const frame = page.frameLocator(".player-stage iframe");
  await frame.locator("#first").waitFor({ timeout: 20000 });
  assert.equal(read, false, "the first frame came before the last part");
  await page.locator("[data-player=ready][data-streaming]").waitFor();
  await screenshot(page, "replay-streaming-1280");

  // The bar already spans the whole length the report names; its end is not read yet.
  assert.equal((await page.textContent("[data-time]")).split(" / ")[1], "1:04");
  const bar = await page.locator(".player-bar").boundingBox();
  assert.equal(read, false, "the end of the recording has not come when the bar is clicked");
  await page.mouse.click(bar.x + bar.width - 1, bar.y + bar.height / 2);
  await page.locator("[data-waiting]").waitFor();
  await screenshot(page, "replay-waiting-1280");

  // Once that part has come the player is there, and everything has been kept.
  await page.locator("[data-player=ready]:not([data-streaming])").waitFor({ timeout: 30000 });
  await page.locator("[data-waiting]").waitFor({ state: "detached" });
  await frame.locator("#last").waitFor();
  assert.match(await page.textContent("[data-time]"), /^1:0[34] \/ 1:04$/);
  assert.equal(await page.locator(".replayer-mouse.touch-device").count(), 1, "the pointer shows as a finger");
  assert.equal(read, true);
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

  // Back to the start and played from there: the page as it began.
  await page.mouse.click(bar.x + 1, bar.y + bar.height / 2);
  await frame.locator("#last").waitFor({ state: "detached" });
  await page.locator("[data-play]").click();
  await page.waitForFunction(() => !document.querySelector("[data-time]").textContent.startsWith("0:00 "), null, { timeout: 15000 });
  assert.deepEqual(problems, []);
});

// One direct opening of the inbox. Both answers are fetched from the server
// first and then handed to the page in a set order: the status only once the
// list has been asked for, the list `gap` ms after the status. Answers how the
// page saw it: whether the list was asked for while the status was held, how
// often it was asked for, whether a painted frame showed the navigation without
// the rows, and how long after the status the list reached the page.
async function openInboxDirectly(gap) {
  const direct = await context.newPage();
  const seen = watchConsole(direct);
  await direct.addInitScript(() => {
    const look = () => {
      if (document.querySelector("[data-table=reports] tbody tr")) return;
      if (document.querySelector(".frame")) window.frameWithoutRows = true;
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  const asked = [];
  direct.on("request", (r) => asked.push(new URL(r.url()).pathname));
  let listAsked;
  const listWasAsked = new Promise((resolve) => (listAsked = resolve));
  let statusGiven;
  const statusWasGiven = new Promise((resolve) => (statusGiven = resolve));
  let heldUntilList = false;
  await direct.route("**/api/v1/auth/status", async (route) => {
    const answer = await route.fetch();
    let timer;
    const givenUp = new Promise((r) => (timer = setTimeout(() => r(false), 10000)));
    heldUntilList = await Promise.race([listWasAsked.then(() => true), givenUp]);
    clearTimeout(timer);
    await route.fulfill({ response: answer });
    statusGiven();
  });
  await direct.route("**/api/v1/reports?*", async (route) => {
    listAsked();
    const answer = await route.fetch();
    await statusWasGiven;
    await new Promise((r) => setTimeout(r, gap));
    await route.fulfill({ response: answer });
  });
  await direct.goto(`${server.origin}/#/feedback`, { waitUntil: "commit" });
  await direct.locator(`[data-report="${reportId}"]`).waitFor();
  const inPage = await direct.evaluate(() => {
    const end = (part) => performance.getEntriesByType("resource").find((e) => e.name.includes(part))?.responseEnd;
    return { frameWithoutRows: window.frameWithoutRows ?? false, listAfterStatus: end("/api/v1/reports?") - end("/api/v1/auth/status") };
  });
  await direct.close();
  return { heldUntilList, listAsks: asked.filter((a) => a === "/api/v1/reports").length, seen, ...inPage };
}

test("the inbox opened directly: the list is asked for beside the sign-in status, once, and drawn with the frame", async () => {
  // The frame waits up to 300 ms after the status for the first view's data.
  // A list that the page received well inside that wait must come up with the
  // frame. On a machine too busy to hand the page the list in time, the
  // opening is tried again; if it never is, the drawing is not judged.
  let judged = 0;
  for (let attempt = 0; attempt < 4 && judged === 0; attempt++) {
    const o = await openInboxDirectly(100);
    assert.ok(o.heldUntilList, "the list is asked for while the status is held");
    assert.equal(o.listAsks, 1, "the list is asked for once");
    assert.deepEqual(o.seen, []);
    if (o.listAfterStatus > 200) continue;
    judged++;
    assert.equal(o.frameWithoutRows, false, `the frame is drawn with the rows (the list came ${Math.round(o.listAfterStatus)} ms after the status)`);
  }
});
