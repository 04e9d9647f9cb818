// Decides which parts of the page a capture has to clone. Only elements that
// meet the captured rectangle are cloned in full; an out-of-sight element whose
// content stays inside its own box becomes a stub (an empty box of its size,
// so the layout around it holds), and its subtree is never visited. Fixed and
// sticky elements in sight are noted with their on-screen boxes, because a
// clone has no scroll position to place them by. The walk yields to the page
// every few milliseconds.

import { deepElements, holdsFixed } from "./capture-deep";
import { rootLayer } from "./capture-layer";
import { isSealedHost, type Sealed } from "./capture-sealed";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Stub {
  // "" for a stub folded into the one before it.
  style: string;
}

export interface Pinned {
  el: Element;
  rect: DOMRect;
  sticky: boolean;
  // The z-index it is painted with once lifted under the clone's root.
  layer: string | null;
}

export interface Plan {
  // Left out of the clone: out of sight and without effect on the layout.
  drop: Set<Element>;
  stubs: Map<Element, Stub>;
  pinned: Pinned[];
  // Leaves in sight with their on-screen boxes: where the clone is measured
  // against the page.
  anchors: { el: Element; rect: DOMRect }[];
  // Elements whose scroll bars the page does not show.
  noScrollbar: Set<Element>;
  // Elements whose height the clone must leave to the layout: a child's
  // bottom margin collapses through them, which a fixed height would stop.
  freeHeight: Set<Element>;
  // Hosts of closed shadow roots, drawn as empty boxes of their size.
  sealed: Sealed;
  // The slots inside the components in sight.
  slots: HTMLSlotElement[];
  // The fonts text in sight is set in: family (lower case, unquoted) to the
  // weights and styles it is used with and the characters drawn in it.
  fonts: FontUse;
}

export type FontUse = Map<string, { looks: Set<string>; chars: Set<string> }>;

const SLICE_MS = 8;
const MAX_ANCHORS = 24;
const MAX_SHADOW_ELEMENTS = 2000;
// Block-level boxes that can stand in for their content with a fixed size.
const STUBBABLE = new Set(["block", "flow-root", "flex", "grid", "list-item", "table", "inline-block", "inline-flex", "inline-grid", "table-cell"]);

export const pause = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });

// Awaits a pause whenever the current slice of work has run long enough.
export function slicer(): () => Promise<void> {
  let start = performance.now();
  return async () => {
    if (performance.now() - start < SLICE_MS) return;
    await pause();
    start = performance.now();
  };
}

function meets(r: DOMRect, v: Rect): boolean {
  return r.right > v.x && r.left < v.x + v.w && r.bottom > v.y && r.top < v.y + v.h;
}

const px = (v: string) => parseFloat(v) || 0;

// Adjoining margins collapse into the largest positive one plus the most
// negative one.
const collapse = (m: number[]) => Math.max(0, ...m) + Math.min(0, ...m);

const inFlow = (cs: CSSStyleDeclaration) =>
  cs.display !== "none" && cs.display !== "contents" && cs.position !== "absolute" && cs.position !== "fixed" && cs.float === "none";

// The first (or last) in-flow child element, or null when text or an inline
// box comes first (a line box then stands between the margins).
function edgeChild(el: Element, top: boolean): { el: Element; cs: CSSStyleDeclaration } | null {
  for (let n = top ? el.firstChild : el.lastChild, i = 0; n && i < 32; n = top ? n.nextSibling : n.previousSibling, i++) {
    if (n.nodeType === 3 && /\S/.test(n.textContent || "")) return null;
    if (n.nodeType !== 1) continue;
    const cs = getComputedStyle(n as Element);
    if (!inFlow(cs)) continue;
    return cs.display.startsWith("inline") ? null : { el: n as Element, cs };
  }
  return null;
}

// The margins that meet at one edge of an element: its own, and those of
// descendants that collapse through it (seen from the page's geometry: the
// child's border edge lies on the parent's). An element's stub keeps them,
// or the content around it moves by the lost margin.
function edgeMargins(el: Element, cs: CSSStyleDeclaration, r: DOMRect, top: boolean, depth = 0): number[] {
  const own = [px(top ? cs.marginTop : cs.marginBottom)];
  if (depth > 8 || px(top ? cs.paddingTop : cs.paddingBottom) || px(top ? cs.borderTopWidth : cs.borderBottomWidth)) return own;
  const c = edgeChild(el, top);
  if (!c) return own;
  const cr = c.el.getBoundingClientRect();
  if (Math.abs(top ? cr.top - r.top : r.bottom - cr.bottom) > 0.5) return own;
  return own.concat(edgeMargins(c.el, c.cs, cr, top, depth + 1));
}

