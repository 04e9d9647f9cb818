// The report flow in a real browser against the real server: drag a frame,
// mark it up, fill the form and send; then what the server stored, read from
// its database and data directory. The too-many and too-large answers are
// faked through request routing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

let browser;
let widget;
let site;

const BODY = `
  <h1 style="margin:0;height:60px">Shop</h1>
  <input id="pw" type="password" value="hunter2" style="position:absolute;left:20px;top:100px;width:120px;height:30px">
  <p id="masked" data-feedback-mask style="position:absolute;left:200px;top:100px;width:120px;height:30px;margin:0;background:#fff">Card 4111</p>
  <button id="page-button" style="position:absolute;left:20px;top:300px">Buy</button>`;

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = {};
  site = await startSite(pages);
  // Without the tester views the button starts the area selection directly.
  const { key } = await widget.createProject({
    origins: [site.origin],
    replay: true,
    features: { annotate: true, tester_feedback: false },
  });
  Object.assign(pages, {
    "/": page({ body: BODY + scriptTag(widget.origin, key) }),
    "/queue": page({
      head: `<script>window.Talvenor = [["identify", { id: 42, name: "Ada", email: "ada@example.test", signature: "s" }], ["open"]];</script>`,
      body: BODY + scriptTag(widget.origin, key),
    }),
    "/strict": page({
      head: `<meta http-equiv="Content-Security-Policy" content="default-src 'self'; img-src 'none'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' ${widget.origin}; connect-src 'self' ${widget.origin}">`,
      body: BODY + scriptTag(widget.origin, key),
    }),
  });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

async function openPage(path = "/") {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const p = await context.newPage();
  const messages = [];
  p.on("console", (m) => messages.push(m.text()));
  await p.goto(site.origin + path + "?session=abc&tab=2");
  await p.waitForSelector(shadow("button.launch"), { state: "attached" });
  return { p, context, messages };
}

async function drag(p, x1, y1, x2, y2) {
  await p.mouse.move(x1, y1);
  await p.mouse.down();
  await p.mouse.move((x1 + x2) / 2, (y1 + y2) / 2, { steps: 4 });
  await p.mouse.move(x2, y2, { steps: 4 });
  await p.mouse.up();
}

// Colour of the stored image's pixels at the given points, decoded by the browser.
async function pixels(p, bytes, type, points) {
  const b64 = Buffer.from(bytes).toString("base64");
  return p.evaluate(
    async ({ b64, type, points }) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([data], { type }));
      const c = document.createElement("canvas");
      c.width = bmp.width;
      c.height = bmp.height;
      const ctx = c.getContext("2d");
      ctx.drawImage(bmp, 0, 0);
      return {
        width: bmp.width,
        height: bmp.height,
        colors: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3))),
      };
    },
    { b64, type, points },
  );
}
const isWebP = (b) => b.subarray(0, 4).toString() === "RIFF" && b.subarray(8, 12).toString() === "WEBP";
const dark = ([r, g, b]) => r < 40 && g < 40 && b < 40;

