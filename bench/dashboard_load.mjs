// Dashboard weight and start-up time. Run after a build:
//   node bench/dashboard_load.mjs   (TVN_BINARY selects the program)
// Prints the gzip size of the script and style sheet, and the time from
// navigation to the rendered sign-in form in headless Chromium on loopback,
// as a ratio against loading the server's plain /healthz answer in the same run.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { startServer, launchBrowser } from "../tests/e2e/server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const assets = path.resolve(here, "../admin/dist/assets");
const runs = Number(process.env.BENCH_RUNS || 25);

for (const name of readdirSync(assets).filter((n) => /^index-.*\.(js|css)$/.test(n)).sort()) {
  const raw = readFileSync(path.join(assets, name));
  const gz = gzipSync(raw, { level: 9 });
  console.log(`${name}: ${raw.length} bytes, gzip ${gz.length} bytes (${(gz.length / raw.length).toFixed(3)} of raw)`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext()).newPage();
  // Warm-up: the first start pays for the browser's own set-up.
  await page.goto(server.url + "/");
  await page.getByRole("button", { name: "Create account" }).waitFor();

  const reference = [];
  const dashboard = [];
  for (let i = 0; i < runs; i++) {
    let t0 = performance.now();
    await page.goto(server.url + "/healthz");
    reference.push(performance.now() - t0);

    t0 = performance.now();
    await page.goto(server.url + "/", { waitUntil: "commit" });
    await page.getByRole("button", { name: "Create account" }).waitFor();
    dashboard.push(performance.now() - t0);
  }
  const ref = median(reference);
  const dash = median(dashboard);
  console.log(`reference /healthz load: median ${ref.toFixed(1)} ms over ${runs} runs`);
  console.log(`navigation to rendered first page: median ${dash.toFixed(1)} ms (${(dash / ref).toFixed(2)}x reference)`);
} finally {
  await browser.close();
  await server.stop();
}
