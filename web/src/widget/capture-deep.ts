// Walks a tree together with the open shadow roots inside it. A component's
// own fixed parts (a feedback button, a cookie bar) live there, out of reach
// of querySelectorAll on the document.

// The elements under root in tree order, each host's shadow content before
// its light children, at most limit of them.
export function deepElements(root: ParentNode, limit: number): Element[] {
  const out: Element[] = [];
  const walk = (parent: ParentNode) => {
    for (let c = parent.firstElementChild; c && out.length < limit; c = c.nextElementSibling) {
      out.push(c);
      const shadow = (c as HTMLElement).shadowRoot;
      if (shadow) walk(shadow);
      walk(c);
    }
  };
  walk(root);
  return out;
}

// Whether an element's shadow tree holds a box fixed to the viewport: the
// host may have no box of its own, and still shows that one.
export function holdsFixed(host: Element, limit: number): boolean {
  const shadow = (host as HTMLElement).shadowRoot;
  if (!shadow) return false;
  return deepElements(shadow, limit).some((n) => getComputedStyle(n).position === "fixed");
}
