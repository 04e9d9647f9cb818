// Shared pieces of the widget's browser tests: a Chromium, small HTTP servers
// for the customer's pages, and a stand-in for the widget's server where the
// real one is not needed.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const distDir = path.join(repoRoot, "admin/dist");

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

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

// Stand-in for the widget's server: the two scripts from admin/dist and the
// configuration answer, guarded by key and origin like the real one.
export async function startWidgetServer({ key = "pk_test", origins = [], config = {} } = {}) {
  const state = { configRequests: 0, config: { ...defaultConfig(), ...config }, origins, reports: [] };
  const server = await serve((req, res, body) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/embed.js" || url.pathname === "/replay.js") {
      const file = path.join(distDir, url.pathname.slice(1));
      return send(res, 200, fs.readFileSync(file), {
        "Content-Type": "text/javascript; charset=utf-8",
        "Access-Control-Allow-Origin": "*",
      });
    }
    const m = /^\/api\/v1\/public\/projects\/([^/]+)\/(.+)$/.exec(url.pathname);
    if (!m) return send(res, 200, "ok", { "Access-Control-Allow-Origin": "*" });
    const headers = { Vary: "Origin", "Content-Type": "application/json" };
    if (decodeURIComponent(m[1]) !== key) return send(res, 404, '{"code":"public.projectUnknown"}', headers);
    const origin = req.headers.origin || "";
    if (!state.origins.includes(origin)) return send(res, 403, '{"code":"public.originNotAllowed"}', headers);
    headers["Access-Control-Allow-Origin"] = origin;
    headers["Access-Control-Allow-Methods"] = "GET, POST, OPTIONS";
    headers["Access-Control-Allow-Headers"] = "Content-Type";
    if (req.method === "OPTIONS") return send(res, 204, "", headers);
    if (m[2] === "config") {
      state.configRequests++;
      return send(res, 200, JSON.stringify(state.config), headers);
    }
    if (m[2] === "reports" && req.method === "POST") {
      state.reports.push({ headers: req.headers, body });
      return send(res, 201, JSON.stringify({ id: state.reports.length }), headers);
    }
    send(res, 404, '{"code":"common.unknownRoute"}', headers);
  });
  return Object.assign(server, { state, key });
}

export function defaultConfig() {
  return {
    button: { color: "", position: "bottom-right", text: "" },
    features: [],
    mask_all_text: false,
    max_comment: 10000,
    max_screenshot: 5242880,
    replay: false,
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
  const require = createRequire(path.join(repoRoot, "admin/package.json"));
  const esbuild = require("esbuild");
  const src = path.join(repoRoot, "admin/src");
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
