// Stored markup stays text: every free-text field a report, a project, a
// ticket, a comment, a task, an error and an account can carry is filled with
// hostile markup, then every dashboard page and every tester view of the widget
// that shows it is opened. No script may run (window.__xss, dialogs), no element
// from the markup may exist, and each text must still show, as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer, setupFirstAccount, watchConsole } from "./server.mjs";
import { startSite, scriptTag, page as sitePage } from "./widget-helpers.mjs";

// Each field gets its own marker, so a page's text shows which fields it holds.
const TAIL =
  ` <img src=x onerror="window.__xss=(window.__xss||0)+1"> "><svg onload=alert(1)>` +
  `<script>window.__xss=1</script> <a href="javascript:alert(1)">a</a> <iframe src="javascript:alert(1)"></iframe>`;
const MD_TAIL =
  ` [x](javascript:window.__xss=1) <img src=x onerror=alert(1)>\n\n` +
  `<script>window.__xss=1</script>\n\n![i](javascript:alert(1))`;
const hostile = (marker) => marker + TAIL;
const hostileMd = (marker) => `**${marker}**` + MD_TAIL;
// Names and titles (at most 100 characters).
const mid = (marker) => `${marker} <img src=x onerror="window.__xss=1"> "><svg onload=alert(1)>`;
// Fields with a short limit (user names 64 bytes, button texts 40 characters).
const short = (marker) => `${marker}<img src=x onerror=alert(1)>`;

let browser;
let server;
let site;
let dash; // the signed-in dashboard page
let problems;
const dialogs = [];
const ids = {};
const refused = []; // fields the server turns away before storing them
// tester_email queues the reply below as a mail, for the mail log.
const FEATURES = {
  tester_feedback: true,
  tester_email: true,
  test_tasks: true,
  known_issues: true,
  error_capture: true,
  annotate: false,
};

// The customer's page: its texts carry the markup escaped, and its own script
// makes a hostile console line, a failed request and a title.
const js = (text) => JSON.stringify(text).replaceAll("<", "\\u003c"); // no "</script>" inside the script
const CUSTOMER_SCRIPT = `<script data-own>
  document.title = ${js(hostile("XSSpageTitle"))};
  addEventListener("DOMContentLoaded", () =>
    document.getElementById("pay").addEventListener("click", () => {
      console.error(${js(hostile("XSSconsoleWidget"))});
      fetch("/missing/" + encodeURIComponent(${js(short("XSSnetWidget"))})).catch(() => {});
    }),
  );
</script>`;
const CUSTOMER_BODY = `<h1>Shop</h1>
  <button id="pay" type="button">XSSstepWidget &lt;img src=x onerror=alert(1)&gt;</button>`;

