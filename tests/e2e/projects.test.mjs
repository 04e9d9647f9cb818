import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { screenshot, signedInSession, waitNotice } from "./server.mjs";

let session;
let server;
let context;
let page;

before(async () => {
  session = await signedInSession({ locale: "en-US" });
  ({ server, context, page } = session);
});

after(async () => {
  await session?.close();
});

const notice = (text) => waitNotice(page, text);

// Calls the API as the signed-in page does.
async function apiCall(method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const res = await fetch("/api/v1" + path, {
        method,
        headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, data: res.status === 204 ? null : await res.json() };
    },
    { method, path, body },
  );
}

function captureBody(method, pathPattern) {
  return page
    .waitForRequest((r) => r.method() === method && pathPattern.test(new URL(r.url()).pathname))
    .then((r) => r.postDataJSON());
}

async function createProject(name, originsText) {
  await page.goto(server.url + "/#/projects/new");
  await page.getByRole("heading", { name: "New project" }).waitFor();
  await page.getByLabel("Name", { exact: true }).fill(name);
  if (originsText !== undefined) await page.getByLabel("Allowed origins").fill(originsText);
  const body = captureBody("POST", /^\/api\/v1\/projects$/);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  await notice(`Project “${name}” created.`);
  await page.getByRole("heading", { name, exact: true }).waitFor();
  await page.locator("[data-key]").filter({ hasText: /^[a-z2-7]{26}$/ }).waitFor();
  return { body: await body, id: Number(new URL(page.url()).hash.split("/")[2]) };
}

// The frame scrolls inside its main area, so the window grows to show the whole page.
async function fullShot(name) {
  const size = page.viewportSize();
  const height = await page.evaluate(() => document.querySelector(".main")?.scrollHeight ?? 0);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height) });
  await screenshot(page, name);
  await page.setViewportSize(size);
}

function historyEntry(field) {
  return page.locator(`#history li[data-field="${field}"]`).first();
}

test("create: the save body is complete and clean, origins come back normalised, every stored-project section shows", async () => {
  await page.goto(server.url + "/#/projects");
  await page.locator(".card", { hasText: "No projects yet." }).waitFor();
  await screenshot(page, "projects-empty");

  await page.goto(server.url + "/#/projects/new");
  await page.getByText("Without an origin the widget is allowed nowhere.").waitFor();
  for (const section of ["key", "sourcemaps", "delete"]) assert.equal(await page.locator(`[data-section="${section}"]`).count(), 0);
  assert.equal(await page.locator("#identify, #history").count(), 0);

  const { body, id } = await createProject("Shop", "  HTTPS://Shop.Example.COM:443/  \n\n\n  http://localhost:8000 \n");
  assert.deepEqual(body.origins, ["HTTPS://Shop.Example.COM:443/", "http://localhost:8000"]);
  assert.equal(body.sourcemap_keep, 10);
  assert.deepEqual(Object.keys(body.features).sort(), [
    "annotate", "error_capture", "known_issues", "request_ids", "test_tasks", "tester_email", "tester_feedback", "traceparent",
  ]);
  assert.equal(body.features.annotate, true);
  assert.equal(body.features.error_capture, false);
  assert.equal(body.request_id_headers.length, 8);
  assert.deepEqual(body.error_options, {
    requests: true, requests_4xx: false, console: false, sample_rate: 100, max_per_session: 10,
    ignore: ["ResizeObserver loop", "chrome-extension://", "moz-extension://", "safari-extension://", "safari-web-extension://"],
  });
  assert.equal(body.retention_days, 90);
  assert.equal(body.active, true);
  assert.ok(id > 0);

  assert.equal(await page.getByLabel("Allowed origins").inputValue(), "https://shop.example.com\nhttp://localhost:8000");
  for (const section of ["key", "sourcemaps", "delete"]) await page.locator(`[data-section="${section}"]`).waitFor();
  await page.locator("#identify").waitFor();
  await historyEntry("created").filter({ hasText: "admin" }).filter({ hasText: "created the project" }).waitFor();
  await page.getByRole("button", { name: "Embed" }).waitFor();
  await fullShot("project-editor");

  await page.getByRole("link", { name: "Back to projects" }).click();
  const row = page.locator('tr[data-project="Shop"]');
  await row.waitFor();
  assert.match(await row.innerText(), /https:\/\/shop\.example\.com\s+http:\/\/localhost:8000/);
  assert.match(await row.innerText(), /bottom right/);
  await fullShot("projects-list");
});

