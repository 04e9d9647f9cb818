import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, signIn, setupFirstAccount } from "./server.mjs";

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const context = await browser.newContext();
  await setupFirstAccount(await context.newPage(), server, "admin", "first password");
  await context.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function signedInPage(options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  await page.goto(server.url + "/");
  await signIn(page, "admin", "first password");
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  return { context, page };
}

const json = (status, body) => ({ status, contentType: "application/json", body: JSON.stringify(body) });

test("routes: unknown and empty hashes show the inbox, unknown settings sections the accounts", async () => {
  const { context, page } = await signedInPage();
  const cases = [
    { hash: "", nav: "feedback", heading: "Feedback" },
    { hash: "#/", nav: "feedback", heading: "Feedback" },
    { hash: "#/nowhere/1", nav: "feedback", heading: "Feedback" },
    { hash: "#/%E0%A4%A", nav: "feedback", heading: "Feedback" },
    { hash: "#/tickets?view=list", nav: "tickets", heading: "Tickets" },
    { hash: "#/manual/introduction/top", nav: "manual", heading: "Manual" },
    { hash: "#/settings/other", nav: "settings", heading: "Accounts" },
    { hash: "#/settings/tokens", nav: "settings", heading: "API tokens" },
    { hash: "#/settings/mail", nav: "settings", heading: "Email" },
  ];
  for (const c of cases) {
    await page.goto(server.url + "/" + c.hash);
    await page.getByRole("heading", { name: c.heading, exact: true }).waitFor();
    assert.equal(await page.locator('.nav-link[aria-current="page"]').getAttribute("data-nav"), c.nav, c.hash);
  }
  await context.close();
});

test("counts: zero shows nothing, 150 shows 99+, a failing error count still lets the others update", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route("**/api/v1/reports/counts", (r) => r.fulfill(json(200, { new: 150 })));
  await page.route("**/api/v1/tickets/counts", (r) => r.fulfill(json(200, { mine: 3, overdue: 1 })));
  await page.route("**/api/v1/errors/counts", (r) => r.fulfill(json(500, { code: "common.internalError", error: "internal error" })));
  await page.goto(server.url + "/");
  await signIn(page, "admin", "first password");
  const feedback = page.locator('[data-nav="feedback"] .badge');
  await feedback.waitFor();
  assert.equal(await feedback.innerText(), "99+");
  assert.equal(await feedback.getAttribute("title"), "150 new");
  const tickets = page.locator('[data-nav="tickets"] .badge');
  assert.equal(await tickets.innerText(), "3");
  assert.equal(await tickets.getAttribute("title"), "3 assigned to me, 1 overdue");
  assert.ok(await tickets.evaluate((el) => el.classList.contains("alert")));
  assert.equal(await page.locator('[data-nav="errors"] .badge').count(), 0);
  assert.equal(await page.locator(".notice").count(), 0, "counts never show failures");
  await screenshot(page, "frame-counts");
  await context.close();
});

test("count routes that do not exist yet leave the frame calm", async () => {
  const { context, page } = await signedInPage();
  await page.waitForLoadState("networkidle");
  assert.equal(await page.locator(".badge").count(), 0);
  assert.equal(await page.locator(".notice").count(), 0);
  await context.close();
});

test("failures: 401 auth.required is a notice, an HTML 502 shows its status text", async () => {
  const { context, page } = await signedInPage();
  await page.route("**/api/v1/users", (r) => r.fulfill(json(401, { code: "auth.required", error: "authentication required" })));
  await page.route("**/api/v1/tokens", (r) =>
    r.fulfill({ status: 502, contentType: "text/html", body: "<html><body><h1>502 Bad Gateway</h1></body></html>" }),
  );
  await page.goto(server.url + "/#/settings");
  await page.locator(".notice", { hasText: "Please sign in." }).waitFor();
  await page.locator(".notice", { hasText: "Bad Gateway" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign out" }).count(), 1, "still signed in");
  await screenshot(page, "notices");
  await context.close();
});

test("sign-out with the server unreachable ends on the status error", async () => {
  const { context, page } = await signedInPage();
  await page.route("**/api/v1/auth/**", (r) => r.abort("connectionrefused"));
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign in" }).count(), 0);
  await context.close();
});

test("sidebar: collapsed state survives a reload; a narrow window is always narrow", async () => {
  const { context, page } = await signedInPage({ viewport: { width: 1200, height: 800 } });
  await page.getByRole("button", { name: "Collapse menu" }).click();
  await page.getByRole("button", { name: "Expand menu" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-nav-collapsed")), "true");
  await page.reload();
  await page.getByRole("button", { name: "Expand menu" }).waitFor();
  assert.equal(await page.locator(".sidebar").evaluate((el) => el.getBoundingClientRect().width), 56);
  assert.equal(await page.locator('[data-nav="settings"]').getAttribute("title"), "Settings");
  await screenshot(page, "frame-collapsed");

  await page.getByRole("button", { name: "Expand menu" }).click();
  await page.setViewportSize({ width: 700, height: 800 });
  await page.locator(".frame.collapsed").waitFor();
  assert.equal(await page.getByRole("button", { name: /menu$/ }).count(), 0, "no toggle below 760 px");
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-nav-collapsed")), "false");
  await context.close();
});

test("prompt: the field takes the focus and Escape cancels", async () => {
  const { context, page } = await signedInPage();
  await page.goto(server.url + "/#/settings/accounts");
  await page.locator('tr[data-user="admin"]').getByRole("button", { name: "Set password" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  // The prompt's field has the focus; Escape answers null and nothing is sent.
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "password");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await context.close();
});
