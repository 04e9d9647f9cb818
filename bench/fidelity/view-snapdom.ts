// The widget's renderView on @zumer/snapdom, for the library comparison in
// bench/screenshot_fidelity.mjs: the same area and options, the library's own
// viewport clip instead of our plan.
import { snapdom } from "@zumer/snapdom";
import type { ViewOptions } from "../../web/src/widget/capture-view";
import type { Rect } from "../../web/src/widget/capture-plan";

export async function renderView(area: Rect, o: ViewOptions): Promise<HTMLCanvasElement> {
  const shot = await snapdom(document.documentElement, {
    clip: { x: area.x + window.scrollX, y: area.y + window.scrollY, width: area.w, height: area.h },
    dpr: o.scale,
    scale: 1,
    backgroundColor: o.background,
    exclude: [(el: Element) => o.skip(el)],
    excludeMode: "remove",
    // Yields to the page between frames, as ours does.
    fast: false,
  } as Parameters<typeof snapdom>[1]);
  return shot.toCanvas();
}
