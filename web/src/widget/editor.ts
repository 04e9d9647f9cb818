// The markings editor: frames, arrows, text and black-out boxes on the
// screenshot. Black-out boxes are burned into the uploaded image; the other
// shapes travel beside it as a markings document.

import { exportImage } from "./capture";
import { fit, paint, type Sketch } from "./editor-canvas";
import { heightOf, loadImage, render, widthOf } from "./editor-draw";
import { keysOnCanvas } from "./editor-keys";
import { drawByPointer } from "./editor-pointer";
import { COLORS, markingsDoc, type MarkingsDoc, type Shape, type Tool } from "./editor-shapes";
import { textEntry, type TextEntry } from "./editor-text";
import { editorView, showChoices, type EditorView } from "./editor-view";

export type { MarkingsDoc, Shape } from "./editor-shapes";

export interface EditorResult {
  blob: Blob;
  preview: Blob;
  shapes: Shape[];
  vector: MarkingsDoc | null;
  hasBlackout: boolean;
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
  const img = o.base instanceof Blob ? await loadImage(o.base) : o.base;
  const s: Sketch = {
    img,
    W: widthOf(img),
    H: heightOf(img),
    shapes: o.shapes.map((shape) => ({ ...shape })),
    tool: "rect",
    color: COLORS[0],
    drag: null,
    scale: 1,
  };
  const v = editorView(o.text, s.tool, s.color);
  o.mount(v.dialog);

  const layout = () => fit(v, s);
  const refresh = () => {
    showChoices(v, s.tool, s.color, s.shapes.length);
    paint(v.canvas, s);
  };
  const text = textEntry(s, v.textBox, v.canvas, refresh);
  drawByPointer(s, v.canvas, text, refresh);
  keysOnCanvas(s, v.canvas, text, refresh);
  chooseOnBar(v, s, text, refresh);
  closeWhenDone(o, v, s, text, () => window.removeEventListener("resize", layout));

  window.addEventListener("resize", layout);
  layout();
  refresh();
  v.canvas.focus();
}

function chooseOnBar(v: EditorView, s: Sketch, text: TextEntry, refresh: () => void): void {
  v.toolButtons.forEach((b) =>
    b.addEventListener("click", () => {
      text.commit();
      s.tool = b.dataset.tool as Tool;
      refresh();
    }),
  );
  v.swatches.forEach((b, i) =>
    b.addEventListener("click", () => {
      s.color = COLORS[i];
      refresh();
    }),
  );
  v.undoButton.addEventListener("click", () => {
    s.shapes.pop();
    refresh();
  });
}

// Done exports the marked images; Skip, Escape or a file that failed end
// with the unmarked file. The editor stays, finished, until the file it was
// opened on is done.
function closeWhenDone(o: EditorOptions, v: EditorView, s: Sketch, text: TextEntry, unlisten: () => void): void {
  const { dialog, textBox } = v;
  let finished = false;
  const finish = () => {
    finished = true;
    text.commit();
    unlisten();
  };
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
  v.skipButton.addEventListener("click", skip);
  dialog.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && (e.target as Element) !== textBox) {
      e.preventDefault();
      e.stopPropagation();
      skip();
    }
  });
  v.doneButton.addEventListener("click", async () => {
    if (finished) return;
    finish();
    const { img, shapes } = s;
    try {
      const blackouts = shapes.filter((shape) => shape.type === "blackout");
      const burned = await exportImage(render(img, blackouts));
      const preview = await exportImage(render(img, shapes));
      if (!burned || !preview) throw new Error("export failed");
      const vector = markingsDoc(shapes, s.W, s.H, burned.scale);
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
}
