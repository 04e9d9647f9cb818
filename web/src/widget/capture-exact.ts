// Computed styles give a length of a million px or more with six significant
// digits ("1.79968e+06px" for 1799676 px), and so does an element's style
// attribute, which is what the picture's text carries: the rows of a long
// virtualised list, placed that far down, were copied up to 5 px off, unevenly
// spaced and overlapping. Such values are read again as numbers and written
// into a style sheet of the clone, whose text is kept as it is written.

const ROUNDED = /\d(?:\.\d+)?e[+-]?\d/i;
const MARK = "data-tvn-exact";

function unitSuffix(unit: string): string {
  if (unit === "number") return "";
  if (unit === "percent") return "%";
  return unit;
}

// The property's value as the page laid it out, written in full; null when it
// cannot be read as a number or a transform.
function exactValue(map: StylePropertyMapReadOnly, prop: string): string | null {
  let v: CSSStyleValue | undefined;
  try {
    v = map.get(prop);
  } catch {
    return null;
  }
  if (typeof CSSUnitValue !== "undefined" && v instanceof CSSUnitValue) return `${v.value}${unitSuffix(v.unit)}`;
  if (typeof CSSTransformValue !== "undefined" && v instanceof CSSTransformValue) {
    try {
      return v.toMatrix().toString();
    } catch {
      return null;
    }
  }
  return null;
}

// Rewrites the rounded values the clones took from their page elements; a
// value the renderer set itself (not the page's) is left alone.
export function exactLengths(pairs: Map<Element, HTMLElement>, root: HTMLElement): void {
  const rules: string[] = [];
  for (const [orig, clone] of pairs) {
    const text = clone.getAttribute("style");
    if (!text || !ROUNDED.test(text) || typeof orig.computedStyleMap !== "function") continue;
    const s = clone.style;
    let computed: CSSStyleDeclaration | null = null;
    let map: StylePropertyMapReadOnly | null = null;
    const fixes: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const prop = s[i];
      const value = s.getPropertyValue(prop);
      if (!ROUNDED.test(value)) continue;
      computed ??= getComputedStyle(orig);
      if (computed.getPropertyValue(prop) !== value) continue;
      map ??= orig.computedStyleMap();
      const exact = exactValue(map, prop);
      if (exact) fixes.push(`${prop}:${exact} !important`);
    }
    if (!fixes.length) continue;
    clone.setAttribute(MARK, String(rules.length));
    rules.push(`[${MARK}="${rules.length}"]{${fixes.join(";")}}`);
  }
  if (!rules.length) return;
  const sheet = root.ownerDocument.createElement("style");
  sheet.textContent = rules.join("\n");
  root.appendChild(sheet);
}

// Below this, a length set as a property keeps its place to a twentieth of
// a pixel; such places are set as properties, which a page's policy against
// inline style attributes lets pass.
const EXACT_AS_PROPERTY = 1e5;

// Sets an element's place; a far one in its style attribute's own text, where
// the numbers stay as written (setting them as properties would write the
// attribute again, rounded). Its other properties are set before.
export function placeExactly(el: HTMLElement, left: number, top: number): void {
  if (Math.abs(left) < EXACT_AS_PROPERTY && Math.abs(top) < EXACT_AS_PROPERTY) {
    el.style.setProperty("left", `${left}px`, "important");
    el.style.setProperty("top", `${top}px`, "important");
    return;
  }
  el.style.removeProperty("left");
  el.style.removeProperty("top");
  const text = (el.getAttribute("style") || "").replace(/;?\s*$/, "");
  el.setAttribute("style", `${text};left:${left}px !important;top:${top}px !important`);
}
