// Renders a rectangle of the viewport as the tester sees it. The renderer
// clones the document into an SVG foreignObject, which has no scroll position
// and no viewport: the clone is reduced to what the plan keeps, laid out once
// in a hidden box to find where the page's visible content landed, and the
// SVG's view box is then set onto that spot. Fixed and sticky elements are
// put where they are on screen.

import { createContext, domToForeignObjectSvg } from "modern-screenshot";
import { draw, warmFaces } from "./capture-draw";
import { loadedFontCss } from "./capture-fonts";
import { fixFrames, framedRoot } from "./capture-frames";
import { exactLengths, placeExactly } from "./capture-exact";
import { carryFormState } from "./capture-forms";
import { keepSealedBoxes } from "./capture-sealed";
import { quirksLines } from "./capture-quirks";
import { slimStyles } from "./capture-slim";
import { flattenSlots } from "./capture-slots";
import { alignTicks, drawTicks, nativeTicksDrawn } from "./capture-ticks";
import { layoutSize, makePlan, slicer, type Plan, type Rect } from "./capture-plan";

export interface ViewOptions {
  scale: number;
  background: string;
  // Elements never drawn (the widget's own host).
  skip: (el: Element) => boolean;
  timeout: number;
}

const isElement = (n: Node): n is Element => n.nodeType === 1;

type Framed = { el: Element; clone: HTMLElement };

// Properties that cannot show in a still picture are not copied: the
// renderer reads every listed property of every element, and on a long page
// that is most of the clone's time. (will-change stays: it can make a
// stacking context.) Custom properties are resolved in the computed values.
const MOTION =
  /^(animation|transition|scroll-(behavior|snap|margin|padding|timeline)|view-timeline|overscroll-behavior|cursor$|pointer-events$|(-webkit-)?user-select$|touch-action$|caret-color$|-webkit-tap-highlight-color$|-webkit-user-drag$|--)/;
let stillProps: string[] | null = null;
function stillProperties(): string[] {
  if (!stillProps) {
    const style = getComputedStyle(document.documentElement);
    stillProps = [];
    for (let i = 0; i < style.length; i++) if (!MOTION.test(style[i])) stillProps.push(style[i]);
  }
  return stillProps;
}

// The children the renderer clones for an element, in its order.
function cloneSources(n: Node): Node[] {
  const out: Node[] = [];
  const shadow = isElement(n) ? (n as HTMLElement).shadowRoot : null;
  for (let c = shadow ? shadow.firstChild : n.firstChild; c; c = c.nextSibling) {
    if (c.nodeType === 8) continue;
    if (isElement(c) && c.localName === "slot" && typeof (c as HTMLSlotElement).assignedNodes === "function") {
      out.push(...(c as HTMLSlotElement).assignedNodes());
      continue;
    }
    out.push(c);
  }
  return out;
}

// Pairs each kept page element with its clone, puts stub boxes where the
// stubbed elements were, and returns the pairs.
function pairUp(orig: Element, clone: Element, plan: Plan, filter: (n: Node) => boolean, out: Map<Element, HTMLElement>, frames: Framed[]): void {
  out.set(orig, clone as HTMLElement);
  const framed = framedRoot(orig);
  if (framed && clone.localName === "html") {
    pairUp(framed, clone, plan, filter, out, frames);
    out.set(orig, clone as HTMLElement);
    frames.push({ el: orig, clone: clone as HTMLElement });
    return;
  }
  if (orig.localName === "video" || orig.localName !== clone.localName) return;
  let next: Node | null = clone.firstChild;
  for (const c of cloneSources(orig)) {
    if (isElement(c)) {
      const stub = plan.stubs.get(c);
      if (stub) {
        if (!stub.style) continue;
        // A details element without its summary shows a default one.
        const summary = c.localName === "summary";
        const box = clone.ownerDocument.createElement(summary ? "summary" : "div");
        box.setAttribute("style", summary ? stub.style + ";display:block;list-style:none" : stub.style);
        clone.insertBefore(box, next);
        continue;
      }
      if (c.localName === "style" || c.localName === "script" || !filter(c)) continue;
    } else if (!filter(c)) continue;
    if (!next) return;
    if (isElement(c) && isElement(next)) pairUp(c, next, plan, filter, out, frames);
    next = next.nextSibling;
  }
}

