// Drawing shapes on a canvas: on screen while editing, and on the exported images.

import { lineWidth, type Shape } from "./editor-shapes";

export function drawShape(ctx: CanvasRenderingContext2D, s: Shape, W: number): void {
  ctx.save();
  const lw = lineWidth(W);
  if (s.type === "blackout") {
    ctx.fillStyle = "#000000";
    ctx.fillRect(s.x, s.y, s.w, s.h);
  } else if (s.type === "rect") {
    ctx.strokeStyle = s.color;
    ctx.lineWidth = lw;
    ctx.strokeRect(s.x, s.y, s.w, s.h);
  } else if (s.type === "arrow") {
    ctx.strokeStyle = s.color;
    ctx.fillStyle = s.color;
    ctx.lineWidth = lw;
    ctx.lineCap = "round";
    ctx.beginPath();
    ctx.moveTo(s.x1, s.y1);
    ctx.lineTo(s.x2, s.y2);
    ctx.stroke();
    const angle = Math.atan2(s.y2 - s.y1, s.x2 - s.x1);
    const len = 5 * lw;
    ctx.beginPath();
    ctx.moveTo(s.x2, s.y2);
    ctx.lineTo(s.x2 - len * Math.cos(angle - Math.PI / 7), s.y2 - len * Math.sin(angle - Math.PI / 7));
    ctx.lineTo(s.x2 - len * Math.cos(angle + Math.PI / 7), s.y2 - len * Math.sin(angle + Math.PI / 7));
    ctx.closePath();
    ctx.fill();
  } else if (s.type === "text") {
    ctx.font = `600 ${s.size}px system-ui, sans-serif`;
    const width = ctx.measureText(s.text).width;
    ctx.globalAlpha = 0.85;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(s.x - s.size / 4, s.y - s.size, width + s.size / 2, s.size * 1.3);
    ctx.globalAlpha = 1;
    ctx.fillStyle = s.color;
    ctx.textBaseline = "alphabetic";
    ctx.fillText(s.text, s.x, s.y);
  }
  ctx.restore();
}

// The screenshot as the capture drew it, or a file of it.
export type Picture = HTMLImageElement | HTMLCanvasElement;
export const widthOf = (p: Picture) => (p instanceof HTMLImageElement ? p.naturalWidth : p.width);
export const heightOf = (p: Picture) => (p instanceof HTMLImageElement ? p.naturalHeight : p.height);

// The picture with the shapes burned in, at its own size.
export function render(img: Picture, shapes: Shape[]): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = widthOf(img);
  c.height = heightOf(img);
  const ctx = c.getContext("2d")!;
  ctx.drawImage(img, 0, 0);
  for (const s of shapes) drawShape(ctx, s, c.width);
  return c;
}

export function loadImage(blob: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    const url = URL.createObjectURL(blob);
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image did not load"));
    img.src = url;
  });
}
