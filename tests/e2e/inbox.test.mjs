// The inbox in a real browser against the real server, with reports sent by
// the widget from a customer's page: list, filters and search, bulk status,
// the report page with markings, recording, time line and notes, deleting and
// the deletion log; every page looked at in both schemes and on a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { screenshot, setupFirstAccount, watchConsole, waitNotice } from "./server.mjs";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page as sitePage } from "./widget-helpers.mjs";

let browser;
let widget;
let site;
let project;
let context;
let page;
let problems;

const BODY = `
  <h1 style="margin:0;height:60px">Shop</h1>
  <p style="position:absolute;left:20px;top:100px">Price: 12 €</p>
  <button id="buy" style="position:absolute;left:20px;top:160px" onclick="fetch('/echo?status=500')">Buy</button>`;
const shadow = (sel) => `#talvenor-root >> ${sel}`;

async function drag(p, x1, y1, x2, y2) {
  await p.mouse.move(x1, y1);
  await p.mouse.down();
  await p.mouse.move((x1 + x2) / 2, (y1 + y2) / 2, { steps: 4 });
  await p.mouse.move(x2, y2, { steps: 4 });
  await p.mouse.up();
}

// One report through the widget: "frame" marks a frame with a rectangle,
// "whole" takes the whole view unmarked, "none" sends no screenshot.
async function sendReport({ shot, kind, name, comment }) {
  const ctx = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const p = await ctx.newPage();
  await p.goto(site.origin + "/");
  await p.waitForFunction(() => window.__tvnReplay && window.__tvnReplay.take().length > 1, null, { timeout: 10000 });
  await p.click("#buy");
  await p.evaluate(() => console.error("price service down"));
  await p.mouse.move(300, 300, { steps: 5 });
  // A second movement well after the first, so the recording spans more than a
  // second and the player shows a length above 0:00.
  await p.waitForTimeout(1200);
  await p.mouse.move(320, 340, { steps: 3 });
  await p.waitForTimeout(300);
  await p.click(shadow("button.launch"));
  await p.waitForSelector(shadow(".overlay"));
  if (shot === "frame") {
    await drag(p, 10, 90, 410, 290);
    await p.waitForSelector(shadow("canvas.draw"));
    const box = await p.locator(shadow("canvas.draw")).boundingBox();
    await drag(p, box.x + box.width * 0.1, box.y + box.height * 0.2, box.x + box.width * 0.5, box.y + box.height * 0.6);
    await p.click(shadow('button[data-tool="arrow"]'));
    await drag(p, box.x + box.width * 0.9, box.y + box.height * 0.9, box.x + box.width * 0.6, box.y + box.height * 0.6);
    await p.click(shadow("button.done"));
  } else if (shot === "whole") {
    await p.click(shadow(".toolbar button.primary"));
    await p.click(shadow("button.done"));
  } else {
    await p.click(shadow(".toolbar button:nth-of-type(2)"));
  }
  await p.waitForSelector(shadow("form.form"));
  await p.fill(shadow("#tvn-name"), name);
  await p.fill(shadow("#tvn-comment"), comment);
  await p.check(shadow(`input[name="kind"][value="${kind}"]`));
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  await ctx.close();
}

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = {};
  site = await startSite(pages);
  project = await widget.createProject({ name: "Web shop", origins: [site.origin], replay: true, features: { annotate: true, tester_feedback: false } });
  // A title with Markdown's active characters, for the report text.
  pages["/"] = sitePage({ head: "<script>document.title = 'Shop: *Sale*'</script>", body: BODY + scriptTag(widget.origin, project.key) });
  await sendReport({ shot: "frame", kind: "bug", name: "Ada", comment: "The price is wrong" });
  await sendReport({ shot: "whole", kind: "idea", name: "Bo", comment: "Love the new menu" });
  await sendReport({ shot: "none", kind: "question", name: "Cy", comment: "Where is the cart?" });

  context = await browser.newContext({
    locale: "en-US",
    viewport: { width: 1280, height: 800 },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  page = await context.newPage();
  problems = watchConsole(page);
  const setupCode = (widget.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  await setupFirstAccount(page, { url: widget.origin, setupCode }, "admin", "first password");
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const rows = () => page.locator("[data-table=reports] tbody tr");
const commentsShown = () => page.locator("[data-table=reports] .comment-link").allTextContents();

// The pages scroll inside the frame's main column: the window is made as
// tall as that column's content for a picture of the whole page.
async function shot(name, width) {
  await page.setViewportSize({ width, height: 800 });
  await page.waitForTimeout(150);
  const height = await page.evaluate(() => Math.max(800, document.querySelector(".main")?.scrollHeight ?? 0));
  await page.setViewportSize({ width, height: Math.min(height, 6000) });
  await page.waitForTimeout(150);
  await screenshot(page, `${name}-${width}`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(100);
}

// Page width at a phone's size: nothing may make the whole page pan sideways.
async function fitsPhone(name) {
  await page.setViewportSize({ width: 390, height: 800 });
  await page.waitForTimeout(150);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `${name} is ${width} px wide at 390 px`);
  await shot(name, 390);
}

// The menu counts need every count route; the ticket area may not be there yet.
async function countsLive() {
  return page.evaluate(async () => (await fetch("/api/v1/tickets/counts")).ok);
}

test("a new user lands on the inbox and sees the first reports", async () => {
  await rows().first().waitFor();
  assert.equal(await rows().count(), 3);
  assert.equal(await page.textContent("[data-count]"), "3 reports");
  assert.deepEqual(await commentsShown(), ["Where is the cart?", "Love the new menu", "The price is wrong"]);
  // New reports are counted on the menu entry.
  if (await countsLive()) await page.locator("[data-nav=feedback] .badge", { hasText: "3" }).waitFor();
  // Thumbnails come from the screenshot route; the report without one shows an icon.
  assert.equal(await page.locator("[data-table=reports] img.thumb").count(), 2);
  const bug = page.locator("tr", { hasText: "The price is wrong" });
  assert.match(await bug.textContent(), /1 failed request/);
  assert.match(await bug.textContent(), /Replay/);
  await shot("inbox", 1280);
  await fitsPhone("inbox");
});

test("filters and the search narrow the list and live in the address", async () => {
  await page.getByLabel("Kind", { exact: true }).selectOption("idea");
  await page.waitForFunction(() => location.hash.includes("kind=idea"));
  await page.waitForFunction(() => document.querySelectorAll("[data-table=reports] tbody tr").length === 1);
  assert.deepEqual(await commentsShown(), ["Love the new menu"]);
  await page.getByRole("button", { name: "Reset filters" }).first().click();
  await page.waitForFunction(() => location.hash === "#/feedback");
  await page.waitForFunction(() => document.querySelectorAll("[data-table=reports] tbody tr").length === 3);

  // Typing waits for a pause and replaces the history entry instead of adding one.
  const historyBefore = await page.evaluate(() => history.length);
  await page.getByLabel("Search comment, name, email, page …").pressSequentially("cart", { delay: 40 });
  await page.waitForFunction(() => location.hash === "#/feedback?q=cart");
  await page.waitForFunction(() => document.querySelectorAll("[data-table=reports] tbody tr").length === 1);
  assert.deepEqual(await commentsShown(), ["Where is the cart?"]);
  assert.equal(await page.evaluate(() => history.length), historyBefore);

  await page.getByRole("button", { name: "Reset filters" }).first().click();
  await page.waitForFunction(() => document.querySelectorAll("[data-table=reports] tbody tr").length === 3);
  assert.equal(await page.inputValue("input[type=search]"), "");

  // A filter with no match says so.
  await page.getByLabel("Status", { exact: true }).first().selectOption("done");
  await page.getByText("No reports match the filters.").waitFor();
  await page.getByRole("button", { name: "Reset filters" }).first().click();
  await rows().nth(2).waitFor();
});

test("bulk status change of the selected reports", async () => {
  await page.locator("tr", { hasText: "Where is the cart?" }).getByLabel("Select report").check();
  await page.locator("[data-bulk]").getByText("1 selected").waitFor();
  await page.getByLabel("Set status …").selectOption("discarded");
  await waitNotice(page, "1 report changed.");
  await page.waitForFunction(() => !document.querySelector("[data-bulk]"));
  await page.waitForFunction(() =>
    [...document.querySelectorAll("[data-table=reports] tbody tr")].some(
      (tr) => tr.textContent.includes("Where is the cart?") && tr.querySelector(".status-cell select")?.value === "discarded",
    ),
  );
  if (await countsLive())
    await page.waitForFunction(() => document.querySelector("[data-nav=feedback] .badge")?.textContent === "2");
});

test("the report page: markings, recording, time line, notes and status history", async () => {
  await page.getByRole("link", { name: "The price is wrong" }).click();
  await page.locator("[data-comment]").getByText("The price is wrong").waitFor();
  assert.match(await page.evaluate(() => location.hash), /^#\/feedback\/r_/);
  assert.equal(await page.textContent("[data-position]"), "3 of 3");

  // The markings are drawn over the screenshot; switching them off is remembered.
  const marks = page.locator(".shot svg[data-markings]");
  await marks.waitFor();
  assert.equal(await marks.locator("rect").count(), 1);
  assert.equal(await marks.locator("polygon").count(), 1);
  const toggle = page.getByLabel("Show 2 markings");
  await toggle.uncheck();
  await marks.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn.marks")), "off");
  await toggle.check();
  await marks.waitFor();

  // The player comes as its own chunk and plays the recorded page.
  const player = page.locator("[data-player=ready]");
  await player.waitFor({ timeout: 15000 });
  const frame = page.frameLocator(".player-stage iframe");
  await frame.locator("#buy").waitFor();
  const total = (await page.textContent("[data-time]")).split(" / ")[1];
  assert.notEqual(total, "0:00");
  await page.locator("[data-play]").click();
  await page.waitForFunction(() => !document.querySelector("[data-time]").textContent.startsWith("0:00 "), null, { timeout: 15000 });

  // The time line holds the failed request and the console error; a chip hides a kind.
  const timeline = page.locator("[data-timeline]");
  await timeline.locator("[data-kind=network]", { hasText: "500" }).waitFor();
  await timeline.locator("[data-kind=console]", { hasText: "price service down" }).waitFor();
  await page.locator("[data-chip=console]").click();
  await timeline.locator("[data-kind=console]").waitFor({ state: "detached" });
  await page.locator("[data-chip=console]").click();
  // UTC and local differ only in the zone; the choice is kept.
  await timeline.getByRole("button", { name: "UTC" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("tvn-timeline-utc")), "1");

  // Keys do not navigate while typing a note.
  const hash = await page.evaluate(() => location.hash);
  const noteField = page.getByLabel("Internal note …");
  await noteField.fill("Checked on staging: j and k");
  await noteField.press("j");
  assert.equal(await page.evaluate(() => location.hash), hash);
  await page.getByRole("button", { name: "Add note" }).click();
  const note = page.locator("[data-note=note]");
  await note.getByText("Checked on staging: j and kj").waitFor();
  assert.match(await note.textContent(), /admin/);
  await note.getByRole("button", { name: "Edit" }).click();
  await note.locator("textarea").fill("Checked on staging");
  await note.getByRole("button", { name: "Save" }).click();
  await note.getByText("Checked on staging", { exact: true }).waitFor();
  await note.getByText("edited").waitFor();

  // "Copy as text": Markdown with plain values escaped and addresses as code.
  await page.getByRole("button", { name: "Copy as text" }).click();
  await waitNotice(page, "Report copied as Markdown – paste it into a ticket.");
  const text = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(text.startsWith("**Bug:** The price is wrong\n\n- **Project:** Web shop\n- **Tester:** Ada\n"), text);
  assert.ok(text.includes(`- **Page:** Shop\\: \\*Sale\\* – \` ${site.origin}/ \`\n`), text);
  assert.match(text, /#### Comment\n\n~~~text\nThe price is wrong\n~~~\n/);
  assert.match(text, /#### Failed requests\n\n- ` \d{4}-\d\d-\d\dT[\d:.]+Z ` ` GET http:\/\/127\.0\.0\.1:\d+\/echo\?status=… ` → 500/);
  assert.ok(text.endsWith("\n") && !text.endsWith("\n\n"));

  // A status change shows up in the history.
  await page.locator("[data-status-card] select").selectOption("done");
  await page.locator("[data-note=status]", { hasText: "admin changed the status from New to Done" }).waitFor();

  await shot("report", 1280);
  await fitsPhone("report");
});

test("the screenshot lightbox: zoom by keys, wheel and click, its markings switch, j and k held, fit again when reopened", async () => {
  const hash = await page.evaluate(() => location.hash);
  await page.getByTitle("Open screenshot").click();
  const dialog = page.getByRole("dialog", { name: "Screenshot" });
  await dialog.waitFor();
  const level = dialog.getByTitle("Switch between fit and 100 %");
  const body = dialog.locator(".lightbox-body");
  const steps = [
    [() => page.keyboard.press("+"), "150 %"],
    [() => page.keyboard.press("="), "200 %"],
    [() => page.keyboard.press("-"), "150 %"],
    [() => page.keyboard.press("0"), "Fit"],
    [() => page.keyboard.press("-"), "75 %"],
    [() => dialog.getByRole("button", { name: "Zoom in" }).click(), "100 %"],
    [() => body.click(), "Fit"],
    [() => body.click(), "100 %"],
    [async () => { await body.hover(); await page.keyboard.down("Control"); await page.mouse.wheel(0, -100); await page.keyboard.up("Control"); }, "150 %"],
    [() => level.click(), "Fit"],
    [() => page.keyboard.press("j"), "Fit"],
  ];
  for (const [act, want] of steps) {
    await act();
    await page.waitForFunction(
      ([sel, want]) => document.querySelector(sel)?.textContent.trim() === want,
      ['[title="Switch between fit and 100 %"]', want],
    );
  }
  assert.equal(await page.evaluate(() => location.hash), hash, "j does not leave the report while the lightbox is open");
  // Zoomed, the picture is as wide as the markings' box at that level.
  await page.keyboard.press("+");
  await level.getByText("150 %").waitFor();
  const width = await dialog.locator(".lightbox-img").evaluate((e) => e.style.width);
  assert.match(width, /^\d+(\.\d+)?px$/);
  // The switch here hides the markings on the page too.
  await dialog.getByLabel("Markings").uncheck();
  await dialog.locator("svg[data-markings]").waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".shot svg[data-markings]").count(), 0);
  await page.getByLabel("Show 2 markings").check();
  await page.getByTitle("Open screenshot").click();
  await dialog.locator("svg[data-markings]").waitFor();
  assert.equal((await level.textContent()).trim(), "Fit");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
});

test("a reply to the tester, where the server has the reply route", async (t) => {
  const probe = await page.evaluate(async () => {
    const res = await fetch(location.pathname + "api/v1/reports/r_x/replies", {
      method: "POST",
      headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" },
      body: "{}",
    });
    return (await res.json().catch(() => ({}))).code;
  });
  if (probe === "common.unknownRoute") return t.skip("the server has no reply route yet");
  const card = page.locator("[data-reply-card]");
  await page.getByLabel("Reply …").fill("Thanks, fixed tomorrow");
  // The preview shows the text as the tester will see it; Edit brings the field back with the text.
  await card.getByRole("button", { name: "Preview" }).click();
  await card.locator(".bubble .note-text", { hasText: "Thanks, fixed tomorrow" }).waitFor();
  assert.equal(await card.locator("textarea").count(), 0);
  await card.getByRole("button", { name: "Edit" }).click();
  assert.equal(await page.getByLabel("Reply …").inputValue(), "Thanks, fixed tomorrow");
  await page.getByRole("button", { name: /Reply publicly|Save anyway/ }).click();
  await waitNotice(page, "Reply saved.");
  await page.locator("[data-note=reply]", { hasText: "Thanks, fixed tomorrow" }).waitFor();
  // Sent, the field is empty again and the buttons wait for a new text.
  assert.equal(await page.getByLabel("Reply …").inputValue(), "");
  assert.equal(await card.getByRole("button", { name: "Preview" }).isDisabled(), true);
  // A draft stays with its report: the next report's tester must not get it.
  // Each step waits for that report's own position, which shows only once its
  // neighbours have arrived, so j and k act on the report on screen.
  const position = page.locator("[data-position]", { hasText: " of " });
  const [index, total] = (await position.textContent()).match(/\d+/g).map(Number);
  await page.getByLabel("Reply …").fill("Meant for this tester only");
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("k");
  await page.locator("[data-position]", { hasText: `${index - 1} of ${total}` }).waitFor();
  assert.equal(await page.getByLabel("Reply …").inputValue(), "");
  await page.keyboard.press("j");
  await page.locator("[data-position]", { hasText: `${index} of ${total}` }).waitFor();
  assert.equal(await page.getByLabel("Reply …").inputValue(), "");
});

test("j and k step through the filtering; deleting moves on and lands in the deletion log", async () => {
  await page.keyboard.press("k");
  await page.locator("[data-comment]").getByText("Love the new menu").waitFor();
  await page.locator("[data-position]", { hasText: "2 of 3" }).waitFor();
  await page.keyboard.press("j");
  await page.locator("[data-comment]").getByText("The price is wrong").waitFor();

  await page.locator(".head-actions").getByRole("button", { name: "Delete" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("The report from Ada and its screenshot are deleted for good.").waitFor();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await waitNotice(page, "Report deleted.");
  // The last one of the filtering: back to the list.
  await page.waitForFunction(() => location.hash === "#/feedback");
  await page.waitForFunction(() => document.querySelectorAll("[data-table=reports] tbody tr").length === 2);

  await page.locator("[data-nav=settings]").click();
  await page.locator("[data-section=deletions]").click();
  const row = page.locator("[data-table=deletions] tbody tr").first();
  await row.waitFor();
  const cells = await row.locator("td").allTextContents();
  assert.deepEqual(cells.slice(1), ["Web shop", "1", "deleted by hand", "admin"]);
  await shot("deletions", 1280);
  await fitsPhone("deletions");
});

// Contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("tickets: one from a report, moved with the mouse and with the keyboard", async (t) => {
  const live = await page.evaluate(async () => (await fetch("/api/v1/tickets")).status);
  if (live === 404) return t.skip("the server has no ticket routes yet");
  await page.locator("[data-nav=feedback]").click();
  await page.locator("tr", { hasText: "Love the new menu" }).getByLabel("Select report").check();
  await page.locator("[data-bulk]").getByRole("button", { name: "Create ticket" }).click();
  const dialog = page.locator("[data-dialog=new-ticket]");
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel("Title").inputValue(), "Love the new menu");
  assert.match(await dialog.getByLabel("Description").inputValue(), /\*\*Idea:\*\* Love the new menu/);
  await page.getByRole("button", { name: "Create ticket" }).last().click();
  await waitNotice(page, "created.");
  await page.locator("tr", { hasText: "Love the new menu" }).locator(".tag-ticket", { hasText: "Open" }).waitFor();

  await page.locator("[data-nav=tickets]").click();
  const card = page.locator("[data-card]").first();
  await page.locator("[data-column=open] [data-card]").first().waitFor();
  await card.dragTo(page.locator("[data-column=in_progress] .col-cards"));
  await page.locator("[data-column=in_progress] [data-card]").first().waitFor();
  // The move control is a select: reachable and usable from the keyboard.
  const move = page.locator("[data-column=in_progress] select.move").first();
  await move.focus();
  await move.selectOption("test");
  await page.locator("[data-column=test] [data-card]").first().waitFor();
  await shot("board", 1280);
  await fitsPhone("board");
  await page.locator("[data-column=test] .tcard-title").first().click();
  await page.locator("[data-events]").getByText("admin moved it from In progress to Test").waitFor();
  await page.getByLabel("Comment …").fill("Looks good");
  await page.getByRole("button", { name: "Add comment" }).click();
  await page.locator("[data-events]").getByText("Looks good").waitFor();
  await shot("ticket", 1280);
  await fitsPhone("ticket");
});

test("polish: tables fit a phone, danger buttons read in the dark, the preview text, sign-in focus", async () => {
  await page.locator("[data-nav=projects]").click();
  await page.locator("[data-table=projects]").waitFor();
  await shot("projects", 1280);
  await fitsPhone("projects");
  const colors = await page.evaluate(() => {
    document.documentElement.setAttribute("data-theme", "dark");
    const s = getComputedStyle(document.querySelector("[data-table=projects] .btn-danger"));
    const out = [s.color, s.backgroundColor];
    document.documentElement.removeAttribute("data-theme");
    return out;
  });
  assert.ok(contrast(...colors) >= 4.5, `danger button ${colors.join(" on ")}`);

  // A light button colour gets dark text in the editor's preview, as in the widget.
  await widget.updateProject(project.id, { ...project, button_color: "#ffe066" });
  await page.evaluate((id) => (location.hash = "#/projects/" + id), project.id);
  const preview = page.locator(".preview-button");
  await preview.waitFor();
  assert.equal(await preview.evaluate((el) => getComputedStyle(el).color), "rgb(20, 22, 29)");

  // After the session ends elsewhere, one notice and the sign-in form.
  await page.evaluate(() => fetch("/api/v1/auth/logout", { method: "POST", headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" }, body: "{}" }));
  await page.locator("[data-nav=settings]").click();
  await page.getByLabel("User name").waitFor();
  // The form takes the focus once it is drawn; a busy machine may draw the field first.
  await page.waitForFunction(() => document.activeElement?.id === "login-username");
  await page.waitForTimeout(300);
  assert.ok((await page.locator(".notice", { hasText: "Please sign in." }).count()) <= 1);
  await shot("signin", 1280);
  assert.deepEqual(problems, []);
});
