// Client-side redaction in a real browser: samples, agreement with the plain
// regular-expression form of each rule on random short texts, and long
// adversarial inputs on which a backtracking form would take quadratic time.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite, page, harnessScript } from "./widget-helpers.mjs";

let browser;
let site;
let p;

before(async () => {
  browser = await launchBrowser();
  site = await startSite({ "/": page() });
  p = await browser.newPage();
  await p.goto(site.origin + "/");
  await p.addScriptTag({ content: await harnessScript() });
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const redact = (texts) => p.evaluate((ts) => ts.map((t) => window.__tvnTest.redactText(t)), texts);

test("redaction samples", async () => {
  const jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const cases = [
    ["token " + jwt + " end", "token [redacted] end"],
    ["Authorization: Bearer abc.def-ghi_123", "Authorization: Bearer [redacted]"],
    ["basic   dXNlcjpwYXNz", "basic [redacted]"],
    ["Bearer short", "Bearer short"],
    ['{"password": "hunter2", "user": "ada"}', '{"password": "[redacted]", "user": "ada"}'],
    ["api_key=abc&x=1", "api_key=[redacted]&x=1"],
    ["X-Session-Id: 42; path=/", "X-Session-Id: [redacted]; path=/"],
    ["access-token='xyz'", "access-token='[redacted]'"],
    ["monkey=banana", "monkey=banana"],
    ["password=…", "password=…"],
    ["sig=[redacted]", "sig=[redacted]"],
    ["id 0123456789abcdef0123456789ABCDEF done", "id [redacted] done"],
    ["id 0123456789abcdef0123456789abcdeg", "id 0123456789abcdef0123456789abcdeg"],
    ["blob QWxhZGRpbjpvcGVuIHNlc2FtZQ1234abcd== end", "blob [redacted] end"],
    ["all-lower-case-words-without-digits-here-at-all", "all-lower-case-words-without-digits-here-at-all"],
    ["plain text", "plain text"],
  ];
  const got = await redact(cases.map((c) => c[0]));
  cases.forEach(([input, want], i) => assert.equal(got[i], want, input));
});

test("address redaction keeps names and drops values", async () => {
  const got = await p.evaluate(() => {
    const { redactURL, redactStack } = window.__tvnTest;
    return [
      redactURL("https://user:pw@shop.test:8443/a/b?x=1&y=&z#/route?id=7&tab=2"),
      redactURL("https://shop.test/p#section"),
      redactURL("/rel?a=1&&b", "https://shop.test/base/"),
      redactURL("https://shop.test/?"),
      redactURL("http://[bad?x=1&y=2"),
      redactStack(
        "Error: x\n    at f (https://shop.test/app.js?v=3:10:5)\n    at https://cdn.test/lib.js?k=abc:1\n    at <anonymous>",
      ),
    ];
  });
  assert.deepEqual(got, [
    "https://shop.test:8443/a/b?x=…&y=…&z#/route?id=…&tab=…",
    "https://shop.test/p#section",
    "https://shop.test/rel?a=…&b",
    "https://shop.test/",
    "http://[bad?x=…&y=…",
    "Error: x\n    at f (https://shop.test/app.js?v=…:10:5)\n    at https://cdn.test/lib.js?k=…:1\n    at <anonymous>",
  ]);
});

// The rules in their plain regular-expression form, installed in the page as
// window.reference: the meaning the scanners must keep.
async function installReference() {
  await p.evaluate(() => {
    const KEYS =
      "token|key|secret|password|passwd|pwd|pass|auth|authorization|session|sessionid|sid|code|apikey|signature|sig|cookie|credential|credentials";
    const keyRule = new RegExp(
      "\\b((?:[A-Za-z0-9]+[_-])?(?:" + KEYS + ")(?:[_-][A-Za-z0-9]+)?[\"']?[ \\t]*[:=][ \\t]*[\"']?)([^\\s\"'&,;}\\])<>]+)",
      "gi",
    );
    window.reference = (s) =>
      s
        .replace(/\beyJ[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\b/g, "[redacted]")
        .replace(/(Bearer|Basic|Token)\s+[A-Za-z0-9._~+/=-]{8,}/gi, "$1 [redacted]")
        .replace(keyRule, (m, head, value) =>
          /^(\[redacted|…)/.test(value) || /^(bearer|basic|token)$/i.test(value) ? m : head + "[redacted]",
        )
        .replace(/\b[0-9a-f]{32,}\b/gi, "[redacted]")
        .replace(/[A-Za-z0-9+/_-]{32,}={0,2}/g, (m) =>
          /\d/.test(m) && /[a-z]/.test(m) && /[A-Z]/.test(m) ? "[redacted]" : m,
        );
  });
}

test("the scanners agree with the plain regular expressions on random texts", async () => {
  await installReference();
  const mismatches = await p.evaluate(() => {
    const pieces = [
      "eyJ", "abcde", "Xy9", ".", "-", "_", " ", "\t", "=", ":", '"', "'", "token", "Bearer", "BASIC", "key", "pass",
      "word", "Session", "id", "0123456789abcdef", "ABCDEF0123456789", "AbC1", "&", ";", "[redacted", "…", "x", "Q9",
      "g", "==", "/", "+", ")", "é",
    ];
    let seed = 12345;
    const rand = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const out = [];
    for (let i = 0; i < 20000 && out.length < 5; i++) {
      let s = "";
      const n = 1 + rand(30);
      for (let k = 0; k < n; k++) s += pieces[rand(pieces.length)];
      const want = window.reference(s);
      const got = window.__tvnTest.redactText(s);
      if (got !== want) out.push({ s, want, got });
    }
    return out;
  });
  assert.deepEqual(mismatches, []);
});

test("long adversarial inputs give the same result as the plain rules", async () => {
  await installReference();
  const inputs = [
    "eyJ" + "a".repeat(7997),
    "-eyJ".repeat(2000),
    "eyJaaaaa.".repeat(888),
    "eyJab.".repeat(1333),
    "Bearer" + " ".repeat(7994),
    "token ".repeat(1333),
    "Token \t".repeat(1000),
    "x-".repeat(3999) + "key",
    "key".repeat(2666),
    "key=" + "=".repeat(7996),
    "key:".repeat(2000),
    "0".repeat(7999) + "g",
    "Aa1".repeat(2666),
    "Aa1-".repeat(2000),
    "password" + " ".repeat(7992),
    "a_".repeat(4000),
    "a-b_".repeat(2000),
  ];
  const results = await p.evaluate(
    (list) =>
      list.map((s) => {
        const got = window.__tvnTest.redactText(s);
        const want = window.reference(s);
        return { same: got === want, head: s.slice(0, 12), got: got.slice(0, 40), want: want.slice(0, 40) };
      }),
    inputs,
  );
  for (const r of results) assert.ok(r.same, JSON.stringify(r));
  const stack = await p.evaluate(() => window.__tvnTest.redactStack("http://".repeat(1142)));
  assert.ok(stack.length > 0);
});
