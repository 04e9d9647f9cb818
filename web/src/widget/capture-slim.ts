// Shrinks the clone before it is serialised. The renderer copies each
// element's computed style inline, including every property its parent set
// and every custom property in scope; on a long page that is most of the SVG,
// and the browser parses and lays out that SVG in one task. Computed values
// are absolute, so an inherited property equal to the parent's inline value
// arrives by inheritance, and custom properties have already been resolved.

import { slicer } from "./capture-plan";

const INHERITED = new Set([
  "color",
  "font-family",
  "font-size",
  "font-style",
  "font-weight",
  "font-stretch",
  "font-kerning",
  "font-optical-sizing",
  "font-feature-settings",
  "font-variation-settings",
  "font-size-adjust",
  "font-palette",
  "font-variant-caps",
  "font-variant-east-asian",
  "font-variant-ligatures",
  "font-variant-numeric",
  "font-variant-position",
  "font-variant-alternates",
  "font-variant-emoji",
  "font-synthesis-weight",
  "font-synthesis-style",
  "font-synthesis-small-caps",
  "line-height",
  "letter-spacing",
  "word-spacing",
  "text-align",
  "text-align-last",
  "text-indent",
  "text-transform",
  "text-shadow",
  "text-rendering",
  "text-underline-position",
  "text-underline-offset",
  "text-decoration-skip-ink",
  "text-wrap-mode",
  "text-wrap-style",
  "white-space-collapse",
  "word-break",
  "overflow-wrap",
  "line-break",
  "hyphens",
  "tab-size",
  "direction",
  "writing-mode",
  "text-orientation",
  "visibility",
  "cursor",
  "pointer-events",
  "caret-color",
  "color-scheme",
  "quotes",
  "orphans",
  "widows",
  "image-rendering",
  "forced-color-adjust",
  "print-color-adjust",
  "paint-order",
  "-webkit-font-smoothing",
  "-webkit-text-fill-color",
  "-webkit-text-stroke-color",
  "-webkit-text-stroke-width",
  "-webkit-locale",
  "-webkit-rtl-ordering",
  "list-style-type",
  "list-style-position",
  "list-style-image",
  "border-collapse",
  "-webkit-border-horizontal-spacing",
  "-webkit-border-vertical-spacing",
  "caption-side",
  "empty-cells",
]);

// Elements whose own defaults (read from a fresh one in the renderer's frame)
// hold wherever they stand: the browser's rules for them that depend on the
// context set only inherited values or margins, which are never dropped this
// way. Any other property they lack inline takes that default.
const BARE = new Set([
  ..."div span section article nav header footer main aside li p a strong b em i code kbd samp small".split(" "),
  ..."ol ul dl dt dd h1 h2 h3 h4 h5 h6 pre blockquote figure figcaption label img".split(" "),
]);

// Not dropped even when equal to the initial value: sizes and places are
// resolved against the layout, colours that start as currentcolor follow the
// element's colour, a zero line width means "none" only while the line style
// is none, and an origin matters only under a transform. (The last two kinds
// are dropped by their own rules below.)
const RESOLVED =
  /^(width|height|inline-size|block-size|(min|max)-(width|height|inline-size|block-size)|top|left|right|bottom|inset.*|margin.*|transform-origin|perspective-origin|(border.*|outline|text-decoration|column-rule|row-rule|text-emphasis)-color|(border.*|outline|column-rule|row-rule)-width|display|position)$/;
const CURRENT_COLOR = /^(border-(top|right|bottom|left)|outline|text-decoration|column-rule|row-rule|text-emphasis)-color$/;
const LINE_WIDTH = /^(border-(top|right|bottom|left)|outline|column-rule|row-rule)-width$/;

// Logical longhands repeat the physical ones the renderer also copies; in a
// horizontal left-to-right page they name the same sides.
const LOGICAL = /(^|-)(block|inline)(-start|-end)?(-|$)/;
function physical(name: string): string {
  return name
    .replace(/^(min-|max-)?block-size$/, "$1height")
    .replace(/^(min-|max-)?inline-size$/, "$1width")
    .replace(/^inset-/, "")
    .replace("block-start", "top")
    .replace("block-end", "bottom")
    .replace("inline-start", "left")
    .replace("inline-end", "right");
}

// Initial computed values of a bare element, read in the renderer's frame.
// A link's are those of one without an address: in the picture, a document
// drawn as an image, no link counts as one, and the underline and colour its
// rules gave it on the page must stay.
function initialValues(doc: Document | null, tag: string, cache: Map<string, Map<string, string>>): Map<string, string> | null {
  let m = cache.get(tag);
  if (m) return m;
  if (!doc?.body) return null;
  const el = doc.createElement(tag);
  doc.body.appendChild(el);
  const cs = doc.defaultView!.getComputedStyle(el);
  m = new Map();
  for (let i = 0; i < cs.length; i++) {
    const name = cs.item(i);
    if (!INHERITED.has(name) && !RESOLVED.test(name)) m.set(name, cs.getPropertyValue(name));
  }
  el.remove();
  cache.set(tag, m);
  return m;
}

