// The embed code as the dashboard hands it out, pasted into a customer's page
// on another origin, brings up the widget from the real server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, setupFirstAccount, watchConsole } from "./server.mjs";
import { startSite } from "./widget-helpers.mjs";

let server;
let site;
let browser;
// The customer's pages, filled in once the snippets are copied.
const pages = {};

before(async () => {
  server = await startServer();
  site = await startSite(pages);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await server?.stop();
});

test("the copied snippets, pasted into a page on an allowed origin, bring up the widget with the project's button", async () => {
  const context = await browser.newContext({ locale: "en-US" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  const page = await context.newPage();
  const problems = watchConsole(page);
  await setupFirstAccount(page, server, "admin", "first password");

  await page.goto(server.url + "/#/projects/new");
  await page.getByLabel("Name", { exact: true }).fill("Customer site");
  await page.getByLabel("Allowed origins").fill(site.origin);
  await page.getByLabel("Button text").fill("Help us");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  await page.locator(".notice", { hasText: "Project “Customer site” created." }).waitFor();

  await page.getByRole("button", { name: "Embed" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText(`Allowed on: ${site.origin}`).waitFor();
  assert.equal(await dialog.locator(".warn-box").count(), 0);
  await dialog.locator('[data-copy="script"]').click();
  const script = await page.evaluate(() => navigator.clipboard.readText());
  await dialog.locator('[data-copy="identify"]').click();
  await page.locator(".notice", { hasText: "Copied" }).first().waitFor();
  const identify = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(script, new RegExp(`^<script src="${server.url}/embed\\.js" data-project="[a-z2-7]{26}"></script>$`));

  const customer = await context.newPage();
  const customerProblems = [];
  customer.on("pageerror", (e) => customerProblems.push(String(e)));
  pages["/shop"] = `<!doctype html><html><head>${script}\n${identify}</head><body><h1>Shop</h1></body></html>`;
  await customer.goto(site.origin + "/shop");
  await customer.waitForFunction(
    () => document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch")?.textContent === "Help us",
  );
  assert.equal(await customer.evaluate(() => typeof window.Talvenor?.identify), "function");
  await screenshot(customer, "project-embed-customer");
  assert.deepEqual(customerProblems, []);
  assert.deepEqual(problems, []);
  await context.close();
});
