// The mail section of the settings against the real server and a real SMTP
// peer on loopback (aiosmtpd): the link base, saving with and without the
// stored password, the test mail, and a reply mail that failed while nothing
// was set up, sent again from the delivery log.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { screenshot, setupFirstAccount, watchConsole, waitNotice } from "./server.mjs";
import { launchBrowser, startWidgetServer } from "./widget-helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ORIGIN = "https://shop.example";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let browser;
let server;
let peer;
let context;
let page;
let problems;
let reportId;
let quiet; // a project that does not mail its testers yet

// The project's aiosmtpd peer without TLS (allowed on the same machine), with a login.
async function startPeer() {
  const out = mkdtempSync(path.join(process.env.TVN_TEST_TMP || tmpdir(), "tvn-smtp-"));
  const proc = spawn("/usr/bin/python3", [path.resolve(here, "../support/smtp_peer.py"), "real", out, "plain", out, "mailer", "peer pass"], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  let text = "";
  proc.stderr.on("data", (d) => (text += d));
  const port = await new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      text += d;
      const m = text.match(/PORT (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    proc.on("exit", (code) => reject(new Error(`smtp peer exited with ${code}: ${text}`)));
  });
  return {
    port,
    // The received mails with their envelope, waiting up to 10 s for count.
    async mails(count) {
      for (let i = 0; i < 100; i++) {
        const list = readdirSync(out).filter((f) => /^\d+\.json$/.test(f)).sort((a, b) => parseInt(a) - parseInt(b));
        if (list.length >= count) {
          return list.map((f) => ({
            ...JSON.parse(readFileSync(path.join(out, f), "utf8")),
            data: readFileSync(path.join(out, f.replace(".json", ".eml")), "utf8"),
          }));
        }
        await sleep(100);
      }
      throw new Error(`fewer than ${count} mails arrived`);
    },
    stop() {
      proc.stdin.end();
      rmSync(out, { recursive: true, force: true });
    },
  };
}

before(async () => {
  browser = await launchBrowser();
  server = await startWidgetServer();
  peer = await startPeer();

  // The first signed-in address becomes the link base: "localhost", so the
  // page under 127.0.0.1 is offered its own address.
  const setupCode = (server.log().match(/setup code: ([A-Z2-7]{16})/) || [])[1] ?? null;
  const first = await browser.newContext({ locale: "en-US" });
  const local = server.origin.replace("127.0.0.1", "localhost");
  await setupFirstAccount(await first.newPage(), { url: local, setupCode }, "admin", "first password");
  await first.close();

  // A tester's report with an address, in a project that mails testers, and a
  // reply to it: with no mail set up its mail fails at once.
  const project = await server.createProject({ name: "Web shop", origins: [ORIGIN], features: { tester_email: true } });
  quiet = await server.createProject({ name: "Quiet shop", origins: [ORIGIN], features: { tester_email: false } });
  const form = new FormData();
  form.append("report", JSON.stringify({ kind: "bug", name: "Ann", email: "ann@example.com", comment: "Cart is empty" }));
  const res = await fetch(`${server.origin}/api/v1/public/projects/${project.key}/reports`, {
    method: "POST",
    headers: { Origin: ORIGIN },
    body: form,
  });
  assert.equal(res.status, 201, await res.clone().text());
  reportId = (await res.json()).id;

  context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  problems = watchConsole(page);
  await page.goto(server.origin + "/");
  await page.getByLabel("User name").fill("admin");
  await page.getByLabel("Password", { exact: true }).fill("first password");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
  const reply = await dash("POST", `/reports/${reportId}/replies`, { text: "Fixed in the next release." });
  assert.equal(reply.status, 201, JSON.stringify(reply.body));
});

after(async () => {
  assert.deepEqual(problems ?? [], []);
  await browser?.close();
  await server?.stop();
  peer?.stop();
});

async function dash(method, route, body) {
  return page.evaluate(
    async ({ method, route, body }) => {
      const res = await fetch("/api/v1" + route, {
        method,
        headers: { "X-TVN-CSRF": "1", "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: res.status === 204 ? null : await res.json() };
    },
    { method, route, body },
  );
}

const settingsForm = () => page.locator('[data-form="mail-settings"]');
const testForm = () => page.locator('[data-form="mail-test"]');
const logRow = (id) => page.locator(`tr[data-mail="${id}"]`);

// Waits until the mail worker has taken the entry out of "pending".
async function mailLeaves(status, id) {
  for (let i = 0; i < 300; i++) {
    const log = (await dash("GET", "/mail/log")).body;
    const job = id ? log.find((j) => j.id === id) : log[0];
    if (job && job.status !== status) return job;
    await sleep(100);
  }
  throw new Error(`mail still ${status}`);
}

async function shot(name, width) {
  // Notices would cover the page's lower right corner.
  const closers = page.locator(".notice button");
  while ((await closers.count()) > 0) await closers.first().click({ timeout: 2000 }).catch(() => {});
  await page.setViewportSize({ width, height: 800 });
  await page.waitForTimeout(150);
  if (width <= 390) {
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= width, `${name} is ${scroll} px wide at ${width} px`);
  }
  const height = await page.evaluate(() => Math.max(800, document.querySelector(".main")?.scrollHeight ?? 0));
  await page.setViewportSize({ width, height: Math.min(height, 6000) });
  await page.waitForTimeout(150);
  await screenshot(page, `${name}-${width}`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(100);
}

test("set up against the loopback peer: link base, stored password kept, test mail", async () => {
  const failed = await mailLeaves("pending");
  assert.equal(failed.status, "failed");

  // The project editor asks for mail before its "Email testers" switch can be turned on.
  await page.goto(`${server.origin}/#/projects/${quiet.id}`);
  const mailSwitch = page.locator('[data-feature="tester_email"]');
  await mailSwitch.getByText("This requires email delivery to be set up.").waitFor();
  assert.ok(await mailSwitch.getByRole("switch").isDisabled());
  await mailSwitch.getByRole("link", { name: "Set up" }).click();
  await page.waitForFunction(() => location.hash === "#/settings/mail");

  const form = settingsForm();
  await form.locator('[data-status="not-configured"]').getByText("not set up").waitFor();
  assert.ok(await testForm().getByRole("button", { name: "Send test email" }).isDisabled(), "no test before set-up");
  assert.equal(await form.getByLabel("Port").getAttribute("placeholder"), "587");

  // The link base is the first address used; the page offers its own.
  const local = server.origin.replace("127.0.0.1", "localhost");
  assert.match(await form.locator("[data-base]").innerText(), new RegExp(`Address for links in emails: ${local} \\(`));
  await form.getByRole("button", { name: `Use ${server.origin} for links` }).click();
  await waitNotice(page, "Email settings saved.");
  await form.locator("[data-base]").getByText(`Address for links in emails: ${server.origin} (`).waitFor();
  assert.equal(await form.getByRole("button", { name: /for links$/ }).count(), 0, "hidden once it is this address");

  await form.getByLabel("SMTP server").fill("127.0.0.1");
  await form.getByLabel("Port").fill(String(peer.port));
  await form.getByLabel("User name").fill("mailer");
  await form.getByLabel("Password").fill("peer pass");
  await form.getByLabel("Sender").fill("Shop Team <shop@example.com>");
  await shot("mail-filled", 1280);
  await form.getByRole("button", { name: "Save" }).click();
  await waitNotice(page, "Email settings saved.");
  await form.locator('[data-status="configured"]').getByText("set up").waitFor();
  await form.getByText("stored (encrypted)").waitFor();
  assert.equal(await form.getByLabel("Password").count(), 0, "a stored password is never shown");

  const status = page.waitForResponse((r) => r.url().endsWith("/api/v1/mail/status"));
  await page.goto(`${server.origin}/#/projects/${quiet.id}`);
  assert.deepEqual(await (await status).json(), { configured: true });
  await mailSwitch.getByRole("switch").waitFor();
  assert.ok(await mailSwitch.getByRole("switch").isEnabled(), "mail is set up now");
  assert.equal(await mailSwitch.getByText("This requires email delivery to be set up.").count(), 0);
  await page.goto(server.origin + "/#/settings/mail");
  await form.getByText("stored (encrypted)").waitFor();

  // Saving without "Change" sends no password, so the server keeps it.
  await form.getByLabel("Sender").fill("Shop <shop@example.com>");
  const sent = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith("/api/v1/settings/mail"));
  const saved = page.waitForResponse((r) => r.request().method() === "PUT" && r.url().endsWith("/api/v1/settings/mail"));
  await form.getByRole("button", { name: "Save" }).click();
  assert.deepEqual((await sent).postDataJSON(), { host: "127.0.0.1", port: peer.port, user: "mailer", from: "Shop <shop@example.com>" });
  assert.equal((await saved).status(), 200);
  await waitNotice(page, "Email settings saved.");
  assert.equal((await dash("GET", "/settings/mail")).body.has_password, true);

  // The test mail logs in with the kept password. The notice above can be the
  // first save's, still on screen, so wait for the form to leave its busy state.
  const send = testForm().getByRole("button", { name: "Send test email" });
  await testForm().locator("button:enabled", { hasText: "Send test email" }).waitFor();
  await testForm().getByLabel("Recipient of the test email").fill("dev@example.com");
  await send.click();
  await waitNotice(page, "Test email sent to dev@example.com.");
  const [mail] = await peer.mails(1);
  assert.deepEqual(mail.to, ["dev@example.com"]);
  assert.equal(mail.login, "mailer");
});

test("a failed reply mail is sent again from the log", async () => {
  await page.goto(server.origin + "/#/settings/mail");
  const log = (await dash("GET", "/mail/log")).body;
  const job = log.find((j) => j.kind === "reply");
  const row = logRow(job.id);
  await row.waitFor();
  assert.equal(await row.locator("[data-status]").innerText(), "failed");
  assert.match(await row.locator("[data-status]").getAttribute("class"), /tag-danger/);
  assert.equal(await row.locator(".mail-attempts").innerText(), "1 attempts · no email delivery set up (Settings → Email)");
  assert.match(await row.innerText(), /ann@example\.com/);
  assert.equal(await row.getByRole("link", { name: "Report" }).getAttribute("href"), `#/feedback/${reportId}`);
  assert.match(await row.innerText(), /Reply/);
  await shot("mail-log-failed", 1280);
  await shot("mail-log-failed", 390);

  await row.getByRole("button", { name: "Send again" }).click();
  await waitNotice(page, "The email will be sent again.");
  // The log reloads: waiting, and no action while pending.
  await row.locator('[data-status="pending"]').getByText("waiting").waitFor();
  assert.equal(await row.getByRole("button", { name: "Send again" }).count(), 0);

  // The worker takes it within its 20-second round; "Refresh" shows the outcome.
  const done = await mailLeaves("pending", job.id);
  assert.equal(done.status, "sent", JSON.stringify(done));
  await page.getByRole("button", { name: "Refresh" }).click();
  await row.locator('[data-status="sent"]').getByText("sent").waitFor();
  assert.equal(await row.getByRole("button", { name: "Send again" }).count(), 0);
  const mails = await peer.mails(2);
  assert.deepEqual(mails[1].to, ["ann@example.com"]);
  assert.match(mails[1].data, /Fixed in the next release\./);
  await shot("mail-log-sent", 1280);
});

test("changing the password: an empty one removes it; an empty port is saved as 0", async () => {
  await page.goto(server.origin + "/#/settings/mail");
  const form = settingsForm();
  await form.getByRole("button", { name: "Change" }).click();
  await form.getByLabel("Password").waitFor();
  await form.getByLabel("Port").fill("");
  const sent = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith("/api/v1/settings/mail"));
  await form.getByRole("button", { name: "Save" }).click();
  const body = (await sent).postDataJSON();
  assert.equal(body.password, "", "sent empty on purpose");
  assert.equal(body.port, 0);
  await waitNotice(page, "Email settings saved.");
  const stored = (await dash("GET", "/settings/mail")).body;
  assert.equal(stored.has_password, false);
  assert.equal(stored.port, 0);
  assert.equal(await form.getByLabel("Port").inputValue(), "");
  assert.equal(await form.getByText("stored (encrypted)").count(), 0);
  assert.equal(await form.getByLabel("Password").inputValue(), "");
});

test("log rows by status and kind", async () => {
  // The server makes these states only over hours or through other areas;
  // the rows are drawn from a fixed answer.
  const now = Math.floor(Date.now() / 1000);
  const base = { project_id: 1, project_name: "Web shop", lang: "en", next_at: now, created_at: now - 60 };
  const rows = [
    { ...base, id: 11, kind: "known_done", report_id: "", affected_id: 3, ticket_id: 7, to: "ann@example.com", status: "skipped", attempts: 1 },
    { ...base, id: 12, kind: "done", report_id: "r_aaaaaaaaaaaaaaaa", to: "bo@example.com", status: "sent", attempts: 1, sent_at: now },
    { ...base, id: 13, kind: "reply", report_id: "r_bbbbbbbbbbbbbbbb", to: "cy@example.com", status: "pending", attempts: 2, last_error: "the mail server cannot be reached" },
    { ...base, id: 14, kind: "done", report_id: "r_cccccccccccccccc", to: "di@example.com", status: "failed", attempts: 6, last_error: "x".repeat(300) },
  ];
  await page.route("**/api/v1/mail/log", (route) => route.fulfill({ json: rows }));
  await page.goto(server.origin + "/#/settings/mail");
  await page.reload();
  await logRow(11).waitFor();
  const cases = [
    // id, reason, status text, badge class, retry offered, attempts line, report link, ticket link
    [11, "Known issue resolved", "unsubscribed", "tag-plain", true, null, null, "#/tickets/7"],
    [12, "Resolved", "sent", "tag-ok", false, null, "#/feedback/r_aaaaaaaaaaaaaaaa", null],
    [13, "Reply", "waiting", "tag-warn", false, "2 attempts · the mail server cannot be reached", "#/feedback/r_bbbbbbbbbbbbbbbb", null],
    [14, "Resolved", "failed", "tag-danger", true, "6 attempts · " + "x".repeat(300), "#/feedback/r_cccccccccccccccc", null],
  ];
  for (const [id, kind, status, badge, retry, attempts, report, ticket] of cases) {
    const row = logRow(id);
    assert.equal(await row.locator("td").nth(2).innerText(), kind, `row ${id}`);
    assert.equal(await row.locator("[data-status]").innerText(), status, `row ${id}`);
    assert.match(await row.locator("[data-status]").getAttribute("class"), new RegExp(badge), `row ${id}`);
    assert.equal(await row.getByRole("button", { name: "Send again" }).count(), retry ? 1 : 0, `row ${id}`);
    const line = row.locator(".mail-attempts");
    assert.equal(attempts === null ? await line.count() : await line.textContent(), attempts === null ? 0 : attempts, `row ${id}`);
    const reportLink = row.getByRole("link", { name: "Report" });
    assert.equal(report === null ? await reportLink.count() : await reportLink.getAttribute("href"), report === null ? 0 : report);
    const ticketLink = row.getByRole("link", { name: "Ticket" });
    assert.equal(ticket === null ? await ticketLink.count() : await ticketLink.getAttribute("href"), ticket === null ? 0 : ticket);
  }
  // The full error stays reachable as the tooltip of a cut line.
  assert.equal(await logRow(14).locator(".mail-attempts .error").getAttribute("title"), "x".repeat(300));
  await shot("mail-log-states", 1280);
  await shot("mail-log-states", 390);
  await page.unroute("**/api/v1/mail/log");
});
