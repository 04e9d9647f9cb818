// Error tracking in a real browser against the real server: a customer page
// built by esbuild throws, its errors are posted to the public error route
// and show up grouped; its source map, uploaded through the project's
// source-map card, resolves the stack with a code snippet; a resolved group
// reopens on a new release; two releases are compared. Every page is looked
// at in both schemes, wide and on a phone; the pages with a resolved stack
// are checked by axe-core there too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, truncateSync, writeFileSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { axeFindings, screenshot, setupFirstAccount, shotsDir, watchConsole, waitNotice } from "./server.mjs";
import { launchBrowser, startSite, startWidgetServer, repoRoot } from "./widget-helpers.mjs";

let browser;
let widget;
let site;
let project;
let other;
let context;
let page;
let problems;
let build;

// The customer's code: the error is thrown two calls deep, so the resolved
// stack names both functions and the snippet shows the throwing line, which
// is too long for the snippet's box even on a wide screen.
const LONG_TAIL = " // the price field may hold a currency sign, spaces or a thousands separator typed by the customer";
const SOURCE = `function parsePrice(text) {
  const value = Number(text.replace(",", "."));
  if (Number.isNaN(value)) {
    throw new Error("price is not a number: " + text);${LONG_TAIL}
  }
  return value;
}

export function checkout(text) {
  const price = parsePrice(text);
  return price * 2;
}

window.shop = { checkout };
`;

// What the widget does with a caught error, reduced to the wire format: one
// multipart post per error with the page's release and a session per tab.
const sender = (endpoint) => `<script>
  const release = new URLSearchParams(location.search).get("release") || "";
  const session = "s" + Math.random().toString(36).slice(2);
  window.__sent = [];
  function post(body) {
    const form = new FormData();
    form.append("error", JSON.stringify({ url: location.href, title: document.title, release, session, ...body }));
    window.__sent.push(fetch(${JSON.stringify(endpoint)}, { method: "POST", body: form }).then((r) => r.status));
  }
  window.addEventListener("error", (e) => post({ kind: "error", message: e.message, stack: e.error && e.error.stack || "",
    source: e.filename, line: e.lineno, context: { steps: [{ t: Date.now(), type: "click", text: "Pay" }], sent_at: Date.now() } }));
  // A feedback report whose technical context carries the same error.
  window.sendReport = () => {
    try { shop.checkout("abc"); } catch (err) {
      const form = new FormData();
      form.append("report", JSON.stringify({ kind: "bug", name: "Ada", comment: "Paying fails", url: location.href, release,
        context: { errors: [{ t: Date.now(), kind: "error", message: err.message, stack: err.stack }], sent_at: Date.now() } }));
      window.__sent.push(fetch(${JSON.stringify(endpoint.replace(/errors$/, "reports"))}, { method: "POST", body: form }).then((r) => r.status));
    }
  };
  window.addEventListener("unhandledrejection", (e) => post({ kind: "rejection", message: String(e.reason && e.reason.message || e.reason),
    stack: e.reason && e.reason.stack || "" }));
</script>`;

const BODY = `<h1>Shop</h1>
  <button id="pay" onclick="shop.checkout('abc')">Pay</button>
  <button id="later" onclick="Promise.reject(new TypeError('cart service unavailable'))">Later</button>
  <button id="report" onclick="sendReport()">Report</button>`;