test("every kind of setting is saved as the body rules say and shows up in the history", async () => {
  const { id } = await createProject("Settings kinds", "https://a.example\nhttps://b.example");

  await page.getByLabel("Name", { exact: true }).fill("Settings kinds 2");
  await page.getByRole("switch", { name: "Active" }).uncheck();
  await page.getByLabel("Allowed origins").fill("https://b.example\nhttps://c.example\nhttps://d.example");
  await page.getByLabel("bottom left").check();
  await page.getByRole("button", { name: "#10b981" }).click();
  await page.getByLabel("Button text").fill("Tell us");
  await page.locator(".preview-button", { hasText: "Tell us" }).waitFor();
  await page.getByRole("switch", { name: "Send traceparent" }).check();
  await page.getByRole("switch", { name: "Session replay" }).check();
  await page.getByRole("switch", { name: "Mask all texts" }).check();

  // Request-ID headers: a duplicate in another case adds nothing, a leading hyphen cannot be added.
  const headerInput = page.getByLabel("New header");
  await headerInput.fill("x-request-id");
  await headerInput.press("Enter");
  assert.equal(await headerInput.inputValue(), "");
  assert.equal(await page.locator('[data-panel="request-ids"] .chip').count(), 8);
  await headerInput.fill("-bad");
  await page.getByText("Letters, digits and hyphens only (at most 64 characters).").waitFor();
  assert.equal(await page.getByRole("button", { name: "Add header" }).isDisabled(), true);
  await headerInput.fill("X-My-Id");
  await page.getByRole("button", { name: "Add header" }).click();
  await page.getByRole("button", { name: "Remove CF-Ray" }).click();
  await page.getByLabel("Link pattern to your log view (optional)").fill("  https://logs.example.com/q?id={id}  ");

  await page.getByRole("switch", { name: "Automatic error capture" }).check();
  await page.getByLabel("Console errors (console.error)").check();
  await page.getByLabel("Sample (% of sessions)").fill("");
  await page.getByLabel("At most per session").fill("5");
  await page.getByLabel("Ignore (one pattern per line)").fill(" Script died \n\nResizeObserver loop\n");
  await page.getByLabel("Keep reports for (days)").fill("");
  await page.getByLabel("Keep maps of the latest releases").fill("3.6");
  await page.getByLabel("Keep maps of the latest releases").blur();
  await fullShot("project-editor-filled");

  const body = captureBody("PUT", new RegExp(`^/api/v1/projects/${id}$`));
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await notice("Project saved.");
  const sent = await body;
  assert.equal(sent.retention_days, 0, "a cleared retention field saves 0");
  assert.equal(sent.error_options.sample_rate, 100, "a cleared sample field saves 100");
  assert.equal(sent.error_options.max_per_session, 5);
  assert.deepEqual(sent.error_options.ignore, ["Script died", "ResizeObserver loop"]);
  assert.equal(sent.log_link, "https://logs.example.com/q?id={id}");
  assert.equal(sent.sourcemap_keep, 4);
  assert.equal(sent.button_color, "#10b981");
  assert.deepEqual(sent.request_id_headers.slice(-2), ["Fly-Request-Id", "X-My-Id"]);
  assert.ok(!sent.request_id_headers.includes("CF-Ray"));

  const rows = [
    ["name", /Name:\s*Settings kinds → Settings kinds 2/],
    ["active", /Active:\s*on → off/],
    ["button_position", /Button corner:\s*bottom-right → bottom-left/],
    ["button_color", /Accent color:\s*– → #10b981/],
    ["button_text", /Button text:\s*– → Tell us/],
    ["retention_days", /Retention \(days\):\s*90 → 0/],
    ["replay", /Session replay:\s*off → on/],
    ["mask_all_text", /Mask all text:\s*off → on/],
    ["features.traceparent", /Feature Send traceparent:\s*off → on/],
    ["features.error_capture", /Feature Automatic error capture:\s*off → on/],
    ["error_options.console", /Error capture: console\.error:\s*off → on/],
    ["error_options.max_per_session", /Error capture: reports per session:\s*10 → 5/],
    ["log_link", /Log link:\s*– → https:\/\/logs\.example\.com\/q\?id=\{id\}/],
    ["sourcemap_keep", /Keep source maps \(releases\):\s*10 → 4/],
  ];
  // One save of this many settings writes more than the 15 entries shown at first.
  await page.locator("#history").getByRole("button", { name: /^Show all \d+$/ }).click();
  for (const [field, want] of rows) {
    const entry = historyEntry(field);
    await entry.waitFor();
    assert.match((await entry.innerText()).replace(/\s+/g, " "), want, field);
  }
  const origins = historyEntry("origins");
  assert.equal(await origins.locator(".added").innerText(), "+ https://c.example, https://d.example");
  assert.equal(await origins.locator(".removed").innerText(), "− https://a.example");
  assert.match(await origins.innerText(), /privacy/);
  assert.match(await historyEntry("request_id_headers").innerText(), /\+ X-My-Id[\s\S]*− CF-Ray/);
  assert.match(await historyEntry("error_options.ignore").locator(".added").innerText(), /Script died/);
  assert.equal(await historyEntry("name").locator(".tag").count(), 0, "a name change is not privacy-relevant");
  await page.locator("#history").scrollIntoViewIfNeeded();
  await fullShot("project-history");

  // After a reload the editor shows what the server stored.
  await page.reload();
  await page.getByRole("heading", { name: "Settings kinds 2" }).waitFor();
  assert.equal(await page.getByLabel("Keep reports for (days)").inputValue(), "0");
  assert.equal(await page.getByLabel("Sample (% of sessions)").inputValue(), "100");
  assert.equal(await page.getByRole("switch", { name: "Active" }).isChecked(), false);
  assert.equal(await page.getByLabel("Color as hex value").inputValue(), "#10b981");
});

test("refused input shows the server's message in the chosen language and keeps what was typed", async () => {
  await createProject("Refusals", "https://r.example");
  await apiCall("POST", "/projects", { name: "Taken", origins: [] });

  await page.getByLabel("Color as hex value").fill("#12");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await notice("“#12” is not a color – expected e.g. #7c5cff.");
  assert.equal(await page.getByLabel("Color as hex value").inputValue(), "#12");

  await page.getByLabel("Color as hex value").fill("#ABC");
  await page.getByLabel("Name", { exact: true }).fill("TAKEN");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await notice("A project with this name already exists.");
  assert.equal(await page.getByLabel("Name", { exact: true }).inputValue(), "TAKEN");

  await page.getByRole("button", { name: "Language: English" }).click();
  await page.getByRole("menuitemradio", { name: "Deutsch" }).click();
  await page.getByRole("heading", { name: "Allgemein" }).waitFor();
  await page.getByLabel("Name", { exact: true }).fill("Refusals");
  await page.getByLabel("Erlaubte Origins").fill("https://r.example\nftp://files.example");
  await page.getByRole("button", { name: "Speichern", exact: true }).click();
  await notice("„ftp://files.example“ ist kein gültiger Origin");
  await fullShot("project-refused-de");

  await page.getByLabel("Erlaubte Origins").fill("https://r.example");
  await page.getByRole("button", { name: "Speichern", exact: true }).click();
  await notice("Projekt gespeichert.");
  assert.equal(await page.getByLabel("Farbe als Hex-Wert").inputValue(), "#aabbcc", "the stored colour comes back written out");

  await page.getByRole("button", { name: "Sprache: Deutsch" }).click();
  await page.getByRole("menuitemradio", { name: "English" }).click();
  await page.getByRole("heading", { name: "General" }).waitFor();
});

test("the form's own rules: required name, and a header field that Enter does not submit", async () => {
  await page.goto(server.url + "/#/projects/new");
  await page.getByRole("heading", { name: "New project" }).waitFor();
  let posted = false;
  const onRequest = (r) => {
    if (r.method() === "POST" && r.url().endsWith("/api/v1/projects")) posted = true;
  };
  page.on("request", onRequest);
  await page.getByLabel("New header").fill("X-Enter");
  await page.getByLabel("New header").press("Enter");
  await page.getByRole("button", { name: "Remove X-Enter" }).waitFor();
  await page.getByRole("button", { name: "Create", exact: true }).click();
  assert.equal(await page.getByLabel("Name", { exact: true }).evaluate((el) => el.validity.valueMissing), true);
  await page.waitForTimeout(200);
  page.off("request", onRequest);
  assert.equal(posted, false, "an empty name never reaches the server");
});

test("rotating the key asks first, shows the new key and records it", async () => {
  const { id } = await createProject("Keys", "https://k.example");
  const oldKey = await page.locator("[data-key]").innerText();

  await page.getByRole("button", { name: "Generate new key" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("The old key stops working immediately.").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await page.locator("[data-key]").innerText(), oldKey);

  await page.getByRole("button", { name: "Generate new key" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Generate new key" }).click();
  await notice("New key generated – update the embed code on your website.");
  await page.locator("[data-key]").filter({ hasNotText: oldKey }).waitFor();
  const newKey = await page.locator("[data-key]").innerText();
  assert.match(newKey, /^[a-z2-7]{26}$/);
  const entry = historyEntry("key");
  await entry.waitFor();
  assert.match((await entry.innerText()).replace(/\s+/g, " "), /Project key: – → renewed/);

  const stored = await apiCall("GET", `/projects/${id}`);
  assert.equal(stored.data.key, newKey);
});

test("signed identify: switch on, copy the secret, renew, reload loads it once, switch off", async () => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  const { id } = await createProject("Identify", "https://i.example");
  const section = page.locator("#identify");
  await section.getByText("Off: identify is taken as given").waitFor();

  await section.getByRole("button", { name: "Switch on signing" }).click();
  await section.getByText("Signing is on: identify only counts with a valid signature.").waitFor();
  const secretBox = section.locator("[data-secret]");
  await secretBox.filter({ hasText: /^[0-9a-f]{64}$/ }).waitFor();
  const first = await secretBox.innerText();
  assert.doesNotMatch(await section.locator(".code-block").innerText(), new RegExp(first), "the example never holds the secret");
  assert.match(await section.locator(".code-block").innerText(), /TVN_IDENTIFY_SECRET/);
  await section.locator("#identify, .key-row").getByRole("button", { name: "Copy" }).click();
  await notice("Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), first);
  await section.scrollIntoViewIfNeeded();
  await fullShot("project-identify");

  await section.getByRole("button", { name: "New secret" }).click();
  await page.getByRole("dialog").getByText("The old secret stops working immediately").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "New secret" }).click();
  await secretBox.filter({ hasNotText: first }).filter({ hasText: /^[0-9a-f]{64}$/ }).waitFor();
  const second = await secretBox.innerText();

  // A fresh visit loads the secret with one GET.
  const loads = [];
  page.on("request", (r) => {
    if (r.method() === "GET" && r.url().endsWith(`/projects/${id}/identify-secret`)) loads.push(r.url());
  });
  await page.reload();
  await secretBox.filter({ hasText: second }).waitFor();
  await page.waitForTimeout(300);
  assert.equal(loads.length, 1);

  await section.getByRole("button", { name: "Switch off" }).click();
  await page.getByRole("dialog").getByText("anyone can claim any identity").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "Switch off" }).click();
  await section.getByText("Off: identify is taken as given").waitFor();
  assert.equal(await section.locator("[data-secret]").count(), 0);

  // The history shows the identify changes at the next visit.
  await page.reload();
  await historyEntry("identify_signed").waitFor();
  const fields = await page.locator("#history li").evaluateAll((els) => els.map((e) => e.dataset.field));
  assert.deepEqual(fields.slice(0, 3), ["identify_signed", "identify_secret", "identify_signed"]);
});

