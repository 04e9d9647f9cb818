// Fixed and sticky boxes are lifted out of their place in the clone and put
// straight under its root. Where they were inside a stacking context, the
// page painted them in that context's layer; lifted out with their own
// z-index, a box of that context (a sidebar's own background, given a
// z-index of its own) would be painted over them.

const stacks = (cs: CSSStyleDeclaration, parent: CSSStyleDeclaration | null): boolean => {
  const none = (v: string) => v === "" || v === "none";
  if (cs.zIndex !== "auto" && (cs.position !== "static" || /flex|grid/.test(parent?.display ?? ""))) return true;
  if (cs.position === "fixed" || cs.position === "sticky") return true;
  if (parseFloat(cs.opacity) < 1 || cs.isolation === "isolate" || cs.mixBlendMode !== "normal") return true;
  if (!none(cs.transform) || !none(cs.translate) || !none(cs.rotate) || !none(cs.scale) || !none(cs.perspective)) return true;
  if (!none(cs.filter) || !none(cs.backdropFilter) || !none(cs.clipPath) || !none(cs.mask)) return true;
  return /paint|layout|strict|content/.test(cs.contain) || /transform|opacity|filter|z-index/.test(cs.willChange);
};

function parentOf(el: Element): Element | null {
  if (el.parentElement) return el.parentElement;
  const root = el.getRootNode();
  return root instanceof ShadowRoot ? root.host : null;
}

// The z-index an element lifted under the root is to be painted with: that
// of the outermost stacking context around it (0 for one without a z-index
// of its own), or null where it is in none but the root's.
export function rootLayer(el: Element): string | null {
  const top = document.documentElement;
  let layer: string | null = null;
  for (let a = parentOf(el); a && a !== top; a = parentOf(a)) {
    const cs = getComputedStyle(a);
    const up = parentOf(a);
    if (stacks(cs, up ? getComputedStyle(up) : null)) layer = cs.zIndex === "auto" ? "0" : cs.zIndex;
  }
  return layer;
}
