// A page without a doctype is laid out in quirks mode, its picture always in
// standards mode. One difference spreads the lines: in quirks mode a line
// whose text all lies inside inline elements (a paragraph of <font size=2>,
// a table cell holding an image) is as tall as that content, while standards
// mode adds the block's own line height (its strut), so every such line came
// out a few px taller and the picture drifted down the page. The copy of such
// a block gets a line height of zero, which leaves the strut no height, and
// its children keep their own.

const inlineLevel = (n: Node | null): boolean =>
  !!n && n.nodeType === 1 && getComputedStyle(n as Element).display.startsWith("inline");

// Whether text of the element itself stands on its lines: a character other
// than collapsible white space, or a space between two inline boxes.
function ownText(el: Element): boolean {
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 3) continue;
    if (/[^ \t\n\r\f]/.test(n.textContent || "")) return true;
    if (inlineLevel(n.previousSibling) && inlineLevel(n.nextSibling)) return true;
  }
  return false;
}

const BLOCKS = new Set(["block", "list-item", "table-cell", "flow-root", "inline-block", "table-caption"]);

export function quirksLines(pairs: Map<Element, HTMLElement>): void {
  if (document.compatMode !== "BackCompat") return;
  for (const [orig, clone] of pairs) {
    if (!BLOCKS.has(getComputedStyle(orig).display) || ownText(orig)) continue;
    let inline = false;
    for (let c = orig.firstElementChild; c && !inline; c = c.nextElementSibling) inline = inlineLevel(c);
    if (!inline) continue;
    for (let c = orig.firstElementChild; c; c = c.nextElementSibling) {
      const copy = pairs.get(c);
      if (copy && !copy.style.getPropertyValue("line-height")) copy.style.setProperty("line-height", getComputedStyle(c).lineHeight);
    }
    clone.style.setProperty("line-height", "0");
  }
}