// The dashboard's own API, as the signed-in page calls it.
async function api(method, route, body) {
  const res = await dash.evaluate(
    async ({ method, route, body }) => {
      const r = await fetch("/api/v1" + route, {
        method,
        headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: r.status, text: await r.text() };
    },
    { method, route, body },
  );
  return { status: res.status, body: res.text ? JSON.parse(res.text) : null };
}

async function must(method, route, body) {
  const res = await api(method, route, body);
  assert.ok(res.status < 300, `${method} ${route}: ${res.status} ${JSON.stringify(res.body)}`);
  return res.body;
}

// A field the server may refuse for its form (a name, a release) is tried with
// markup first and noted when turned away; the rest of the sweep goes on.
async function tryHostile(name, method, route, body, fallback) {
  const res = await api(method, route, body);
  if (res.status < 300) return res.body;
  refused.push(`${name}: ${res.status} ${res.body?.code ?? ""}`);
  return must(method, route, fallback);
}

async function publicPost(part, path, json) {
  const form = new FormData();
  form.append(part, JSON.stringify(json));
  const res = await fetch(`${server.url}/api/v1/public/projects/${ids.key}/${path}`, {
    method: "POST",
    headers: { Origin: site.origin },
    body: form,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

// Everything rendered from the page's documents, shadow roots and same-origin
// frames: markup that came alive, and the text shown (with form values).
// With wait set, answers only whether every marker shows (for waitForFunction).
function inspect({ markers = [], wait = false } = {}) {
  const roots = [document];
  const alive = [];
  const texts = [];
  for (let i = 0; i < roots.length; i++) {
    const root = roots[i];
    texts.push(root.body ? root.body.innerText : root.textContent);
    for (const el of root.querySelectorAll("*")) {
      if (el.shadowRoot) roots.push(el.shadowRoot);
      if (el.tagName === "IFRAME") {
        try {
          if (el.contentDocument) roots.push(el.contentDocument);
        } catch {
          /* another origin */
        }
      }
      if (el.hasAttribute("data-own")) continue;
      if ("value" in el && typeof el.value === "string") texts.push(el.value);
      if (el.hasAttribute("title")) texts.push(el.getAttribute("title"));
      if (el.tagName === "SCRIPT" && el.textContent.includes("__xss")) alive.push("script with the payload");
      if (el.tagName === "IMG" && el.getAttribute("src") === "x") alive.push("img[src=x]");
      for (const a of el.attributes) {
        if (/^on/i.test(a.name)) alive.push(`${el.tagName.toLowerCase()}[${a.name}]`);
        if (/^(href|src|action|formaction|xlink:href|data)$/i.test(a.name) && /^\s*javascript:/i.test(a.value))
          alive.push(`${el.tagName.toLowerCase()}[${a.name}=javascript:]`);
      }
    }
  }
  const text = texts.join("\n");
  if (wait) return markers.every((m) => text.includes(m));
  return { xss: window.__xss ?? null, alive, text };
}

// Asserts nothing came alive and every marker shows; answers the page's text.
async function checkPage(p, label, markers) {
  const seen = await p.evaluate(inspect, {});
  assert.equal(seen.xss, null, `${label}: a payload ran`);
  assert.deepEqual(seen.alive, [], `${label}: markup came alive`);
  assert.deepEqual(dialogs, [], `${label}: a dialog opened`);
  const missing = markers.filter((m) => !seen.text.includes(m));
  assert.deepEqual(missing, [], `${label}: texts not shown in:\n${seen.text.slice(0, 600)}`);
  return seen.text;
}

// Waits until every marker has rendered (or times out into checkPage's message).
async function settle(p, markers) {
  await p.waitForFunction(inspect, { markers, wait: true }, { timeout: 8000 }).catch(() => {});
  await p.waitForTimeout(200); // late renders (images erroring, lazy chunks) get their chance
}

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  const pages = {};
  site = await startSite(pages);
  pages["/"] = "";

  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 900 } });
  dash = await context.newPage();
  dash.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  problems = watchConsole(dash);
  // The first account itself carries markup: it is the author of every note,
  // comment and change below.
  await setupFirstAccount(dash, server, short("XSSaccount"), "first password");

  await tryHostile("second account name", "POST", "/users", { username: short("XSSuser2"), password: "password one" }, {
    username: "second",
    password: "password one",
  });
  await must("POST", "/tokens", { name: mid("XSStoken") });

  const project = await tryHostile(
    "project",
    "POST",
    "/projects",
    {
      name: mid("XSSproject"),
      origins: [site.origin],
      button_text: short("XSSbtn"),
      features: FEATURES,
    },
    { name: mid("XSSproject"), origins: [site.origin], features: FEATURES },
  );
  ids.project = project.id;
  ids.key = project.key;
  // A hostile origin is refused by the origin check; the attempt is kept in the history.
  const badOrigin = await api("PUT", `/projects/${project.id}`, {
    origins: [site.origin, `https://x.example/"><img src=x onerror=alert(1)>`],
  });
  if (badOrigin.status >= 300) refused.push(`project origin: ${badOrigin.status} ${badOrigin.body?.code ?? ""}`);
  await must("PUT", `/projects/${project.id}`, { name: mid("XSSprojRenamed") });
  // Addresses the dashboard turns into links: a script address must be refused
  // or never reach an href.
  for (const log_link of ["javascript:alert(1)//{id}", `https://logs.example/?q={id}&m="><img src=x onerror=alert(1)>`]) {
    const res = await api("PUT", `/projects/${project.id}`, { log_link });
    if (res.status >= 300) refused.push(`log link ${log_link.slice(0, 12)}: ${res.status} ${res.body?.code ?? ""}`);
  }
  const scriptURL = await publicPost("report", "reports", {
    kind: "bug",
    name: "Ada",
    comment: "XSSscriptURL",
    url: "javascript:alert(1)",
  });
  if (scriptURL.status >= 300) refused.push(`report url javascript: ${scriptURL.status} ${scriptURL.body?.code ?? ""}`);
  else ids.scriptReport = scriptURL.body.id;
  pages["/"] = sitePage({ head: CUSTOMER_SCRIPT, body: CUSTOMER_BODY + scriptTag(server.url, project.key) });

  // A report through the public route with every field the widget sends.
  const now = Date.now();
  const report = {
    kind: "bug",
    name: mid("XSSname"),
    email: "ada@shop.example",
    comment: hostile("XSScomment"),
    url: `${site.origin}/cart#${encodeURIComponent(short("XSSurl"))}`,
    title: hostile("XSStitle"),
    release: "1.0",
    language: "en-US",
    timezone: "Europe/Berlin",
    viewport_width: 1000,
    viewport_height: 700,
    user: { id: short("XSSuserId"), name: hostile("XSSuserName"), email: "ada@shop.example" },
    context: {
      sent_at: now,
      console: [{ t: now - 900, level: "error", text: hostile("XSSconsole") }],
      errors: [{ t: now - 800, kind: "error", message: hostile("XSSctxError"), stack: hostile("XSSctxStack") }],
      network: [
        {
          t: now - 700,
          type: "fetch",
          method: "POST",
          url: `${site.origin}/api/${encodeURIComponent(short("XSSnet"))}`,
          status: 500,
          duration: 12,
          error: hostile("XSSnetErr"),
          rid: "r1<img src=x onerror=alert(1)>",
          rid_header: "X-Request-ID",
        },
      ],
      steps: [
        { t: now - 600, type: "click", text: hostile("XSSstep"), selector: "button.pay", tag: "button" },
        { t: now - 500, type: "navigate", url: `${site.origin}/done` },
      ],
    },
  };
  const sent = await publicPost("report", "reports", report);
  assert.equal(sent.status, 201, JSON.stringify(sent.body));
  ids.report = sent.body.id;
  await must("POST", `/reports/${ids.report}/notes`, { text: hostile("XSSnote") });
  await must("POST", `/reports/${ids.report}/replies`, { text: hostile("XSSreply") });

  // The report above goes into a ticket and so leaves the inbox; this one stays.
  const kept = await publicPost("report", "reports", {
    kind: "question",
    name: mid("XSSinName"),
    comment: hostile("XSSinbox"),
    url: site.origin + "/",
  });
  assert.equal(kept.status, 201, JSON.stringify(kept.body));

  // A report deleted right away leaves its texts in the deletion log.
  const doomed = await publicPost("report", "reports", {
    kind: "idea",
    name: mid("XSSdelName"),
    comment: hostile("XSSdeleted"),
    url: site.origin + "/",
  });
  assert.equal(doomed.status, 201, JSON.stringify(doomed.body));
  await must("DELETE", `/reports/${doomed.body.id}`);

  const ticket = await must("POST", "/tickets", {
    project_id: project.id,
    title: mid("XSSticket"),
    description: hostileMd("XSSticketDesc"),
    report_ids: [ids.report],
  });
  ids.ticket = ticket.id;
  await must("POST", `/tickets/${ticket.id}/comments`, { text: hostileMd("XSStComment") });
  await must("PATCH", `/tickets/${ticket.id}`, {
    public: true,
    public_title: mid("XSSpubTitle"),
    public_description: hostileMd("XSSpubDesc"),
    public_paths: ["/"],
  });

  const task = await must("POST", `/projects/${project.id}/tasks`, {
    title: mid("XSStask"),
    description: hostileMd("XSStaskDesc"),
    steps: [hostile("XSStaskStep")],
  });
  const startURL = await api("PUT", `/tasks/${task.id}`, { start_url: "javascript:alert(1)" });
  if (startURL.status >= 300) {
    refused.push(`task start_url javascript: ${startURL.status} ${startURL.body?.code ?? ""}`);
    await must("PUT", `/tasks/${task.id}`, { start_url: `${site.origin}/?m="><img src=x onerror=alert(1)>` });
  }
  ids.task = task.id;

  // Errors through the public route: message, stack frames and a release name.
  const error = {
    kind: "error",
    message: hostile("XSSerrMsg"),
    stack:
      "Error: XSSerrStack<img src=x onerror=alert(1)>\n" +
      `    at XSSframe<svg onload=alert(1)> (${site.origin}/assets/app.js:2:1)`,
    url: site.origin + "/",
    title: mid("XSSerrTitle"),
    release: short("XSSrelease"),
    session: "s1",
  };
  let err = await publicPost("error", "errors", error);
  if (err.status >= 300) {
    refused.push(`error release name: ${err.status} ${err.body?.code ?? ""}`);
    err = await publicPost("error", "errors", { ...error, release: "1.0" });
  }
  assert.ok(err.status < 300, JSON.stringify(err.body));
  const groups = await must("GET", "/errors");
  ids.group = (groups.groups ?? groups.items ?? groups)[0].id;
  const releases = await must("GET", `/projects/${project.id}/releases`);
  const names = releases.releases.map((r) => r.release);
  ids.release = names.find((n) => n.startsWith("XSSrelease")) ?? "1.0";
  // A source map whose file name carries markup, for that release.
  const upload = await dash.evaluate(
    async ({ id, release }) => {
      const form = new FormData();
      form.append("release", release);
      const map = JSON.stringify({ version: 3, sources: ["a.js"], names: [], mappings: "" });
      form.append("file", new Blob([map]), "XSSmap<img src=x onerror=alert(1)>.js.map");
      const r = await fetch(`/api/v1/projects/${id}/sourcemaps`, {
        method: "POST",
        headers: { "X-TVN-CSRF": "1" },
        body: form,
      });
      return `${r.status} ${await r.text()}`;
    },
    { id: project.id, release: ids.release },
  );
  assert.match(upload, /^20/, upload);
  await must("PUT", `/projects/${project.id}/releases/note`, { name: ids.release, note: hostile("XSSrelNote") });
});