// An element's border box in layout px: the on-screen size, which keeps the
// fraction that offsetWidth and offsetHeight round away, unless a transform
// changed it (then the layout size). A box made a fraction narrower than on
// screen can wrap its last word onto a new line.
export function layoutSize(el: Element, r: DOMRect): { w: number; h: number } {
  const he = el as HTMLElement;
  const pick = (layout: number | undefined, seen: number) => (layout && Math.abs(layout - seen) >= 1 ? layout : seen);
  return { w: pick(he.offsetWidth, r.width), h: pick(he.offsetHeight, r.height) };
}

interface StubBox {
  el: Element;
  r: DOMRect;
  // In a block's flow: may be folded with its neighbours into one box.
  foldable: boolean;
  top: number;
  bottom: number;
  parts: string[];
}

// Only what differs from a plain empty div is written: a long page has
// thousands of stubs.
function makeStub(el: Element, cs: CSSStyleDeclaration, r: DOMRect, parentDisplay: string): StubBox {
  const he = el as HTMLElement;
  // Fractions count: thousands of stubs above the view add up, and table
  // columns are sized from their cells.
  const { w, h } = layoutSize(el, r);
  const upright = he.offsetHeight !== undefined && Math.abs(he.offsetHeight - r.height) < 1;
  // A table stub is a block that keeps beside floats as a table does: an
  // empty table has no height in quirks mode, in which the clone of such a
  // page is measured (the picture itself is always laid out in standards mode).
  const display = cs.display === "list-item" ? "block" : cs.display === "table" ? "flow-root" : cs.display;
  const items = parentDisplay.includes("flex") || parentDisplay.includes("grid");
  const block = display === "block" && !items && cs.float === "none";
  const top = block ? collapse(edgeMargins(el, cs, r, true)) : px(cs.marginTop);
  const bottom = block ? collapse(edgeMargins(el, cs, r, false)) : px(cs.marginBottom);
  const parts = [`width:${w}px`, `height:${h}px`, `box-sizing:border-box`, `margin:${top}px ${cs.marginRight} ${bottom}px ${cs.marginLeft}`];
  // An image is an inline box that sits on the baseline as an inline-block does.
  if (display === "inline") parts.push("display:inline-block");
  else if (display !== "block") parts.push(`display:${display}`);
  if (cs.verticalAlign !== "baseline" && display.startsWith("inline")) parts.push(`vertical-align:${cs.verticalAlign}`);
  if (cs.float !== "none") parts.push(`float:${cs.float}`);
  if (cs.clear !== "none") parts.push(`clear:${cs.clear}`);
  if (items) {
    parts.push("min-width:0", "min-height:0", "flex:none", `order:${cs.order}`, `align-self:${cs.alignSelf}`, `grid-area:${cs.gridArea}`);
  }
  // A summary stays one (its details would show a default one otherwise).
  const foldable = block && upright && cs.clear === "none" && el.localName !== "summary";
  return { el, r, foldable, top, bottom, parts };
}

// Consecutive stubs in a block's flow become one box from the first one's
// top to the last one's bottom (the margins between them included, as the
// page collapsed them): a long page is thousands of them, and the picture's
// size is what the browser decodes in one go.
function foldStubs(parent: Element, plan: Plan, boxes: Map<Element, StubBox>): void {
  let run: StubBox[] = [];
  const flush = () => {
    if (run.length > 1) {
      const first = run[0];
      const last = run[run.length - 1];
      const w = Math.max(...run.map((b) => b.r.width));
      const h = last.r.bottom - first.r.top;
      plan.stubs.set(first.el, { style: `width:${w}px;height:${h}px;margin:${first.top}px 0 ${last.bottom}px` });
      for (const b of run.slice(1)) plan.stubs.set(b.el, { style: "" });
    }
    run = [];
  };
  for (let n = parent.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3) {
      if (/\S/.test(n.textContent || "")) flush();
      continue;
    }
    if (n.nodeType !== 1) continue;
    const el = n as Element;
    if (plan.drop.has(el)) continue;
    const b = boxes.get(el);
    if (b?.foldable) run.push(b);
    else flush();
  }
  flush();
}

// Whether a child's bottom margin collapses through the element in the page.
function bottomCollapses(el: Element, cs: CSSStyleDeclaration, r: DOMRect): boolean {
  if (cs.display !== "block" && cs.display !== "list-item") return false;
  if (cs.float !== "none" || cs.position === "absolute" || cs.position === "fixed") return false;
  if (cs.overflowX !== "visible" || cs.overflowY !== "visible" || /layout|paint|strict|content/.test(cs.contain)) return false;
  const m = edgeMargins(el, cs, r, false);
  return m.length > 1 && m.slice(1).some((v) => v !== 0);
}

