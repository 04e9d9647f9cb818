// Marking by keyboard on the focused canvas: Enter or Space adds a shape of
// the chosen tool in the middle (or opens the text box there); Ctrl+Z,
// Delete and Backspace remove the last shape; the arrows move it by 10
// pixels (Alt: by 1), with Shift they resize it.

import type { Sketch } from "./editor-canvas";
import { makeShape, move, resize } from "./editor-shapes";
import type { TextEntry } from "./editor-text";

export function keysOnCanvas(s: Sketch, canvas: HTMLCanvasElement, text: TextEntry, refresh: () => void): void {
  canvas.addEventListener("keydown", (e) => {
    const { W, H, shapes, tool, color } = s;
    const last = shapes[shapes.length - 1];
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      const a = Math.round(W / 4);
      const b = Math.round(H / 5);
      const cx = Math.round(W / 2);
      const cy = Math.round(H / 2);
      if (tool === "text") text.open(W / 2 - W / 8, H / 2);
      else if (tool === "arrow") shapes.push({ type: "arrow", color, x1: cx + a / 2, y1: cy + b / 2, x2: cx, y2: cy });
      else shapes.push(makeShape(tool, color, cx - a / 2, cy - b / 2, cx + a / 2, cy + b / 2)!);
      refresh();
    } else if ((e.key === "z" || e.key === "Z") && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      shapes.pop();
      refresh();
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      shapes.pop();
      refresh();
    } else if (e.key.startsWith("Arrow") && last) {
      e.preventDefault();
      const step = e.altKey ? 1 : 10;
      const dx = e.key === "ArrowLeft" ? -step : e.key === "ArrowRight" ? step : 0;
      const dy = e.key === "ArrowUp" ? -step : e.key === "ArrowDown" ? step : 0;
      if (e.shiftKey) resize(last, dx, dy);
      else move(last, dx, dy);
      refresh();
    }
  });
}
