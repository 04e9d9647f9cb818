// Real pages made by others for the widget benchmarks: documentation that ships
// on this machine and the dashboard itself as an application shell, served
// from another origin than the widget's server, with the embed snippet put in
// by request routing.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../tests/e2e/server.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(repo, "web");
const RUST = "/root/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/share/doc/rust/html";
const NODE = "/usr/share/doc/nodejs/api";
// Small pages written here, one per kind of layout real sites are made of.
const KINDS = path.join(repo, "bench/fidelity/pages");
export const DOCS = "http://localhost:47001"; // loopback, so the server counts as no more private
export const APP = "http://localhost:47002";

// name, origin, path, file root, scroll position (document px, clamped by the
// page, or "middle"). Pages missing here are left out; BENCH_PAGES=name,... picks some.
export const PAGES = [
  { name: "book-chapter", origin: DOCS, root: RUST, path: "/book/ch04-01-what-is-ownership.html", scroll: 1800 },
  { name: "std-index", origin: DOCS, root: RUST, path: "/std/index.html", scroll: 0 },
  { name: "slice-1.1MB", origin: DOCS, root: RUST, path: "/std/primitive.slice.html", scroll: 30000 },
  { name: "node-fs-0.7MB", origin: DOCS, root: NODE, path: "/fs.html", scroll: 8000 },
  { name: "book-print-1.9MB", origin: DOCS, root: RUST, path: "/book/print.html", scroll: 60000 },
  { name: "dashboard", origin: APP, root: null, path: "/", scroll: 0 },
  ...[
    "quirks-manual",
    "docs-wrapper",
    "fixed-sidebar",
    "topbar-table",
    "shadow-roots",
    "wide-svg",
    "iframes",
    "dark-form",
    "sticky-links",
    "web-components",
    "web-components-slots",
    "sticky-sidebar",
    "sticky-sidebar-layered",
    "framed-fixed",
    "checked-controls",
  ].map(
    (name) => ({ name, origin: DOCS, root: path.join(KINDS, name), path: "/index.html", scroll: "middle" }),
  ),
  ...["wide-phone", "svg-diagrams", "rtl-notes", "quirks-lines", "virtual-list"].map((name) => ({
    name,
    origin: DOCS,
    root: path.join(KINDS, name),
    path: "/index.html",
    scroll: "middle",
  })),
  // The tester panned the phone's screen sideways over a page wider than it.
  { name: "wide-phone-panned", origin: DOCS, root: path.join(KINDS, "wide-phone"), path: "/index.html", scroll: "middle", pan: 160 },
]
  .filter((p) => fs.existsSync(p.root ? path.join(p.root, p.path) : web))
  .filter((p) => !process.env.BENCH_PAGES || process.env.BENCH_PAGES.split(",").includes(p.name));

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css",
  ".js": "text/javascript",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".json": "application/json",
};

// The file behind a documentation page's address, or null outside its root.
function fileFor(p, urlPath) {
  const rel = decodeURIComponent(urlPath.split("?")[0]);
  const file = path.normalize(path.join(p.root, rel));
  return file.startsWith(p.root + path.sep) ? file : null;
}

function inject(html, snippet) {
  const i = html.lastIndexOf("</body>");
  return i < 0 ? html + snippet : html.slice(0, i) + snippet + html.slice(i);
}

// Serves page p in a browser context with the embed snippet of project `key`,
// and the widget scripts given (file name -> source) in place of the server's.
export async function routePage(context, p, widget, key, scripts) {
  const snippet = `<script src="${widget.origin}/embed.js" data-project="${key}"></script>`;
  for (const [name, body] of Object.entries(scripts))
    await context.route(`${widget.origin}/${name}`, (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript", body }),
    );
  await context.route(`${p.origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (p.root) {
      const file = fileFor(p, url.pathname);
      if (!file || !fs.existsSync(file) || fs.statSync(file).isDirectory()) return route.fulfill({ status: 404, body: "" });
      let body = fs.readFileSync(file);
      if (file.endsWith(".html") && url.pathname === p.path) body = inject(body.toString(), snippet);
      return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || "application/octet-stream", body });
    }
    // The dashboard: proxied to the server, without its policy header.
    const res = await route.fetch({ url: widget.origin + url.pathname + url.search });
    const headers = { ...res.headers() };
    delete headers["content-security-policy"];
    let body = await res.body();
    if ((headers["content-type"] || "").startsWith("text/html")) body = inject(body.toString(), snippet);
    return route.fulfill({ status: res.status(), headers, body });
  });
}

// The pages come from routing, which gives them no address: the browser would
// count them as public and keep them from the loopback server.
// The web folder of the repository as of a revision: older ones call it admin/.
export function webDirAt(rev) {
  try {
    execFileSync("git", ["-C", repo, "cat-file", "-e", `${rev}:web`], { stdio: "ignore" });
    return "web";
  } catch {
    return "admin";
  }
}

export function launchChromium() {
  return launchBrowser(["--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessChecks"]);
}
