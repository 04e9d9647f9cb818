// Every page brings the texts it shows. The dashboard registers its text
// catalogues at module level, in the main bundle or in the lazily loaded page
// that needs them; a component that is also shown by another page must not
// depend on a catalogue only that other page registers (a raw key would show
// when the page is opened directly). This follows the import graph from every
// entry and checks each literal key against the catalogues the entry loads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const src = path.join(web, "src/dashboard");
const { build } = createRequire(path.join(web, "package.json"))("esbuild");

async function catalogueKeys(file) {
  const out = await build({ entryPoints: [file], bundle: true, write: false, format: "esm", platform: "neutral", logLevel: "silent" });
  const mod = await import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
  const keys = new Set();
  const walk = (tree, prefix) => {
    for (const [k, v] of Object.entries(tree ?? {})) {
      const key = prefix + k;
      if (typeof v === "string" || typeof v?.other === "string") keys.add(key);
      else {
        keys.add(key + "."); // a subtree, for keys built from a prefix
        walk(v, key + ".");
      }
    }
  };
  walk(mod.default.en, "");
  return keys;
}

function resolveImport(from, spec) {
  if (!spec.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), spec);
  for (const p of [base, base + ".ts", base + ".svelte.ts"]) if (existsSync(p) && /\.(ts|svelte)$/.test(p)) return p;
  return null;
}

// For each source file: its static imports, dynamic imports, used keys and registered catalogues.
function readSource(file) {
  const text = readFileSync(file, "utf8");
  const code = text.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\//g, "");
  const staticImports = [...code.matchAll(/\bimport\s+(?:[^"'()]*?\sfrom\s+)?["']([^"']+)["']/g)]
    .map((m) => resolveImport(file, m[1])).filter(Boolean);
  const dynamicImports = [...code.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g)]
    .map((m) => resolveImport(file, m[1])).filter(Boolean);
  const names = new Map(
    [...code.matchAll(/\bimport\s+(\w+)\s+from\s+["']([^"']*\/i18n\/[^"']+)["']/g)].map((m) => [m[1], resolveImport(file, m[2])]),
  );
  const registered = [...code.matchAll(/addTranslations\(([^)]*)\)/g)]
    .flatMap((m) => m[1].split(",").map((s) => names.get(s.trim())).filter(Boolean));
  const keys = [...code.matchAll(/\bt\(\s*"([A-Za-z0-9_.]+)"/g)].map((m) => m[1]);
  return { staticImports, dynamicImports, registered, keys };
}

test("every entry of the dashboard registers the catalogues its pages use", async () => {
  const sources = new Map();
  const load = (file) => {
    if (!sources.has(file)) sources.set(file, readSource(file));
    return sources.get(file);
  };
  const closure = (entry) => {
    const seen = new Set();
    const stack = [entry];
    while (stack.length) {
      const f = stack.pop();
      if (seen.has(f)) continue;
      seen.add(f);
      stack.push(...load(f).staticImports);
    }
    return seen;
  };
  const main = path.join(src, "main.ts");
  const entries = [main];
  for (let i = 0; i < entries.length; i++)
    for (const f of closure(entries[i])) for (const d of load(f).dynamicImports) if (!entries.includes(d)) entries.push(d);

  const keysOf = new Map();
  const catalogue = async (file) => {
    if (!keysOf.has(file)) keysOf.set(file, await catalogueKeys(file));
    return keysOf.get(file);
  };
  const registeredBy = async (files) => {
    const keys = new Set();
    for (const f of files) for (const c of load(f).registered) for (const k of await catalogue(c)) keys.add(k);
    return keys;
  };
  const always = await registeredBy(closure(main));
  assert.ok(always.size > 0 && entries.length > 5, "the main bundle and the lazy pages were found");

  const missing = [];
  for (const entry of entries) {
    const files = closure(entry);
    const known = new Set([...always, ...(await registeredBy(files))]);
    // Components are checked; the text builders in lib/ are called by the pages that register their texts.
    for (const f of [...files].filter((f) => f.endsWith(".svelte")))
      for (const key of load(f).keys)
        if (!known.has(key)) missing.push(`${path.relative(src, entry)}: ${path.relative(src, f)} uses ${key}`);
  }
  assert.deepEqual([...new Set(missing)], []);
});
