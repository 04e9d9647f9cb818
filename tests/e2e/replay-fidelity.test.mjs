// Pages recorded by the widget's recorder and played on the report page look
// as the tester saw them: styles from constructed style sheets, a dark page
// in the tester's dark scheme, and the content of a same-origin frame.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { setupFirstAccount, watchConsole, shotsDir } from "./server.mjs";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

// A page that follows the browser's colour scheme preference.
const SCHEMES = {
  head: `<style>
    :root { color-scheme: light dark }
    body { background: rgb(255, 255, 255); color: rgb(0, 0, 0) }
    @media (prefers-color-scheme: dark) { body { background: rgb(17, 17, 17); color: rgb(238, 238, 238) } }
  </style>`,
  body: `<p id="text">Shop of both schemes</p><select><option>One</option></select>`,
  read: () => {
    const doc = document.querySelector(".player-stage iframe").contentDocument;
    return {
      background: getComputedStyle(doc.body).backgroundColor,
      color: getComputedStyle(doc.getElementById("text")).color,
      scheme: getComputedStyle(doc.documentElement).colorScheme,
    };
  },
};

// Each fixture: a page, the colour scheme of the tester's browser (and the one
// the tester switches to later, if any; the viewer's is light unless named),
// and what the replayed frame must show, read in the replay iframe's
// document, at the opening and (atEnd) at the end of the recording.
const FIXTURES = [
  {
    name: "constructed style sheets",
    path: "/adopted",
    scheme: "light",
    body: `
      <p id="doc-sheet">Styled by the document's sheet</p>
      <shop-badge id="badge"></shop-badge>
      <script>
        const sheet = new CSSStyleSheet();
        sheet.replaceSync("#doc-sheet { color: rgb(200, 0, 0); font-weight: 700 }");
        document.adoptedStyleSheets = [sheet];
        customElements.define("shop-badge", class extends HTMLElement {
          constructor() {
            super();
            const root = this.attachShadow({ mode: "open" });
            const own = new CSSStyleSheet();
            own.replaceSync("span { color: rgb(0, 128, 0); display: inline-block; padding: 4px }");
            root.adoptedStyleSheets = [own];
            root.innerHTML = '<span id="in-shadow">In the shadow</span>';
          }
        });
      </script>`,
    read: () => {
      const doc = document.querySelector(".player-stage iframe").contentDocument;
      const inner = doc.getElementById("badge")?.shadowRoot?.getElementById("in-shadow");
      return {
        document: getComputedStyle(doc.getElementById("doc-sheet")).color,
        shadow: inner ? getComputedStyle(inner).color : null,
      };
    },
    want: { document: "rgb(200, 0, 0)", shadow: "rgb(0, 128, 0)" },
  },
  {
    name: "a page of both schemes, seen in the dark one, to a viewer in the light one",
    path: "/schemes",
    scheme: "dark",
    viewer: "light",
    ...SCHEMES,
    want: { background: "rgb(17, 17, 17)", color: "rgb(238, 238, 238)", scheme: "dark" },
  },
  {
    name: "a page of both schemes, seen in the light one, to a viewer in the dark one",
    path: "/schemes",
    scheme: "light",
    viewer: "dark",
    ...SCHEMES,
    want: { background: "rgb(255, 255, 255)", color: "rgb(0, 0, 0)", scheme: "light" },
  },
  {
    // The switch is noted by a new snapshot; the player follows it from there.
    name: "a page of both schemes, seen in the light one and then the dark one, to a viewer in the light one",
    path: "/schemes",
    scheme: "light",
    switchTo: "dark",
    viewer: "light",
    ...SCHEMES,
    want: { background: "rgb(255, 255, 255)", color: "rgb(0, 0, 0)", scheme: "light dark" },
    atEnd: { background: "rgb(17, 17, 17)", color: "rgb(238, 238, 238)", scheme: "dark" },
  },
  {
    name: "a same-origin frame",
    path: "/framed",
    scheme: "light",
    body: `<p>Around the frame</p><iframe id="inner" src="/inner" style="width:400px;height:150px"></iframe>`,
    read: () => {
      const doc = document.querySelector(".player-stage iframe").contentDocument;
      const inner = doc.getElementById("inner")?.contentDocument;
      const p = inner?.getElementById("inside");
      return { text: p?.textContent ?? null, color: p ? getComputedStyle(p).color : null };
    },
    want: { text: "Inside the frame", color: "rgb(0, 0, 200)" },
  },
];

