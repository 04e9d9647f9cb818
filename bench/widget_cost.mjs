// The widget's weight on a customer page, in one run:
//   1. gzip sizes (zlib level 9) of web/dist/embed.js, which every page
//      loads, and of the scripts it loads on demand (screenshot.js when a
//      report starts, replay.js when recording is on), against their goals
//      where there is one (embed.js at most 36 KB, replay.js under 25 KB;
//      1 KB = 1024 bytes);
//   2. the cost of 10,000 console.log calls through the widget's hook against
//      the browser's own console.log, on one customer page in headless
//      Chromium with the widget loaded from the real server. The page keeps
//      both functions and alternates rounds between them; medians.
//
//   node bench/widget_cost.mjs   (after `cd web && npm run build`, with a built
//                                 build/talvenor or TVN_BINARY, and `npm ci` in tests/e2e)
//
// Chromium is started without DevTools attached (DevTools makes every console
// call far dearer and would hide the hook's share); the page posts its
// timings back to the site server. A second measurement under playwright-core
// shows the same with DevTools attached.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "../tests/e2e/widget-helpers.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const CALLS = 10000;
const ROUNDS = 15;

function sizes() {
  // [file, goal in KB, whether the goal itself is allowed]
  for (const [file, goalKB, upTo] of [["embed.js", 36, true], ["screenshot.js"], ["replay.js", 25, false]]) {
    const bytes = readFileSync(path.join(root, "web/dist", file));
    const gz = gzipSync(bytes, { level: 9 }).length;
    const goal = goalKB * 1024;
    const met = upTo ? gz <= goal : gz < goal;
    console.log(
      `${file.padEnd(13)} ${bytes.length} bytes, gzip ${gz} bytes = ${(gz / 1024).toFixed(2)} KB` +
        (goalKB ? `; goal ${goalKB} KB: ratio ${(gz / goal).toFixed(3)} (${met ? "met" : "missed"})` : "; on demand, no goal"),
    );
  }
}

// The page's measurement: waits until the widget has hooked console.log,
// then alternates rounds of CALLS calls through the browser's function and
// through the hook, and posts both lists of milliseconds to /result.
const measureScript = (calls, rounds) => `<script>
  const own = console.log;
  window.addEventListener("load", function wait() {
    if (!document.getElementById("talvenor-root")?.shadowRoot?.querySelector("button.launch")) return setTimeout(wait, 20);
    const hooked = console.log;
    const time = (fn) => {
      console.log = fn;
      const t0 = performance.now();
      for (let i = 0; i < ${calls}; i++) console.log("cart item", i, { id: i, qty: 2 });
      const ms = performance.now() - t0;
      console.log = hooked;
      return ms;
    };
    const result = { native: own === hooked, unhooked: [], hooked: [] };
    time(own), time(hooked);
    for (let r = 0; r < ${rounds}; r++) {
      result.unhooked.push(time(own));
      result.hooked.push(time(hooked));
    }
    fetch("/result", { method: "POST", body: JSON.stringify(result) });
  });
</script>`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function print(label, result) {
  if (result.native) throw new Error("the widget did not hook console.log");
  const [ma, mb] = [median(result.unhooked), median(result.hooked)];
  console.log(
    `${label}: ${CALLS} console.log calls unhooked ${ma.toFixed(1)} ms, hooked ${mb.toFixed(1)} ms ` +
      `(+${(((mb - ma) * 1000) / CALLS).toFixed(2)} µs per call); ratio hooked/unhooked ${(mb / ma).toFixed(2)}`,
  );
}

async function consoleCost() {
  const widget = await startWidgetServer();
  const pages = {};
  const site = await startSite(pages);
  // The next result the page posts, from the site server's request log.
  const result = async () => {
    const seen = site.seen.length;
    for (let waited = 0; waited < 120000; waited += 50) {
      const r = site.seen.slice(seen).find((x) => x.method === "POST" && x.path === "/result");
      if (r) return JSON.parse(r.body);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error("the page sent no result");
  };
  const project = await widget.createProject({ origins: [site.origin] });
  pages["/"] = page({ head: measureScript(CALLS, ROUNDS), body: "<h1>Shop</h1>" + scriptTag(widget.origin, project.key) });
  const profile = mkdtempSync(path.join(tmpdir(), "tvn-bench-chromium-"));
  try {
    // Without DevTools: a plain headless Chromium that only loads the page.
    const chromium = spawn(
      "/usr/bin/chromium",
      ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, site.origin + "/"],
      { stdio: "ignore" },
    );
    const exited = new Promise((resolve) => chromium.once("exit", resolve));
    const waiting = result();
    const plain = await waiting.finally(() => chromium.kill("SIGTERM"));
    await exited;
    print("without DevTools", plain);

    // The same page under playwright-core.
    const browser = await launchBrowser();
    const again = result();
    const p = await browser.newPage();
    await p.goto(site.origin + "/");
    print("with DevTools   ", await again);
    await browser.close();
  } finally {
    rmSync(profile, { recursive: true, force: true });
    await site.close();
    await widget.stop();
  }
}

sizes();
await consoleCost();
