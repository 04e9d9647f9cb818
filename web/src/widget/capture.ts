// Renders an area of the page into an image with sensitive parts blacked out.

import { renderView } from "./capture-view";
import type { Widget } from "./state";
import { visibleViewport } from "./viewport";

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
  // Called with the finished picture (black-outs burned in) before its file
  // is encoded, so the editor can show it meanwhile. It is not to be drawn on.
  drawn?: (picture: HTMLCanvasElement) => void;
}

const RENDER_LIMIT_MS = 15000;
const MAX_IMAGE_BYTES = 4718592;
const SENSITIVE = 'input[type="password"], [data-feedback-mask], [data-feedback-block]';

function sensitiveRects(root: Document | ShadowRoot, out: DOMRect[]): void {
  root.querySelectorAll(SENSITIVE).forEach((n) => {
    const r = n.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) out.push(r);
  });
  root.querySelectorAll("*").forEach((n) => {
    if (n.shadowRoot) sensitiveRects(n.shadowRoot, out);
  });
}

function opaque(color: string): boolean {
  if (!color || color === "transparent") return false;
  const m = /rgba?\(([^)]*)\)/.exec(color);
  if (!m) return true;
  const parts = m[1].split(/[\s,/]+/).filter(Boolean);
  return parts.length < 4 || parseFloat(parts[3]) > 0;
}

function background(): string {
  for (const n of [document.body, document.documentElement]) {
    if (!n) continue;
    const c = getComputedStyle(n).backgroundColor;
    if (opaque(c)) return c;
  }
  return "#ffffff";
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

function toBlob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((b) => resolve(b && b.type === type ? b : type === "image/jpeg" ? b : null), type, quality);
    } catch {
      resolve(null);
    }
  });
}

// WebP, then JPEG, then a half-size JPEG, until the image fits the server's
// screenshot limit. scale tells how the pixel size changed (1 or about 0.5).
export async function exportImage(canvas: HTMLCanvasElement): Promise<{ blob: Blob; scale: number } | null> {
  const webp = await toBlob(canvas, "image/webp", 0.9);
  if (webp && webp.size <= MAX_IMAGE_BYTES) return { blob: webp, scale: 1 };
  const jpeg = await toBlob(canvas, "image/jpeg", 0.8);
  if (jpeg && jpeg.size <= MAX_IMAGE_BYTES) return { blob: jpeg, scale: 1 };
  const half = document.createElement("canvas");
  half.width = Math.max(1, Math.round(canvas.width / 2));
  half.height = Math.max(1, Math.round(canvas.height / 2));
  half.getContext("2d")!.drawImage(canvas, 0, 0, half.width, half.height);
  const small = await toBlob(half, "image/jpeg", 0.75);
  return small ? { blob: small, scale: half.width / canvas.width } : null;
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("screenshot timed out")), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

// The limit covers the whole capture, the encoding of the file included.
export async function captureArea(w: Widget, area: Area): Promise<Blob> {
  const until = Date.now() + RENDER_LIMIT_MS;
  const rects: DOMRect[] = [];
  sensitiveRects(document, rects);
  const bg = background();
  // The screen's pixels: a page zoomed out shows more CSS px on as many.
  const scale = Math.min((window.devicePixelRatio || 1) * Math.min(1, visibleViewport().zoom), 2);
  // A policy that blocks the renderer yields a blank picture without an error.
  let blocked = false;
  const onViolation = () => {
    blocked = true;
  };
  document.addEventListener("securitypolicyviolation", onViolation);
  // A clear cover takes the pointer while the page is read: after each change
  // of layout the browser looks again for what lies under a resting pointer,
  // and on a long page that walk costs as much as the capture's own work.
  const cover = document.createElement("div");
  cover.style.cssText = "position:fixed;inset:0;z-index:2147483646;background:transparent";
  w.root?.appendChild(cover);
  let rendered: HTMLCanvasElement;
  try {
    rendered = await withTimeout(
      renderView(area, {
        scale,
        background: bg,
        skip: (el) => el === w.host,
        timeout: RENDER_LIMIT_MS,
      }),
      RENDER_LIMIT_MS,
    );
    await frame();
  } finally {
    document.removeEventListener("securitypolicyviolation", onViolation);
    cover.remove();
  }
  if (blocked) throw new Error("blocked by the page's content-security policy");
  // The rendering is the area itself, at the device-pixel scale.
  const c = rendered.width / Math.max(1, area.w);
  const out = document.createElement("canvas");
  out.width = Math.max(1, Math.round(area.w * c));
  out.height = Math.max(1, Math.round(area.h * c));
  const ctx = out.getContext("2d")!;
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(rendered, 0, 0);
  ctx.fillStyle = "#000000";
  for (const r of rects) ctx.fillRect((r.left - area.x) * c, (r.top - area.y) * c, r.width * c, r.height * c);
  area.drawn?.(out);
  const image = await withTimeout(exportImage(out), Math.max(0, until - Date.now()));
  if (!image) throw new Error("no image");
  return image.blob;
}