test("a failed secret load leaves the line empty; the buttons still work", async () => {
  const { id } = await createProject("Identify failing", "https://f.example");
  await apiCall("POST", `/projects/${id}/identify-secret`, { enabled: true });
  await page.route(`**/api/v1/projects/${id}/identify-secret`, (r) =>
    r.request().method() === "GET"
      ? r.fulfill({ status: 500, contentType: "application/json", body: '{"code":"common.internalError","error":"internal error"}' })
      : r.fallback(),
  );
  await page.reload();
  const section = page.locator("#identify");
  await section.getByText("Signing is on").waitFor();
  assert.equal(await section.locator("[data-secret]").innerText(), "");
  await section.getByRole("button", { name: "New secret" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "New secret" }).click();
  await section.locator("[data-secret]").filter({ hasText: /^[0-9a-f]{64}$/ }).waitFor();
  await page.unroute(`**/api/v1/projects/${id}/identify-secret`);
});

test("history: 16 entries show 15 and “Show all 16”, 15 entries show no button", async () => {
  const created = await apiCall("POST", "/projects", { name: "Busy", origins: [] });
  const id = created.data.id;
  for (let days = 1; days <= 14; days++) await apiCall("PUT", `/projects/${id}`, { retention_days: days });
  await page.goto(server.url + `/#/projects/${id}`);
  await page.locator("#history li").nth(14).waitFor();
  assert.equal(await page.locator("#history li").count(), 15);
  assert.equal(await page.locator("#history").getByRole("button").count(), 0);

  await apiCall("PUT", `/projects/${id}`, { retention_days: 99 });
  await page.reload();
  await page.locator("#history").getByRole("button", { name: "Show all 16" }).click();
  assert.equal(await page.locator("#history li").count(), 16);
  await page.locator("#history").getByRole("button", { name: "Show fewer" }).click();
  assert.equal(await page.locator("#history li").count(), 15);
});