let browser;
let server;
let site;
let project;
let dashboard;
let problems;

before(async () => {
  browser = await launchBrowser();
  server = await startWidgetServer();
  const pages = { "/inner": page({ head: "<style>p { color: rgb(0, 0, 200) }</style>", body: `<p id="inside">Inside the frame</p>` }) };
  site = await startSite(pages);
  project = await server.createProject({ origins: [site.origin], replay: true });
  for (const f of FIXTURES) pages[f.path] ??= page({ head: f.head ?? "", body: f.body + scriptTag(server.origin, project.key) });

  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 900 } });
  dashboard = await context.newPage();
  problems = watchConsole(dashboard);
  const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  await setupFirstAccount(dashboard, { url: server.origin, setupCode }, "admin", "first password");
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await site?.close();
});

// Records the fixture in a browser of the tester's scheme and stores it as a
// report with its recording; answers the report's id.
async function recordReport(f) {
  const context = await browser.newContext({ colorScheme: f.scheme, viewport: { width: 800, height: 500 } });
  const p = await context.newPage();
  await p.goto(site.origin + f.path);
  await p.waitForFunction(() => window.__tvnReplay && window.__tvnReplay.take().some((e) => e.type === 2), null, { timeout: 10000 });
  await p.waitForTimeout(500);
  if (f.switchTo) {
    await p.emulateMedia({ colorScheme: f.switchTo });
    await p.waitForTimeout(300);
    // (the tester goes on: the switch's snapshot is not the last event)
    await p.evaluate(() => document.body.setAttribute("data-after", ""));
    await p.waitForTimeout(300);
  }
  const events = await p.evaluate(() => window.__tvnReplay.take());
  await context.close();
  const form = new FormData();
  form.append("report", JSON.stringify({ kind: "bug", name: "Ada", comment: f.name, viewport_width: 800, viewport_height: 500 }));
  form.append("replay", new Blob([gzipSync(JSON.stringify(events))], { type: "application/gzip" }), "replay.json.gz");
  const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/reports`, {
    method: "POST",
    headers: { Origin: site.origin },
    body: form,
  });
  assert.equal(res.status, 201, await res.clone().text());
  return (await res.json()).id;
}

for (const f of FIXTURES)
  test(`the player shows ${f.name} as the tester saw it`, async () => {
    const id = await recordReport(f);
    await dashboard.emulateMedia({ colorScheme: f.viewer ?? "light" });
    await dashboard.goto(`${server.origin}/#/feedback/${id}`);
    await dashboard.locator("[data-player=ready]").waitFor({ timeout: 20000 });
    // (the rest of the recording may still be on its way; on a busy machine
    // drawing it takes a while, as long as the player's own start may)
    const shown = `JSON.stringify((${f.read})()) === ${JSON.stringify(JSON.stringify(f.want))}`;
    await dashboard.waitForFunction(shown, null, { timeout: 20000 }).catch(() => {});
    mkdirSync(shotsDir, { recursive: true });
    await dashboard.locator(".player").screenshot({ path: path.join(shotsDir, `replay-${f.path.slice(1)}-${f.scheme}.png`) });
    assert.deepEqual(await dashboard.evaluate(f.read), f.want);
    if (f.atEnd) {
      await dashboard.locator("[data-player=ready]:not([data-streaming])").waitFor({ timeout: 20000 });
      await dashboard.locator(".player-bar").press("ArrowRight");
      const end = `JSON.stringify((${f.read})()) === ${JSON.stringify(JSON.stringify(f.atEnd))}`;
      await dashboard.waitForFunction(end, null, { timeout: 20000 }).catch(() => {});
      await dashboard.locator(".player").screenshot({ path: path.join(shotsDir, `replay-${f.path.slice(1)}-${f.switchTo}-end.png`) });
      assert.deepEqual(await dashboard.evaluate(f.read), f.atEnd);
    }
    assert.deepEqual(problems, []);
  });
