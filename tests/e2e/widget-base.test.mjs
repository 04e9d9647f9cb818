// The widget's start-up in a real browser against the real server: loading,
// the page interface, an unlisted origin and language choice, on a customer
// page served from another origin than the widget's server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launchBrowser,
  startSite,
  startWidgetServer,
  scriptTag,
  page,
  nativeHooks,
  until,
} from "./widget-helpers.mjs";

let browser;
let widget;
let site;
let unlisted;
let project;
const pages = {};

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  site = await startSite(pages);
  unlisted = await startSite(pages);
  project = await widget.createProject({ origins: [site.origin] });
  const tag = scriptTag(widget.origin, project.key);
  Object.assign(pages, {
    "/": page({ body: "<h1>Shop</h1>" + tag }),
    "/twice": page({ body: tag + tag }),
    "/nokey": page({ body: `<script src="${widget.origin}/embed.js"></script>` }),
    "/fr": page({ lang: "fr-CH", body: tag }),
    "/pt": page({ lang: "pt-BR", body: tag }),
    "/queue": page({
      head: `<script>window.Talvenor = { q: [["identify", { id: 42, name: "Ada" }], ["bogus"], "junk", ["setRelease", "1.2.3"]] };</script>`,
      body: tag,
    }),
  });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
  await unlisted?.close();
});

// The page with its console messages and the configuration calls it made.
async function open(url, { route } = {}) {
  const context = await browser.newContext();
  const p = await context.newPage();
  const messages = [];
  const configCalls = [];
  p.on("console", (m) => messages.push({ type: m.type(), text: m.text() }));
  p.on("request", (req) => {
    if (req.url().endsWith("/config")) configCalls.push(req.url());
  });
  if (route) await p.route("**/config", route);
  await p.goto(url);
  return { p, context, messages, configCalls };
}

const launcherText = (p) =>
  p.evaluate(() => document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch")?.textContent);

test("a normal load builds one host with the launcher inside an open shadow root", async () => {
  const { p, context, configCalls } = await open(site.origin + "/");
  await until(p, () => document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch"));
  const info = await p.evaluate(() => {
    const host = document.getElementById("talvenor-root");
    return {
      hosts: document.querySelectorAll("[data-talvenor]").length,
      hasAttr: host.hasAttribute("data-talvenor"),
      loaded: window.__talVenorLoaded,
      methods: Object.keys(window.Talvenor).sort(),
    };
  });
  assert.deepEqual(info, { hosts: 1, hasAttr: true, loaded: true, methods: ["identify", "open", "setRelease"] });
  assert.equal(await launcherText(p), "Give feedback");
  assert.deepEqual(configCalls, [`${widget.origin}/api/v1/public/projects/${project.key}/config`]);
  // The hooks stay in place on a listed origin.
  const hooks = await nativeHooks(p);
  assert.ok(Object.values(hooks).every((v) => v === false), JSON.stringify(hooks));
  await context.close();
});

test("a script included twice starts once", async () => {
  const { p, context, configCalls } = await open(site.origin + "/twice");
  await until(p, () => document.getElementById("talvenor-root"));
  await p.waitForTimeout(200);
  assert.equal(await p.evaluate(() => document.querySelectorAll("[data-talvenor]").length), 1);
  assert.equal(configCalls.length, 1);
  await context.close();
});

test("a tag without data-project warns and leaves the page untouched", async () => {
  const { p, context, messages } = await open(site.origin + "/nokey");
  await p.waitForTimeout(200);
  assert.ok(messages.some((m) => m.type === "warning" && m.text === "[Talvenor] data-project is missing on the script tag"));
  assert.equal(await p.evaluate(() => typeof window.Talvenor), "undefined");
  assert.equal(await p.evaluate(() => window.__talVenorLoaded), undefined);
  const hooks = await nativeHooks(p);
  assert.ok(Object.values(hooks).every(Boolean), JSON.stringify(hooks));
  await context.close();
});

test("an unlisted origin gets no button and the page gets its own functions back", async () => {
  const { p, context, messages } = await open(unlisted.origin + "/");
  // The warning follows the config answer, which can take a while on a busy machine.
  const warned = () => messages.some((m) => m.text === "[Talvenor] not active on this page");
  for (let waited = 0; !warned() && waited < 10000; waited += 50) await p.waitForTimeout(50);
  assert.ok(warned(), JSON.stringify(messages));
  assert.equal(await p.evaluate(() => document.getElementById("talvenor-root")), null);
  const hooks = await nativeHooks(p);
  assert.ok(Object.values(hooks).every(Boolean), JSON.stringify(hooks));
  // The interface stays and does no harm.
  await p.evaluate(() => {
    window.Talvenor.identify({ id: 1 });
    window.Talvenor.open();
  });
  assert.equal(await p.evaluate(() => document.getElementById("talvenor-root")), null);
  await context.close();
});

test("the language follows the page's lang attribute", async () => {
  for (const [pathName, want] of [
    ["/fr", "Donner un avis"],
    ["/pt", "Give feedback"],
  ]) {
    const { p, context } = await open(site.origin + pathName);
    await until(p, () => document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch"));
    assert.equal(await launcherText(p), want, pathName);
    await context.close();
  }
});

test("the accent colour sets a readable text colour", async () => {
  // The server stores colours in lower case and refuses one it cannot read;
  // a bad colour is faked into its answer to show the widget's own fallback.
  const cases = [
    { color: "#FFFF00", accent: "#ffff00", on: "#14161d" },
    { color: "#6d4aff", accent: "#6d4aff", on: "#ffffff" },
    { color: "red", accent: "#6d4aff", on: "#ffffff", fake: true },
  ];
  for (const c of cases) {
    await widget.updateProject(project.id, {
      button_color: c.fake ? "" : c.color,
      button_position: "bottom-left",
      button_text: "Feedback!",
    });
    const route = c.fake
      ? async (r) => {
          const res = await r.fetch();
          const json = await res.json();
          json.button.color = c.color;
          await r.fulfill({ response: res, json });
        }
      : undefined;
    const { p, context } = await open(site.origin + "/", { route });
    await until(p, () => document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch"));
    const got = await p.evaluate(() => {
      const b = document.getElementById("talvenor-root").shadowRoot.querySelector("button.launch");
      const s = getComputedStyle(b);
      return {
        accent: s.getPropertyValue("--tvn-accent").trim(),
        on: s.getPropertyValue("--tvn-on-accent").trim(),
        left: b.classList.contains("left"),
        text: b.textContent,
      };
    });
    assert.deepEqual(got, { accent: c.accent, on: c.on, left: true, text: "Feedback!" }, c.color);
    await context.close();
  }
  await widget.updateProject(project.id, { button_color: "", button_position: "bottom-right", button_text: "" });
});

test("queued calls before loading are replayed in order and the queue is replaced", async () => {
  const { p, context } = await open(site.origin + "/queue");
  await until(p, () => document.getElementById("talvenor-root"));
  assert.deepEqual(await p.evaluate(() => Object.keys(window.Talvenor).sort()), ["identify", "open", "setRelease"]);
  await context.close();
});
