// Starts the real talvenor binary on a free loopback port with a fresh data
// directory, and a headless Debian Chromium to drive the dashboard.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const binary = process.env.TVN_BINARY || path.resolve(here, "../../build/talvenor");
// Test files go under TVN_TEST_TMP when the test command sets it.
const tempRoot = process.env.TVN_TEST_TMP || tmpdir();
export const shotsDir = process.env.TVN_SHOTS || path.join(tempRoot, "tvn-shots");

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A free port can be taken by another process (a parallel test file, a
// browser's outgoing connection) before the server binds it: such a start is
// tried again on another port.
const portTaken = (output) => /listen tcp [^\n]*: Address already in use/.test(output);

// Resolves with { url, dataDir, setupCode, log(), stop() } once /healthz answers.
export async function startServer({ env = {} } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOn(await freePort(), env);
    } catch (err) {
      if (!(err.portTaken && attempt < 5)) throw err;
    }
  }
}

async function startOn(port, env) {
  mkdirSync(tempRoot, { recursive: true });
  const dataDir = mkdtempSync(path.join(tempRoot, "tvn-e2e-"));
  const proc = spawn(binary, ["-addr", `127.0.0.1:${port}`, "-data", dataDir], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  let exited = null;
  let closed = false;
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  proc.on("exit", (code, signal) => (exited = { code, signal }));
  proc.on("close", () => (closed = true));

  const url = `http://127.0.0.1:${port}`;
  // Generous: on a loaded machine a sanitizer build takes long to start.
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (exited) {
      // The pipes may still hold the last log line.
      for (let i = 0; i < 20 && !closed; i++) await sleep(50);
      rmSync(dataDir, { recursive: true, force: true });
      const err = new Error(`server exited early (${JSON.stringify(exited)}):\n${output}`);
      throw Object.assign(err, { portTaken: portTaken(output) });
    }
    // Only this server's own line proves the port is its own.
    if (output.includes(`running on ${url}/`)) {
      try {
        const res = await fetch(url + "/healthz");
        if (res.ok) break;
      } catch {
        /* not answering yet */
      }
    }
    if (Date.now() > deadline) {
      proc.kill("SIGKILL");
      throw new Error(`server did not become healthy:\n${output}`);
    }
    await sleep(100);
  }
  const match = output.match(/no account yet – setup code: ([A-Z2-7]{16})/);
  return {
    url,
    dataDir,
    setupCode: match ? match[1] : null,
    log: () => output,
    async stop() {
      if (!exited) {
        proc.kill("SIGTERM");
        for (let i = 0; i < 50 && !exited; i++) await sleep(100);
        if (!exited) proc.kill("SIGKILL");
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
}

// Saves the page in the light and the dark scheme, then restores the page's
// own choice: <dir>/<name>-light.png and <name>-dark.png.
export async function screenshot(page, name) {
  mkdirSync(shotsDir, { recursive: true });
  const saved = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.setAttribute("data-theme", s), scheme);
    await page.screenshot({ path: path.join(shotsDir, `${name}-${scheme}.png`), fullPage: true });
  }
  await page.evaluate((s) => {
    if (s === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", s);
  }, saved);
}

// Signs in through the form; expects the navigation frame afterwards.
export async function signIn(page, username, password) {
  await page.getByLabel("User name").fill(username);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

export async function setupFirstAccount(page, server, username, password) {
  await page.goto(server.url + "/");
  await page.getByLabel("User name").fill(username);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByLabel("Repeat password").fill(password);
  if (server.setupCode) await page.getByLabel("Setup code").fill(server.setupCode);
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByRole("button", { name: "Sign out" }).waitFor();
}

// The dashboard's own console errors (a CSP violation shows up here) fail a test.
export function watchConsole(page) {
  const problems = [];
  page.on("console", (m) => {
    // Failed API calls (count routes of areas not built yet) are expected noise.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  return problems;
}

// A fresh server with its first account "admin" signed in on one page; close()
// checks that the page logged no problems and stops everything.
export async function signedInSession(contextOptions = {}) {
  const server = await startServer();
  const browser = await launchBrowser();
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const problems = watchConsole(page);
  await setupFirstAccount(page, server, "admin", "first password");
  return {
    server,
    browser,
    context,
    page,
    async close() {
      assert.deepEqual(problems, []);
      await browser.close();
      await server.stop();
    },
  };
}

// Waits for a notice holding text.
export async function waitNotice(page, text) {
  await page.locator(".notice", { hasText: text }).first().waitFor();
}

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core's serious and critical findings on the page, one line each.
export async function axeFindings(p) {
  if (!(await p.evaluate(() => typeof window.axe === "object"))) await p.evaluate(AXE);
  return p.evaluate(async () => {
    const result = await window.axe.run(document, { iframes: false, resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ` + v.nodes.slice(0, 4).map((n) => n.target.join(" ") + " – " + n.failureSummary.replace(/\s+/g, " ")).join(" | "));
  });
}