// One visit of the customer page that clicks and waits until the posts are answered.
async function visit(release, button) {
  const p = await browser.newPage();
  await p.goto(`${site.origin}/?release=${encodeURIComponent(release)}`);
  await p.click(button);
  await p.waitForFunction(() => window.__sent.length > 0);
  const statuses = await p.evaluate(() => Promise.all(window.__sent));
  await p.close();
  return statuses;
}

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = { scripts: {} };
  site = await startSite(pages);
  project = await widget.createProject({ name: "Web shop", origins: [site.origin], features: { error_capture: true } });
  other = await widget.createProject({ name: "Blog", origins: ["https://blog.example"] });

  // The page's script, minified with its map as a build would make them.
  build = mkdtempSync(path.join(process.env.TVN_TEST_TMP || tmpdir(), "tvn-errors-"));
  mkdirSync(path.join(build, "src"));
  writeFileSync(path.join(build, "src/app.js"), SOURCE);
  const esbuild = createRequire(path.join(repoRoot, "web/package.json"))("esbuild");
  await esbuild.build({
    entryPoints: [path.join(build, "src/app.js")],
    bundle: true,
    minify: true,
    sourcemap: true,
    format: "iife",
    outfile: path.join(build, "dist/assets/app.min.js"),
    logLevel: "silent",
  });
  // A folder as a build leaves it: the map, the script, a note and a map too large to send.
  writeFileSync(path.join(build, "dist/assets/notes.txt"), "not a map");
  writeFileSync(path.join(build, "dist/assets/huge.js.map"), "");
  truncateSync(path.join(build, "dist/assets/huge.js.map"), 40 * 1024 * 1024);
  pages.scripts["/assets/app.min.js"] = readFileSync(path.join(build, "dist/assets/app.min.js"), "utf8");
  const endpoint = `${widget.origin}/api/v1/public/projects/${project.key}/errors`;
  pages["/"] = `<!doctype html><html><head><meta charset="utf-8"><title>Shop</title>${sender(endpoint)}
    <script src="/assets/app.min.js"></script></head><body>${BODY}</body></html>`;

  context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  problems = watchConsole(page);
  const setupCode = (widget.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  await setupFirstAccount(page, { url: widget.origin, setupCode }, "admin", "first password");
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
  if (build) rmSync(build, { recursive: true, force: true });
});

// The pages scroll inside the frame's main column: the window is made as
// tall as that column's content for a picture of the whole page.
async function shot(name, width) {
  await page.setViewportSize({ width, height: 800 });
  await page.waitForTimeout(150);
  const height = await page.evaluate(() => Math.max(800, document.querySelector(".main")?.scrollHeight ?? 0));
  await page.setViewportSize({ width, height: Math.min(height, 6000) });
  await page.waitForTimeout(150);
  await screenshot(page, `${name}-${width}`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(100);
}

// Wide and phone pictures; at a phone's width nothing may make the page pan sideways.
async function shots(name) {
  await shot(name, 1280);
  await page.setViewportSize({ width: 390, height: 800 });
  await page.waitForTimeout(150);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `${name} is ${width} px wide at 390 px`);
  await shot(name, 390);
}

const groupRows = () => page.locator("[data-table=errors] tbody tr");
const groupRow = (text) => page.locator("[data-table=errors] tbody tr", { hasText: text });

test("errors sent from the customer page appear grouped, open ones first", async () => {
  // Two visits throw the same error, a third rejects a promise; each post is answered 204.
  assert.deepEqual(await visit("1.0", "#pay"), [204]);
  await visit("1.0", "#pay");
  await visit("1.0", "#later");

  await page.goto(widget.origin + "/#/errors");
  await groupRows().nth(1).waitFor();
  assert.equal(await groupRows().count(), 2);
  assert.equal(await page.textContent("[data-total]"), "2 groups");
  const pay = groupRow("price is not a number");
  assert.match(await pay.textContent(), /JS error/);
  assert.equal((await pay.locator("td.num").allTextContents()).join(" "), "2 2");
  assert.match(await groupRow("cart service unavailable").textContent(), /Promise rejected/);
  // Without a project filter every row names its project; the release links to its page.
  assert.match(await pay.textContent(), /Web shop ·/);
  assert.equal(await pay.getByRole("link", { name: "1.0" }).getAttribute("href"), `#/releases?project=${project.id}&name=1.0`);
  // One project has error capture on, so there is no notice about it.
  assert.equal(await page.locator("[data-feature-off]").count(), 0);
  // The menu's badge counts the open groups (read when the frame loads and on its timer).
  await page.reload();
  await page.locator("[data-nav=errors] .badge", { hasText: "2" }).waitFor();
  await groupRows().nth(1).waitFor();
  await shots("errors-list");
});

