// The web fonts a capture embeds: only the faces the browser has loaded, which
// are the ones text on the page uses (faces load lazily, per unicode range).
// Embedding every face a style sheet declares made pictures of several MB
// whose decoding stalled the page for seconds.

import { slicer } from "./capture-plan";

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

// A style sheet text of the loaded faces with their files inlined; "" when
// the page uses no web font.
export async function loadedFontCss(): Promise<string> {
  const want = new Set<string>();
  document.fonts.forEach((f) => {
    if (f.status === "loaded") want.add(faceKey(f.family, f.weight, f.style, f.unicodeRange));
  });
  if (!want.size) return "";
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
  return texts.filter(Boolean).join("\n");
}