test("a full report: frame, markings with every tool, form, and what was sent", async () => {
  const { p, context } = await openPage();
  await p.evaluate(() => {
    console.log("page says hello");
    fetch("/echo?status=500");
  });
  await p.waitForTimeout(500);
  const before = widget.reportCount();
  await p.click(shadow("button.launch"));
  await p.waitForSelector(shadow(".overlay"));
  // A frame of 7 by 20 pixels does not capture and brings the toolbar back.
  await drag(p, 10, 90, 17, 110);
  await p.waitForSelector(shadow(".toolbar:not([hidden])"));
  await drag(p, 10, 90, 410, 290);
  await p.waitForSelector(shadow("canvas.draw"));

  const box = await p.locator(shadow("canvas.draw")).boundingBox();
  const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  await drag(p, ...at(0.05, 0.6), ...at(0.3, 0.9)); // frame
  await p.click(shadow('button[data-tool="arrow"]'));
  await drag(p, ...at(0.9, 0.9), ...at(0.6, 0.6));
  await p.click(shadow('button[data-tool="text"]'));
  await p.mouse.click(...at(0.5, 0.2));
  await p.waitForSelector(shadow("input.textbox:not([hidden])"));
  await p.keyboard.type("Here");
  await p.keyboard.press("Enter");
  await p.click(shadow('button[data-tool="blackout"]'));
  await drag(p, ...at(0.75, 0.05), ...at(0.95, 0.3));
  await p.click(shadow("button.done"));

  await p.waitForSelector(shadow("form.form"));
  await p.fill(shadow("#tvn-name"), "Ada");
  await p.fill(shadow("#tvn-comment"), "The price is wrong");
  await p.check(shadow('input[name="kind"][value="idea"]'));
  assert.equal(await p.isChecked(shadow("#tvn-replay")), true);
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  assert.equal(widget.reportCount(), before + 1);

  const row = widget.lastReport();
  assert.deepEqual(
    { kind: row.kind, name: row.name, email: row.email, comment: row.comment, title: row.page_title, lang: row.lang },
    { kind: "idea", name: "Ada", email: "", comment: "The price is wrong", title: "Shop", lang: "en" },
  );
  assert.equal(row.page_url, site.origin + "/?session=…&tab=…");
  assert.deepEqual([row.viewport_width, row.viewport_height], [1000, 700]);
  assert.deepEqual(row.identify, {});
  assert.deepEqual(Object.keys(row.context).sort(), ["console", "errors", "network", "sent_at", "steps"]);
  assert.ok(row.context.console.some((e) => e.level === "log" && e.text === "page says hello"));
  assert.ok(row.context.network.some((e) => e.status === 500 && e.url === site.origin + "/echo?status=…"));
  // Requests of the screenshot renderer are not recorded.
  assert.ok(row.context.network.every((e) => !e.url.startsWith(widget.origin)));
  assert.deepEqual(row.context.steps[0].url, site.origin + "/?session=…&tab=…");

  // The markings document holds the drawn shapes; the black-out box is burned
  // into the image instead.
  const marks = row.annotations;
  assert.deepEqual(
    marks.shapes.map((s) => s.type),
    ["rect", "arrow", "text"],
  );
  assert.equal(marks.shapes[2].text, "Here");
  assert.deepEqual([marks.width, marks.height], [400, 200]);

  assert.equal(row.screenshot, "screenshot.webp");
  const shot = widget.reportFile(row.id, row.screenshot);
  assert.ok(isWebP(shot), "stored image is WebP");
  // The area started at (10, 90): the password field at (20, 100) and the
  // masked paragraph at (200, 100) are black; so is the black-out box.
  const img = await pixels(p, shot, "image/webp", [
    [20, 15],
    [250, 20],
    [(0.85 * marks.width) | 0, (0.15 * marks.height) | 0],
    [120, 150],
  ]);
  assert.deepEqual([img.width, img.height], [marks.width, marks.height]);
  assert.ok(dark(img.colors[0]), "password field " + img.colors[0]);
  assert.ok(dark(img.colors[1]), "masked paragraph " + img.colors[1]);
  assert.ok(dark(img.colors[2]), "black-out box " + img.colors[2]);
  assert.ok(!dark(img.colors[3]), "page background " + img.colors[3]);

  assert.equal(row.replay, "replay.json.gz");
  assert.equal(row.replay_size, widget.reportFile(row.id, "replay.json.gz").length);
  const events = widget.recording(row.id);
  assert.equal(events[0].type, 4);
  assert.equal(events[0].data.href, site.origin + "/?session=…&tab=…");
  assert.ok(events.some((e) => e.type === 2));
  const times = events.map((e) => e.timestamp);
  assert.deepEqual([row.replay_start, row.replay_end], [Math.min(...times), Math.max(...times)]);
  const recorded = JSON.stringify(events);
  for (const secret of ["hunter2", "Card 4111", "session=abc"]) assert.ok(!recorded.includes(secret), secret);

  // Name is remembered for the next form; closing returns to the page.
  await p.click(shadow(".thanks button"));
  assert.equal(await p.evaluate(() => JSON.parse(localStorage.getItem("tvn-tester")).name), "Ada");
  assert.equal(await p.isVisible(shadow("button.launch")), true);
  await context.close();
});

