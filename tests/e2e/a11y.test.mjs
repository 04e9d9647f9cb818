// Every dashboard page, with data on it, checked by axe-core in the light and
// the dark scheme, at 1280 and 390 px: a serious or critical finding fails.
// The data comes the way users make it: a report sent through the real
// widget with its screenshot and recording, errors posted by a customer page
// for two releases, a source map, a ticket with the report, a test task, a
// reply.
// TVN_A11Y_SHOTS=<dir> also saves every page at 1280 and 390 px, light and
// dark, in English and German, for looking at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { axeFindings, setupFirstAccount, signIn, watchConsole } from "./server.mjs";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page as sitePage } from "./widget-helpers.mjs";

const shotsDir = process.env.TVN_A11Y_SHOTS || "";

let browser;
let widget;
let site;
let project;
let report;
let ticket;
let group;
let setupCode;
const setupFindings = {};

const shadow = (sel) => `#talvenor-root >> ${sel}`;

async function api(method, route, body) {
  const res = await fetch(widget.origin + "/api/v1" + route, {
    method,
    headers: { Authorization: `Bearer ${widget.token}`, ...(body instanceof FormData ? {} : { "Content-Type": "application/json" }) },
    body: body === undefined ? undefined : body instanceof FormData ? body : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// The customer page posts one caught error per visit, for the release in its address.
const errorSender = (endpoint) => `<script>
  const release = new URLSearchParams(location.search).get("release") || "1.0.0";
  window.__sent = [];
  window.addEventListener("error", (e) => {
    const form = new FormData();
    form.append("error", JSON.stringify({ kind: "error", url: location.href, title: document.title, release, session: "s1",
      message: e.message, stack: (e.error && e.error.stack) || "", source: e.filename, line: e.lineno }));
    window.__sent.push(fetch(${JSON.stringify(endpoint)}, { method: "POST", body: form }).then((r) => r.status));
  });
</script>`;

async function sendReport() {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const p = await context.newPage();
  await p.goto(site.origin + "/");
  await p.waitForSelector(shadow("button.launch"), { state: "attached" });
  await p.click("#more");
  await p.waitForTimeout(1500);
  await p.click(shadow("button.launch"));
  await p.click(shadow('.choices button:has-text("Whole view")'));
  // One frame drawn in the markings editor.
  await p.waitForSelector(shadow("canvas.draw"));
  const box = await p.locator(shadow("canvas.draw")).boundingBox();
  await p.mouse.move(box.x + 20, box.y + 20);
  await p.mouse.down();
  await p.mouse.move(box.x + 120, box.y + 80, { steps: 4 });
  await p.mouse.up();
  await p.click(shadow('.editor button:has-text("Done")'));
  await p.waitForSelector(shadow("form.form img.shot"));
  // Entries after the recording was taken: rows outside it on the time line.
  await p.evaluate(() => {
    console.warn("stock low after opening the form");
    setTimeout(() => {
      throw new TypeError("late failure in the cart");
    });
  });
  await p.waitForTimeout(300);
  await p.fill(shadow("#tvn-name"), "Ada Lovelace");
  await p.fill(shadow("#tvn-email"), "ada.lovelace@analytical-engines.example");
  await p.fill(shadow("#tvn-comment"), "The total in the cart is wrong after adding a second shirt.");
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  await context.close();
  return widget.lastReport();
}

async function postError(release) {
  const p = await browser.newPage();
  await p.goto(`${site.origin}/errors?release=${release}`);
  await p.click("#pay");
  await p.waitForFunction(() => window.__sent.length > 0);
  await p.evaluate(() => Promise.all(window.__sent));
  await p.close();
}

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  setupCode = (widget.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  const pages = {};
  site = await startSite(pages);
  project = await widget.createProject({
    name: "Web shop",
    origins: [site.origin],
    replay: true,
    features: { tester_feedback: true, test_tasks: true, known_issues: true, error_capture: true },
  });
  const head = `<meta name="viewport" content="width=device-width, initial-scale=1">`;
  pages["/"] = sitePage({
    head,
    body: `<h1>Shop</h1><button id="more" onclick="this.textContent += '+'">Add a shirt</button>${scriptTag(widget.origin, project.key)}`,
  });
  pages["/errors"] = sitePage({
    head: head + errorSender(`${widget.origin}/api/v1/public/projects/${project.key}/errors`),
    body: `<button id="pay" onclick="null.price">Pay</button>`,
  });

  // The first-account form is there only before the first account exists.
  const first = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 900 } });
  const p = await first.newPage();
  await p.goto(widget.origin + "/");
  await p.getByLabel("Repeat password").waitFor();
  for (const scheme of ["light", "dark"]) {
    await p.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
    const list = await axeFindings(p);
    if (list.length) setupFindings[`setup ${scheme}`] = list;
  }
  await setupFirstAccount(p, { url: widget.origin, setupCode }, "admin", "first password");
  await first.close();

  report = await sendReport();
  await api("POST", `/reports/${report.id}/replies`, { text: "Thanks, we are looking into it." });
  await postError("1.0.0");
  await postError("1.1.0");
  const map = new FormData();
  map.append("release", "1.0.0");
  const mapText = JSON.stringify({ version: 3, file: "app.min.js", sources: ["src/app.js"], sourcesContent: ["x"], names: [], mappings: "AAAA" });
  map.append("file", new Blob([mapText], { type: "application/json" }), "assets/checkout-with-a-long-bundle-name.min.js.map");
  await api("POST", `/projects/${project.id}/sourcemaps`, map);
  ticket = await api("POST", "/tickets", { project_id: project.id, title: "Cart total is wrong", description: "Seen with **two** shirts." });
  await api("POST", `/tickets/${ticket.id}/reports`, { report_ids: [report.id] });
  await api("POST", `/projects/${project.id}/tasks`, { title: "Check out as a guest", description: "Pay with the test card.", steps: ["Add a shirt", "Pay"] });
  [group] = widget.query("SELECT id FROM error_groups ORDER BY id LIMIT 1");
  assert.ok(group, "an error group was made");
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

// Waits until the page has drawn its data (no loading note left) and a
// moment more; answers whether it got there. The notes are matched with their
// ellipsis: the manual's chapters say "Loading it later" and German pages "Lade".
async function settle(p) {
  const done = await p
    .waitForFunction(() => !/Loading …|wird geladen …|Wird geladen …/.test(document.querySelector(".main")?.textContent ?? "x"), null, {
      timeout: 20_000,
    })
    .then(() => true, () => false);
  await p.waitForTimeout(400);
  return done;
}

function dashboardPages() {
  const pid = project.id;
  return [
    ["inbox", "#/feedback"],
    ["report", `#/feedback/${report.id}`],
    ["board", "#/tickets"],
    ["ticket-list", "#/tickets?view=list"],
    ["ticket", `#/tickets/${ticket.id}`],
    ["errors", "#/errors"],
    ["error-group", `#/errors/${group.id}`],
    ["releases", `#/releases?project=${pid}`],
    ["release", `#/releases?project=${pid}&name=1.0.0`],
    ["release-compare", `#/releases?project=${pid}&a=1.0.0&b=1.1.0`],
    ["tasks", `#/tasks?project=${pid}`],
    ["projects", "#/projects"],
    ["project", `#/projects/${pid}`],
    ["new-project", "#/projects/new"],
    ...["accounts", "tokens", "account", "mail", "deletions"].map((s) => [`settings-${s}`, `#/settings/${s}`]),
    ["manual", "#/manual"],
  ];
}

async function signedIn(locale, viewport) {
  const context = await browser.newContext({ locale, viewport });
  const p = await context.newPage();
  const problems = watchConsole(p);
  return { context, p, problems };
}

test("no page has a serious accessibility finding, in the light or the dark scheme, wide or on a phone", async () => {
  const { context, p, problems } = await signedIn("en-US", { width: 1280, height: 900 });
  const findings = { ...setupFindings };
  // The sign-in form, then the pages behind it.
  await p.goto(widget.origin + "/");
  await p.getByRole("button", { name: "Sign in" }).waitFor();
  for (const scheme of ["light", "dark"]) {
    await p.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
    const list = await axeFindings(p);
    if (list.length) findings[`sign-in ${scheme}`] = list;
  }
  await signIn(p, "admin", "first password");
  await p.getByRole("button", { name: "Sign out" }).waitFor();

  // The manual's chapters, as its table of contents lists them.
  await p.goto(widget.origin + "/#/manual");
  await settle(p);
  const manualPages = (await p.locator('a[href^="#/manual/"]').evaluateAll((as) => as.map((a) => a.getAttribute("href"))))
    .filter((h) => h.split("/").length === 3)
    .map((h) => ["manual " + h.split("/")[2], h]);
  assert.ok(manualPages.length >= 10, `chapters listed: ${manualPages.length}`);

  // Wide and on a phone, where code and commands scroll sideways.
  for (const width of [1280, 390]) {
    await p.setViewportSize({ width, height: 900 });
    for (const [name, hash] of [...dashboardPages(), ...manualPages]) {
      await p.goto(widget.origin + "/" + hash);
      if (!(await settle(p))) findings[`${name} ${width}`] = ["still loading after 20 s"];
      if (name === "report") await p.locator(".player-stage iframe").waitFor({ state: "attached", timeout: 10_000 }).catch(() => {});
      for (const scheme of ["light", "dark"]) {
        await p.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
        const list = await axeFindings(p);
        if (list.length) findings[`${name} ${width} ${scheme}`] = list;
      }
    }
  }
  assert.deepEqual(findings, {});
  assert.deepEqual(problems, []);
  await context.close();
});

test("names read as the page shows them: the ticket's heading, the back link, the recording's frame", async () => {
  const { context, p } = await signedIn("en-US", { width: 1280, height: 900 });
  await p.goto(widget.origin + "/");
  await signIn(p, "admin", "first password");
  await p.getByRole("button", { name: "Sign out" }).waitFor();
  await p.goto(`${widget.origin}/#/tickets/${ticket.id}`);
  await settle(p);
  assert.match(await p.getByRole("heading", { level: 1 }).textContent(), /Cart total is wrong/);
  await p.goto(`${widget.origin}/#/errors/${group.id}`);
  await settle(p);
  await p.getByRole("link", { name: "Errors", exact: true }).first().waitFor();
  assert.equal(await p.locator(".error-page a.back").getAttribute("aria-label"), null);
  await p.goto(`${widget.origin}/#/feedback/${report.id}`);
  await settle(p);
  assert.equal(await p.locator(".player-stage iframe").getAttribute("title"), "Recording");
  await context.close();
});

// Pictures of every page for looking at, when asked for.
const PARTS = {
  inbox: { list: ".table-wrap" },
  report: { timeline: "[data-timeline]", tester: "[data-reply-card] ~ .card" },
  project: { sourcemaps: "#sourcemaps" },
  errors: { list: ".table-wrap" },
  "error-group": { head: ".error-page > :first-child" },
  "settings-accounts": { list: ".table-wrap" },
  ticket: { head: ".ticket-head" },
};
test("pictures of every page at 1280 and 390 px, light and dark, English and German", { skip: !shotsDir }, async () => {
  mkdirSync(shotsDir, { recursive: true });
  for (const locale of ["en-US", "de-DE"]) {
    for (const width of [1280, 390]) {
      const { context, p } = await signedIn("en-US", { width, height: 900 });
      await p.goto(widget.origin + "/");
      await signIn(p, "admin", "first password");
      await p.locator(".main").waitFor();
      await p.evaluate((code) => localStorage.setItem("tvn-locale", code), locale.slice(0, 2));
      await p.reload();
      await p.locator(".main").waitFor();
      for (const [name, hash] of [...dashboardPages(), ["manual-widget", "#/manual/widget"], ["manual-releases", "#/manual/releases"]]) {
        await p.setViewportSize({ width, height: 900 });
        await p.goto(widget.origin + "/" + hash);
        await settle(p);
        for (const scheme of ["light", "dark"]) {
          await p.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
          // The pages scroll inside the frame's main column: the window is made as tall as its content.
          const tall = await p.evaluate(() => document.querySelector(".main")?.scrollHeight ?? 900);
          await p.setViewportSize({ width, height: Math.min(Math.max(tall, 900), 6000) });
          await p.waitForTimeout(100);
          await p.screenshot({ path: path.join(shotsDir, `${name}-${locale.slice(0, 2)}-${width}-${scheme}.png`), fullPage: true });
          // Closer pictures of the parts that wrap long words.
          for (const [part, sel] of Object.entries(PARTS[name] ?? {})) {
            const el = p.locator(sel).first();
            if (await el.count()) await el.screenshot({ path: path.join(shotsDir, `part-${name}-${part}-${locale.slice(0, 2)}-${width}-${scheme}.png`) });
          }
        }
      }
      await context.close();
    }
  }
});
