// Check boxes and radio buttons drawn with plain CSS. The picture is an SVG
// image, and some browsers paint no native control inside one: a ticked box
// would be missing from it. Whether this browser does is asked once, of a
// tiny picture of a ticked box; where it does not, the clones of boxes and
// radios are given a look of their own that any renderer draws.

const PROBE_SIZE = 20;
const PROBE =
  `<svg xmlns="http://www.w3.org/2000/svg" width="${PROBE_SIZE}" height="${PROBE_SIZE}"><foreignObject width="${PROBE_SIZE}" height="${PROBE_SIZE}">` +
  `<div xmlns="http://www.w3.org/1999/xhtml"><input type="checkbox" checked="" style="margin:0;width:${PROBE_SIZE}px;height:${PROBE_SIZE}px"/></div>` +
  `</foreignObject></svg>`;

async function probe(): Promise<boolean> {
  try {
    const img = new Image();
    img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(PROBE);
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = PROBE_SIZE;
    const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, PROBE_SIZE, PROBE_SIZE).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
    return false;
  } catch {
    // Unreadable: the browser's own drawing is left as it is.
    return true;
  }
}

let drawsNative: Promise<boolean> | null = null;
export function nativeTicksDrawn(): Promise<boolean> {
  drawsNative ??= probe();
  return drawsNative;
}

// A white tick on the box's fill colour.
const TICK =
  "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E" +
  "%3Cpath d='M2.8 8.3l3.4 3.4 7-7.4' fill='none' stroke='white' stroke-width='2.6' stroke-linecap='round' stroke-linejoin='round'/%3E%3C/svg%3E\")";

function fillColor(cs: CSSStyleDeclaration): string {
  const accent = cs.getPropertyValue("accent-color");
  return accent && accent !== "auto" ? accent : "#0060df";
}

// pairs: each page element with its clone. Answers the boxes and radios
// redrawn, each with its clone.
export function drawTicks(pairs: Map<Element, HTMLElement>): [Element, HTMLElement][] {
  const drawn: [Element, HTMLElement][] = [];
  for (const [orig, clone] of pairs) {
    if (orig.localName !== "input") continue;
    const input = orig as HTMLInputElement;
    if (input.type !== "checkbox" && input.type !== "radio") continue;
    const cs = getComputedStyle(input);
    if (cs.appearance === "none") continue; // the page draws it itself
    drawn.push([orig, clone]);
    const on = input.checked || input.indeterminate;
    const fill = fillColor(cs);
    const s = clone.style;
    s.setProperty("appearance", "none", "important");
    s.setProperty("-webkit-appearance", "none", "important");
    s.setProperty("box-sizing", "border-box", "important");
    s.setProperty("border", `${on ? 0 : 1}px solid ${on ? fill : "#8f8f9d"}`, "important");
    s.setProperty("border-radius", input.type === "radio" ? "50%" : "3px", "important");
    s.setProperty("background-clip", "padding-box", "important");
    if (input.type === "radio") {
      s.setProperty("background", on ? `radial-gradient(circle closest-side, ${fill} 0 42%, #fff 50% 68%, ${fill} 75%)` : "#fff", "important");
    } else if (input.indeterminate) {
      s.setProperty("background", `linear-gradient(#fff, #fff) center / 60% 2px no-repeat, ${fill}`, "important");
    } else {
      s.setProperty("background", on ? `${TICK} center / 100% 100% no-repeat, ${fill}` : "#fff", "important");
    }
  }
  return drawn;
}

// A native control sits on its line by a baseline of its own, a plain box by
// its bottom edge: once the clone is laid out, each redrawn one is moved back
// to where it is on the page, against its parent.
export function alignTicks(drawn: [Element, HTMLElement][]): void {
  const offsets = drawn.map(([orig, clone]) => {
    const o = orig.getBoundingClientRect();
    const op = orig.parentElement?.getBoundingClientRect();
    const c = clone.getBoundingClientRect();
    const cp = clone.parentElement?.getBoundingClientRect();
    return op && cp ? o.top - op.top - (c.top - cp.top) : 0;
  });
  drawn.forEach(([, clone], i) => {
    if (Math.abs(offsets[i]) < 0.5) return;
    clone.style.setProperty("position", "relative", "important");
    clone.style.setProperty("top", `${offsets[i]}px`, "important");
  });
}