test("the embed dialog: warnings for an inactive project without origins, the snippets under the dashboard's own address", async () => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  const created = await apiCall("POST", "/projects", { name: "Hidden", origins: [], active: false });
  await page.goto(server.url + "/#/projects");
  const row = page.locator('tr[data-project="Hidden"]');
  await row.getByText("inactive").waitFor();
  await row.getByText("none – widget allowed nowhere").waitFor();
  await row.getByRole("button", { name: "Embed" }).click();

  const dialog = page.getByRole("dialog");
  await dialog.getByText("This project is inactive – the widget will not show up.").waitFor();
  await dialog.getByText("This project has no allowed origins – the widget will not show up anywhere.").waitFor();
  const script = await dialog.locator('[data-snippet="script"]').innerText();
  assert.equal(script, `<script src="${server.url}/embed.js" data-project="${created.data.key}"></script>`);
  await dialog.locator('[data-copy="script"]').click();
  await notice("Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), script);
  const identify = await dialog.locator('[data-snippet="identify"]').innerText();
  assert.equal(identify.split("\n").length, 5);
  assert.match(identify, /Talvenor\.setRelease\("2026-11-09T10:00"\)/);
  assert.equal(await dialog.getByText("Allowed on:").count(), 0);
  await screenshot(page, "project-embed");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
});

