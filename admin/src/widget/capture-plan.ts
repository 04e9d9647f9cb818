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

function stubStyle(el: Element, cs: CSSStyleDeclaration, r: DOMRect): string {
  const he = el as HTMLElement;
  const w = he.offsetWidth ?? r.width;
  const h = he.offsetHeight ?? r.height;
  const display = cs.display === "list-item" ? "block" : cs.display;
  return [
    `display:${display}`,
    `box-sizing:border-box`,
    `width:${w}px`,
    `height:${h}px`,
    `min-width:0`,
    `min-height:0`,
    `max-width:none`,
    `max-height:none`,
    `margin:${cs.marginTop} ${cs.marginRight} ${cs.marginBottom} ${cs.marginLeft}`,
    `padding:0`,
    `border:0`,
    `float:${cs.float}`,
    `clear:${cs.clear}`,
    `flex:none`,
    `order:${cs.order}`,
    `align-self:${cs.alignSelf}`,
    `grid-area:${cs.gridArea}`,
    `visibility:hidden`,
  ].join(";");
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

  const visit = async (el: Element, inPinned: boolean): Promise<void> => {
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
        plan.stubs.set(el, { style: stubStyle(el, cs, r) });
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
    for (let c = first; c; c = c.nextElementSibling) await visit(c, pinned);
  };
  const root = document.documentElement;
  if (hidesScrollbar(root, getComputedStyle(root))) plan.noScrollbar.add(root);
  for (let c = root.firstElementChild; c; c = c.nextElementSibling) await visit(c, false);
  return plan;
}
