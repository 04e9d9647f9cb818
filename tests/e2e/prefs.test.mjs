import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, setupFirstAccount, watchConsole } from "./server.mjs";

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

const rootTheme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test("theme: dark survives a reload and is painted before the application runs; system follows the OS", async () => {
  const context = await browser.newContext({ colorScheme: "light" });
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.goto(server.url + "/");
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await rootTheme(page), null, "no stored choice follows the system");

  await page.getByRole("radio", { name: "Dark" }).click();
  assert.equal(await rootTheme(page), "dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-theme")), "dark");
  assert.equal(await background(page), "rgb(29, 31, 39)");

  // The inline theme script runs under the server's policy: with the
  // application script blocked, the page is still dark.
  await page.route("**/assets/*.js", (route) => route.abort());
  await page.reload();
  assert.equal(await rootTheme(page), "dark");
  await page.unroute("**/assets/*.js");
  await page.reload();
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await page.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked"), "true");
  await screenshot(page, "signin-dark-choice");

  await page.getByRole("radio", { name: "System" }).click();
  assert.equal(await rootTheme(page), null);
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-theme")), null);
  assert.equal(await background(page), "rgb(245, 246, 249)");
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal(await background(page), "rgb(29, 31, 39)", "system dark switches without a reload");

  // Light wins over a dark system.
  await page.getByRole("radio", { name: "Light" }).click();
  assert.equal(await background(page), "rgb(245, 246, 249)");

  // A stored value that is neither light nor dark counts as system.
  await page.evaluate(() => localStorage.setItem("tvn-theme", "purple"));
  await page.reload();
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  assert.equal(await rootTheme(page), null);
  assert.equal(await page.getByRole("radio", { name: "System" }).getAttribute("aria-checked"), "true");
  assert.deepEqual(problems.filter((p) => !p.includes("ERR_FAILED")), []);
  await context.close();
});

test("language: German texts at once, kept after a reload, browser language removes the choice", async () => {
  const context = await browser.newContext({ locale: "en-US" });
  const page = await context.newPage();
  await page.goto(server.url + "/#/settings/accounts");
  await page.getByLabel("User name").fill("admin");
  await page.getByLabel("Password", { exact: true }).fill("first password");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("heading", { name: "Accounts" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");

  await page.getByRole("button", { name: "Language: English" }).click();
  await screenshot(page, "language-menu");
  await page.getByRole("menuitemradio", { name: "Deutsch" }).click();
  await page.getByRole("heading", { name: "Konten" }).waitFor();
  await page.getByRole("button", { name: "Abmelden" }).waitFor();
  await page.getByText("Alle Konten sind Administratoren.").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-locale")), "de");
  await screenshot(page, "settings-accounts-de");

  await page.reload();
  await page.getByRole("heading", { name: "Konten" }).waitFor();
  await page.locator('[data-nav="settings"]', { hasText: "Einstellungen" }).waitFor();

  // Server errors appear in the chosen language with their parameters.
  const form = page.locator('[data-form="add-account"]');
  await form.getByLabel("Benutzername").fill("x".repeat(65));
  await form.getByLabel("Passwort").fill("long enough");
  await form.getByRole("button", { name: "Anlegen" }).click();
  await page.locator(".notice", { hasText: "Gib einen Benutzernamen ein (höchstens 64 Zeichen)." }).waitFor();

  await page.getByRole("button", { name: "Sprache: Deutsch" }).click();
  await page.getByRole("menuitemradio", { name: "Browsersprache" }).click();
  await page.getByRole("heading", { name: "Accounts" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-locale")), null);
  await context.close();
});

test("language at start: browser preference de-AT gives German, pt-BR then fr gives French, zh gives English", async () => {
  const cases = [
    { languages: ["de-AT"], want: "de", signIn: "Anmelden" },
    { languages: ["pt-BR", "fr"], want: "fr", signIn: "Se connecter" },
    { languages: ["zh"], want: "en", signIn: "Sign in" },
    { languages: ["it"], stored: "xx", want: "it", signIn: "Accedi" },
  ];
  for (const c of cases) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript((c) => {
      Object.defineProperty(navigator, "languages", { get: () => c.languages });
      Object.defineProperty(navigator, "language", { get: () => c.languages[0] });
      if (c.stored) localStorage.setItem("tvn-locale", c.stored);
    }, c);
    await page.goto(server.url + "/");
    await page.getByRole("button", { name: c.signIn }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), c.want, JSON.stringify(c));
    await context.close();
  }
});

test("storage that throws changes nothing: defaults apply and the page works", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.addInitScript(() => {
    const fail = () => {
      throw new DOMException("blocked", "SecurityError");
    };
    Object.defineProperty(window, "localStorage", { get: fail });
  });
  await page.goto(server.url + "/");
  await page.getByRole("button", { name: "Sign in" }).waitFor();
  await page.getByRole("radio", { name: "Dark" }).click();
  assert.equal(await rootTheme(page), "dark");
  await page.getByLabel("User name").fill("admin");
  await page.getByLabel("Password", { exact: true }).fill("first password");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("button", { name: "Collapse menu" }).click();
  await page.getByRole("button", { name: "Expand menu" }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
