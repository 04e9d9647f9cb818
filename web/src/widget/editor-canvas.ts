// The picture and its shapes on the editor's canvas: sized to fit the
// window, sharp on high-density screens, with the shape being dragged.

import { drawShape, type Picture } from "./editor-draw";
import { makeShape, type Shape, type Tool } from "./editor-shapes";
import type { EditorView } from "./editor-view";

export interface Sketch {
  img: Picture;
  // The picture's size in image pixels, the unit of every shape.
  W: number;
  H: number;
  shapes: Shape[];
  tool: Tool;
  color: string;
  drag: { x: number; y: number; cx: number; cy: number; id: number } | null;
  // Screen pixels per image pixel.
  scale: number;
}

export function paint(canvas: HTMLCanvasElement, s: Sketch): void {
  const { W, H } = s;
  const ctx = canvas.getContext("2d")!;
  ctx.setTransform(canvas.width / W, 0, 0, canvas.height / H, 0, 0);
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(s.img, 0, 0);
  for (const shape of s.shapes) drawShape(ctx, shape, W);
  const drag = s.drag;
  if (drag) {
    const shape = makeShape(s.tool, s.color, drag.x, drag.y, drag.cx, drag.cy);
    if (shape) drawShape(ctx, shape, W);
  }
}

export function fit(v: EditorView, s: Sketch): void {
  const { W, H } = s;
  const canvas = v.canvas;
  const A = Math.min(window.innerWidth - 40, 1400);
  const B = window.innerHeight - v.bar.offsetHeight - v.hint.offsetHeight - 80;
  const D = (s.scale = Math.min(1, A / W, Math.max(120, B) / H));
  const dpr = window.devicePixelRatio || 1;
  canvas.style.width = Math.round(W * D) + "px";
  canvas.style.height = Math.round(H * D) + "px";
  canvas.width = Math.max(1, Math.round(W * D * dpr));
  canvas.height = Math.max(1, Math.round(H * D * dpr));
  paint(canvas, s);
}

// A pointer's place in image pixels.
export function toImage(canvas: HTMLCanvasElement, s: Sketch, e: PointerEvent): { x: number; y: number } {
  const r = canvas.getBoundingClientRect();
  return { x: ((e.clientX - r.left) / Math.max(1, r.width)) * s.W, y: ((e.clientY - r.top) / Math.max(1, r.height)) * s.H };
}