test("markings by keyboard: Enter adds in the middle, arrows move, Shift resizes, Alt steps by one, Ctrl+Z and Delete undo", async () => {
  const { p, context } = await openPage();
  await p.click(shadow("button.launch"));
  await p.waitForSelector(shadow(".overlay"));
  await drag(p, 10, 90, 410, 290); // a picture of 400 by 200
  await p.waitForSelector(shadow("canvas.draw:focus"));
  const canvasKeys = async (...keys) => {
    await p.focus(shadow("canvas.draw"));
    for (const k of keys) await p.keyboard.press(k);
  };
  const tool = (name) => p.click(shadow(`button[data-tool="${name}"]`));
  // The middle is (200, 100); a new frame is a quarter wide and a fifth high.
  await canvasKeys("Enter", "ArrowRight", "Alt+ArrowDown", "Shift+ArrowRight", "Shift+ArrowUp");
  await tool("arrow");
  await canvasKeys("Enter", "Shift+ArrowLeft", "Enter", "Control+z", "Enter", "Delete");
  await tool("text");
  await canvasKeys("Enter");
  await p.waitForSelector(shadow("input.textbox:not([hidden])"));
  await p.keyboard.type("Hi");
  await p.keyboard.press("Enter");
  await p.waitForSelector(shadow("canvas.draw:focus"));
  await p.keyboard.press("Shift+ArrowRight");
  await p.keyboard.press("ArrowLeft");
  await p.click(shadow("button.done"));
  await p.waitForSelector(shadow("form.form"));
  await p.fill(shadow("#tvn-name"), "Ada");
  await p.fill(shadow("#tvn-comment"), "Marked by keyboard");
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  const red = "#e11d48";
  assert.deepEqual(widget.lastReport().annotations, {
    width: 400,
    height: 200,
    shapes: [
      { type: "rect", color: red, x: 160, y: 81, w: 110, h: 30 },
      { type: "arrow", color: red, x1: 250, y1: 120, x2: 190, y2: 100 },
      { type: "text", color: red, x: 140, y: 100, text: "Hi", size: 16 },
    ],
  });
  await context.close();
});

test("Escape closes the selection and gives the focus back", async () => {
  const { p, context } = await openPage();
  await p.focus("#page-button");
  await p.evaluate(() => window.Talvenor.open());
  await p.waitForSelector(shadow(".overlay"));
  await p.keyboard.press("Escape");
  assert.equal(await p.locator(shadow(".overlay")).count(), 0);
  assert.equal(await p.evaluate(() => document.activeElement.id), "page-button");
  await context.close();
});

test("queued identify and open: the selection opens and the report carries the identity", async () => {
  const { p, context } = await openPage("/queue");
  await p.waitForSelector(shadow(".overlay"));
  await p.click(shadow(".toolbar button:nth-of-type(2)")); // without screenshot
  await p.waitForSelector(shadow("form.form"));
  assert.equal(await p.inputValue(shadow("#tvn-name")), "Ada");
  // The text area's own limit stops typing; a value set by script still meets the check.
  await p.evaluate(() => {
    document.getElementById("talvenor-root").shadowRoot.getElementById("tvn-comment").value = "x".repeat(10001);
  });
  await p.click(shadow('button[type="submit"]'));
  assert.equal(await p.textContent(shadow("#tvn-comment-error")), "At most 10000 characters.");
  await p.fill(shadow("#tvn-comment"), "Hello");
  await p.fill(shadow("#tvn-email"), "ada@example");
  await p.click(shadow('button[type="submit"]'));
  assert.equal(await p.textContent(shadow("#tvn-email-error")), "Please enter a valid email address.");
  await p.fill(shadow("#tvn-email"), "ada@example.test");
  // The flow opened before the recorder had loaded: nothing was taken, so no box.
  assert.equal(await p.locator(shadow("#tvn-replay")).count(), 0);
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  const row = widget.lastReport();
  // Without an identify secret on the project the identity counts as sent.
  assert.deepEqual(row.identify, { id: "42", name: "Ada", email: "ada@example.test" });
  assert.equal(row.email, "ada@example.test");
  assert.deepEqual([row.screenshot, row.replay, row.annotations], ["", "", null]);
  assert.equal(fs.existsSync(widget.reportDir(row.id)), false);
  await context.close();
});