// True when nothing inside the element reaches out of its padding box far
// enough to be seen (content overflowing a narrow column sideways far above
// the view is never drawn).
function outOfReach(el: Element, r: DOMRect, view: Rect): boolean {
  const over = { x: Math.max(0, el.scrollWidth - el.clientWidth), y: Math.max(0, el.scrollHeight - el.clientHeight) };
  if (over.x <= 1 && over.y <= 1) return true;
  return !meets(new DOMRect(r.x, r.y, r.width + over.x, r.height + over.y), view);
}

// An inline-level box sits on its line by its baseline, the last line of
// text inside it; an empty stub has none and sits on its bottom edge, which
// changes the height of its line and moves what follows. Small ones (a
// button, a field, a badge) are cloned instead.
const INLINE_BOXES = new Set(["inline-block", "inline-flex", "inline-grid"]);
const SMALL = 32;
function keepsBaseline(el: Element, cs: CSSStyleDeclaration): boolean {
  if (!INLINE_BOXES.has(cs.display) || el.localName === "img") return false;
  let n = 0;
  for (let d = el.firstElementChild; d; ) {
    if (++n > SMALL) return false;
    if (d.firstElementChild) d = d.firstElementChild;
    else {
      while (d && d !== el && !d.nextElementSibling) d = d.parentElement;
      d = d && d !== el ? d.nextElementSibling : null;
    }
  }
  return true;
}

// An element whose children, if any, are empty boxes in the flow.
function bare(el: Element): boolean {
  const kids = el.children;
  if (kids.length > 8) return false;
  for (const k of Array.from(kids)) if (k.firstElementChild || getComputedStyle(k).position !== "static") return false;
  return true;
}