// A clone of a custom element is one too: laid out in the page it would run
// the page's connected callback, which may rebuild its content or scroll the
// page. Each becomes a plain element with the same attributes and children.
function disarm(pairs: Map<Element, HTMLElement>): void {
  if (typeof customElements === "undefined") return;
  for (const [orig, c] of pairs) {
    if (!c.localName.includes("-") || !customElements.get(c.localName)) continue;
    const plain = c.ownerDocument.createElement(getComputedStyle(orig).display === "inline" ? "span" : "div");
    for (const a of Array.from(c.attributes)) plain.setAttribute(a.name, a.value);
    while (c.firstChild) plain.appendChild(c.firstChild);
    c.replaceWith(plain);
    pairs.set(orig, plain);
  }
}

// The renderer copies a pseudo-element's content as a string with its quotes
// taken out, so an image given as content (url(data:...)) would be drawn as
// its own text. Those pseudo-elements get their real content back.
function restoreContentImages(root: Element, pairs: Map<Element, HTMLElement>, sheet: HTMLStyleElement | undefined): void {
  const text = sheet?.textContent;
  if (!sheet || !text || !text.includes("content: 'url(")) return;
  const orig = new Map<Element, Element>();
  for (const [o, c] of pairs) orig.set(c, o);
  const fixes: string[] = [];
  for (const rule of text.split("}\n")) {
    const open = rule.indexOf("{");
    if (open < 0 || !rule.includes("content: 'url(", open)) continue;
    for (const sel of rule.slice(0, open).split(",")) {
      const m = /^\.([\w-]+)(::?[\w-]+)$/.exec(sel.trim());
      const el = m && root.querySelector(`.${m[1]}`);
      const o = el && orig.get(el);
      if (!m || !o) continue;
      fixes.push(`.${m[1]}${m[2]}{content:${getComputedStyle(o, m[2]).content} !important}`);
    }
  }
  sheet.appendChild(sheet.ownerDocument.createTextNode(fixes.join("\n")));
}

// The renderer shifts the children of a scrolled box by its scroll offset
// (which is how a scrolled box inside the page is drawn), and so the page's
// own scroller too: the root in standards mode, the body in quirks mode. The
// clone is placed by its view box instead, against which the stubs put in
// later are not shifted: the page's scroll comes off again.
function unscroll(pairs: Map<Element, HTMLElement>): void {
  const scroller = document.scrollingElement;
  const clone = scroller && pairs.get(scroller);
  if (!scroller || !clone || (!scroller.scrollTop && !scroller.scrollLeft)) return;
  for (let c = clone.firstElementChild; c; c = c.nextElementSibling) {
    const s = (c as HTMLElement).style;
    if (!s || !s.transform) continue;
    const m = new DOMMatrix(s.transform);
    m.e += scroller.scrollLeft;
    m.f += scroller.scrollTop;
    s.setProperty("transform", m.isIdentity ? "none" : m.toString());
  }
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : 0;
}

export async function renderView(area: Rect, o: ViewOptions): Promise<HTMLCanvasElement> {
  // The renderer reads default styles from a frame of its own; it loads while
  // the page is planned (a frame still loading has no body).
  const sandbox = document.createElement("iframe");
  const sandboxReady = openSandbox(sandbox);
  try {
    return await render(area, o, sandbox, sandboxReady);
  } finally {
    sandbox.remove();
  }
}

