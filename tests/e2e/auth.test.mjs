import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, signIn, setupFirstAccount, watchConsole } from "./server.mjs";

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("first account: setup with the logged code, sign out, wrong password, sign in", async () => {
  assert.ok(server.setupCode, "the server logs a setup code while no account exists:\n" + server.log());
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watchConsole(page);

  await page.goto(server.url + "/");
  await page.getByText("Welcome to Talvenor. Create the first account – all accounts are administrators.").waitFor();
  await page.getByLabel("Setup code").waitFor();
  await screenshot(page, "setup");

  // Differing passwords are caught in the page: no call, the form stays.
  let setupCalls = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/api/v1/auth/setup")) setupCalls++;
  });
  await page.getByLabel("User name").fill("alice");
  await page.getByLabel("Password", { exact: true }).fill("correct horse");
  await page.getByLabel("Repeat password").fill("correct house");
  await page.getByLabel("Setup code").fill(server.setupCode);
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("alert").filter({ hasText: "The passwords do not match." }).waitFor();
  assert.equal(setupCalls, 0);

  // A wrong setup code is refused by the server and shown in the form.
  await page.getByLabel("Repeat password").fill("correct horse");
  await page.getByLabel("Setup code").fill("AAAAAAAAAAAAAAAA");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("alert").filter({ hasText: "The setup code is missing or wrong" }).waitFor();

  await page.getByLabel("Setup code").fill(server.setupCode);
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  await page.locator(".user-name", { hasText: "alice" }).waitFor();
  assert.match(await page.locator(".version").innerText(), /^Talvenor \S+/);
  // The inbox is the start page and is highlighted.
  assert.equal(await page.locator('[data-nav="feedback"]').getAttribute("aria-current"), "page");
  await screenshot(page, "frame-inbox");

  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await page.getByLabel("Repeat password").count(), 0, "after setup the plain sign-in form is shown");
  await screenshot(page, "signin");

  await signIn(page, "alice", "wrong password");
  await page.getByRole("alert").filter({ hasText: "Wrong user name or password." }).waitFor();
  await screenshot(page, "signin-wrong-password");

  await page.getByLabel("Password", { exact: true }).fill("correct horse");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("button", { name: "Sign out" }).waitFor();

  assert.deepEqual(problems, []);
  await context.close();
});

test("a session that ends on the server brings back the sign-in form and then the same page", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.url + "/#/settings/tokens");
  await signIn(page, "alice", "correct horse");
  await page.getByRole("heading", { name: "API tokens" }).waitFor();

  // The server forgets the session (as after a password reset elsewhere).
  await context.clearCookies();
  await page.locator('[data-section="accounts"]').click();
  await page.locator('[data-nav="feedback"]').click();
  await page.locator('[data-nav="settings"]').click();
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign out" }).count(), 0);
  await screenshot(page, "session-expired");

  await signIn(page, "alice", "correct horse");
  await page.getByRole("heading", { name: "Accounts" }).waitFor();
  await context.close();
});

test("every call carries the CSRF header and a POST without a body sends {}", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/v1/")) seen.push({ method: r.method(), url: r.url(), csrf: r.headers()["x-tvn-csrf"], body: r.postData() });
  });
  await page.goto(server.url + "/");
  await signIn(page, "alice", "correct horse");
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in" }).waitFor();

  assert.ok(seen.some((r) => r.method === "GET"), "GET calls were made");
  for (const r of seen) assert.equal(r.csrf, "1", `${r.method} ${r.url}`);
  const logout = seen.find((r) => r.url.endsWith("/auth/logout"));
  assert.equal(logout?.body, "{}");
  await context.close();
});
