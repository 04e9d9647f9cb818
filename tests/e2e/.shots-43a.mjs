// Screenshots of the changed pages (not part of the tests; removed after use).
import { setupFirstAccount } from "./server.mjs";
import { launchBrowser, startWidgetServer } from "./widget-helpers.mjs";
const out = "/work/notes/shots-43a";
const ORIGIN = "https://shop.example";
const browser = await launchBrowser();
const server = await startWidgetServer();
const project = await server.createProject({ name: "Web shop", origins: [ORIGIN] });
const now = Date.now();
const form = new FormData();
form.append("report", JSON.stringify({ kind: "bug", name: "Ada", url: ORIGIN + "/cart", comment: "Paying fails with a coupon",
  context: { sent_at: now, errors: [{ t: now - 1000, kind: "error", message: "x is undefined", source: ORIGIN + "/assets/app.min.js", line: 1, col: 108 }] } }));
const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/reports`, { method: "POST", headers: { Origin: ORIGIN }, body: form });
const reportId = (await res.json()).id;
const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
const ctx0 = await browser.newContext();
const p0 = await ctx0.newPage();
await setupFirstAccount(p0, { url: server.origin, setupCode }, "admin", "first password");
const ticket = await p0.evaluate(async (pid) => (await (await fetch("/api/v1/tickets", { method: "POST", headers: { "Content-Type": "application/json", "X-TVN-CSRF": "1" },
  body: JSON.stringify({ project_id: pid, title: "Coupon breaks payment", description: "Seen twice." }) })).json()), project.id);
const state = await ctx0.storageState();
await ctx0.close();
for (const width of [1280, 390]) for (const theme of ["light", "dark"]) for (const lang of ["en", "de"]) {
  const ctx = await browser.newContext({ storageState: state, viewport: { width, height: 900 }, locale: lang === "de" ? "de-DE" : "en-US" });
  await ctx.addInitScript(([theme, lang]) => { localStorage.setItem("tvn-theme", theme); localStorage.setItem("tvn-locale", lang); }, [theme, lang]);
  const p = await ctx.newPage();
  const tag = `${width}-${theme}-${lang}`;
  const go = async (hash) => { await p.goto("about:blank"); await p.goto(server.origin + "/" + hash); await p.waitForLoadState("networkidle"); await p.waitForTimeout(300); };
  await go("#/feedback?q=coupon");
  await p.screenshot({ path: `${out}/inbox-search-${tag}.png` });
  await go("#/tickets?q=coupon");
  await p.screenshot({ path: `${out}/board-search-${tag}.png` });
  await go("#/feedback/" + reportId);
  const tl = p.locator("text=/app\\.min\\.js:1:108/").first();
  await tl.scrollIntoViewIfNeeded();
  await p.screenshot({ path: `${out}/report-timeline-${tag}.png` });
  await go("#/tickets/" + ticket.id);
  await p.locator("input[type=checkbox]").filter({ has: p.locator("xpath=.") }).first();
  const box = p.locator("label.check input[type=checkbox]").first();
  await box.check();
  await p.locator("#pub-paths").scrollIntoViewIfNeeded();
  await p.screenshot({ path: `${out}/ticket-page-${tag}.png` });
  await go("#/projects/" + project.id);
  await p.locator("#project-color").fill("#FF0");
  await p.locator("[data-section=button]").scrollIntoViewIfNeeded();
  await p.locator("[data-section=button]").screenshot({ path: `${out}/button-preview-${tag}.png` });
  await go("#/tasks?project=" + project.id);
  const newTask = p.getByRole("button", { name: lang === "de" ? /Neue Aufgabe/ : /New task/ }).first();
  if (await newTask.count()) { await newTask.click(); await p.waitForTimeout(300); await p.locator("#task-start").scrollIntoViewIfNeeded(); }
  await p.screenshot({ path: `${out}/task-dialog-${tag}.png` });
  if (lang === "de") {
    await go("#/settings/tokens");
    await p.screenshot({ path: `${out}/settings-tokens-${tag}.png`, fullPage: true });
  }
  await ctx.close();
}
await browser.close();
await server.stop();
console.log("done");
