// Custom elements whose content lives in a closed shadow root: no script
// outside can read it, and the renderer clones such a host as an empty
// element that collapses (an inline one to nothing), so everything after it
// moves up. The host keeps its measured box instead: drawn empty, with only
// the look its own computed style gives it, the page around it stays put.

// The on-screen box of each sealed host, by element.
export type Sealed = Map<Element, DOMRect>;

function rendersLightContent(el: Element): boolean {
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 1) return true;
    if (n.nodeType === 3 && /\S/.test(n.textContent || "")) return true;
  }
  return false;
}

// A defined custom element without an open root, with nothing of its own in
// the light tree, that still takes room on the page: something the page
// cannot see draws it.
export function isSealedHost(el: Element, r: DOMRect): boolean {
  if (!el.localName.includes("-") || (el as HTMLElement).shadowRoot) return false;
  if (typeof customElements === "undefined" || !customElements.get(el.localName)) return false;
  return r.width > 0 && r.height > 0 && !rendersLightContent(el);
}

// An inline host taller than its line holds block content: it breaks its
// line around that content, which a block of the same size does as well.
function sealedDisplay(cs: CSSStyleDeclaration, r: DOMRect): string {
  if (cs.display !== "inline") return cs.display;
  const line = parseFloat(cs.lineHeight) || 1.5 * (parseFloat(cs.fontSize) || 16);
  return r.height > line * 1.5 ? "block" : "inline-block";
}

const px = (v: string) => parseFloat(v) || 0;

// The room a block held in an inline host keeps above or below it, read
// from the gap to the sibling on that side: the block's own margins are out
// of reach, and a margin no larger than the sibling's collapses into it.
function gapTo(el: Element, r: DOMRect, above: boolean): number {
  const sib = above ? el.previousElementSibling : el.nextElementSibling;
  if (!sib) return 0;
  const cs = getComputedStyle(sib);
  if (cs.position === "absolute" || cs.position === "fixed" || cs.float !== "none" || cs.display === "none") return 0;
  const s = sib.getBoundingClientRect();
  const gap = above ? r.top - s.bottom : s.top - r.bottom;
  return gap > px(above ? cs.marginBottom : cs.marginTop) + 0.5 ? gap : 0;
}

// pairs: each page element with its clone.
export function keepSealedBoxes(sealed: Sealed, pairs: Map<Element, HTMLElement>): void {
  for (const [el, r] of sealed) {
    const clone = pairs.get(el);
    if (!clone) continue;
    const s = clone.style;
    const cs = getComputedStyle(el);
    const display = sealedDisplay(cs, r);
    s.setProperty("display", display, "important");
    if (display === "block" && cs.display === "inline") s.setProperty("margin", `${gapTo(el, r, true)}px 0 ${gapTo(el, r, false)}px`, "important");
    s.setProperty("box-sizing", "border-box", "important");
    s.setProperty("width", `${r.width}px`, "important");
    s.setProperty("height", `${r.height}px`, "important");
    s.setProperty("overflow", "hidden", "important");
  }
}
