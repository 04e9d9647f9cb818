// Faults users met in the dashboard: search fields that kept an old text after
// the address changed, a search that asked twice, an error place without its
// column, a ticket page with raw text keys, a button preview that differed from
// the widget's button, copy notices that did not say what was copied, clicked
// texts on the time line quoted with German marks in every language, and a
// search field too narrow for its placeholder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { screenshot, setupFirstAccount, watchConsole, waitNotice } from "./server.mjs";
import { launchBrowser, startWidgetServer } from "./widget-helpers.mjs";

const ORIGIN = "https://shop.example";
let browser;
let server;
let project;
let reportId;
let clickReportId;
let ticketId;
let context;
let page;
let problems;

async function sendReport(fields) {
  const form = new FormData();
  form.append("report", JSON.stringify({ kind: "bug", name: "Ada", url: ORIGIN + "/cart", ...fields }));
  const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/reports`, {
    method: "POST",
    headers: { Origin: ORIGIN },
    body: form,
  });
  assert.equal(res.status, 201, await res.clone().text());
  return (await res.json()).id;
}

// The dashboard's own API calls, with its session.
async function dash(method, route, body) {
  return page.evaluate(
    async ([method, route, body]) => {
      const res = await fetch("/api/v1" + route, {
        method,
        headers: { "Content-Type": "application/json", "X-TVN-CSRF": "1" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: res.status === 204 ? null : await res.json() };
    },
    [method, route, body],
  );
}

before(async () => {
  browser = await launchBrowser();
  server = await startWidgetServer();
  project = await server.createProject({ name: "Web shop", origins: [ORIGIN], features: { error_capture: true } });
  const now = Date.now();
  reportId = await sendReport({
    comment: "Paying fails with a coupon",
    context: {
      sent_at: now,
      errors: [{ t: now - 1000, kind: "error", message: "x is undefined", source: ORIGIN + "/assets/app.min.js", line: 1, col: 108 }],
    },
  });
  await sendReport({ comment: "The payment page is slow" });
  clickReportId = await sendReport({
    comment: "Applying the coupon does nothing",
    context: { sent_at: now, steps: [{ t: now - 2000, type: "click", url: ORIGIN + "/cart", text: "Apply", selector: "#apply" }] },
  });
  await sendReport({ comment: "Nice colours" });

  const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  page = await context.newPage();
  problems = watchConsole(page);
  await setupFirstAccount(page, { url: server.origin, setupCode }, "admin", "first password");
  const made = await dash("POST", "/tickets", { project_id: project.id, title: "Coupon breaks payment", description: "Seen twice." });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  ticketId = made.body.id;
  await dash("POST", "/tickets", { project_id: project.id, title: "Slow payment page" });
});

after(async () => {
  assert.deepEqual(problems ?? [], []);
  await browser?.close();
  await server?.stop();
});

// Requests of the report or ticket list made while fn runs and for a while after.
async function listRequests(path, fn, settle = 700) {
  const seen = [];
  const onRequest = (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/v1/" + path) seen.push(u.search);
  };
  page.on("request", onRequest);
  try {
    await fn();
    await page.waitForTimeout(settle);
  } finally {
    page.off("request", onRequest);
  }
  return seen;
}

const lists = [
  { name: "inbox", path: "reports", hash: "#/feedback", nav: "Feedback", search: "Search comment, name, email, page …" },
  { name: "ticket board", path: "tickets", hash: "#/tickets", nav: "Tickets", search: "Search title, description or #number …" },
];

for (const list of lists) {
  test(`the ${list.name} search field shows the address's search after links and the back button`, async () => {
    await page.goto(server.origin + "/" + list.hash);
    const box = page.getByRole("searchbox", { name: list.search });
    await box.waitFor();
    await box.pressSequentially("pay");
    await page.waitForFunction((q) => location.hash.includes("q=" + q), "pay");

    await page.evaluate((h) => (location.hash = h + "?q=coupon"), list.hash);
    await page.waitForFunction(() => location.hash.endsWith("q=coupon"));
    assert.equal(await box.inputValue(), "coupon");

    await page.getByRole("navigation").getByRole("link", { name: list.nav }).click();
    await page.waitForFunction(() => !location.hash.includes("q="));
    assert.equal(await box.inputValue(), "");

    await page.goBack();
    await page.waitForFunction(() => location.hash.endsWith("q=coupon"));
    assert.equal(await box.inputValue(), "coupon");
    await page.goBack();
    await page.waitForFunction(() => location.hash.endsWith("q=pay"));
    assert.equal(await box.inputValue(), "pay");
  });
}

test("typing a search quickly sends one list request after the last key", async () => {
  await page.goto(server.origin + "/#/feedback");
  const box = page.getByRole("searchbox", { name: lists[0].search });
  await page.locator("tbody tr").first().waitFor();
  const seen = await listRequests("reports", () => box.pressSequentially("pay", { delay: 40 }));
  assert.deepEqual(seen, ["?q=pay&limit=50&offset=0"]);
  await page.locator("tbody tr").first().waitFor();
  assert.equal(await page.locator("tbody tr").count(), 2);
});

