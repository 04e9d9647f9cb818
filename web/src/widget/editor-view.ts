// The editor's dialog: the tool bar (tools, colors, undo, skip, done), the
// drawing canvas with its text box, and the hint below.

import { el } from "./dialog";
import { COLORS, TOOLS, type Tool } from "./editor-shapes";

export interface EditorView {
  dialog: HTMLElement;
  bar: HTMLElement;
  hint: HTMLElement;
  toolButtons: HTMLButtonElement[];
  swatches: HTMLButtonElement[];
  colorGroup: HTMLElement;
  undoButton: HTMLButtonElement;
  skipButton: HTMLButtonElement;
  doneButton: HTMLButtonElement;
  canvas: HTMLCanvasElement;
  textBox: HTMLInputElement;
}

export function editorView(tx: (key: string) => string, tool: Tool, color: string): EditorView {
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
  return { dialog, bar, hint, toolButtons, swatches, colorGroup, undoButton, skipButton, doneButton, canvas, textBox };
}

// Marks the chosen tool and color (colors mean nothing to black-out boxes)
// and whether there is anything to undo.
export function showChoices(v: EditorView, tool: Tool, color: string, shapeCount: number): void {
  v.toolButtons.forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.tool === tool)));
  v.swatches.forEach((b, i) => {
    b.setAttribute("aria-checked", String(COLORS[i] === color));
    b.disabled = tool === "blackout";
  });
  v.colorGroup.setAttribute("aria-disabled", String(tool === "blackout"));
  v.undoButton.disabled = shapeCount === 0;
}
