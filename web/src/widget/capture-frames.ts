// Frames of the page's own origin are cloned as their documents' root
// elements, which take over the frame element's style (its box and border)
// and lose their own: the frame's page background, and the place of what the
// framed page fixes to its viewport, are put back here.

import { deepElements } from "./capture-deep";

const frameDocument = (el: Element): Document | null => {
  try {
    return el.localName === "iframe" ? (el as HTMLIFrameElement).contentDocument : null;
  } catch {
    return null;
  }
};

export function framedRoot(el: Element): Element | null {
  return frameDocument(el)?.documentElement ?? null;
}

const MAX_FRAME_ELEMENTS = 4000;

function canvasColor(doc: Document): string {
  const win = doc.defaultView;
  if (!win) return "";
  for (const n of [doc.documentElement, doc.body]) {
    if (!n) continue;
    const c = win.getComputedStyle(n).backgroundColor;
    if (c && c !== "transparent" && !/rgba\([^)]*,\s*0\)$/.test(c)) return c;
  }
  return "";
}

// frames: each frame element with the clone of its document's root.
export function fixFrames(frames: { el: Element; clone: HTMLElement }[], pairs: Map<Element, HTMLElement>): void {
  for (const { el, clone } of frames) {
    const doc = frameDocument(el);
    const win = doc?.defaultView;
    if (!doc || !win) continue;
    const s = clone.style;
    const bg = canvasColor(doc);
    if (bg) {
      s.setProperty("background-color", bg);
      s.setProperty("background-clip", "padding-box");
    }
    // A frame is a replaced box: inline, it sits on the line as an
    // inline-block that clips (its baseline is its bottom edge).
    s.setProperty("overflow", "hidden", "important");
    if (win.getComputedStyle(el).display === "inline") s.setProperty("display", "inline-block", "important");
    if (win.getComputedStyle(el).position === "static") s.setProperty("position", "relative");
    // Fixed boxes stand where they are in the frame's viewport.
    for (const n of doc.body ? deepElements(doc.body, MAX_FRAME_ELEMENTS) : []) {
      if (win.getComputedStyle(n).position !== "fixed") continue;
      const c = pairs.get(n);
      if (!c) continue;
      const r = n.getBoundingClientRect();
      const cs = c.style;
      cs.setProperty("position", "absolute", "important");
      cs.setProperty("left", `${r.left + win.scrollX}px`, "important");
      cs.setProperty("top", `${r.top + win.scrollY}px`, "important");
      cs.setProperty("right", "auto", "important");
      cs.setProperty("bottom", "auto", "important");
      cs.setProperty("margin", "0", "important");
      cs.setProperty("box-sizing", "border-box", "important");
      cs.setProperty("width", `${r.width}px`, "important");
      cs.setProperty("height", `${r.height}px`, "important");
    }
  }
}
