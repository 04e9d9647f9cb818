// Shared pieces of the widget's browser tests: the real server with a
// project API and readers of what it stored, small HTTP servers for the
// customer's pages, and a bundle of widget modules for direct checks.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { gunzipSync } from "node:zlib";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { startServer, binary } from "./server.mjs";

export { launchBrowser } from "./server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");

// Starts an HTTP server on a free loopback port; handler(req, res, body).
export async function serve(handler) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      Promise.resolve(handler(req, res, Buffer.concat(chunks))).catch((err) => {
        res.statusCode = 500;
        res.end(String(err));
      });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

export function send(res, status, body, headers = {}) {
  res.writeHead(status, headers);
  res.end(body);
}

// The customer's site: pages by path, plus same-origin endpoints the tests call.
export async function startSite(pages) {
  const seen = [];
  const site = await serve((req, res, body) => {
    const url = new URL(req.url, "http://x");
    seen.push({ method: req.method, path: url.pathname, headers: req.headers, body: body.toString() });
    if (url.pathname in pages) return send(res, 200, pages[url.pathname], { "Content-Type": "text/html; charset=utf-8" });
    if (url.pathname.endsWith(".js") && url.pathname in (pages.scripts || {}))
      return send(res, 200, pages.scripts[url.pathname], { "Content-Type": "text/javascript" });
    if (url.pathname === "/echo") {
      const status = Number(url.searchParams.get("status") || 200);
      const headers = {
        "Content-Type": "application/json",
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Expose-Headers": "*",
      };
      // set=Name:value adds a response header.
      for (const h of url.searchParams.getAll("set")) {
        const colon = h.indexOf(":");
        headers[h.slice(0, colon)] = h.slice(colon + 1);
      }
      return send(res, status, JSON.stringify({ headers: req.headers }), headers);
    }
    if (req.method === "OPTIONS")
      return send(res, 204, "", {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Headers": "*",
        "Access-Control-Allow-Methods": "GET, POST",
      });
    send(res, 404, "not found");
  });
  site.seen = seen;
  return site;
}

// The real server with a write token: projects are made through the API,
// stored reports read straight from the database and the data directory.
export async function startWidgetServer() {
  const server = await startServer();
  const token = execFileSync(binary, ["-data", server.dataDir, "-create-token", "e2e"]).toString().trim();
  const dbFile = path.join(server.dataDir, "talvenor.db");

  async function api(method, route, body) {
    const res = await fetch(server.url + route, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${text}`);
    return JSON.parse(text);
  }

  // Rows of a read-only query, JSON columns left as text.
  function query(sql) {
    const out = execFileSync("sqlite3", ["-readonly", "-json", dbFile, sql]).toString().trim();
    return out ? JSON.parse(out) : [];
  }

  // Writes straight into the database, for rows no route makes yet.
  function write(sql) {
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", dbFile, sql]);
  }

  let projects = 0;
  return {
    origin: server.url,
    token,
    log: server.log,
    stop: () => server.stop(),
    // fields as POST /api/v1/projects takes them; answers the stored project.
    createProject: (fields) => api("POST", "/api/v1/projects", { name: `Shop ${++projects}`, ...fields }),
    updateProject: (id, fields) => api("PUT", `/api/v1/projects/${id}`, fields),
    query,
    write,
    reportCount: () => query("SELECT count(*) AS n FROM reports")[0].n,
    // The newest stored report with its JSON columns parsed.
    lastReport() {
      const [row] = query("SELECT * FROM reports ORDER BY rowid DESC LIMIT 1");
      if (!row) return null;
      for (const col of ["identify", "context", "annotations"]) row[col] = row[col] ? JSON.parse(row[col]) : null;
      return row;
    },
    reportDir: (id) => path.join(server.dataDir, "files/reports", id),
    reportFile: (id, name) => fs.readFileSync(path.join(server.dataDir, "files/reports", id, name)),
    // The events of a stored recording.
    recording: (id) =>
      JSON.parse(gunzipSync(fs.readFileSync(path.join(server.dataDir, "files/reports", id, "replay.json.gz"))).toString()),
  };
}

export function scriptTag(widgetOrigin, key) {
  return `<script src="${widgetOrigin}/embed.js" data-project="${key}"></script>`;
}

export function page({ lang = "en", head = "", body = "" } = {}) {
  return `<!doctype html><html lang="${lang}"><head><meta charset="utf-8"><title>Shop</title>${head}</head><body>${body}</body></html>`;
}

// Bundles widget modules into a page script that exposes them as
// window.__tvnTest, for checking the collectors and redaction directly.
export async function harnessScript() {
  const require = createRequire(path.join(repoRoot, "web/package.json"));
  const esbuild = require("esbuild");
  const src = path.join(repoRoot, "web/src");
  const result = await esbuild.build({
    stdin: {
      contents: `
        import { createCollectors } from "./widget/collectors";
        import { redactText, redactURL, redactStack } from "./widget/redact";
        import { formatArgs } from "./widget/format";
        import { SegmentBuffer } from "./recorder/buffer";
        window.__tvnTest = { createCollectors, redactText, redactURL, redactStack, formatArgs, SegmentBuffer };`,
      resolveDir: src,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

// Waits until fn() (run in the page) is truthy.
export async function until(pageHandle, fn, arg) {
  await pageHandle.waitForFunction(fn, arg, { timeout: 10000 });
}

// True when each listed page function is the browser's own again.
export async function nativeHooks(p) {
  return p.evaluate(() => {
    const isNative = (f) => typeof f === "function" && /\[native code\]/.test(Function.prototype.toString.call(f));
    const X = XMLHttpRequest.prototype;
    return {
      fetch: isNative(window.fetch),
      open: isNative(X.open),
      send: isNative(X.send),
      setRequestHeader: isNative(X.setRequestHeader),
      log: isNative(console.log),
      error: isNative(console.error),
      pushState: isNative(history.pushState),
      replaceState: isNative(history.replaceState),
    };
  });
}

// Moves a phone's screen over the page by touch, dx across then dy down (a
// script's scrolling moves the page under the screen instead): on a page
// wider than the screen, the screen then shows another part of the layout.
export async function swipe(context, p, dx, dy) {
  const cdp = await context.newCDPSession(p);
  const touch = (type, x, y) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y }] });
  for (const [ax, ay] of [
    [dx, 0],
    [0, dy],
  ]) {
    await touch("touchStart", 300, 600);
    for (let i = 1; i <= 10; i++) {
      await touch("touchMove", 300 - (ax * i) / 10, 600 - (ay * i) / 10);
      await p.waitForTimeout(16);
    }
    await p.waitForTimeout(100);
    await touch("touchEnd");
    await p.waitForTimeout(200);
  }
  await cdp.detach();
}