// Form controls keep the browser's own look only while no border, background
// or corner radius is set on them: copied inline, even the browser's own
// values made the picture draw them flat with a light 3-D border. Values equal
// to those of a fresh control of the same kind and colour scheme are left off.
const CONTROL = /^(button|select|input|textarea)$/;
const BOX = /^(border|background)/;
function controlValues(doc: Document | null, c: HTMLElement, cache: Map<string, Map<string, string>>): Map<string, string> | null {
  const type = c.localName === "input" ? (c.getAttribute("type") ?? "") : "";
  const scheme = c.style.getPropertyValue("color-scheme");
  const key = `${c.localName} ${type} ${scheme}`;
  let m = cache.get(key);
  if (m) return m;
  if (!doc?.body) return null;
  const el = doc.createElement(c.localName);
  if (type) el.setAttribute("type", type);
  el.style.setProperty("color-scheme", scheme);
  doc.body.appendChild(el);
  const cs = doc.defaultView!.getComputedStyle(el);
  m = new Map();
  // (the computed style lists background-position, not its longhands)
  const names = [...Array.from(cs).filter((n) => BOX.test(n)), "background-position-x", "background-position-y"];
  for (const name of names) m.set(name, cs.getPropertyValue(name));
  el.remove();
  cache.set(key, m);
  return m;
}

// Elements the browser's own style sheet gives no inherited property: a
// value dropped from them really comes from the parent. (Links, headings,
// code, lists, tables and form controls have rules of their own.)
const PLAIN = new Set([
  "div",
  "span",
  "p",
  "section",
  "article",
  "nav",
  "header",
  "footer",
  "main",
  "aside",
  "li",
  "dd",
  "dt",
  "figure",
  "figcaption",
  "blockquote",
  "img",
  "label",
  "form",
]);

// Elements the browser's own style sheet gives these inherited properties:
// the others arrive from the parent.
const OWN_INHERITED = new Map(
  Object.entries({
    a: "color cursor",
    strong: "font-weight",
    b: "font-weight",
    em: "font-style",
    i: "font-style",
    small: "font-size",
    h1: "font-size font-weight",
    h2: "font-size font-weight",
    h3: "font-size font-weight",
    h4: "font-size font-weight",
    h5: "font-size font-weight",
    h6: "font-size font-weight",
    ol: "list-style-type",
    ul: "list-style-type",
  }).map(([tag, names]) => [tag, new Set(names.split(" "))]),
);

const XHTML = "http://www.w3.org/1999/xhtml";

// What counts is the parent in the clone, whatever the page's tree was.
// Children are visited before their parents, so each compares against the
// parent's full inline style (a value the parent drops in turn equals its own
// parent's).
// frame: an empty document of the page's origin, for initial values.
// The clone is not in the page yet, so the work pauses for the page freely.
export async function slimStyles(root: Element, frame: Document | null): Promise<void> {
  const tick = slicer();
  const cache = new Map<string, Map<string, string>>();
  const all = [root as HTMLElement, ...root.querySelectorAll<HTMLElement>("*")];
  // Pages written right to left or vertically keep their logical properties.
  const sideways = all.some((e) => {
    const s = e.style;
    return s && ((s.direction && s.direction !== "ltr") || (s.writingMode && s.writingMode !== "horizontal-tb"));
  });
  for (let i = all.length - 1; i >= 0; i--) {
    await tick();
    const c = all[i];
    const s = c.style;
    if (!s || c.namespaceURI !== XHTML) continue;
    const parent = c.parentElement;
    const own = OWN_INHERITED.get(c.localName);
    const inherits = parent !== null && (PLAIN.has(c.localName) || !!own) && parent.namespaceURI === XHTML;
    const ps = parent?.style;
    const initial = BARE.has(c.localName) ? initialValues(frame, c.localName, cache) : null;
    const value = (name: string) => s.getPropertyValue(name);
    const gone: string[] = [];
    for (let j = 0; j < s.length; j++) {
      const name = s.item(j);
      const v = value(name);
      if (name.startsWith("--")) gone.push(name);
      else if (s.getPropertyPriority(name) || v === "") continue;
      else if (!sideways && LOGICAL.test(name) && physical(name) !== name && value(physical(name)) === v) gone.push(name);
      else if (inherits && ps && INHERITED.has(name)) {
        if (ps.getPropertyValue(name) === v && !own?.has(name)) gone.push(name);
      } else if (initial) {
        if (initial.get(name) === v) gone.push(name);
        else if (CURRENT_COLOR.test(name) && v === value("color")) gone.push(name);
        else if (LINE_WIDTH.test(name) && v === "0px" && ["", "none"].includes(value(name.replace(/width$/, "style")))) gone.push(name);
        else if (name === "transform-origin" && !hasTransform(s)) gone.push(name);
        else if (name === "perspective-origin" && ["", "none"].includes(value("perspective"))) gone.push(name);
      }
    }
    const control = CONTROL.test(c.localName) ? controlValues(frame, c, cache) : null;
    if (control)
      for (let j = 0; j < s.length; j++) {
        const name = s.item(j);
        if (BOX.test(name) && control.get(name) === value(name)) gone.push(name);
      }
    for (const name of gone) s.removeProperty(name);
  }
}

function hasTransform(s: CSSStyleDeclaration): boolean {
  return ["transform", "rotate", "scale", "translate", "offset-path"].some((p) => !["", "none"].includes(s.getPropertyValue(p)));
}