test("the list's filters live in the address; all statuses is a choice of its own", async () => {
  await page.getByLabel("Search errors, places …").pressSequentially("cart", { delay: 30 });
  await page.waitForFunction(() => location.hash === "#/errors?status=open&q=cart");
  await page.waitForFunction(() => document.querySelectorAll("[data-table=errors] tbody tr").length === 1);
  // The release filter offers the names seen and "no release"; a release nobody has lists nothing.
  await page.getByLabel("Release", { exact: true }).selectOption("~");
  await page.getByText("No error groups for these filters.").waitFor();
  await page.getByLabel("Status", { exact: true }).selectOption("");
  await page.waitForFunction(() => location.hash.startsWith("#/errors?status=&"));
  await page.goto(widget.origin + "/#/errors?project=" + project.id);
  await groupRows().nth(1).waitFor();
  // With a project filter the rows do not repeat the project's name.
  assert.doesNotMatch(await groupRow("price is not a number").textContent(), /Web shop ·/);
  assert.equal(await page.getByLabel("Status", { exact: true }).inputValue(), "");
});

test("the group page shows the raw stack until a source map is uploaded", async () => {
  await page.goto(widget.origin + "/#/errors?project=" + project.id);
  await groupRow("price is not a number").getByRole("link").first().click();
  await page.locator("[data-raw-stack]").waitFor();
  assert.match(await page.textContent("[data-raw-stack]"), /app\.min\.js:1:\d+/);
  assert.match(await page.evaluate(() => document.title), /price is not a number: abc/);
  // Thirty bars, today's at full height, the others 1 % and empty.
  const bars = page.locator("[data-chart] .eg-bar");
  assert.equal(await bars.count(), 30);
  assert.equal(await page.locator("[data-chart] .eg-bar.empty").count(), 29);
  assert.match(await bars.last().getAttribute("style"), /height: 100%/);
  assert.match(await page.textContent("[data-releases]"), /1\.0\s*2×/);
  // The way back keeps the list's parameters.
  await page.locator("a.back").click();
  await page.waitForFunction((id) => location.hash === `#/errors?project=${id}`, project.id);
});

test("source maps: a folder is chosen, its prefix removed, the map uploaded and listed", async () => {
  await page.goto(`${widget.origin}/#/projects/${project.id}`);
  const card = page.locator("#sourcemaps");
  await card.getByText("No source maps uploaded yet.").waitFor();
  await card.getByRole("button", { name: "Upload source maps" }).click();
  const dialog = page.locator("[data-dialog=sourcemap-upload]");
  await dialog.getByLabel("Release").fill("1.0");
  // The release is known from the errors, so it is not marked new.
  await dialog.locator("datalist option[value='1.0']").waitFor({ state: "attached" });
  assert.equal(await dialog.locator("[data-new-release]").count(), 0);
  await dialog.locator("input[data-folder]").setInputFiles(path.join(build, "dist"));
  await dialog.getByText("2 source maps · 2 other files ignored").waitFor();
  // "dist/" and "dist/assets/" are shared; the first is preselected.
  assert.equal(await dialog.getByLabel("Remove folder prefix").inputValue(), "dist/");
  assert.deepEqual((await dialog.locator("[data-stored]").allTextContents()).sort(), ["assets/app.min.js", "assets/huge.js"]);
  await dialog.getByLabel("Path prefix (optional)").fill("/");
  assert.deepEqual((await dialog.locator("[data-stored]").allTextContents()).sort(), ["/assets/app.min.js", "/assets/huge.js"]);
  await shot("sourcemap-dialog", 1280);

  await page.getByRole("button", { name: "Upload", exact: true }).click();
  // The too-large map fails without a request; the other one is stored.
  await dialog.locator("tr[data-status=ok]", { hasText: "app.min.js.map" }).waitFor();
  assert.match(await dialog.locator("tr[data-status=error]").textContent(), /Too large – at most 30 MB per file\./);
  assert.match(await dialog.textContent("[data-progress]"), /1 of 2 done · 1 failed/);
  await card.locator("[data-map='/assets/app.min.js']").waitFor();
  assert.match(await card.locator("[data-release='1.0']").textContent(), /1 file ·/);

  // Sending again sends only what is not done: the same map once more is "replaced".
  await dialog.locator("input[data-files]").setInputFiles(path.join(build, "dist/assets/app.min.js.map"));
  assert.deepEqual(await dialog.locator("[data-stored]").allTextContents(), ["/app.min.js"]);
  await dialog.getByLabel("Path prefix (optional)").fill("/assets");
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  await dialog.locator("tr[data-status=replaced]").waitFor();
  assert.ok(await page.getByRole("button", { name: "Upload", exact: true }).isDisabled(), "nothing left to send");
  await page.getByRole("button", { name: "Close", exact: true }).last().click();
  await page.locator("[data-dialog=sourcemap-upload]").waitFor({ state: "detached" });
  await card.locator("[data-map='/assets/app.min.js']").waitFor();
  assert.equal(await card.locator("[data-map]").count(), 1);
  await shots("project-sourcemaps");
});