async function render(area: Rect, o: ViewOptions, sandbox: HTMLIFrameElement, sandboxReady: Promise<unknown>): Promise<HTMLCanvasElement> {
  const root = document.documentElement;
  const ticksDrawn = nativeTicksDrawn();
  const plan = await makePlan(area, o.skip);
  const tick = slicer();
  // A noscript's content is text while scripts run; drawn it would show as markup.
  const filter = (n: Node) =>
    !isElement(n) || (n.localName !== "noscript" && !plan.drop.has(n) && !plan.stubs.has(n) && !o.skip(n));
  const live = root.getBoundingClientRect();
  const rootStyle = getComputedStyle(root);
  // Where the area's top left lies in the clone's coordinates.
  let origin = { x: area.x - live.left, y: area.y - live.top };
  let size = { w: Math.max(live.width, root.scrollWidth), h: Math.max(live.height, root.scrollHeight, 1) };

  const fix = async (cloneRoot: Node) => {
    if (!isElement(cloneRoot)) return;
    const pairs = new Map<Element, HTMLElement>();
    const frames: Framed[] = [];
    pairUp(root, cloneRoot, plan, filter, pairs, frames);
    unscroll(pairs);
    carryFormState(pairs);
    const ticks = (await ticksDrawn) ? [] : drawTicks(pairs);
    fixFrames(frames, pairs);
    disarm(pairs);
    keepSealedBoxes(plan.sealed, pairs);
    quirksLines(pairs);
    restoreContentImages(cloneRoot, pairs, context.svgStyleElement);
    const top = cloneRoot as HTMLElement;
    top.style.setProperty("width", `${live.width}px`, "important");
    top.style.setProperty("height", rootStyle.height === "0px" ? "0px" : `${live.height}px`, "important");
    top.style.setProperty("position", "relative");
    top.style.setProperty("margin", "0");
    for (const el of plan.noScrollbar) pairs.get(el)?.style.setProperty("overflow", "hidden", "important");
    for (const el of plan.freeHeight) {
      const s = pairs.get(el)?.style;
      s?.removeProperty("height");
      s?.removeProperty("block-size");
    }
    for (const el of [root, document.body]) {
      const c = el && pairs.get(el);
      if (c) c.style.setProperty("overflow", "visible", "important");
    }
    // Pinned elements leave the flow; a sticky one leaves a box of its size.
    const pinned: { clone: HTMLElement; rect: DOMRect }[] = [];
    for (const p of plan.pinned) {
      const c = pairs.get(p.el);
      if (!c) continue;
      const box = layoutSize(p.el, p.rect);
      if (p.sticky) {
        const holder = c.ownerDocument.createElement("div");
        const cs = getComputedStyle(p.el);
        holder.setAttribute(
          "style",
          `display:${cs.display === "inline" ? "inline-block" : cs.display};width:${box.w}px;height:${box.h}px;` +
            `margin:${cs.marginTop} ${cs.marginRight} ${cs.marginBottom} ${cs.marginLeft};flex:none;visibility:hidden`,
        );
        c.parentNode?.insertBefore(holder, c);
      }
      const s = c.style;
      s.setProperty("position", "absolute", "important");
      for (const side of ["top", "left"]) s.setProperty(side, "0px", "important");
      for (const side of ["right", "bottom"]) s.setProperty(side, "auto", "important");
      s.setProperty("margin", "0", "important");
      s.setProperty("box-sizing", "border-box", "important");
      s.setProperty("width", `${box.w}px`, "important");
      s.setProperty("height", `${box.h}px`, "important");
      if (p.layer !== null) s.setProperty("z-index", p.layer, "important");
      top.appendChild(c);
      pinned.push({ clone: c, rect: p.rect });
    }

    await slimStyles(top, sandbox.contentDocument);
    exactLengths(pairs, top);

    // Lay the clone out once, hidden, to see where things landed.
    const host = document.createElement("div");
    host.id = "__SANDBOX__tvn-measure";
    host.style.cssText = "position:absolute;left:-30000px;top:0;visibility:hidden;pointer-events:none;contain:layout style";
    const shadow = host.attachShadow({ mode: "open" });
    const parent = top.parentNode;
    shadow.appendChild(top);
    document.documentElement.appendChild(host);
    try {
      // Positions are taken against the host, which stands where the
      // renderer's frame will: the clone's root may not start at its top (a
      // negative margin of a first child collapses through it).
      alignTicks(ticks);
      const base = host.getBoundingClientRect();
      const lift = top.getBoundingClientRect();
      origin = { x: origin.x + lift.left - base.left, y: origin.y + lift.top - base.top };
      const dx: number[] = [];
      const dy: number[] = [];
      for (const a of plan.anchors) {
        const c = pairs.get(a.el);
        if (!c) continue;
        const m = c.getBoundingClientRect();
        if (m.width === 0 && m.height === 0) continue;
        dx.push(m.left - base.left - a.rect.left);
        dy.push(m.top - base.top - a.rect.top);
      }
      if (dy.length) origin = { x: median(dx) + area.x, y: median(dy) + area.y };
      // Pinned boxes go to their on-screen place relative to that origin.
      for (const p of pinned) {
        const m = p.clone.getBoundingClientRect();
        const want = { x: p.rect.left - area.x + origin.x, y: p.rect.top - area.y + origin.y };
        placeExactly(p.clone, want.x - (m.left - base.left), want.y - (m.top - base.top));
      }
      // The renderer's frame clips what lies left of or above it: the whole
      // clone moves right and down until the area starts inside the frame.
      const shift = { x: Math.max(0, -origin.x, -(lift.left - base.left)), y: Math.max(0, -origin.y, -(lift.top - base.top)) };
      // The clone is laid out and snapped to whole pixels before the view box
      // moves it: moved on by the fraction, its content lies on the same
      // fractions of a pixel as on screen and is snapped alike (a text line
      // half a pixel off is drawn blurred over two).
      shift.x += Math.ceil(origin.x + shift.x) - (origin.x + shift.x);
      shift.y += Math.ceil(origin.y + shift.y) - (origin.y + shift.y);
      top.style.setProperty("left", `${shift.x}px`, "important");
      top.style.setProperty("top", `${shift.y}px`, "important");
      origin = { x: origin.x + shift.x, y: origin.y + shift.y };
      size = {
        w: Math.max(size.w, top.scrollWidth) + shift.x + Math.abs(lift.left - base.left),
        h: Math.max(size.h, top.scrollHeight) + shift.y + Math.abs(lift.top - base.top),
      };
    } finally {
      host.remove();
      if (parent) parent.appendChild(top);
    }
  };

  // The font files are fetched and encoded while the page is cloned; they are
  // decoded, each on its own, just before the picture is drawn.
  const fonts = loadedFontCss(plan.fonts).catch(() => [] as string[]);
  await sandboxReady;
  const context = await createContext(root, {
    font: false,
    scale: o.scale,
    backgroundColor: o.background,
    width: area.w,
    height: area.h,
    timeout: o.timeout,
    filter,
    features: { copyScrollbar: false, restoreScrollPosition: true },
    includeStyleProperties: stillProperties(),
    onCloneEachNode: () => tick(),
    onCloneNode: fix,
    onCreateForeignObjectSvg: (svg) => {
      const fo = svg.querySelector("foreignObject");
      if (fo) {
        fo.setAttribute("width", String(Math.max(size.w, origin.x + area.w)));
        fo.setAttribute("height", String(Math.max(size.h, origin.y + area.h)));
      }
      svg.setAttribute("viewBox", `${origin.x} ${origin.y} ${area.w} ${area.h}`);
    },
  });
  context.sandbox = sandbox;
  context.autoDestruct = true;
  // (the page is cloned here)
  const unflatten = flattenSlots(plan.slots);
  const svg = await domToForeignObjectSvg(context).finally(unflatten);
  const css = await fonts;
  const held = await warmFaces(css);
  try {
    return await draw(svg, css, area, o);
  } finally {
    held.length = 0;
  }
}

function openSandbox(sandbox: HTMLIFrameElement): Promise<unknown> {
  sandbox.id = "__SANDBOX__tvn";
  sandbox.width = "0";
  sandbox.height = "0";
  sandbox.style.cssText = "visibility:hidden;position:fixed";
  return new Promise((resolve) => {
    sandbox.onload = resolve;
    sandbox.srcdoc = '<!DOCTYPE html><meta charset="UTF-8"><title></title><body>';
    (document.body || document.documentElement).appendChild(sandbox);
  });
}