after(async () => {
  // Refusing markup for a field's form is as safe as showing it as text; listed for the record.
  if (refused.length) console.log(`fields refused with markup: ${refused.join("; ")}`);
  await browser?.close();
  await server?.stop();
  await site?.close();
});

// Dashboard pages and the markers each must show. Pages listing many things
// show a shortened form; the full set shows on the detail pages.
const PAGES = [
  { name: "inbox", hash: () => "#/feedback", show: ["XSSinbox", "XSSinName", "XSSprojRenamed"] },
  {
    name: "report page",
    hash: () => `#/feedback/${ids.report}`,
    show: [
      ...["XSScomment", "XSSname", "XSStitle", "XSSurl", "XSSuserName"],
      ...["XSSconsole", "XSSctxError", "XSSnet", "XSSstep"],
      ...["XSSnote", "XSSreply", "XSSaccount", "XSSticket"],
    ],
  },
  { name: "report with a script address", hash: () => `#/feedback/${ids.scriptReport}`, show: ["XSSscriptURL"] },
  { name: "ticket board", hash: () => "#/tickets", show: ["XSSticket", "XSSproj"] },
  {
    name: "ticket page",
    hash: () => `#/tickets/${ids.ticket}`,
    show: ["XSSticket", "XSSticketDesc", "XSStComment", "XSSpubTitle", "XSSpubDesc", "XSSaccount", "XSScomment"],
  },
  { name: "tasks", hash: () => `#/tasks?project=${ids.project}`, show: ["XSStask"] },
  { name: "errors list", hash: () => "#/errors", show: ["XSSerrMsg"] },
  { name: "error page", hash: () => `#/errors/${ids.group}`, show: ["XSSerrMsg", "XSSframe"] },
  { name: "releases", hash: () => `#/releases?project=${ids.project}`, show: ["XSSrelease"] },
  {
    name: "release page",
    hash: () => `#/releases?project=${ids.project}&name=${encodeURIComponent(ids.release)}`,
    show: ["XSSrelease", "XSSrelNote", "XSSerrMsg"],
  },
  { name: "deletion log", hash: () => "#/settings/deletions", show: ["XSSprojRenamed", "XSSaccount"] },
  { name: "accounts", hash: () => "#/settings/accounts", show: ["XSSaccount"] },
  { name: "tokens", hash: () => "#/settings/tokens", show: ["XSStoken"] },
  { name: "own account", hash: () => "#/settings/account", show: ["XSSaccount"] },
  { name: "mail log", hash: () => "#/settings/mail", show: ["XSSprojRenamed", "ada@shop.example"] },
  { name: "projects", hash: () => "#/projects", show: ["XSSprojRenamed"] },
  {
    name: "project, its history and source maps",
    hash: () => `#/projects/${ids.project}`,
    show: ["XSSprojRenamed", "XSSproject", "XSSbtn", "XSSaccount", "XSSmap"],
  },
  { name: "manual", hash: () => "#/manual", show: [] },
];

