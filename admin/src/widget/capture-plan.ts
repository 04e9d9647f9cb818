// Decides which parts of the page a capture has to clone. Only elements that
// meet the captured rectangle are cloned in full; an out-of-sight element whose
// content stays inside its own box becomes a stub (an empty box of its size,
// so the layout around it holds), and its subtree is never visited. Fixed and
// sticky elements in sight are noted with their on-screen boxes, because a
// clone has no scroll position to place them by. The walk yields to the page
// every few milliseconds.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Stub {
  style: string;
}

export interface Pinned {
  el: Element;
  rect: DOMRect;
  sticky: boolean;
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
}

const SLICE_MS = 8;
const MAX_ANCHORS = 24;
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

// Only what differs from a plain empty div is written: a long page has
// thousands of stubs.
function makeStub(el: Element, cs: CSSStyleDeclaration, r: DOMRect, parentDisplay: string): Stub {
  const he = el as HTMLElement;
  const w = he.offsetWidth ?? r.width;
  // The on-screen height keeps the fraction that offsetHeight rounds away
  // (thousands of stubs above the view add up); a transformed box has only
  // its layout height.
  const h = he.offsetHeight !== undefined && Math.abs(he.offsetHeight - r.height) < 1 ? r.height : (he.offsetHeight ?? r.height);
  const display = cs.display === "list-item" ? "block" : cs.display;
  const margin = [cs.marginTop, cs.marginRight, cs.marginBottom, cs.marginLeft];
  const items = parentDisplay.includes("flex") || parentDisplay.includes("grid");
  const style = [
    `width:${w}px`,
    `height:${h}px`,
    `box-sizing:border-box`,
    `margin:${margin.join(" ")}`,
  ];
  // An image is an inline box that sits on the baseline as an inline-block does.
  if (display === "inline") style.push("display:inline-block");
  else if (display !== "block") style.push(`display:${display}`);
  if (cs.verticalAlign !== "baseline" && display.startsWith("inline")) style.push(`vertical-align:${cs.verticalAlign}`);
  if (cs.float !== "none") style.push(`float:${cs.float}`);
  if (cs.clear !== "none") style.push(`clear:${cs.clear}`);
  if (items) {
    style.push("min-width:0", "min-height:0", "flex:none", `order:${cs.order}`, `align-self:${cs.alignSelf}`, `grid-area:${cs.gridArea}`);
  }
  return { style: style.join(";") };
}

// True when nothing inside the element reaches out of its padding box.
function contained(el: Element): boolean {
  return el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1;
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

export async function makePlan(view: Rect, skip: (el: Element) => boolean): Promise<Plan> {
  const plan: Plan = { drop: new Set(), stubs: new Map(), pinned: [], anchors: [], noScrollbar: new Set() };
  const tick = slicer();

  const visit = async (el: Element, inPinned: boolean, parentDisplay: string): Promise<void> => {
    await tick();
    if (skip(el)) return;
    const r = el.getBoundingClientRect();
    const inSight = meets(r, view);
    const cs = getComputedStyle(el);
    if (!inSight) {
      if (cs.display === "none" || cs.position === "fixed" || (cs.position === "absolute" && contained(el))) {
        plan.drop.add(el);
        return;
      }
      if (cs.position !== "absolute" && STUBBABLE.has(cs.display) && r.width * r.height > 0 && contained(el)) {
        plan.stubs.set(el, makeStub(el, cs, r, parentDisplay));
        return;
      }
      // An image out of sight would still be fetched and embedded whole.
      if (el.localName === "img" && cs.position !== "absolute" && r.width * r.height > 0) {
        plan.stubs.set(el, makeStub(el, cs, r, parentDisplay));
        return;
      }
    }
    let pinned = inPinned;
    if (!inPinned && inSight && (cs.position === "fixed" || cs.position === "sticky")) {
      // Fixed inside a transformed ancestor scrolls with it: only viewport-fixed ones are pinned.
      if (cs.position === "sticky" || (el as HTMLElement).offsetParent === null) {
        plan.pinned.push({ el, rect: r, sticky: cs.position === "sticky" });
        pinned = true;
      }
    }
    if (hidesScrollbar(el, cs)) plan.noScrollbar.add(el);
    // Shadow content is cloned whole.
    if ((el as HTMLElement).shadowRoot) return;
    const first = el.firstElementChild;
    if (inSight && !pinned && !first && r.width > 0 && r.height > 0 && plan.anchors.length < MAX_ANCHORS)
      plan.anchors.push({ el, rect: r });
    for (let c = first; c; c = c.nextElementSibling) await visit(c, pinned, cs.display);
  };
  const root = document.documentElement;
  if (hidesScrollbar(root, getComputedStyle(root))) plan.noScrollbar.add(root);
  const rootDisplay = getComputedStyle(root).display;
  for (let c = root.firstElementChild; c; c = c.nextElementSibling) await visit(c, false, rootDisplay);
  return plan;
}
