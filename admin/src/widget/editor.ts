// The markings editor: frames, arrows, text and black-out boxes on the
// screenshot. Black-out boxes are burned into the uploaded image; the other
// shapes travel beside it as a markings document.

import { exportImage } from "./capture";
import { el } from "./dialog";
import { cut } from "./format";

export type Shape =
  | { type: "rect" | "blackout"; color: string; x: number; y: number; w: number; h: number }
  | { type: "arrow"; color: string; x1: number; y1: number; x2: number; y2: number }
  | { type: "text"; color: string; x: number; y: number; text: string; size: number };

type Tool = "rect" | "arrow" | "text" | "blackout";
const TOOLS: Tool[] = ["rect", "arrow", "text", "blackout"];
export const COLORS = ["#e11d48", "#f59e0b", "#2563eb", "#16a34a", "#111827"];

export interface MarkingsDoc {
  width: number;
  height: number;
  shapes: Record<string, unknown>[];
}

export interface EditorResult {
  blob: Blob;
  preview: Blob;
  shapes: Shape[];
  vector: MarkingsDoc | null;
  hasBlackout: boolean;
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
type Picture = HTMLImageElement | HTMLCanvasElement;
const widthOf = (p: Picture) => (p instanceof HTMLImageElement ? p.naturalWidth : p.width);
const heightOf = (p: Picture) => (p instanceof HTMLImageElement ? p.naturalHeight : p.height);

function render(img: Picture, shapes: Shape[]): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = widthOf(img);
  c.height = heightOf(img);
  const ctx = c.getContext("2d")!;
  ctx.drawImage(img, 0, 0);
  for (const s of shapes) drawShape(ctx, s, c.width);
  return c;
}

function loadImage(blob: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    const url = URL.createObjectURL(blob);
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image did not load"));
    img.src = url;
  });
}

function makeShape(tool: Tool, color: string, x1: number, y1: number, x2: number, y2: number): Shape | null {
  if (tool === "arrow") return Math.hypot(x2 - x1, y2 - y1) < 8 ? null : { type: "arrow", color, x1, y1, x2, y2 };
  const x = Math.min(x1, x2);
  const y = Math.min(y1, y2);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  if (w < 4 || h < 4) return null;
  return tool === "blackout" ? { type: "blackout", color: "#000000", x, y, w, h } : { type: "rect", color, x, y, w, h };
}

export interface EditorOptions {
  // A canvas is shown as it is (the capture's own, while its file is still
  // being encoded); it is never drawn on.
  base: Blob | HTMLCanvasElement;
  // The unmarked screenshot's file, which may still be being encoded
  // (null: it failed).
  file: Promise<Blob | null>;
  shapes: Shape[];
  // The editor's texts by key, in the page's language.
  text(key: string): string;
  // Called with the dialog once it is built, so the caller can show it as its layer.
  mount(dialog: HTMLElement): void;
  onDone(result: EditorResult): void;
  // Skipped (or the markings could not be exported), with the unmarked file
  // once it is done; null: the file failed (while the editor was open, or
  // after it was skipped).
  onCancel(file: Blob | null): void;
}

