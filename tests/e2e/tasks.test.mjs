// The test-task page against the real server: planning tasks in the dialog,
// ordering, archiving and deleting, and the results testers send through the
// widget's public routes showing up in the progress and the who-tested-what
// matrix. Looked at in both schemes, wide and on a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { screenshot, setupFirstAccount, watchConsole, waitNotice } from "./server.mjs";
import { launchBrowser, startWidgetServer } from "./widget-helpers.mjs";

const ORIGIN = "https://shop.example";

let browser;
let server;
let context;
let page;
let problems;
let quiet; // feature switch off, planned in the dialog
let shop; // feature switch on, results from testers

before(async () => {
  browser = await launchBrowser();
  server = await startWidgetServer();
  quiet = await server.createProject({ name: "A quiet shop", origins: [ORIGIN], features: { test_tasks: false } });
  shop = await server.createProject({ name: "B web shop", origins: [ORIGIN], features: { test_tasks: true } });
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  problems = watchConsole(page);
  const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  await setupFirstAccount(page, { url: server.origin, setupCode }, "admin", "first password");
});

after(async () => {
  assert.deepEqual(problems ?? [], []);
  await browser?.close();
  await server?.stop();
});

// The dashboard's API as the signed-in page sees it.
async function dash(method, route, body) {
  return page.evaluate(
    async ({ method, route, body }) => {
      const res = await fetch("/api/v1" + route, {
        method,
        headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: res.status === 204 ? null : await res.json() };
    },
    { method, route, body },
  );
}

// A tester as the widget is one: a browser key, its proof, and the public routes.
async function tester(project, key) {
  const base = `${server.origin}/api/v1/public/projects/${project.key}`;
  const res = await fetch(base + "/tester", {
    method: "POST",
    headers: { Origin: ORIGIN, "Content-Type": "application/json" },
    body: JSON.stringify({ tester_key: key }),
  });
  assert.equal(res.status, 200, await res.clone().text());
  const { tester_token: token } = await res.json();
  const headers = { Origin: ORIGIN, "X-TVN-Tester-Key": key, "X-TVN-Tester-Token": token };
  return {
    async result(taskId, body) {
      const r = await fetch(`${base}/tasks/${taskId}/result`, {
        method: "POST",
        headers: { ...headers, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      assert.equal(r.status, 204, await r.text());
    },
    // A bug report on a task, as the widget sends it; answers the report id.
    async report(taskId, fields) {
      const form = new FormData();
      form.append("report", JSON.stringify({ kind: "bug", comment: "Broken", tester_key: key, task_id: taskId, ...fields }));
      const r = await fetch(base + "/reports", { method: "POST", headers: { Origin: ORIGIN }, body: form });
      assert.equal(r.status, 201, await r.clone().text());
      return (await r.json()).id;
    },
  };
}

const cards = () => page.locator("article[data-task]");
const cardTitles = () => page.locator("article[data-task] .task-title").allTextContents();
const card = (title) => page.locator("article[data-task]", { has: page.locator(".task-title", { hasText: title }) });
const dialog = () => page.getByRole("dialog");

// The page scrolls inside the frame's main column: the window is made as tall
// as that column for a picture of the whole page.
async function shot(name, width) {
  // Notices would cover the page's lower right corner.
  const closers = page.locator(".notice button");
  while ((await closers.count()) > 0) await closers.first().click({ timeout: 2000 }).catch(() => {});
  await page.setViewportSize({ width, height: 800 });
  await page.waitForTimeout(150);
  if (width <= 390) {
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= width, `${name} is ${scroll} px wide at ${width} px`);
  }
  const height = await page.evaluate(() => Math.max(800, document.querySelector(".main")?.scrollHeight ?? 0));
  await page.setViewportSize({ width, height: Math.min(height, 6000) });
  await page.waitForTimeout(150);
  await screenshot(page, `${name}-${width}`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(100);
}

test("the route picks the project: none or an unknown one shows the first", async () => {
  for (const hash of ["#/tasks", "#/tasks?project=99999"]) {
    await page.goto(server.origin + "/" + hash);
    await page.getByText("No test tasks in this project yet.").waitFor();
    assert.equal(await page.getByLabel("Project").inputValue(), String(quiet.id), hash);
  }
  // The switch is off here: a warning leads to the project's features.
  const warning = page.locator('[data-warning="feature-off"]');
  await warning.getByText("The “Test tasks” switch is off for this project").waitFor();
  assert.equal(await warning.getByRole("link", { name: "Project features" }).getAttribute("href"), `#/projects/${quiet.id}`);

  await page.getByLabel("Project").selectOption(String(shop.id));
  await page.waitForFunction((id) => location.hash === `#/tasks?project=${id}`, shop.id);
  await page.getByText("No test tasks in this project yet.").waitFor();
  assert.equal(await page.locator('[data-warning="feature-off"]').count(), 0);
});

test("planning in the dialog: body as typed and trimmed, refusals keep the input, order and badges", async () => {
  await page.goto(`${server.origin}/#/tasks?project=${quiet.id}`);
  await page.getByText("No test tasks in this project yet.").waitFor();
  await page.locator(".empty-card").getByRole("button", { name: "New task" }).click();
  const dlg = dialog();
  await dlg.getByText("New task").waitFor();
  assert.ok(await dlg.getByLabel("Active (visible in the widget)").isChecked(), "a new task starts active");
  const save = dlg.getByRole("button", { name: "Save" });
  await dlg.getByLabel("Title").fill("   ");
  assert.ok(await save.isDisabled(), "a blank title cannot be saved");

  await dlg.getByLabel("Title").fill("  Checkout  ");
  await dlg.getByLabel("Steps (one per line)").fill("  Add a product to the cart \n\n   \n Pay  \n");
  await dlg.getByLabel("Start address (optional)").fill("//elsewhere.example/pay");
  await save.click();
  await waitNotice(page, "The start address must be a path (/…) or an address on one of the project’s allowed origins.");
  assert.equal(await dlg.getByLabel("Title").inputValue(), "  Checkout  ", "the dialog keeps its input");

  await dlg.getByLabel("Start address (optional)").fill("/shop/checkout");
  const sent = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith(`/projects/${quiet.id}/tasks`));
  await save.click();
  const body = (await sent).postDataJSON();
  assert.deepEqual(body, {
    title: "  Checkout  ",
    description: "",
    steps: ["Add a product to the cart", "Pay"],
    start_url: "/shop/checkout",
    starts_on: "",
    ends_on: "",
    audience: [],
    active: true,
  });
  await card("Checkout").waitFor();
  assert.equal(await dialog().count(), 0);

  // A second task: inactive, with a period and an audience.
  await page.locator(".page-head").getByRole("button", { name: "New task" }).click();
  await dlg.getByLabel("Title").fill("Search");
  await dlg.getByLabel("From (optional)").fill("2026-01-01");
  await dlg.getByLabel("Until, inclusive (optional)").fill("2026-12-31");
  await dlg.getByLabel("Audience (optional)").fill("Ann@Example.com\n\n 42 \n");
  await dlg.getByLabel("Active (visible in the widget)").uncheck();
  await dlg.getByRole("button", { name: "Save" }).click();
  const search = card("Search");
  await search.waitFor();
  assert.equal(await search.locator(".tag-warn").innerText(), "inactive");
  assert.equal(await search.locator("[data-period]").innerText(), "2026-01-01 – 2026-12-31");
  const audience = search.locator("[data-audience]");
  assert.equal(await audience.innerText(), "2 testers");
  assert.equal(await audience.getAttribute("title"), "ann@example.com, 42");

  // Editing opens the dialog filled from the task.
  await search.getByRole("button", { name: "Edit" }).click();
  await dlg.getByText("Edit task").waitFor();
  assert.equal(await dlg.getByLabel("Audience (optional)").inputValue(), "ann@example.com\n42");
  assert.equal(await dlg.getByLabel("From (optional)").inputValue(), "2026-01-01");
  await dlg.getByLabel("From (optional)").fill("2027-01-01");
  await dlg.getByRole("button", { name: "Save" }).click();
  await waitNotice(page, "Dates must be valid (YYYY-MM-DD) and “from” must not be after “until”.");
  await dlg.getByRole("button", { name: "Cancel" }).click();
  await screenshot(page, "tasks-planned-1280");

  // Order: up on the first and down on the last card are disabled; moving
  // sends the whole list and the server keeps it.
  assert.deepEqual(await cardTitles(), ["Checkout", "Search"]);
  assert.ok(await card("Checkout").getByRole("button", { name: "Move up" }).isDisabled());
  assert.ok(await card("Search").getByRole("button", { name: "Move down" }).isDisabled());
  await card("Checkout").getByRole("button", { name: "Move down" }).click();
  await page.waitForFunction(() => document.querySelector("article[data-task] .task-title")?.textContent === "Search");
  const stored = await dash("GET", `/projects/${quiet.id}/tasks`);
  assert.deepEqual(stored.body.tasks.map((t) => t.title), ["Search", "Checkout"]);
  assert.deepEqual(stored.body.tasks.find((t) => t.title === "Checkout").steps, ["Add a product to the cart", "Pay"]);
  assert.equal(stored.body.tasks.find((t) => t.title === "Checkout").title, "Checkout", "the server trims the title");
});

test("testers' results fill progress and matrix; deletion only without results; archive and restore", async () => {
  const made = {};
  for (const title of ["Sign in", "Pay", "Sign out"]) {
    const r = await dash("POST", `/projects/${shop.id}/tasks`, { title });
    assert.equal(r.status, 201);
    made[title] = r.body.id;
  }
  await page.goto(`${server.origin}/#/tasks?project=${shop.id}`);
  await card("Sign out").waitFor();
  assert.equal(await page.locator("[data-section=matrix]").count(), 0, "no matrix without testers");
  assert.equal(await card("Sign in").getByRole("button", { name: "Delete" }).count(), 1);

  // Ann works through the widget with a name; the second tester stays anonymous.
  const ann = await tester(shop, "a".repeat(40));
  const anon = await tester(shop, "b".repeat(40));
  await ann.result(made["Sign in"], { result: "done", comment: "fine in Firefox", name: "Ann", email: "" });
  const reportId = await ann.report(made["Pay"], { name: "Ann" });
  await anon.result(made["Sign in"], { result: "problem", comment: "", name: "", email: "" });
  await anon.result(made["Pay"], { result: "skipped", comment: "", name: "", email: "" });

  await page.reload();
  const matrix = page.locator("[data-section=matrix]");
  await matrix.waitFor();
  const { body } = await dash("GET", `/projects/${shop.id}/tasks`);
  const keyOf = (name) => body.testers.find((t) => (t.name ?? "") === name).tester;
  const annKey = keyOf("Ann");
  const anonKey = keyOf("");
  const heads = await matrix.locator("thead th").allTextContents();
  assert.deepEqual(heads.slice(1).sort(), ["Ann", `Tester ${anonKey.slice(0, 6)}`].sort());

  const cell = (task, key) => matrix.locator(`tr[data-row="${made[task]}"] td[data-cell="${key}"]`);
  const cases = [
    // task, tester, text, class, tooltip start
    ["Sign in", annKey, "✓•", "done", "Worked · "],
    ["Sign in", anonKey, "!", "problem", "Problem · "],
    ["Pay", annKey, "!", "problem", "Problem · "],
    ["Pay", anonKey, "↷", "skipped", "Skipped · "],
    ["Sign out", annKey, "·", "open", "Open"],
    ["Sign out", anonKey, "·", "open", "Open"],
  ];
  for (const [task, key, text, cls, tip] of cases) {
    const c = cell(task, key);
    assert.equal((await c.innerText()).replace(/\s/g, ""), text, `${task} × ${key}`);
    assert.match(await c.getAttribute("class"), new RegExp(`\\b${cls}\\b`), `${task} × ${key}`);
    assert.ok((await c.getAttribute("title")).startsWith(tip), `${task} × ${key}: ${await c.getAttribute("title")}`);
  }
  assert.match(await cell("Sign in", annKey).getAttribute("title"), / · fine in Firefox$/);
  assert.equal(await cell("Pay", annKey).getByRole("link", { name: "!" }).getAttribute("href"), `#/feedback/${reportId}`);
  assert.equal(await cell("Sign in", anonKey).getByRole("link").count(), 0, "a problem without report is plain");

  // Progress: every tester is counted on every task.
  const counts = async (title) => (await card(title).locator("[data-counts] > span").allTextContents()).join(" ");
  assert.equal(await counts("Sign in"), "✓ Worked 1 ! Problem 1 ↷ Skipped 0 ○ Open 0");
  assert.equal(await counts("Sign out"), "✓ Worked 0 ! Problem 0 ↷ Skipped 0 ○ Open 2");
  const reports = card("Pay").getByRole("link", { name: "1 report" });
  assert.equal(await reports.getAttribute("href"), `#/feedback?project=${shop.id}&task=${made["Pay"]}`);
  const widths = await card("Sign in").locator(".task-progress span").evaluateAll((els) => els.map((e) => e.style.width));
  assert.deepEqual(widths, ["50%", "50%", "0%"]);

  // Tasks with results cannot be deleted; the one without asks first.
  assert.equal(await card("Sign in").getByRole("button", { name: "Delete" }).count(), 0);
  assert.equal(await card("Pay").getByRole("button", { name: "Delete" }).count(), 0);
  await card("Sign out").getByRole("button", { name: "Delete" }).click();
  await dialog().getByText("Delete “Sign out” permanently? This is only possible while no feedback is attached.").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await card("Sign out").count(), 1);
  await shot("tasks-matrix", 1280);
  await shot("tasks-matrix", 390);

  await card("Sign out").getByRole("button", { name: "Delete" }).click();
  await dialog().getByRole("button", { name: "Delete" }).click();
  await card("Sign out").waitFor({ state: "detached" });
  assert.equal((await dash("GET", `/tasks/${made["Sign out"]}`)).status, 404);

  // Archiving takes the task out of the list; the archive lists it with its date.
  await card("Pay").getByRole("button", { name: "Archive" }).click();
  await waitNotice(page, "“Pay” archived.");
  await card("Pay").waitFor({ state: "detached" });
  const showArchived = page.getByLabel("Show archived");
  assert.equal(await showArchived.isChecked(), false);
  await showArchived.check();
  await page.waitForFunction(() => location.hash.includes("archived=1"));
  const archivedRow = page.locator('[data-list="archived"] li', { hasText: "Pay" });
  await archivedRow.waitFor();
  assert.match(await archivedRow.innerText(), /Pay · archived \w{3} \d{1,2}, \d{4}/);
  await shot("tasks-archived", 1280);
  await archivedRow.getByRole("button", { name: "Restore" }).click();
  await waitNotice(page, "“Pay” restored.");
  await card("Pay").waitFor();
  assert.equal(await page.locator('[data-list="archived"] li').count(), 0);
});

test("a project whose tasks are all archived shows the empty card and no archive switch", async () => {
  const only = await server.createProject({ name: "C archive", origins: [ORIGIN], features: { test_tasks: true } });
  const made = await dash("POST", `/projects/${only.id}/tasks`, { title: "Old task" });
  await dash("POST", `/tasks/${made.body.id}/archive`, { archived: true });
  // The project list is read when the page opens.
  await page.goto(`${server.origin}/#/tasks?project=${only.id}`);
  await page.reload();
  await page.getByText("No test tasks in this project yet.").waitFor();
  assert.equal(await page.getByLabel("Project").inputValue(), String(only.id));
  assert.equal(await page.getByLabel("Show archived").count(), 0);

  // Asked for archived tasks, the list shows the archived one with its switch.
  await page.goto(`${server.origin}/#/tasks?project=${only.id}&archived=1`);
  await page.locator('[data-list="archived"] li', { hasText: "Old task" }).waitFor();
  assert.ok(await page.getByLabel("Show archived").isChecked());
  assert.equal(await cards().count(), 0);
});

test("the task dialog on a phone and in the dark", async () => {
  await page.goto(`${server.origin}/#/tasks?project=${shop.id}`);
  await card("Pay").waitFor();
  await card("Pay").getByRole("button", { name: "Edit" }).click();
  await dialog().getByText("Edit task").waitFor();
  await page.setViewportSize({ width: 390, height: 800 });
  await page.waitForTimeout(150);
  await screenshot(page, "tasks-dialog-390");
  await page.setViewportSize({ width: 1280, height: 800 });
  await screenshot(page, "tasks-dialog-1280");
  await dialog().getByRole("button", { name: "Cancel" }).click();
});
