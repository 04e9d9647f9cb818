// Text shapes are typed into a box placed where the reporter pointed: Enter
// or leaving the box adds the text, Escape drops it.

import type { Sketch } from "./editor-canvas";
import { textSize } from "./editor-shapes";

export interface TextEntry {
  open(x: number, y: number): void;
  // Adds the typed text, if any, and closes the box.
  commit(): void;
}

export function textEntry(s: Sketch, textBox: HTMLInputElement, canvas: HTMLCanvasElement, refresh: () => void): TextEntry {
  let pending: { x: number; y: number } | null = null;
  const commit = () => {
    if (!pending) return;
    const text = textBox.value.trim();
    if (text) s.shapes.push({ type: "text", color: s.color, x: pending.x, y: pending.y, text, size: textSize(s.W) });
    pending = null;
    textBox.value = "";
    textBox.hidden = true;
    refresh();
  };
  const open = (x: number, y: number) => {
    pending = { x, y };
    textBox.hidden = false;
    textBox.style.left = x * s.scale + "px";
    textBox.style.top = y * s.scale - 16 + "px";
    textBox.value = "";
    textBox.focus();
  };
  textBox.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
      canvas.focus();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      pending = null;
      textBox.value = "";
      textBox.hidden = true;
      canvas.focus();
    }
  });
  textBox.addEventListener("blur", () => setTimeout(commit));
  return { open, commit };
}
