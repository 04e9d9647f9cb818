// Every German text the product writes speaks to the reader with "du": the
// dashboard's catalogues, the widget's texts, the manual's chapters and the
// tester mails. A capitalised "Sie" or "Ihr…" inside a sentence can only be
// the formal address ("sie" meaning "they" is written small there). At the
// start of a sentence it may also mean "they" or "her"; those few sentences
// are listed below after a look, and any other one fails.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const web = path.join(root, "web");
const { build } = createRequire(path.join(web, "package.json"))("esbuild");

// Sentences that open with "Sie"/"Ihr…" meaning "they"/"their", by their first words.
const THEY = [
  "Sie werden nie gekürzt", // passwords
  "Sie enthält:", // this version
  "Sie brauchen kein Token", // the widget's routes
  "Sie erscheinen im Widget als Checkliste", // test tasks
];

const FORMAL = /(?<![\p{L}\p{N}_])(Sie|Ihnen|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres)(?![\p{L}\p{N}_])/gu;

// The places in text where the formal address shows, as short quotes.
function formalAddress(text) {
  const found = [];
  for (const m of text.matchAll(FORMAL)) {
    const before = text.slice(0, m.index).replace(/[ \t]+$/, "");
    // A sentence starts at the text's start, after a line break (also a list
    // item or heading marker) and after a full stop, colon, question or exclamation mark.
    const startsSentence = before === "" || /(\n|^)\s*([-*>#]+|\d+\.)?$/.test(before) || /[.:!?]["“”„)]*$/.test(before);
    const rest = text.slice(m.index);
    if (startsSentence && THEY.some((s) => rest.startsWith(s))) continue;
    found.push(text.slice(Math.max(0, m.index - 30), m.index + 30).replace(/\s+/g, " "));
  }
  return found;
}

async function importTs(contents, resolveDir) {
  const out = await build({
    stdin: { contents, resolveDir, loader: "ts" },
    bundle: true,
    write: false,
    format: "esm",
    platform: "neutral",
    logLevel: "silent",
  });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}

function strings(tree, prefix, out) {
  if (typeof tree === "string") out.push([prefix, tree]);
  else if (tree && typeof tree === "object") for (const [k, v] of Object.entries(tree)) strings(v, prefix ? prefix + "." + k : k, out);
  return out;
}

async function dashboardTexts() {
  const dir = path.join(web, "src/dashboard/i18n");
  const out = [];
  for (const file of readdirSync(dir).filter((f) => f.endsWith(".ts"))) {
    const mod = await importTs(`export { default } from "./${file}";`, dir);
    assert.ok(mod.default.de, `${file} has German texts`);
    for (const [key, text] of strings(mod.default.de, "", [])) out.push([`dashboard ${file} ${key}`, text]);
  }
  return out;
}

async function widgetTexts() {
  const dir = path.join(web, "src/widget");
  const source = readFileSync(path.join(dir, "i18n.ts"), "utf8");
  const mod = await importTs(source + "\nexport { TEXTS, LANGS };\n", dir);
  const de = mod.LANGS.indexOf("de");
  return Object.entries(mod.TEXTS).map(([key, row]) => ["widget " + key, row[de]]);
}

function manualTexts() {
  const dir = path.join(root, "docs/manual-de");
  return readdirSync(dir)
    .filter((f) => f.endsWith(".md"))
    .map((f) => ["manual " + f, readFileSync(path.join(dir, f), "utf8").replace(/```[\s\S]*?```/g, "").replace(/`[^`\n]*`/g, "")]);
}

// The German mail texts: each field's string literals joined.
function mailTexts() {
  const source = readFileSync(path.join(root, "src/server/mail/mail_texts.cpp"), "utf8");
  const block = source.match(/MailTexts kDe\{([\s\S]*?)\n\};/);
  assert.ok(block, "the German mail texts are found");
  const out = [];
  for (const m of block[1].matchAll(/\.(\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+),/g))
    out.push(["mail " + m[1], [...m[2].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((s) => s[1]).join("")]);
  return out;
}

test("the check tells the formal address from “they”", () => {
  const cases = [
    ["Bitte versuchen Sie es erneut.", 1],
    ["Ihr Feedback ist angekommen.", 1],
    ["Das hat nicht geklappt – Sie können es ohne senden.", 1],
    ["Für Ihre Website.", 1],
    ["Tester melden sich; sie sehen dann ihre Aufgaben.", 0],
    ["Passwörter haben 8 Byte. Sie werden nie gekürzt.", 0],
    ["Passwörter haben 8 Byte. Sie werden bald gekürzt.", 1],
    ["Bitte versuch es noch einmal.", 0],
    ["Siegel und Ihringen", 0],
  ];
  for (const [text, want] of cases) assert.equal(formalAddress(text).length, want, text);
});

test("German texts address the reader with du throughout", async () => {
  const texts = [...(await dashboardTexts()), ...(await widgetTexts()), ...manualTexts(), ...mailTexts()];
  // Each source is really read: a broken reader would pass any text.
  for (const kind of ["dashboard", "widget", "manual", "mail"])
    assert.ok(texts.filter(([where]) => where.startsWith(kind + " ")).length >= 10, `${kind} texts read`);
  const formal = texts.flatMap(([where, text]) => formalAddress(text).map((q) => `${where} … ${q} …`));
  assert.deepEqual(formal, []);
});
