// The manual page (chapter list, contents, links, sections, two languages) and
// the assistant set-up at the end of the API-token settings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launchBrowser,
  screenshot,
  setupFirstAccount,
  signedInSession,
  startServer,
  watchConsole,
} from "./server.mjs";

let session;
let server;
let page;

before(async () => {
  session = await signedInSession({ permissions: ["clipboard-read", "clipboard-write"] });
  ({ server, page } = session);
});

after(async () => {
  await session?.close();
});

const article = () => page.locator("article.doc");

// Distance of the element's top from the reading area's top, in pixels.
async function offsetInReading(id) {
  return page.evaluate((id) => {
    const el = document.querySelector(`article.doc [id="${id}"]`);
    const area = document.querySelector(".reading");
    return el.getBoundingClientRect().top - area.getBoundingClientRect().top;
  }, id);
}

// Scrolls the settings page so that the set-up section starts at the top.
async function showSetup(p) {
  await p.evaluate(() => document.querySelector("#mcp").scrollIntoView());
}

async function readingScroll() {
  return page.evaluate(() => document.querySelector(".reading").scrollTop);
}

test("manual: first chapter, contents of the open chapter only, sections, links in and out", async () => {
  const asked = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/v1/docs")) asked.push(new URL(r.url()).pathname);
  });
  await page.goto(server.url + "/#/manual");
  await article().locator("h1", { hasText: "Introduction" }).waitFor();
  assert.deepEqual(asked.filter((p) => p.startsWith("/api/v1/docs/")), ["/api/v1/docs/introduction"],
    "the first chapter is asked for once, also while the list loads");
  const list = page.locator("nav.chapters > ul > li > a");
  assert.equal(await list.count(), 12);
  assert.equal(await list.first().getAttribute("aria-current"), "page");
  assert.deepEqual(await page.locator(".toc a").allInnerTexts(), [
    "Principles",
    "Status of this version",
    "Navigating the dashboard",
  ]);

  await page.goto(server.url + "/#/manual/mcp/rights");
  await article().locator('h2[id="rights"]').waitFor();
  await page.waitForFunction(() => document.querySelector(".reading").scrollTop > 0);
  const top = await offsetInReading("rights");
  assert.ok(top >= 0 && top < 40, `section at the top of the reading area (${top})`);
  const toc = await page.locator(".toc a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.deepEqual(toc, [
    "#/manual/mcp/setup",
    "#/manual/mcp/tools",
    "#/manual/mcp/rights",
    "#/manual/mcp/privacy",
    "#/manual/mcp/examples",
  ]);
  await screenshot(page, "manual-en-1280");

  // A link to a section of another chapter.
  await page.goto(server.url + "/#/manual/widget");
  await page.locator('article[data-chapter="widget"]').waitFor();
  await article().locator('a[href="04-projects.md#identify"]').first().click();
  await page.waitForFunction(() => location.hash === "#/manual/projects/identify");
  await article().locator('h2[id="identify"]').waitFor();
  await page.waitForFunction(() => document.querySelector(".reading").scrollTop > 0);

  // A link within the chapter scrolls without loading it again.
  await page.goto(server.url + "/#/manual/installation");
  await page.locator('article[data-chapter="installation"]').waitFor();
  assert.equal(await readingScroll(), 0);
  const before = asked.length;
  await article().locator('a[href="#setup"]').first().click();
  await page.waitForFunction(() => location.hash === "#/manual/installation/setup");
  await page.waitForFunction(() => document.querySelector(".reading").scrollTop > 0);
  assert.equal(asked.length, before, "no request for a section of the open chapter");

  // Other addresses open in a new tab; the manual stays where it is.
  await page.context().route("https://example.com/**", (r) => r.fulfill({ body: "elsewhere" }));
  await page.evaluate(() => {
    const a = document.createElement("a");
    a.href = "https://example.com/page";
    a.textContent = "outside";
    a.id = "outside-link";
    document.querySelector("article.doc p").append(a);
  });
  const [tab] = await Promise.all([page.context().waitForEvent("page"), page.click("#outside-link")]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), "https://example.com/page");
  await tab.close();
  assert.equal(await page.evaluate(() => location.hash), "#/manual/installation/setup");

  // A chapter that does not exist: the error shows and the page stays usable.
  await page.goto(server.url + "/#/manual/nope");
  await page.locator(".notice", { hasText: "not found" }).first().waitFor();
  assert.equal(await page.locator("article.doc").getAttribute("data-chapter"), "installation");
});

