// The web fonts a capture embeds: only faces the browser has loaded (faces
// load lazily, per unicode range), and of those only the ones the text in
// sight is drawn with: the faces nearest in weight and style to each use,
// whose unicode range covers some of its characters. The browser decodes the
// picture with its fonts in one task, about 1 ms for every 3 KB of font.

import { slicer, type FontUse } from "./capture-plan";

const norm = (s: string) => s.replace(/["']/g, "").replace(/\s+/g, " ").trim().toLowerCase();
const weight = (w: string) => (w === "normal" || !w ? "400" : w === "bold" ? "700" : w);
const faceKey = (family: string, w: string, style: string, range: string) =>
  [norm(family), weight(norm(w)), norm(style || "normal"), norm(range || "u+0-10ffff")].join("|");

function dataURL(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(blob);
  });
}

function collect(rules: CSSRuleList, base: string, out: { css: string; base: string }[], want: Set<string>): void {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSFontFaceRule) {
      const s = rule.style;
      const key = faceKey(s.getPropertyValue("font-family"), s.getPropertyValue("font-weight"), s.getPropertyValue("font-style"), s.getPropertyValue("unicode-range"));
      if (want.has(key)) out.push({ css: rule.cssText, base });
    } else if ("cssRules" in rule && !(rule instanceof CSSImportRule)) {
      collect((rule as CSSGroupingRule).cssRules, base, out, want);
    }
  }
}

// "U+0-7F, U+4??" as [from, to] pairs.
function ranges(text: string): [number, number][] {
  return (text || "U+0-10FFFF").split(",").map((part) => {
    const [a, b] = part.trim().replace(/^u\+/i, "").split("-");
    if (b) return [parseInt(a, 16), parseInt(b, 16)];
    return [parseInt(a.replace(/\?/g, "0"), 16), parseInt(a.replace(/\?/g, "F"), 16)];
  });
}

// How far a face's weight (a number or a range) is from the one asked for.
function weightGap(face: string, wanted: number): number {
  const [lo, hi = lo] = weight(norm(face)).split(" ").map(Number);
  return wanted < lo ? lo - wanted : wanted > hi ? wanted - hi : 0;
}

// The keys of the loaded faces the text in sight needs.
export function neededFaces(used: FontUse): Set<string> {
  const loaded = new Map<string, FontFace[]>();
  document.fonts.forEach((f) => {
    if (f.status !== "loaded") return;
    const fam = norm(f.family);
    if (used.has(fam)) loaded.set(fam, [...(loaded.get(fam) ?? []), f]);
  });
  const want = new Set<string>();
  for (const [fam, faces] of loaded) {
    const u = used.get(fam)!;
    const chars = [...u.chars].map((c) => c.codePointAt(0)!);
    const covers = (f: FontFace) => {
      const rs = ranges(f.unicodeRange);
      return !chars.length || chars.some((c) => rs.some(([a, b]) => c >= a && c <= b));
    };
    for (const look of u.looks) {
      const [w, style] = look.split("|");
      const sameStyle = faces.filter((f) => norm(f.style) === style);
      const pool = (sameStyle.length ? sameStyle : faces).filter(covers);
      const gap = Math.min(...pool.map((f) => weightGap(f.weight, Number(w))));
      for (const f of pool) if (weightGap(f.weight, Number(w)) === gap) want.add(faceKey(f.family, f.weight, f.style, f.unicodeRange));
    }
  }
  return want;
}

// A style sheet text of the needed faces with their files inlined, one
// rule each; none when the text in sight uses no web font.
export async function loadedFontCss(used: FontUse): Promise<string[]> {
  const want = neededFaces(used);
  if (!want.size) return [];
  const faces: { css: string; base: string }[] = [];
  const tick = slicer();
  for (const sheet of Array.from(document.styleSheets)) {
    await tick();
    try {
      collect(sheet.cssRules, sheet.href || document.baseURI, faces, want);
    } catch {
      /* a sheet from another origin without CORS cannot be read */
    }
  }
  const texts = await Promise.all(
    faces.map(async ({ css, base }) => {
      const src = /src\s*:\s*([^;]+)/.exec(css);
      const urls = src ? [...src[1].matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => m[1]) : [];
      const url = urls.find((u) => /woff2/i.test(u)) ?? urls[0];
      if (!url) return "";
      try {
        const res = await fetch(new URL(url, base).href, { cache: "force-cache" });
        if (!res.ok) return "";
        const data = await dataURL(await res.blob());
        return css.replace(src![0], `src: url("${data}")`);
      } catch {
        return "";
      }
    }),
  );
  return texts.filter(Boolean);
}
