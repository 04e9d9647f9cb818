// Drawing with a pointer: a drag makes a shape of the chosen tool; with the
// text tool a press opens the text box there.

import { paint, toImage, type Sketch } from "./editor-canvas";
import { makeShape } from "./editor-shapes";
import type { TextEntry } from "./editor-text";

export function drawByPointer(s: Sketch, canvas: HTMLCanvasElement, text: TextEntry, refresh: () => void): void {
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    text.commit();
    const p = toImage(canvas, s, e);
    if (s.tool === "text") {
      e.preventDefault();
      setTimeout(() => text.open(p.x, p.y));
      return;
    }
    canvas.setPointerCapture(e.pointerId);
    s.drag = { x: p.x, y: p.y, cx: p.x, cy: p.y, id: e.pointerId };
  });
  canvas.addEventListener("pointermove", (e) => {
    const drag = s.drag;
    if (!drag || e.pointerId !== drag.id) return;
    const p = toImage(canvas, s, e);
    drag.cx = p.x;
    drag.cy = p.y;
    paint(canvas, s);
  });
  const endDrag = (e: PointerEvent) => {
    const drag = s.drag;
    if (!drag || e.pointerId !== drag.id) return;
    const p = toImage(canvas, s, e);
    const shape = makeShape(s.tool, s.color, drag.x, drag.y, p.x, p.y);
    s.drag = null;
    if (shape) s.shapes.push(shape);
    refresh();
  };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
}