test("manual in German: titles, chapter and request language; narrow screen", async () => {
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 390, height: 800 } });
  const de = await context.newPage();
  const problems = watchConsole(de);
  await de.addInitScript(() => localStorage.setItem("tvn-locale", "de"));
  const langs = [];
  de.on("request", (r) => {
    if (r.url().includes("/api/v1/docs")) langs.push(new URL(r.url()).searchParams.get("lang"));
  });
  // The session cookie of the signed-in page serves this context too.
  await context.addCookies(await page.context().cookies());
  await de.goto(server.url + "/#/manual/api/auth");
  await de.locator("article.doc h1", { hasText: "API-Grundlagen" }).waitFor();
  await de.locator('article.doc h2[id="auth"]', { hasText: "Authentifizierung" }).waitFor();
  assert.equal(await de.locator("nav.chapters > ul > li > a").first().innerText(), "Einführung");
  assert.ok(langs.length >= 2 && langs.every((l) => l === "de"), langs.join());
  const box = await de.locator("nav.chapters").boundingBox();
  assert.ok(box.height <= 800 * 0.3 + 1, `chapter list at most 30 % high (${box.height})`);
  const reading = await de.locator(".reading").boundingBox();
  assert.ok(reading.y >= box.y + box.height - 1, "the reading area below the list");
  await screenshot(de, "manual-de-390");
  await de.setViewportSize({ width: 1280, height: 800 });
  await screenshot(de, "manual-de-1280");
  await de.goto(server.url + "/#/settings/tokens");
  await de.locator("#mcp h2", { hasText: "MCP für KI-Assistenten" }).waitFor();
  await showSetup(de);
  await screenshot(de, "setup-de-1280");
  await de.setViewportSize({ width: 390, height: 800 });
  await showSetup(de);
  await screenshot(de, "setup-de-390");
  assert.deepEqual(problems, []);
  await browser.close();
});

test("assistant set-up: own origin, placeholder, the new token's secret while its box is open, copy", async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url + "/#/settings/tokens");
  const setup = page.locator("#mcp");
  await setup.waitFor();
  const endpoint = server.url + "/mcp";
  await page.waitForFunction((e) => document.querySelector("[data-mcp-url]")?.textContent === e, endpoint);
  const snippet = (key) => setup.locator(`[data-snippet="${key}"] pre`).innerText();
  assert.equal(
    await snippet("claudeCode"),
    `claude mcp add --transport http talvenor ${endpoint} --header "Authorization: Bearer <TOKEN>"`,
  );
  assert.ok(await setup.locator("[data-mcp-placeholder]").isVisible());
  assert.ok(await setup.locator("[data-mcp-history]").isVisible(), "the shell-history warning");
  assert.equal(await setup.locator('a[href="#/manual/mcp"]').innerText(), "Manual: MCP");

  const form = page.locator('[data-form="create-token"]');
  await form.getByLabel("Name").fill("assistant");
  await form.getByRole("button", { name: "Create" }).click();
  const secret = await page.locator("[data-secret]").innerText();
  assert.match(secret, /^tvn_/);
  assert.equal(await setup.locator("[data-mcp-placeholder]").count(), 0);
  assert.deepEqual(JSON.parse(await snippet("json")), {
    mcpServers: { talvenor: { type: "http", url: endpoint, headers: { Authorization: "Bearer " + secret } } },
  });
  assert.deepEqual(JSON.parse(await snippet("desktop")), {
    mcpServers: {
      talvenor: { command: "npx", args: ["-y", "mcp-remote", endpoint, "--header", "Authorization: Bearer " + secret] },
    },
  });
  assert.ok((await snippet("claudeCode")).endsWith(`"Authorization: Bearer ${secret}"`));
  await showSetup(page);
  await screenshot(page, "setup-en-1280");

  await setup.locator('[data-snippet="desktop"]').getByRole("button", { name: "Copy" }).click();
  await page.locator(".notice", { hasText: "Copied" }).first().waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await snippet("desktop"));

  await page.locator('[data-card="new-token"]').getByRole("button", { name: "Close" }).click();
  await setup.locator("[data-mcp-placeholder]").waitFor();
  assert.ok((await snippet("json")).includes("Bearer <TOKEN>"));
  assert.ok(!(await setup.innerText()).includes(secret), "the secret is gone with its box");

  await page.setViewportSize({ width: 390, height: 800 });
  await showSetup(page);
  await screenshot(page, "setup-en-390");
  await page.goto(server.url + "/#/manual/mcp");
  await page.locator('article[data-chapter="mcp"]').waitFor();
  await screenshot(page, "manual-en-390");
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("assistant set-up with a public URL: its address without the trailing slash", async () => {
  const own = await startServer({ env: { TVN_PUBLIC_URL: "https://feedback.example.com/" } });
  const browser = await launchBrowser();
  try {
    const p = await (await browser.newContext()).newPage();
    await setupFirstAccount(p, own, "admin", "first password");
    await p.goto(own.url + "/#/settings/tokens");
    await p.waitForFunction(
      () => document.querySelector("[data-mcp-url]")?.textContent === "https://feedback.example.com/mcp",
    );
  } finally {
    await browser.close();
    await own.stop();
  }
});