test("the resolved stack names the original functions and shows the code snippet", async () => {
  await page.goto(widget.origin + "/#/errors?project=" + project.id);
  await groupRow("price is not a number").getByRole("link").first().click();
  const stack = page.locator("[data-example] [data-resolved-stack]");
  await stack.waitFor();
  const own = await stack.locator("li[data-own]").allTextContents();
  assert.match(own[0], /parsePrice\s+.*src\/app\.js:4:\d+/);
  assert.match(own[1], /checkout.*src\/app\.js:10:\d+/);
  const snippet = stack.locator("[data-snippet]");
  assert.match(await snippet.locator("figcaption").textContent(), /Code snippet\s+.*src\/app\.js/);
  assert.match(await snippet.locator("[data-hit]").textContent(), /^4\s*throw new Error\("price is not a number: " \+ text\);/);
  // The minified stack stays one click away.
  const raw = stack.locator("details");
  assert.equal(await raw.getAttribute("open"), null);
  await raw.locator("summary", { hasText: "Minified stack" }).click();
  assert.match(await raw.locator("pre").textContent(), /app\.min\.js/);
  await shots("error-group");
});

test("the report page shows a report's errors with the same resolved view", async () => {
  assert.deepEqual(await visit("1.0", "#report"), [201]);
  await page.goto(widget.origin + "/#/feedback");
  await page.getByRole("link", { name: "Paying fails" }).click();
  const stack = page.locator("[data-timeline] [data-resolved-stack]");
  await stack.waitFor();
  assert.match((await stack.locator("li[data-own]").allTextContents())[0], /parsePrice\s+.*src\/app\.js:4:\d+/);
  await stack.locator("[data-snippet] [data-hit]").waitFor();
});

