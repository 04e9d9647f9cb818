// The shapes a reporter draws on the screenshot: made from a drag, moved and
// resized by keys, and written out as the markings document.

import { cut } from "./format";

export type Shape =
  | { type: "rect" | "blackout"; color: string; x: number; y: number; w: number; h: number }
  | { type: "arrow"; color: string; x1: number; y1: number; x2: number; y2: number }
  | { type: "text"; color: string; x: number; y: number; text: string; size: number };

export type Tool = "rect" | "arrow" | "text" | "blackout";
export const TOOLS: Tool[] = ["rect", "arrow", "text", "blackout"];
export const COLORS = ["#e11d48", "#f59e0b", "#2563eb", "#16a34a", "#111827"];

export interface MarkingsDoc {
  width: number;
  height: number;
  shapes: Record<string, unknown>[];
}

const r1 = (v: number) => Math.round(v * 10) / 10;

// scale maps image pixels onto the uploaded image (below 1 when it was shrunk to fit).
export function markingsDoc(shapes: Shape[], width: number, height: number, scale = 1): MarkingsDoc | null {
  const out: Record<string, unknown>[] = [];
  for (const s of shapes) {
    if (s.type === "rect")
      out.push({ type: "rect", color: s.color, x: r1(s.x * scale), y: r1(s.y * scale), w: r1(s.w * scale), h: r1(s.h * scale) });
    else if (s.type === "arrow")
      out.push({
        type: "arrow",
        color: s.color,
        x1: r1(s.x1 * scale),
        y1: r1(s.y1 * scale),
        x2: r1(s.x2 * scale),
        y2: r1(s.y2 * scale),
      });
    else if (s.type === "text" && s.text.trim())
      out.push({
        type: "text",
        color: s.color,
        x: r1(s.x * scale),
        y: r1(s.y * scale),
        text: cut(s.text.trim(), 200),
        size: Math.round(s.size * scale),
      });
  }
  if (out.length === 0) return null;
  return { width: Math.round(width * scale), height: Math.round(height * scale), shapes: out.slice(0, 100) };
}

export const lineWidth = (W: number) => Math.max(3, Math.round(W / 300));
export const textSize = (W: number) => Math.min(48, Math.max(14, Math.round(W / 40)));

// A drag too short to mean anything makes no shape.
export function makeShape(tool: Tool, color: string, x1: number, y1: number, x2: number, y2: number): Shape | null {
  if (tool === "arrow") return Math.hypot(x2 - x1, y2 - y1) < 8 ? null : { type: "arrow", color, x1, y1, x2, y2 };
  const x = Math.min(x1, x2);
  const y = Math.min(y1, y2);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  if (w < 4 || h < 4) return null;
  return tool === "blackout" ? { type: "blackout", color: "#000000", x, y, w, h } : { type: "rect", color, x, y, w, h };
}

export function move(s: Shape, dx: number, dy: number): void {
  if (s.type === "arrow") {
    s.x1 += dx;
    s.x2 += dx;
    s.y1 += dy;
    s.y2 += dy;
  } else {
    s.x += dx;
    s.y += dy;
  }
}

export function resize(s: Shape, dx: number, dy: number): void {
  if (s.type === "arrow") {
    s.x2 += dx;
    s.y2 += dy;
  } else if (s.type === "text") {
    const grow = dx > 0 || dy < 0 ? 2 : -2;
    s.size = Math.min(200, Math.max(8, s.size + grow));
  } else {
    s.w = Math.max(4, s.w + dx);
    s.h = Math.max(4, s.h + dy);
  }
}