export async function openEditor(o: EditorOptions): Promise<void> {
  const tx = o.text;
  const img = o.base instanceof Blob ? await loadImage(o.base) : o.base;
  const W = widthOf(img);
  const H = heightOf(img);
  const shapes: Shape[] = o.shapes.map((s) => ({ ...s }));
  let tool: Tool = "rect";
  let color = COLORS[0];
  let drag: { x: number; y: number; cx: number; cy: number; id: number } | null = null;
  let pendingText: { x: number; y: number } | null = null;
  let finished = false;

  const toolButtons = TOOLS.map((k) =>
    el("button", { type: "button", class: "tool", "data-tool": k, "aria-pressed": String(k === tool), text: tx(k) }),
  );
  const swatches = COLORS.map((c, i) =>
    el("button", {
      type: "button",
      class: "swatch",
      role: "radio",
      "aria-checked": String(c === color),
      "aria-label": tx("color") + " " + (i + 1),
      style: "background:" + c,
    }),
  );
  const colorGroup = el("div", { class: "colors", role: "radiogroup", "aria-label": tx("color") }, ...swatches);
  const undoButton = el("button", { type: "button", class: "undo", text: tx("undo") });
  const skipButton = el("button", { type: "button", class: "skip", text: tx("skip") });
  const doneButton = el("button", { type: "button", class: "done primary", text: tx("done") });
  const bar = el(
    "div",
    { class: "bar" },
    el("div", { class: "tools", role: "group", "aria-label": tx("tools") }, ...toolButtons),
    colorGroup,
    undoButton,
    skipButton,
    doneButton,
  );
  const canvas = el("canvas", { tabindex: "0", "aria-label": tx("canvas"), class: "draw" });
  const textBox = el("input", { type: "text", class: "textbox", maxlength: "200", placeholder: tx("textPlaceholder") });
  textBox.hidden = true;
  const stage = el("div", { class: "stage" }, canvas, textBox);
  // Phones draw by touch; the keyboard hint means nothing there.
  const touch = matchMedia("(pointer: coarse)").matches;
  const hint = el("p", { class: "keys", text: tx(touch ? "hintTouch" : "hint") });
  const dialog = el("div", { class: "editor", role: "dialog", "aria-label": tx("title") }, bar, stage, hint);
  o.mount(dialog);

  let D = 1;
  const layout = () => {
    const A = Math.min(window.innerWidth - 40, 1400);
    const B = window.innerHeight - bar.offsetHeight - hint.offsetHeight - 80;
    D = Math.min(1, A / W, Math.max(120, B) / H);
    const dpr = window.devicePixelRatio || 1;
    canvas.style.width = Math.round(W * D) + "px";
    canvas.style.height = Math.round(H * D) + "px";
    canvas.width = Math.max(1, Math.round(W * D * dpr));
    canvas.height = Math.max(1, Math.round(H * D * dpr));
    redraw();
  };
  const redraw = () => {
    const ctx = canvas.getContext("2d")!;
    ctx.setTransform(canvas.width / W, 0, 0, canvas.height / H, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.drawImage(img, 0, 0);
    for (const s of shapes) drawShape(ctx, s, W);
    if (drag) {
      const s = makeShape(tool, color, drag.x, drag.y, drag.cx, drag.cy);
      if (s) drawShape(ctx, s, W);
    }
  };
  const refresh = () => {
    toolButtons.forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.tool === tool)));
    swatches.forEach((b, i) => {
      b.setAttribute("aria-checked", String(COLORS[i] === color));
      b.disabled = tool === "blackout";
    });
    colorGroup.setAttribute("aria-disabled", String(tool === "blackout"));
    undoButton.disabled = shapes.length === 0;
    redraw();
  };
  const toImage = (e: PointerEvent) => {
    const r = canvas.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / Math.max(1, r.width)) * W, y: ((e.clientY - r.top) / Math.max(1, r.height)) * H };
  };

  const commitText = () => {
    if (!pendingText) return;
    const text = textBox.value.trim();
    if (text) shapes.push({ type: "text", color, x: pendingText.x, y: pendingText.y, text, size: textSize(W) });
    pendingText = null;
    textBox.value = "";
    textBox.hidden = true;
    refresh();
  };
  const openText = (x: number, y: number) => {
    pendingText = { x, y };
    textBox.hidden = false;
    textBox.style.left = x * D + "px";
    textBox.style.top = y * D - 16 + "px";
    textBox.value = "";
    textBox.focus();
  };

  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    commitText();
    const p = toImage(e);
    if (tool === "text") {
      e.preventDefault();
      setTimeout(() => openText(p.x, p.y));
      return;
    }
    canvas.setPointerCapture(e.pointerId);
    drag = { x: p.x, y: p.y, cx: p.x, cy: p.y, id: e.pointerId };
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const p = toImage(e);
    drag.cx = p.x;
    drag.cy = p.y;
    redraw();
  });
  const endDrag = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.id) return;
    const p = toImage(e);
    const s = makeShape(tool, color, drag.x, drag.y, p.x, p.y);
    drag = null;
    if (s) shapes.push(s);
    refresh();
  };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);

  textBox.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commitText();
      canvas.focus();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      pendingText = null;
      textBox.value = "";
      textBox.hidden = true;
      canvas.focus();
    }
  });
  textBox.addEventListener("blur", () => setTimeout(commitText));

  canvas.addEventListener("keydown", (e) => {
    const last = shapes[shapes.length - 1];
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      const a = Math.round(W / 4);
      const b = Math.round(H / 5);
      const cx = Math.round(W / 2);
      const cy = Math.round(H / 2);
      if (tool === "text") openText(W / 2 - W / 8, H / 2);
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

  toolButtons.forEach((b) =>
    b.addEventListener("click", () => {
      commitText();
      tool = b.dataset.tool as Tool;
      refresh();
    }),
  );
  swatches.forEach((b, i) =>
    b.addEventListener("click", () => {
      color = COLORS[i];
      refresh();
    }),
  );
  undoButton.addEventListener("click", () => {
    shapes.pop();
    refresh();
  });

  const finish = () => {
    finished = true;
    commitText();
    window.removeEventListener("resize", layout);
  };
  // The editor stays, finished, until the file it was opened on is done.
  const skip = async () => {
    if (finished) return;
    finish();
    const blob = await o.file;
    dialog.remove();
    o.onCancel(blob);
  };
  void o.file.then((blob) => {
    if (blob || finished) return;
    finish();
    dialog.remove();
    o.onCancel(null);
  });
  skipButton.addEventListener("click", skip);
  dialog.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && (e.target as Element) !== textBox) {
      e.preventDefault();
      e.stopPropagation();
      skip();
    }
  });
  doneButton.addEventListener("click", async () => {
    if (finished) return;
    finish();
    try {
      const blackouts = shapes.filter((s) => s.type === "blackout");
      const burned = await exportImage(render(img, blackouts));
      const preview = await exportImage(render(img, shapes));
      if (!burned || !preview) throw new Error("export failed");
      const vector = markingsDoc(shapes, W, H, burned.scale);
      dialog.remove();
      o.onDone({ blob: burned.blob, preview: preview.blob, shapes, vector, hasBlackout: blackouts.length > 0 });
    } catch {
      // The unmarked file goes on instead.
      console.warn("[Talvenor] editor failed");
      const blob = await o.file;
      dialog.remove();
      o.onCancel(blob);
    }
  });

  window.addEventListener("resize", layout);
  layout();
  refresh();
  canvas.focus();
}

function move(s: Shape, dx: number, dy: number): void {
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

function resize(s: Shape, dx: number, dy: number): void {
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