// The snippet's long line scrolls sideways: the keyboard reaches the box and
// scrolls it to the line's end, and axe finds nothing serious, on both pages,
// wide and on a phone, light and dark.
test("a resolved stack's code snippet is reachable and scrollable by keyboard, and axe is content", async () => {
  const pages = [
    ["error group", `#/errors?project=${project.id}`, "[data-example]", () => groupRow("price is not a number").getByRole("link").first().click()],
    ["report", "#/feedback", "[data-timeline]", () => page.getByRole("link", { name: "Paying fails" }).click()],
  ];
  const findings = {};
  for (const [name, hash, within, open] of pages) {
    await page.goto(widget.origin + "/" + hash);
    await open();
    const code = page.locator(`${within} [data-snippet] .rs-code`);
    await code.waitFor();
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 800 });
      await code.evaluate((el) => (el.scrollLeft = 0));
      assert.ok(await code.evaluate((el) => el.scrollWidth > el.clientWidth), `${name} at ${width} px: the snippet scrolls`);
      // Tab from the caption lands on the box; the arrow key scrolls it.
      await page.locator(`${within} [data-snippet] figcaption`).click();
      await page.keyboard.press("Tab");
      assert.ok(await code.evaluate((el) => document.activeElement === el), `${name} at ${width} px: Tab reaches the snippet`);
      for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowRight");
      // The whole line can be read: its end comes into the box, once the
      // key presses' smooth scrolling has come to rest (slow on a busy machine).
      const hit = page.locator(`${within} [data-snippet] [data-hit] .rs-text`);
      await code
        .evaluate(
          (el) =>
            new Promise((done) => {
              let last = -1;
              const stop = Date.now() + 5000;
              const look = () => (el.scrollLeft === last || Date.now() > stop ? done() : ((last = el.scrollLeft), setTimeout(look, 150)));
              setTimeout(look, 150);
            }),
        );
      const [box, line] = await Promise.all([code.boundingBox(), hit.boundingBox()]);
      assert.ok(line.x + line.width <= box.x + box.width + 1, `${name} at ${width} px: the line's end is reached (${JSON.stringify({ box, line })})`);
      for (const scheme of ["light", "dark"]) {
        await page.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
        const list = await axeFindings(page);
        if (list.length) findings[`${name} ${width} ${scheme}`] = list;
        mkdirSync(shotsDir, { recursive: true });
        await page.locator(`${within} [data-resolved-stack]`).screenshot({
          path: path.join(shotsDir, `snippet-${name.replace(" ", "-")}-${width}-${scheme}.png`),
        });
      }
      await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  }
  assert.deepEqual(findings, {});
});

test("a resolved group reopens when the error comes back in a new release", async () => {
  await page.goto(widget.origin + "/#/errors?project=" + project.id);
  await groupRow("price is not a number").getByRole("link").first().click();
  await page.locator("[data-example] [data-resolved-stack]").waitFor();
  await page.getByLabel("Status", { exact: true }).selectOption("resolved");
  await waitNotice(page, "Status saved.");
  await page.locator("[data-history] li[data-kind=status]", { hasText: "admin changed the status from Open to Resolved" }).waitFor();
  await page.locator("[data-nav=errors] .badge", { hasText: "1" }).waitFor();

  await visit("1.1", "#pay");
  await page.reload();
  await page.locator("[data-history] li.regression", { hasText: "Regression: seen again in 1.1 – reopened" }).waitFor();
  assert.equal(await page.getByLabel("Status", { exact: true }).inputValue(), "open");
  assert.equal(await page.textContent("[data-numbers] [data-count]"), "3");
  // The newest example is the one of 1.1, and 1.1 has no map: its stack stays raw.
  assert.match(await page.locator("[data-example] select option").first().textContent(), / · 1\.1$/);
  await page.locator("[data-example] [data-raw-stack]").waitFor();
  await page.locator("[data-example] select").selectOption({ index: 1 });
  await page.locator("[data-example] [data-resolved-stack]").waitFor();
  await page.locator("[data-nav=errors] .badge", { hasText: "2" }).waitFor();
});