test("dashboard pages show every stored text as text", async () => {
  const failures = [];
  for (const pg of PAGES) {
    // A full load each time: a page kept from before the data was made would show old lists.
    await dash.goto("about:blank");
    await dash.goto(`${server.url}/${pg.hash()}`);
    await settle(dash, pg.show);
    try {
      await checkPage(dash, pg.name, pg.show);
    } catch (e) {
      failures.push(e.message);
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(problems, []);
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

test("the widget's tester views on the customer's page show the team's texts as text", async () => {
  const ctx = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const open = async () => {
    const p = await ctx.newPage();
    p.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    await p.goto(site.origin + "/");
    await p.waitForSelector(shadow("button.launch"), { state: "attached" });
    return p;
  };
  // The tester's own report, sent by the widget from a page whose title,
  // console, requests and clicked texts carry markup.
  let p = await open();
  await checkPage(p, "customer page with the launcher", ["XSSbtn"]);
  await p.click("#pay");
  await p.waitForTimeout(300);
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("Give feedback")'));
  await p.click(shadow('.choices button:has-text("Whole view")'));
  await p.waitForSelector(shadow("form.form img.shot"));
  // The form offers the page's known issues.
  await settle(p, ["XSSpubTitle"]);
  await checkPage(p, "report form with known issues", ["XSSpubTitle"]);
  await p.fill(shadow("#tvn-name"), mid("XSSwName"));
  await p.fill(shadow("#tvn-comment"), hostile("XSSwComment"));
  await p.click(shadow('button[type="submit"]'));
  await p.waitForSelector(shadow(".thanks"));
  await p.close();

  const list = await must("GET", "/reports");
  const mine = (list.reports ?? list.items ?? list).find((r) => String(r.comment).startsWith("XSSwComment"));
  assert.ok(mine, "the widget's report arrived");
  await must("POST", `/reports/${mine.id}/replies`, { text: hostileMd("XSSwReply") });

  p = await open();
  await p.click(shadow("button.launch"));
  await p.click(shadow('[role="tab"]:has-text("My reports")'));
  await p.waitForSelector(shadow(".item"));
  await checkPage(p, "own reports", ["XSSwComment"]);
  await p.click(shadow(".item"));
  await p.waitForSelector(shadow(".detail"));
  await checkPage(p, "own report with replies", ["XSSwComment", "XSSwReply"]);

  await p.click(shadow('[role="tab"]:has-text("Test tasks")'));
  await settle(p, ["XSStask"]);
  await checkPage(p, "test tasks", ["XSStask"]);
  await p.click(shadow("button.task-head"));
  await settle(p, ["XSStaskDesc", "XSStaskStep"]);
  await checkPage(p, "test task", ["XSStask", "XSStaskDesc", "XSStaskStep"]);
  // The tester's own texts go back to the team: a task result's comment …
  await p.fill(shadow(".task-body textarea"), hostile("XSStaskResult"));
  await p.click(shadow('.task-body button:has-text("Worked")'));
  await p.waitForSelector(shadow(".task-head .chip.done"));

  await p.click(shadow('[role="tab"]:has-text("Known issues")'));
  await settle(p, ["XSSpubTitle"]);
  await checkPage(p, "known issues", ["XSSpubTitle", "XSSpubDesc"]);
  // … and the comment on a known issue that affects the tester too.
  await p.click(shadow(".issue .toggle"));
  await p.waitForSelector(shadow(".issue textarea"));
  await p.fill(shadow(".issue textarea"), hostile("XSSaffected"));
  await p.click(shadow('.issue .links >> text="Save comment"'));
  await p.waitForTimeout(500);
  await checkPage(p, "known issue marked", ["XSSpubTitle"]);
  await ctx.close();

  // The widget's report on the dashboard: page title, console line, request and click.
  await dash.goto("about:blank");
  await dash.goto(`${server.url}/#/feedback/${mine.id}`);
  const widgetShown = ["XSSwComment", "XSSwName", "XSSpageTitle", "XSSconsoleWidget", "XSSstepWidget", "XSSwReply"];
  await settle(dash, widgetShown);
  await checkPage(dash, "widget's report page", widgetShown);
  for (const [label, hash, shown] of [
    ["ticket page with the tester's comment", `#/tickets/${ids.ticket}`, ["XSSticket", "XSSaffected"]],
    ["tasks with the tester's result", `#/tasks?project=${ids.project}`, ["XSStask", "XSStaskResult"]],
  ]) {
    await dash.goto("about:blank");
    await dash.goto(`${server.url}/${hash}`);
    await settle(dash, shown);
    await checkPage(dash, label, shown);
  }
  assert.deepEqual(problems, []);
});