test("the server's refusals show their texts and keep the form; the widget is not in the whole-view image", async () => {
  const { p, context } = await openPage();
  const before = widget.reportCount();
  await p.route("**/reports", (route, request) =>
    request.method() === "POST"
      ? route.fulfill({
          status: p.__answer === 413 ? 413 : 429,
          contentType: "application/json",
          headers: { "Access-Control-Allow-Origin": site.origin },
          body: JSON.stringify({ code: p.__answer === 413 ? "report.screenshotTooLarge" : "report.tooMany" }),
        })
      : route.continue(),
  );
  await p.waitForFunction(() => window.__tvnReplay && window.__tvnReplay.take().length > 1);
  const launcher = await p.locator(shadow("button.launch")).boundingBox();
  await p.click(shadow("button.launch"));
  await p.click(shadow(".toolbar button.primary")); // whole view
  await p.click(shadow("button.done")); // no markings
  await p.waitForSelector(shadow("form.form"));
  await p.fill(shadow("#tvn-name"), "Ada");
  await p.fill(shadow("#tvn-comment"), "Hi");
  p.__answer = 429;
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".send-error:not(:empty)"));
  assert.equal(
    await p.textContent(shadow(".send-error")),
    "Too many reports in a short time. Please try again in a few minutes.",
  );
  assert.equal(await p.textContent(shadow('button[type="submit"]')), "Try again");
  assert.equal(await p.inputValue(shadow("#tvn-comment")), "Hi");
  p.__answer = 413;
  await p.click(shadow('button[type="submit"]'));
  await p.waitForFunction(
    () =>
      document.getElementById("talvenor-root").shadowRoot.querySelector(".send-error").textContent.startsWith("The screenshot"),
  );
  await p.unroute("**/reports");
  // Recording unticked: the request goes without it.
  await p.uncheck(shadow("#tvn-replay"));
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  assert.equal(widget.reportCount(), before + 1);
  const row = widget.lastReport();
  assert.deepEqual([row.replay, row.replay_size], ["", 0]);
  assert.deepEqual(fs.readdirSync(widget.reportDir(row.id)), [row.screenshot]);
  // Where the launcher stood the image shows the white page.
  const shot = widget.reportFile(row.id, row.screenshot);
  const scale = (await pixels(p, shot, "image/webp", [])).width / 1000;
  const centre = [(launcher.x + launcher.width / 2) * scale, (launcher.y + launcher.height / 2) * scale].map(Math.floor);
  const img = await pixels(p, shot, "image/webp", [centre, [Math.floor(launcher.x * scale) + 2, Math.floor(launcher.y * scale) + 2]]);
  for (const c of img.colors) assert.ok(c.every((v) => v > 240), "launcher area " + c);
  await context.close();
});

test("the screenshot script loads on first need, once; a failed load takes the failed-screenshot path and is tried again", async () => {
  const { p, context, messages } = await openPage();
  const script = widget.origin + "/screenshot.js";
  const loads = { finished: 0, failed: 0 };
  p.on("requestfinished", (r) => r.url() === script && loads.finished++);
  p.on("requestfailed", (r) => r.url() === script && loads.failed++);
  let broken = true;
  await context.route(script, (route) => (broken ? route.abort() : route.continue()));
  assert.deepEqual(loads, { finished: 0, failed: 0 }, "not needed at page load");

  await p.click(shadow("button.launch"));
  await p.click(shadow(".toolbar button.primary")); // whole view
  await p.waitForSelector(shadow("form.form"));
  assert.equal(
    await p.textContent(shadow(".alert")),
    "The screenshot did not work – you can send your feedback without it.",
  );
  assert.equal(await p.locator(shadow("img.shot, canvas.draw")).count(), 0);
  assert.ok(messages.includes("[Talvenor] screenshot failed"));
  assert.ok(loads.failed >= 1 && loads.finished === 0, JSON.stringify(loads));
  await p.keyboard.press("Escape");

  // Pointing at the button fetches it ahead of the click.
  broken = false;
  await Promise.all([p.waitForEvent("requestfinished", (r) => r.url() === script), p.hover(shadow("button.launch"))]);
  for (let round = 0; round < 2; round++) {
    await p.click(shadow("button.launch"));
    await p.click(shadow(".toolbar button.primary"));
    await p.click(shadow("button.skip")); // the markings editor came with the renderer
    await p.waitForSelector(shadow("img.shot"));
    assert.equal(await p.locator(shadow(".alert")).count(), 0);
    await p.keyboard.press("Escape");
  }
  assert.equal(loads.finished, 1);
  assert.equal(await p.evaluate((src) => document.querySelectorAll(`script[src="${src}"]`).length, script), 1);
  await context.close();
});

test("a page whose policy stops the renderer takes the failed-screenshot path", async () => {
  const { p, context, messages } = await openPage("/strict");
  await p.click(shadow("button.launch"));
  await p.click(shadow(".toolbar button.primary")); // whole view
  await p.waitForSelector(shadow("form.form"), { timeout: 20000 });
  assert.equal(
    await p.textContent(shadow(".alert")),
    "The screenshot did not work – you can send your feedback without it.",
  );
  assert.equal(await p.locator(shadow("img.shot")).count(), 0);
  assert.ok(messages.includes("[Talvenor] screenshot failed"));
  await context.close();
});
