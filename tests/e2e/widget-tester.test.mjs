// The tester's views in a real browser on a customer page of another origin,
// against the real server: own reports with the team's replies and the news
// dot, test tasks worked through, known issues marked from the panel and from
// the report form, and the panel and form fitting small windows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";
import { shotsDir } from "./server.mjs";

let browser;
let widget;
let site;
let project;
const pages = {};
const shadow = (sel) => `#talvenor-root >> ${sel}`;

// Dashboard calls with the write token, as the team makes them.
async function dashboard(method, route, body) {
  const res = await fetch(widget.origin + route, {
    method,
    headers: { Authorization: `Bearer ${widget.token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  site = await startSite(pages);
  project = await widget.createProject({
    origins: [site.origin, "https://elsewhere.example"],
    features: { tester_feedback: true, test_tasks: true, known_issues: true, annotate: false },
  });
  const body = `<h1>Shop</h1><p>Cart</p>${scriptTag(widget.origin, project.key)}`;
  const head = `<meta name="viewport" content="width=device-width, initial-scale=1">`;
  pages["/"] = page({ head, body });
  pages["/start"] = page({ head, body });
  pages["/cart"] = page({ head, body });
  pages["/dark"] = page({
    head: head + `<style>:root{color-scheme:dark}body{background:#111318;color:#e8e8ee}</style>`,
    body,
  });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

// One browser profile is one tester: its key and proofs live in local storage.
async function tester(viewport = { width: 1000, height: 700 }, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  const open = async (route = "/") => {
    const p = await context.newPage();
    await p.goto(site.origin + route);
    await p.waitForSelector(shadow("button.launch"), { state: "attached" });
    return p;
  };
  return { context, open, requests };
}

const launcherState = (p) =>
  p.evaluate(() => {
    const b = document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch");
    return { news: b.classList.contains("has-news"), label: b.getAttribute("aria-label"), title: b.title };
  });

const tabs = (p) => p.locator(shadow('[role="tab"]')).allTextContents();

test("own reports: a sent report, then a reply from the dashboard shows as news and in the tester's view", async () => {
  const t = await tester();
  let p = await t.open();
  // Only tester_feedback gives a second tab before any task or issue exists.
  await p.click(shadow("button.launch"));
  assert.deepEqual(await tabs(p), ["Give feedback", "My reports"]);
  await p.click(shadow('[role="tab"]:has-text("My reports")'));
  await p.waitForSelector(shadow("text=No reports from this browser yet."));
  await p.click(shadow('[role="tab"]:has-text("Give feedback")'));
  await p.click(shadow('.choices button:has-text("Whole view")'));
  await p.waitForSelector(shadow("form.form img.shot"));
  await p.fill(shadow("#tvn-name"), "Ada");
  await p.fill(shadow("#tvn-comment"), "The total is wrong\nsecond line");
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  const report = widget.lastReport();
  assert.ok(report.tester_ref, "the report carries the tester");
  await p.close();

  // A new report without any change is no news.
  p = await t.open();
  await p.waitForTimeout(500);
  assert.deepEqual(await launcherState(p), { news: false, label: "Give feedback", title: "" });
  await p.close();

  await dashboard("POST", `/api/v1/reports/${report.id}/replies`, { text: "Fixed in <b>1.2</b> – thanks!" });
  p = await t.open();
  await p.waitForFunction(() =>
    document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch.has-news"),
  );
  assert.deepEqual(await launcherState(p), {
    news: true,
    label: "Give feedback – new reply or status change",
    title: "new reply or status change",
  });
  // With news the panel opens on the own reports, which carry the dot.
  await p.click(shadow("button.launch"));
  await p.waitForSelector(shadow(".item"));
  assert.equal(await p.getAttribute(shadow('[role="tab"][aria-selected="true"]'), "aria-controls"), "tvn-tabpanel");
  assert.match(await p.textContent(shadow('[role="tab"][aria-selected="true"]')), /My reports/);
  const entry = await p.textContent(shadow(".item"));
  for (const part of ["Bug", "New", "The total is wrong", "1 reply"]) assert.ok(entry.includes(part), entry);
  assert.ok(!entry.includes("second line"), "only the first line is listed");
  await p.waitForSelector(shadow(".item img.thumb:not([hidden])"));
  // Seen now: the launcher's dot goes, the badge of this showing stays, and the
  // tabs drawn anew keep the focus on the selected one.
  assert.equal((await launcherState(p)).news, false);
  assert.equal(await p.locator(shadow('[role="tab"] .dot')).count(), 0);
  assert.equal(
    await p.evaluate(() => document.getElementById("talvenor-root").shadowRoot.activeElement?.textContent),
    "My reports",
  );
  assert.equal(await p.locator(shadow(".item .badge")).count(), 1);

  await p.click(shadow(".item"));
  await p.waitForSelector(shadow(".detail"));
  const detail = await p.textContent(shadow(".detail"));
  assert.ok(detail.includes("Replies from the team"), detail);
  assert.ok(detail.includes("Fixed in <b>1.2</b> – thanks!"), "the reply is set as text");
  assert.match(detail, /Team · [A-Z][a-z]{2} \d{1,2}, \d{4}/);
  assert.equal(await p.locator(shadow(".detail b")).count(), 1, "no markup from the reply");
  await p.screenshot({ path: shot("mine-detail-1000x700-light.png") });
  await p.click(shadow('.detail a:has-text("Back")'));
  await p.waitForSelector(shadow(".item"));
  await p.close();

  // A later visit: nothing new.
  p = await t.open();
  await p.waitForTimeout(500);
  assert.equal((await launcherState(p)).news, false);
  await t.context.close();
});

test("proofs per scope: another identify id asks for its own; a proof the server refuses shows no reports", async () => {
  const t = await tester();
  const proofs = (p) => p.evaluate(() => JSON.parse(localStorage.getItem("tvn-tester-proof") || "{}"));
  const testerCalls = () => t.requests.filter((u) => u.endsWith("/tester")).length;
  let p = await t.open();
  await p.waitForFunction(() => localStorage.getItem("tvn-tester-proof"));
  const key = await p.evaluate(() => localStorage.getItem("tvn-tester-key"));
  assert.match(key, /^[A-Za-z0-9_-]{32}$/);
  assert.deepEqual(Object.keys(await proofs(p)), [project.key + "|"]);
  await p.close();

  // Signed in as u2 on the site: a scope of its own, with a proof of its own.
  pages["/who"] = page({
    head: `<script>window.Talvenor = [["identify", { id: "u2", name: "Uma" }]];</script>`,
    body: scriptTag(widget.origin, project.key),
  });
  const calls = testerCalls();
  p = await t.open("/who");
  await p.waitForFunction((k) => JSON.parse(localStorage.getItem("tvn-tester-proof"))[k + "|u2"], project.key);
  assert.equal(testerCalls(), calls + 1, "one proof request for the new scope, however many views load");
  assert.equal(await p.evaluate(() => localStorage.getItem("tvn-tester-key")), key, "the key stays");
  await p.close();

  // A proof the server no longer accepts: own reports read as none.
  p = await t.open();
  await p.evaluate((k) => localStorage.setItem("tvn-tester-proof", JSON.stringify({ [k + "|"]: "forged" })), project.key);
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("My reports")'));
  await p.waitForSelector(shadow("text=No reports from this browser yet."));
  assert.ok((await p.textContent(shadow(".body"))).includes("Feedback you send from this browser appears here"));
  await t.context.close();
});

function shot(name) {
  const dir = process.env.TVN_WIDGET_SHOTS || path.join(shotsDir, "widget");
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

test("test tasks: worked, reset, skipped, and a problem reported for a task", async () => {
  const started = `${site.origin}/start`;
  const [first, second] = [
    await dashboard("POST", `/api/v1/projects/${project.id}/tasks`, {
      title: "Check out as a guest",
      description: "Pay with the **test card**, see [the card list](https://cards.example/list).",
      steps: ["Put a shirt in the cart", "Pay"],
      start_url: "/start",
      ends_on: "2099-12-31",
    }),
    await dashboard("POST", `/api/v1/projects/${project.id}/tasks`, {
      title: "Change the address",
      description: "Any address.",
      start_url: "https://elsewhere.example/start",
    }),
  ];
  const t = await tester();
  const p = await t.open();
  await p.waitForFunction(() =>
    document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch.has-news"),
  );
  assert.equal((await launcherState(p)).label, "Give feedback – 2 open test tasks");
  await p.click(shadow("button.launch"));
  await p.waitForSelector(shadow(".task"));
  assert.match(await p.textContent(shadow('[role="tab"][aria-selected="true"]')), /Test tasks\s*2/);
  assert.equal(await p.textContent(shadow(".body > .note")), "0 of 2 done");

  // Arrow keys move between the tabs; only the selected one takes Tab.
  await p.focus(shadow('[role="tab"][aria-selected="true"]'));
  await p.keyboard.press("ArrowRight");
  assert.match(await p.textContent(shadow('[role="tab"][aria-selected="true"]')), /Give feedback/);
  await p.keyboard.press("ArrowLeft");
  assert.equal(await p.locator(shadow('[role="tab"][tabindex="0"]')).count(), 1);

  const head = (id) => shadow(`.task-head[data-id="${id}"]`);
  await p.click(head(first.id));
  assert.equal(await p.getAttribute(head(first.id), "aria-expanded"), "true");
  const desc = p.locator(shadow(".desc a"));
  assert.equal(await desc.getAttribute("rel"), "noopener noreferrer");
  assert.equal(await p.textContent(shadow(".desc strong")), "test card");
  assert.deepEqual(await p.locator(shadow(".task-body ol li")).allTextContents(), ["Put a shirt in the cart", "Pay"]);
  assert.equal(await p.getAttribute(shadow('a:has-text("Go to start page")'), "href"), started);
  assert.ok((await p.textContent(shadow(".task-body"))).includes("Until 2099-12-31"));
  await p.screenshot({ path: shot("tasks-1000x700-light.png") });

  await p.fill(shadow(".task-body textarea"), "  went fine  ");
  await p.click(shadow('.task-body button:has-text("Worked")'));
  await p.waitForSelector(shadow("text=1 of 2 done"));
  const stored = () => widget.query(`SELECT task_id, result, comment FROM test_results ORDER BY task_id`);
  assert.deepEqual(stored(), [{ task_id: first.id, result: "done", comment: "went fine" }]);
  assert.equal(await p.getAttribute(head(first.id), "aria-expanded"), "true");
  assert.equal(await p.evaluate(() => document.getElementById("talvenor-root").shadowRoot.activeElement?.dataset.id), String(first.id));
  assert.ok((await p.textContent(shadow(".task-body"))).includes("Your result: Worked."));
  assert.equal(await p.getAttribute(shadow('.task-body button:has-text("Worked")'), "aria-pressed"), "true");
  assert.equal((await launcherState(p)).label, "Give feedback – 1 open test task");

  await p.click(shadow('.task-body a:has-text("Reset")'));
  await p.waitForSelector(shadow("text=0 of 2 done"));
  assert.deepEqual(stored(), []);

  // The other task: its start address is on another origin, so no start link.
  await p.click(head(second.id));
  assert.equal(await p.getAttribute(head(first.id), "aria-expanded"), "false");
  assert.equal(await p.locator(shadow('a:has-text("Go to start page")')).count(), 0);
  await p.click(shadow('.task-body button:has-text("Skip")'));
  await p.waitForSelector(shadow("text=1 of 2 done"));
  assert.match(await p.textContent(head(second.id)), /↷.*Skipped/);

  // A failing save brings the buttons back with the alert.
  await p.route(`${widget.origin}/**/result`, (r) => r.fulfill({ status: 500, body: "{}" }));
  await p.click(shadow('.task-body button:has-text("Skip")'));
  await p.waitForSelector(shadow("text=Saving did not work. Please try again."));
  assert.equal(await p.isDisabled(shadow('.task-body button:has-text("Skip")')), false);
  await p.unroute(`${widget.origin}/**/result`);

  // "Report a problem" links the task to the report.
  await p.click(head(first.id));
  await p.click(shadow('.task-body button:has-text("Report a problem")'));
  await p.waitForSelector(shadow(".overlay"));
  await p.click(shadow('.toolbar button:has-text("Without screenshot")'));
  assert.equal(await p.textContent(shadow(".task-note")), "For test task “Check out as a guest”. Remove");
  await p.fill(shadow("#tvn-name"), "Ada");
  await p.fill(shadow("#tvn-comment"), "Payment fails");
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  const row = widget.lastReport();
  assert.equal(row.task_id, first.id);
  assert.deepEqual(stored().map((r) => [r.task_id, r.result]), [[first.id, "problem"], [second.id, "skipped"]]);
  await p.click(shadow('.thanks button:has-text("Close")'));
  // The tasks were reloaded after the report: all have a result, so no badge.
  await p.waitForFunction(() => !document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch.has-news"));
  await p.click(shadow("button.launch"));
  assert.match(await p.textContent(shadow('[role="tab"][aria-selected="true"]')), /^Give feedback$/);
  await t.context.close();
  // Later tests see no open tasks.
  for (const id of [first.id, second.id]) await dashboard("POST", `/api/v1/tasks/${id}/archive`, { archived: true });
});

// A ticket published as a known issue through the ticket's public fields;
// where the server does not take them yet, they are written into its database.
async function publishIssue(title, paths) {
  const ticket = await dashboard("POST", "/api/v1/tickets", { project_id: project.id, title: "internal " + title });
  const fields = { public: true, public_title: title, public_description: "We are on it. <img src=x onerror=alert(1)>", public_paths: paths };
  await dashboard("PATCH", `/api/v1/tickets/${ticket.id}`, fields);
  const [row] = widget.query(`SELECT public FROM tickets WHERE id = ${ticket.id}`);
  if (row.public !== 1) {
    const q = (s) => "'" + s.replace(/'/g, "''") + "'";
    widget.write(
      `UPDATE tickets SET public = 1, public_title = ${q(title)}, public_description = ${q(fields.public_description)}, ` +
        `public_paths = ${q(JSON.stringify(paths))} WHERE id = ${ticket.id}`,
    );
  }
  return ticket;
}

test("known issues: marked and unmarked from the panel, reloaded after a route change", async () => {
  const issue = await publishIssue("Cart total off by one", ["/", "/cart"]);
  const t = await tester();
  const p = await t.open();
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("Known issues")'));
  await p.waitForSelector(shadow(".issue"));
  assert.equal(await p.textContent(shadow(".body > .note")), "Issues the team already knows about on this page.");
  const text = await p.textContent(shadow(".issue"));
  for (const part of ["Cart total off by one", "Known", "We are on it. <img src=x onerror=alert(1)>", "Affects me too", "0 affected"])
    assert.ok(text.includes(part), text);
  assert.equal(await p.locator(shadow(".issue img")).count(), 0);

  await p.click(shadow('.issue button:has-text("Affects me too")'));
  await p.waitForSelector(shadow('.issue button[aria-pressed="true"]'));
  assert.equal(await p.textContent(shadow(".issue button.toggle")), "Affects me too ✓");
  assert.equal(await p.getAttribute(shadow(".issue button.toggle"), "title"), "Remove my +1");
  assert.ok((await p.textContent(shadow(".issue"))).includes("1 affected"));
  await p.fill(shadow(".issue textarea"), " same on mobile ");
  await p.click(shadow('.issue a:has-text("Save comment")'));
  await p.waitForFunction(() => true);
  const affected = () => widget.query(`SELECT ticket_id, comment, lang FROM ticket_affected`);
  for (let i = 0; i < 50 && affected()[0]?.comment !== "same on mobile"; i++) await p.waitForTimeout(100);
  assert.deepEqual(affected(), [{ ticket_id: issue.id, comment: "same on mobile", lang: "en" }]);
  await p.screenshot({ path: shot("known-1000x700-light.png") });

  await p.click(shadow('.issue a:has-text("Remove my +1")'));
  await p.waitForSelector(shadow('.issue button[aria-pressed="false"]'));
  assert.deepEqual(affected(), []);

  // A route change of a single-page app reloads the list 600 ms later; the
  // same path again does not.
  await p.keyboard.press("Escape");
  const known = () => t.requests.filter((u) => u.includes("/known?path=")).map((u) => decodeURIComponent(u.split("path=")[1]));
  const before = known().length;
  // The list of the new path must be in before the next change: only then
  // does the widget know it has it.
  const loaded = p.waitForResponse((r) => r.url().includes("/known?path=%2Fcheckout"));
  await p.evaluate(() => {
    history.pushState({}, "", "/checkout");
    history.pushState({}, "", "/checkout");
  });
  await loaded;
  await p.waitForTimeout(900);
  assert.deepEqual(known().slice(before), ["/checkout"]);
  await p.evaluate(() => history.pushState({}, "", "/checkout?step=2"));
  await p.waitForTimeout(900);
  assert.deepEqual(known().slice(before), ["/checkout"]);
  // No issue covers /checkout: the tab is gone.
  await p.click(shadow("button.launch"));
  assert.deepEqual(await tabs(p), ["Give feedback", "My reports"]);
  await t.context.close();
});

test("the report form offers +1 on a matching known issue instead of a new report", async () => {
  const t = await tester();
  const p = await t.open("/cart");
  await p.click(shadow("button.launch"));
  // The form takes the known issues the widget has loaded when it opens:
  // their tab shows once they are in (a busy machine answers late).
  await p.waitForSelector(shadow('[role="tab"]:has-text("Known issues")'));
  await p.click(shadow('.choices button:has-text("Without screenshot")'));
  await p.waitForSelector(shadow(".hint"));
  const hint = await p.textContent(shadow(".hint"));
  assert.ok(hint.startsWith("Does one of these known issues match?Then a +1 is enough – or send your report anyway."), hint);
  await p.fill(shadow("#tvn-name"), "Grace");
  await p.fill(shadow("#tvn-email"), "grace@example");
  await p.fill(shadow("#tvn-comment"), "x".repeat(1200));
  const reports = widget.reportCount();
  await p.click(shadow('.hint a:has-text("+1 instead of a new report")'));
  await p.waitForSelector(shadow(".thanks"));
  assert.equal(await p.textContent(shadow(".thanks p")), "We have noted that this issue affects you too.");
  assert.equal(widget.reportCount(), reports);
  const [row] = widget.query(`SELECT name, email, length(comment) AS n FROM ticket_affected`);
  assert.deepEqual(row, { name: "Grace", email: "", n: 1000 });
  assert.deepEqual(await p.evaluate(() => JSON.parse(localStorage.getItem("tvn-tester"))), { name: "Grace", email: "" });

  // Marked now: the hint says so instead of offering the link. The widget
  // reloads the list after the +1; the panel's list shows the mark once it is in.
  await p.click(shadow('.thanks button:has-text("Close")'));
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("Known issues")'));
  await p.waitForSelector(shadow('.issue button[aria-pressed="true"]'));
  await p.click(shadow('[role="tab"]:has-text("Give feedback")'));
  await p.click(shadow('.choices button:has-text("Without screenshot")'));
  await p.waitForSelector(shadow(".hint"));
  assert.ok((await p.textContent(shadow(".hint"))).includes("already marked"));
  await t.context.close();
});

// The form must keep its heading and its Send button in view.
async function formFits(p) {
  return p.evaluate(() => {
    const root = document.getElementById("talvenor-root").shadowRoot;
    const box = (sel) => root.querySelector(sel).getBoundingClientRect();
    const panel = box(".panel");
    const send = box('button[type="submit"]');
    const head = box(".panel h2");
    return {
      sendInside: send.top >= panel.top && send.bottom <= panel.bottom && send.bottom <= innerHeight,
      headInside: head.top >= panel.top && head.top >= 0,
      panelInside: panel.top >= 0 && panel.bottom <= innerHeight && panel.left >= 0 && panel.right <= innerWidth,
    };
  });
}

test("panel and form fit 1280×720 and 375×667, in a light and a dark page", async () => {
  await publishIssue("Coupon field ignores Enter", ["/*"]);
  const sizes = [
    { width: 1280, height: 720 },
    { width: 1280, height: 800 },
    { width: 375, height: 667 },
  ];
  for (const viewport of sizes) {
    for (const [scheme, route] of [["light", "/cart"], ["dark", "/dark"]]) {
      const phone = viewport.width < 500;
      const t = await tester(viewport, phone ? { hasTouch: true, isMobile: true, colorScheme: scheme } : { colorScheme: scheme });
      const p = await t.open(route);
      const name = `${viewport.width}x${viewport.height}-${scheme}`;
      await p.click(shadow("button.launch"));
      await p.waitForSelector(shadow('[role="tab"]:has-text("Known issues")'));
      await p.screenshot({ path: shot(`panel-${name}.png`) });
      await p.click(shadow('[role="tab"]:has-text("Known issues")'));
      await p.waitForSelector(shadow(".issue"));
      await p.screenshot({ path: shot(`known-${name}.png`) });
      await p.click(shadow('[role="tab"]:has-text("Give feedback")'));
      await p.click(shadow('.choices button:has-text("Mark an area")'));
      await p.waitForSelector(shadow(".toolbar"));
      // The selection bar keeps its three buttons on one line.
      const tops = await p.locator(shadow(".toolbar button")).evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().top));
      await p.screenshot({ path: shot(`select-${name}.png`) });
      assert.equal(new Set(tops).size, 1, `${name}: toolbar buttons at ${tops}`);
      await p.click(shadow('.toolbar button:has-text("Whole view")'));
      await p.waitForSelector(shadow("form.form img.shot"));
      await p.waitForTimeout(200);
      assert.deepEqual(await formFits(p), { sendInside: true, headInside: true, panelInside: true }, name);
      await p.screenshot({ path: shot(`form-${name}.png`) });
      // After the validation messages the heading and the button stay in view.
      await p.click(shadow('button[type="submit"]'));
      await p.waitForSelector(shadow(".field-error:not(:empty)"));
      assert.deepEqual(await formFits(p), { sendInside: true, headInside: true, panelInside: true }, name + " invalid");
      await p.screenshot({ path: shot(`form-invalid-${name}.png`) });
      await t.context.close();
    }
  }
});

test("links in the accent colour keep 4.5:1 on the panel", async () => {
  const ratio = (a, b) => {
    const lum = (hex) => {
      const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [x, y] = [lum(a), lum(b)].sort((m, n) => n - m);
    return (x + 0.05) / (y + 0.05);
  };
  const toHex = (rgb) => "#" + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
  for (const [color, keepsAccent] of [["#FFFF00", false], ["#6d4aff", true], ["#1e40af", true], ["#f59e0b", false]]) {
    const other = await widget.createProject({ origins: [site.origin], button_color: color });
    pages["/accent"] = page({ body: scriptTag(widget.origin, other.key) });
    const t = await tester();
    const p = await t.open("/accent");
    await p.click(shadow("button.launch"));
    await p.click(shadow('.choices button:has-text("Without screenshot")'));
    const link = toHex(await p.locator(shadow('.links a:has-text("New screenshot")')).evaluate((a) => getComputedStyle(a).color));
    assert.ok(ratio(link, "#ffffff") >= 4.5, `${color}: link ${link} gives ${ratio(link, "#ffffff").toFixed(2)}:1`);
    assert.equal(link === color.toLowerCase(), keepsAccent, `${color} → ${link}`);
    await t.context.close();
  }
});

// Each tab's whole label inside the tab, each tab inside the panel's tab row,
// and the row without anything scrolled out of view.
async function tabRowFits(p) {
  return p.evaluate(() => {
    const root = document.getElementById("talvenor-root").shadowRoot;
    const row = root.querySelector('[role="tablist"]');
    const box = row.getBoundingClientRect();
    const problems = [];
    if (row.scrollWidth > row.clientWidth) problems.push(`row scrolls: ${row.scrollWidth} > ${row.clientWidth}`);
    for (const tab of row.querySelectorAll('[role="tab"]')) {
      const r = tab.getBoundingClientRect();
      const name = tab.textContent;
      if (tab.scrollWidth > tab.clientWidth) problems.push(`"${name}" cut: ${tab.scrollWidth} > ${tab.clientWidth}`);
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.width < 1) problems.push(`"${name}" outside the row`);
    }
    return { tabs: row.querySelectorAll('[role="tab"]').length, problems };
  });
}

test("all four tabs are whole and in view in every language, on a wide and a narrow window", async () => {
  await publishIssue("Search forgets the filter", ["/*"]);
  await dashboard("POST", `/api/v1/projects/${project.id}/tasks`, { title: "Search with a filter", description: "Any." });
  const body = `<h1>Shop</h1>${scriptTag(widget.origin, project.key)}`;
  for (const lang of ["en", "de", "fr", "it", "es"]) pages[`/tabs-${lang}`] = page({ lang, body });
  for (const viewport of [{ width: 1280, height: 720 }, { width: 390, height: 740 }]) {
    for (const lang of ["en", "de", "fr", "it", "es"]) {
      const t = await tester(viewport);
      const p = await t.open(`/tabs-${lang}`);
      await p.waitForFunction(() =>
        document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch.has-news"),
      );
      await p.click(shadow("button.launch"));
      await p.waitForFunction(
        () => document.getElementById("talvenor-root").shadowRoot.querySelectorAll('[role="tab"]').length === 4,
      );
      await p.screenshot({ path: shot(`tabs-${lang}-${viewport.width}.png`) });
      assert.deepEqual(await tabRowFits(p), { tabs: 4, problems: [] }, `${lang} at ${viewport.width} px`);
      await t.context.close();
    }
  }
});

test("the report form's kinds are one Tab stop, with the arrow keys between them", async () => {
  const t = await tester();
  const p = await t.open();
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("Give feedback")'));
  await p.click(shadow('.choices button:has-text("Without screenshot")'));
  await p.waitForSelector(shadow("#tvn-comment"));
  const active = () =>
    p.evaluate(() => {
      const a = document.getElementById("talvenor-root").shadowRoot.activeElement;
      return a?.id || (a?.type === "radio" ? `radio:${a.value}${a.checked ? ":checked" : ""}` : a?.tagName);
    });
  await p.focus(shadow("#tvn-email"));
  await p.keyboard.press("Tab");
  assert.equal(await active(), "radio:bug:checked");
  await p.keyboard.press("Tab");
  assert.equal(await active(), "tvn-comment", "Tab leaves the group from its checked option");
  await p.keyboard.press("Shift+Tab");
  assert.equal(await active(), "radio:bug:checked");
  await p.keyboard.press("ArrowRight");
  assert.equal(await active(), "radio:idea:checked");
  await p.keyboard.press("Shift+Tab");
  assert.equal(await active(), "tvn-email", "Shift+Tab leaves the group too");
  await p.keyboard.press("Tab");
  assert.equal(await active(), "radio:idea:checked", "the group is entered at its checked option");
  await t.context.close();
});
