// The markings editor opens on the drawn picture while its file is still
// being encoded. The page's canvas encoder is held until the test lets it go
// (or makes it fail), so the editor is seen open before the file exists; what
// the visitor does meanwhile must still send the screenshot, or take the
// failed-screenshot path when the file never comes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite, startWidgetServer, scriptTag, page } from "./widget-helpers.mjs";

let browser;
let widget;
let site;

const BODY = `<style>body{margin:0}
  .red{position:absolute;left:100px;top:100px;width:100px;height:100px;background:#e01010}
  .secret{position:absolute;left:300px;top:100px;width:100px;height:100px;background:#ffff00}</style>
  <div class="red"></div><div class="secret" data-feedback-mask></div>`;

// Holds every toBlob call; __release(true) lets them and later ones through,
// __release(false) answers them all with no file.
const HOLD = () => {
  const real = HTMLCanvasElement.prototype.toBlob;
  const held = [];
  let mode = "hold";
  window.__held = () => held.length;
  window.__release = (ok) => {
    mode = ok ? "pass" : "fail";
    for (const [canvas, args] of held.splice(0)) run(canvas, args);
  };
  function run(canvas, args) {
    if (mode === "fail") setTimeout(() => args[0](null));
    else real.apply(canvas, args);
  }
  HTMLCanvasElement.prototype.toBlob = function (...args) {
    if (mode === "hold") held.push([this, args]);
    else run(this, args);
  };
};

before(async () => {
  browser = await launchBrowser();
  widget = await startWidgetServer();
  const pages = {};
  site = await startSite(pages);
  const { key } = await widget.createProject({ origins: [site.origin], features: { annotate: true, tester_feedback: false } });
  pages["/shot"] = page({ body: BODY + scriptTag(widget.origin, key) });
});

after(async () => {
  await browser?.close();
  await widget?.stop();
  await site?.close();
});

const shadow = (sel) => `#talvenor-root >> ${sel}`;

async function stored(p) {
  const row = widget.lastReport();
  if (!row.screenshot) return { row, image: null };
  const b64 = Buffer.from(widget.reportFile(row.id, row.screenshot)).toString("base64");
  const image = await p.evaluate(async (b64) => {
    const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
    const ctx = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
    ctx.drawImage(bmp, 0, 0);
    const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
    return { width: bmp.width, height: bmp.height, red: px(150, 150), masked: px(350, 150), plain: px(600, 400) };
  }, b64);
  return { row, image };
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 24);

// name: [what the visitor does in the editor, whether the file comes, the
// editor's button that ends it]
const CASES = {
  "skipped before the file is done": [null, true, "button.skip"],
  "marked and done before the file is done": ["frame", true, "button.done"],
  "open when the file fails": [null, false, null],
};

for (const [name, [mark, ok, end]] of Object.entries(CASES)) {
  test(`editor ${name}`, async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    await context.addInitScript(HOLD);
    const p = await context.newPage();
    await p.goto(site.origin + "/shot");
    await p.click(shadow("button.launch"));
    await p.click(shadow("button:text('Whole view')"));
    await p.waitForSelector(shadow("canvas.draw"));
    assert.ok((await p.evaluate(() => window.__held())) >= 1, "the editor is open while the file is being encoded");
    if (mark) {
      const box = await p.locator(shadow("canvas.draw")).boundingBox();
      await p.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.6);
      await p.mouse.down();
      await p.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.9, { steps: 4 });
      await p.mouse.up();
    }
    if (end) await p.click(shadow(end));
    await p.evaluate((ok) => window.__release(ok), ok);
    await p.waitForSelector(shadow("form.form"));
    assert.equal(await p.locator(shadow("canvas.draw")).count(), 0, "the editor is gone");
    assert.equal(await p.locator(shadow(".alert")).count(), ok ? 0 : 1, "the failed-screenshot notice");
    await p.fill(shadow("#tvn-name"), "Ada");
    await p.fill(shadow("#tvn-comment"), "What I see");
    const count = widget.reportCount();
    await p.click(shadow('button[type="submit"]'));
    await p.waitForSelector(shadow(".thanks"));
    assert.equal(widget.reportCount(), count + 1);
    const { row, image } = await stored(p);
    if (!ok) {
      assert.equal(image, null);
    } else {
      assert.deepEqual([image.width, image.height], [800, 600]);
      assert.ok(near(image.red, [224, 16, 16]), `red box: ${image.red}`);
      assert.ok(near(image.masked, [0, 0, 0]), `masked box: ${image.masked}`);
      // The frame is beside the image, not in it.
      assert.ok(near(image.plain, [255, 255, 255]), `page: ${image.plain}`);
      assert.equal(row.annotations?.shapes?.[0]?.type ?? null, mark ? "rect" : null);
    }
    await context.close();
  });
}
