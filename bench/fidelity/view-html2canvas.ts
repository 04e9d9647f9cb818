// The widget's renderView on html2canvas-pro, for the library comparison in
// bench/screenshot_fidelity.mjs: the same area and options, drawn by the
// library's own canvas painter.
import html2canvas from "html2canvas-pro";
import type { ViewOptions } from "../../web/src/widget/capture-view";
import type { Rect } from "../../web/src/widget/capture-plan";

export function renderView(area: Rect, o: ViewOptions): Promise<HTMLCanvasElement> {
  return html2canvas(document.documentElement, {
    x: area.x + window.scrollX,
    y: area.y + window.scrollY,
    width: area.w,
    height: area.h,
    scale: o.scale,
    backgroundColor: o.background,
    ignoreElements: (el: Element) => o.skip(el),
    logging: false,
  });
}