test("an error in the time line shows its source with line and column, on the report and the error group's example", async () => {
  await page.goto(server.origin + "/#/feedback/" + reportId);
  const place = page.getByText(ORIGIN + "/assets/app.min.js:1:108", { exact: true });
  await place.waitFor();
  await screenshot(page, "43a-timeline-error-place");

  const now = Date.now();
  const error = { t: now - 500, kind: "error", message: "y is undefined", source: ORIGIN + "/assets/app.min.js", line: 1, col: 208 };
  const form = new FormData();
  form.append("error", JSON.stringify({ url: ORIGIN + "/cart", title: "Cart", session: "s1", kind: "error", message: error.message,
    source: error.source, line: 1, col: 208, context: { sent_at: now, errors: [error] } }));
  const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/errors`, { method: "POST", headers: { Origin: ORIGIN }, body: form });
  assert.ok(res.ok, await res.clone().text());
  const groups = await dash("GET", "/errors");
  const group = (groups.body.groups ?? groups.body).find((g) => g.title?.includes("y is undefined") || g.message?.includes("y is undefined"));
  assert.ok(group, JSON.stringify(groups.body));
  await page.goto(server.origin + "/#/errors/" + group.id);
  await page.getByText(ORIGIN + "/assets/app.min.js:1:208", { exact: true }).waitFor();
});

// Texts that look like catalogue keys ("feedback.notes.edit") where words belong.
async function rawKeys(p) {
  return p.evaluate(() => {
    const key = /^(?!.*\.(db|js|map|json|txt)$)[a-z][A-Za-z0-9]*(\.[A-Za-z0-9_]+)+$/; // file names are words here
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (key.test(n.textContent.trim())) found.push(n.textContent.trim());
    for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]"))
      for (const a of ["placeholder", "title", "aria-label"]) {
        const v = el.getAttribute(a);
        if (v && key.test(v.trim())) found.push(`${a}=${v}`);
      }
    return found;
  });
}

test("every page shows its own texts when it is the first page opened", async () => {
  const routes = ["#/feedback", "#/feedback/" + reportId, "#/tickets", "#/tickets/" + ticketId, "#/tickets?view=list",
    "#/errors", "#/releases", "#/tasks", "#/projects", "#/projects/" + project.id, "#/settings", "#/settings/tokens",
    "#/settings/deletions", "#/manual"];
  const fresh = await context.newPage();
  const own = watchConsole(fresh);
  try {
    for (const route of routes) {
      await fresh.goto("about:blank");
      await fresh.goto(server.origin + "/" + route);
      await fresh.locator("main h1, main h2").first().waitFor();
      await fresh.waitForLoadState("networkidle");
      assert.deepEqual(await rawKeys(fresh), [], route);
    }
    // The ticket page's description card: its edit button is worded.
    await fresh.goto("about:blank");
    await fresh.goto(server.origin + "/#/tickets/" + ticketId);
    await fresh.getByText("Seen twice.").waitFor();
    assert.deepEqual(await rawKeys(fresh), []);
    assert.deepEqual(own, []);
  } finally {
    await fresh.close();
  }
});

test("the button preview shows the colour and text colour the widget will use", async () => {
  await page.goto(server.origin + "/#/projects/" + project.id);
  const field = page.locator("#project-color");
  const preview = page.locator(".preview-button");
  const cases = [
    // typed, background, text
    ["#aabbcc", "rgb(170, 187, 204)", "rgb(20, 22, 29)"],
    ["#ABC", "rgb(170, 187, 204)", "rgb(20, 22, 29)"],
    [" #FF0 ", "rgb(255, 255, 0)", "rgb(20, 22, 29)"],
    ["#123", "rgb(17, 34, 51)", "rgb(255, 255, 255)"],
    ["red", "rgb(109, 74, 255)", "rgb(255, 255, 255)"],
  ];
  for (const [typed, background, color] of cases) {
    await field.fill(typed);
    const got = await preview.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
    assert.deepEqual(got, [background, color], typed);
  }
  await field.fill("#FF0");
  await screenshot(page, "43a-button-preview");
});

test("copying a report says what was copied and where to paste it", async () => {
  await page.goto(server.origin + "/#/feedback/" + reportId);
  const cases = [
    ["Copy as text", "Report copied as Markdown – paste it into a ticket."],
    ["Copy as prompt", "Copied as a prompt – paste it into your AI assistant."],
  ];
  for (const [button, notice] of cases) {
    await page.getByRole("button", { name: button }).click();
    await waitNotice(page, notice);
  }
});

// The dashboard in another language, on the same session.
async function inLanguage(code, fn) {
  await page.evaluate((c) => localStorage.setItem("tvn-locale", c), code);
  try {
    await page.reload();
    await fn();
  } finally {
    await page.evaluate(() => localStorage.removeItem("tvn-locale"));
  }
}

test("a clicked text on the time line is quoted with the marks of the dashboard's language", async () => {
  const cases = [
    ["en", "“Apply”"],
    ["de", "„Apply“"],
    ["fr", "« Apply »"],
    ["it", "«Apply»"],
    ["es", "«Apply»"],
  ];
  await page.goto(server.origin + "/#/feedback/" + clickReportId);
  for (const [code, want] of cases)
    await inLanguage(code, async () => {
      const clicked = page.locator("[data-timeline] [data-kind=steps] [data-clicked]");
      await clicked.waitFor();
      assert.equal(await clicked.textContent(), want, code);
    });
  await page.reload();
  await screenshot(page, "52-timeline-click-quotes");
});

test("the inbox search field is wide enough for its placeholder on a wide screen, in every language", async () => {
  const spare = () =>
    page.locator("input.filter-search").evaluate((input) => {
      const style = getComputedStyle(input);
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { placeholder: input.placeholder, spare: Math.floor(room - ctx.measureText(input.placeholder).width) };
    });
  await page.goto(server.origin + "/#/feedback");
  for (const code of ["en", "de", "fr", "it", "es"])
    await inLanguage(code, async () => {
      for (const width of [1440, 1280, 1024]) {
        await page.setViewportSize({ width, height: 800 });
        await page.locator("tbody tr").first().waitFor();
        const got = await spare();
        assert.ok(got.spare >= 0, `${code} at ${width} px: "${got.placeholder}" is cut by ${-got.spare} px`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    });
});