test("copy as prompt falls back to a dialog with the text when the clipboard is refused", async () => {
  await page.evaluate(() => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
    document.execCommand = () => false;
  });
  await page.getByRole("button", { name: "Copy as prompt" }).click();
  const text = await page.locator(".modal textarea").inputValue();
  assert.match(text, /^Please investigate this automatically captured error and find the cause in the code\.\n\nFacts:\n\n\*\*JS error:\*\* .*price is not a number\\: abc\n/);
  assert.match(text, /- \*\*Place:\*\* ` /);
  assert.match(text, /#### Last steps before the error\n\n- click „Pay“\n/);
  assert.match(text, /\nTask: find the cause, propose a fix and briefly explain it\. Name the affected files and how to verify the fix\.\n$/);
  await page.keyboard.press("Escape");
});

test("a ticket made from the group is linked to it, and unlinked again", async () => {
  await page.getByRole("button", { name: "Create ticket" }).click();
  const dialog = page.locator("[data-dialog=new-ticket]");
  assert.match(await dialog.getByLabel("Title").inputValue(), /price is not a number: abc/);
  assert.equal(await dialog.getByLabel("Priority").inputValue(), "high");
  assert.match(await dialog.getByLabel("Description").inputValue(), /#### Example\n\n- \*\*Page:\*\* `/);
  await page.locator(".modal").getByRole("button", { name: "Create ticket" }).click();
  await waitNotice(page, "Ticket #1 created.");
  await page.locator("[data-ticket] a", { hasText: "#1" }).waitFor();
  await page.locator("[data-history] li[data-kind=ticket]", { hasText: "admin linked ticket #1" }).waitFor();
  await page.getByRole("button", { name: "Unlink" }).click();
  await page.locator("[data-history] li[data-kind=ticket]", { hasText: "admin unlinked the ticket" }).waitFor();
  await page.getByRole("button", { name: "Link with ticket" }).waitFor();
});

test("bulk status change of the selected groups", async () => {
  await page.goto(widget.origin + "/#/errors");
  await groupRows().nth(1).waitFor();
  for (const row of await groupRows().all()) await row.getByLabel("Select report").check();
  await page.locator("[data-bulk]").getByText("2 selected").waitFor();
  await page.getByRole("button", { name: "Ignore" }).click();
  await waitNotice(page, "2 groups changed.");
  // The open list is empty now, the badge gone; the selection stays for a next change.
  await page.getByText("No error groups for these filters.").waitFor();
  await page.waitForFunction(() => !document.querySelector("[data-nav=errors] .badge"));
  await page.goto(widget.origin + "/#/errors?status=ignored");
  await groupRows().nth(1).waitFor();
});

test("releases: the list, one release with its note, and two releases compared", async () => {
  await page.goto(`${widget.origin}/#/releases?project=${project.id}`);
  const rows = page.locator("[data-table=releases] tbody tr");
  await rows.nth(1).waitFor();
  assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.release)), ["1.1", "1.0"]);
  assert.match(await page.locator("tr[data-release='1.0']").textContent(), /✓/);
  // A is preset to the older release, B to the newer one.
  assert.equal(await page.getByLabel("A", { exact: true }).inputValue(), "1.0");
  assert.equal(await page.getByLabel("B", { exact: true }).inputValue(), "1.1");
  await page.getByLabel("B", { exact: true }).selectOption("1.0");
  assert.ok(await page.getByRole("button", { name: "Compare", exact: true }).isDisabled());
  await page.getByLabel("B", { exact: true }).selectOption("1.1");
  await shots("releases-list");

  await page.getByRole("button", { name: "Compare", exact: true }).click();
  await page.locator("[data-title]", { hasText: "1.0 ↔ 1.1" }).waitFor();
  const both = page.locator("[data-table=both] tbody tr", { hasText: "price is not a number" });
  assert.deepEqual((await both.locator("td.num").allTextContents()).slice(0, 2), ["2", "1"]);
  assert.match(await page.textContent("[data-only=a]"), /cart service unavailable\s*1×/);
  assert.match(await page.textContent("[data-only=b]"), /No error groups\./);
  await shots("releases-compare");

  await page.getByRole("link", { name: "1.0" }).first().click();
  await page.locator("[data-title]", { hasText: /^1\.0$/ }).waitFor();
  assert.match(await page.textContent("[data-groups]"), /price is not a number/);
  assert.match(await page.textContent("[data-maps]"), /1 source map uploaded\./);
  await page.getByLabel("Release note").fill("new checkout");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitNotice(page, "Note saved.");
  await shots("release-detail");
  // "All errors of this release" lists every status.
  await page.getByRole("link", { name: "All errors of this release" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-table=errors] tbody tr").length === 2);

  await page.goto(`${widget.origin}/#/releases?project=${project.id}`);
  await page.locator("tr[data-release='1.0']", { hasText: "new checkout" }).waitFor();
  assert.deepEqual(problems, []);
});