function noteFont(fonts: FontUse, cs: CSSStyleDeclaration, text: string): void {
  const look = `${cs.fontWeight}|${cs.fontStyle}`;
  for (const fam of cs.fontFamily.split(",")) {
    const name = fam.replace(/["']/g, "").trim().toLowerCase();
    let u = fonts.get(name);
    if (!u) fonts.set(name, (u = { looks: new Set(), chars: new Set() }));
    u.looks.add(look);
    for (const ch of text) if (ch > " ") u.chars.add(ch);
  }
}

// Records the fonts of an element's own text and of its pseudo-elements
// (icon fonts draw through them).
function noteText(el: Element, cs: CSSStyleDeclaration, fonts: FontUse): void {
  let text = "";
  for (let n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 3) text += n.textContent;
  const value = (el as HTMLInputElement).value;
  if ((el.localName === "input" || el.localName === "textarea") && typeof value === "string") text += value;
  if (/\S/.test(text)) noteFont(fonts, cs, text.slice(0, 4096));
  for (const pseudo of ["::before", "::after"]) {
    const ps = getComputedStyle(el, pseudo);
    const content = ps.content;
    if (content && content !== "none" && content !== "normal" && !content.startsWith("url(")) noteFont(fonts, ps, content);
  }
}

function hidesScrollbar(el: Element, cs: CSSStyleDeclaration): boolean {
  const ox = cs.overflowX;
  const oy = cs.overflowY;
  const scrolls = (o: string) => o === "scroll" || o === "auto" || o === "overlay";
  if (!scrolls(ox) && !scrolls(oy)) return false;
  const he = el as HTMLElement;
  const bx = parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth);
  const by = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
  return he.offsetWidth - he.clientWidth - bx < 1 && he.offsetHeight - he.clientHeight - by < 1;
}

// The elements seen in the view, with all their ancestors. Whether an element
// out of sight has nothing to show in the view is judged by its own box and
// scroll size, and those miss what lies outside its own flow: a box placed
// absolutely against an ancestor further up (a full-height wrapper whose
// content runs past it, a body of viewport height in quirks mode) or fixed
// to the screen. Such an ancestor must be cloned, not stubbed nor dropped.
// What is seen is found by asking what lies under a grid of points of the
// view: walking the whole page for it would cost what the stubs save.
const GRID = 16;
function shownChains(view: Rect, skip: (el: Element) => boolean): Set<Element> {
  const keep = new Set<Element>();
  for (let i = 0; i < GRID; i++)
    for (let j = 0; j < GRID; j++) {
      const x = view.x + ((i + 0.5) * view.w) / GRID;
      const y = view.y + ((j + 0.5) * view.h) / GRID;
      for (const hit of document.elementsFromPoint(x, y)) {
        if (skip(hit)) continue;
        for (let n: Element | null = hit; n && !keep.has(n); n = n.parentElement) keep.add(n);
      }
    }
  return keep;
}

export async function makePlan(view: Rect, skip: (el: Element) => boolean): Promise<Plan> {
  const plan: Plan = { drop: new Set(), stubs: new Map(), pinned: [], anchors: [], noScrollbar: new Set(), freeHeight: new Set(), sealed: new Map(), slots: [], fonts: new Map() };
  const tick = slicer();
  const keep = shownChains(view, skip);
  const boxes = new Map<Element, StubBox>();
  const stub = (b: StubBox) => {
    boxes.set(b.el, b);
    plan.stubs.set(b.el, { style: b.parts.join(";") });
  };

  const visit = async (el: Element, inPinned: boolean, parentDisplay: string): Promise<void> => {
    await tick();
    if (skip(el)) return;
    const r = el.getBoundingClientRect();
    const inSight = meets(r, view);
    const cs = getComputedStyle(el);
    if (!inSight && !keep.has(el)) {
      if (cs.display === "none" || cs.position === "fixed" || (cs.position === "absolute" && outOfReach(el, r, view))) {
        plan.drop.add(el);
        return;
      }
      // Empty ones too (an empty paragraph still has its margins), unless
      // they may hold a fixed or absolute box that is seen elsewhere.
      const sized = r.width * r.height > 0 || bare(el);
      if (
        cs.position !== "absolute" &&
        STUBBABLE.has(cs.display) &&
        sized &&
        outOfReach(el, r, view) &&
        !keepsBaseline(el, cs) &&
        !holdsFixed(el, MAX_SHADOW_ELEMENTS)
      ) {
        stub(makeStub(el, cs, r, parentDisplay));
        return;
      }
      // An image out of sight would still be fetched and embedded whole.
      if (el.localName === "img" && cs.position !== "absolute" && r.width * r.height > 0) {
        stub(makeStub(el, cs, r, parentDisplay));
        return;
      }
    }
    let pinned = inPinned;
    if (!inPinned && inSight && (cs.position === "fixed" || cs.position === "sticky")) {
      // Fixed inside a transformed ancestor scrolls with it: only viewport-fixed ones are pinned.
      if (cs.position === "sticky" || (el as HTMLElement).offsetParent === null) {
        plan.pinned.push({ el, rect: r, sticky: cs.position === "sticky", layer: rootLayer(el) });
        pinned = true;
      }
    }
    if (isSealedHost(el, r)) {
      plan.sealed.set(el, r);
      return;
    }
    // A select draws its chosen option itself: its options have no box on
    // the page, and taken for empty boxes out of sight they would become
    // stubs, leaving the select blank. It is cloned whole.
    if (el.localName === "select") {
      if (inSight) noteFont(plan.fonts, cs, Array.from((el as HTMLSelectElement).selectedOptions, (o) => o.text).join(" "));
      return;
    }
    if (hidesScrollbar(el, cs)) plan.noScrollbar.add(el);
    // Shadow content is cloned whole; what it fixes to the screen is pinned
    // as the page's own fixed parts are.
    const shadow = (el as HTMLElement).shadowRoot;
    if (shadow) {
      const inner = deepElements(shadow, MAX_SHADOW_ELEMENTS);
      const held: Element[] = [];
      for (const n of [...inner, ...deepElements(el, MAX_SHADOW_ELEMENTS)]) if (n.localName === "slot") plan.slots.push(n as HTMLSlotElement);
      for (const n of inner) {
        const ncs = getComputedStyle(n);
        if (inSight) noteText(n, ncs, plan.fonts);
        if (pinned || (ncs.position !== "fixed" && ncs.position !== "sticky") || held.some((h) => h.contains(n))) continue;
        const nr = n.getBoundingClientRect();
        if (!meets(nr, view) || (ncs.position === "fixed" && (n as HTMLElement).offsetParent !== null)) continue;
        plan.pinned.push({ el: n, rect: nr, sticky: ncs.position === "sticky", layer: rootLayer(n) });
        held.push(n);
      }
      return;
    }
    const first = el.firstElementChild;
    if (inSight && cs.visibility !== "hidden") noteText(el, cs, plan.fonts);
    if (inSight && !pinned && !first && r.width > 0 && r.height > 0 && plan.anchors.length < MAX_ANCHORS)
      plan.anchors.push({ el, rect: r });
    if (bottomCollapses(el, cs, r)) plan.freeHeight.add(el);
    for (let c = first; c; c = c.nextElementSibling) await visit(c, pinned, cs.display);
    if (cs.display === "block" || cs.display === "list-item" || cs.display === "flow-root") foldStubs(el, plan, boxes);
  };
  const root = document.documentElement;
  if (hidesScrollbar(root, getComputedStyle(root))) plan.noScrollbar.add(root);
  const rootDisplay = getComputedStyle(root).display;
  for (let c = root.firstElementChild; c; c = c.nextElementSibling) await visit(c, false, rootDisplay);
  return plan;
}
