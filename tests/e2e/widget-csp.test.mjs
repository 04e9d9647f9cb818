// The widget on a site with a strict Content-Security-Policy: the server's
// origin in script-src and connect-src and data: and blob: images are all it
// needs; no inline styles. Without data: images the screenshot fails, says so,
// and the report still goes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, serve, send, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

let browser, widget, site, key;
const policyOf = new Map();

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  site = await serve((req, res) => {
    const policy = policyOf.get(new URL(req.url, "http://x").pathname);
    if (policy === undefined) return send(res, 404, "not found");
    send(res, 200, page({ body: `<h1>Shop</h1>${scriptTag(widget.origin, key)}` }), {
      "Content-Type": "text/html; charset=utf-8",
      "Content-Security-Policy": policy,
    });
  });
  ({ key } = await widget.createProject({ origins: [site.origin], features: { annotate: false, tester_feedback: false } }));
  const base = `default-src 'self'; script-src 'self' ${widget.origin}; connect-src 'self' ${widget.origin}`;
  policyOf.set("/strict", `${base}; img-src 'self' data: blob:`);
  policyOf.set("/no-data-images", `${base}; img-src 'self' blob:`);
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

// Sends a report with a whole-view screenshot from the page; what the page
// refused and what it showed on the way.
async function sendFrom(path) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 720 } });
  const p = await context.newPage();
  await p.addInitScript(() => {
    window.__refused = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__refused.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  await p.goto(site.origin + path);
  await p.waitForSelector(shadow("button.launch"));
  // The launcher's own style sheet applies: a fixed pill, not a plain button in the page's flow.
  const launcher = await p.$eval("#talvenor-root", (host) => getComputedStyle(host.shadowRoot.querySelector("button.launch")).position);
  await p.click(shadow("button.launch"));
  await p.click(shadow("button:text('Whole view')"));
  await p.waitForSelector(shadow("textarea"));
  const failedNotice = await p.locator(shadow("text=The screenshot did not work")).count();
  const preview = await p.$eval("#talvenor-root", (host) => {
    const img = host.shadowRoot.querySelector("img");
    return img ? img.naturalWidth : -1;
  });
  await p.fill(shadow("input[autocomplete=name]"), "Ada");
  await p.fill(shadow("textarea"), "Sent under " + path);
  const before = widget.reportCount();
  await p.click(shadow("button:text('Send')"));
  await p.waitForSelector(shadow("text=Thank you!"));
  const refused = await p.evaluate(() => window.__refused);
  await context.close();
  assert.equal(widget.reportCount(), before + 1);
  return { launcher, failedNotice, preview, refused, report: widget.lastReport() };
}

test("with the server's origin for scripts and requests and data: and blob: images, everything works", async () => {
  const got = await sendFrom("/strict");
  assert.equal(got.launcher, "fixed");
  assert.deepEqual(got.refused, []);
  assert.equal(got.failedNotice, 0);
  assert.ok(got.preview > 0, "the form shows the screenshot");
  assert.equal(got.report.comment, "Sent under /strict");
  assert.ok(got.report.screenshot, "the screenshot was stored");
});

test("without data: images the screenshot fails with its notice and the report still goes", async () => {
  const got = await sendFrom("/no-data-images");
  assert.equal(got.launcher, "fixed");
  assert.equal(got.failedNotice, 1);
  assert.ok(got.refused.some((r) => /^img-src data\b/.test(r)), got.refused.join(" | "));
  assert.equal(got.report.comment, "Sent under /no-data-images");
  assert.ok(!got.report.screenshot);
});