test("mail not set up: an off “Email testers” switch stays off, an on one can be turned off once", async () => {
  const created = await apiCall("POST", "/projects", { name: "Mailless", origins: [], features: { tester_email: true } });
  await page.route("**/api/v1/mail/status", (r) =>
    r.fulfill({ status: 200, contentType: "application/json", body: '{"configured":false}' }),
  );
  await page.goto(server.url + `/#/projects/${created.data.id}`);
  await page.reload(); // the status is asked once per visit of the page
  const item = page.locator('[data-feature="tester_email"]');
  await item.getByText("This requires email delivery to be set up.").waitFor();
  assert.equal(await item.getByRole("link", { name: "Set up" }).getAttribute("href"), "#/settings/mail");
  const toggle = item.getByRole("switch");
  assert.equal(await toggle.isChecked(), true);
  await toggle.uncheck();
  assert.equal(await toggle.isDisabled(), true);
  await page.unroute("**/api/v1/mail/status");
});

test("an unknown project id shows “Not found.” and returns to the list", async () => {
  await page.goto(server.url + "/#/projects/999999");
  await notice("Not found.");
  await page.waitForURL(/#\/projects$/);
  await page.getByRole("heading", { name: "Projects", exact: true }).waitFor();
});

test("delete: another letter case is refused, surrounding blanks are fine; from the list and from the editor", async () => {
  await createProject("Doomed", "https://d.example");
  await page.getByRole("button", { name: "Delete project …" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("This deletes “Doomed” for good.").waitFor();
  await dialog.getByLabel("Type the name of the project to confirm").fill("doomed");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.getByText("The name does not match.").waitFor();
  await dialog.getByLabel("Type the name of the project to confirm").fill("  Doomed  ");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await notice("Project “Doomed” deleted.");
  await page.waitForURL(/#\/projects$/);
  await page.locator("table[data-table=projects]").waitFor();
  assert.equal(await page.locator('tr[data-project="Doomed"]').count(), 0);

  await apiCall("POST", "/projects", { name: "Listed", origins: [] });
  await page.reload();
  const row = page.locator('tr[data-project="Listed"]');
  await row.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog").getByLabel("Type the name of the project to confirm").fill("Listed");
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await notice("Project “Listed” deleted.");
  await row.waitFor({ state: "detached" });
});
