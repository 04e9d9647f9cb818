// The report flow: area selection, capture, markings, form, sending, thanks.

import type { Area } from "./capture";
import { closeLayer, el, link, showLayer, sidePanel } from "./dialog";
import type { MarkingsDoc, Shape } from "./editor";
import { pageLang, t, type Lang } from "./i18n";
import { pauseRecorder, takeEvents } from "./replay";
import { visibleViewport } from "./viewport";
import { hooks } from "./hooks";
import { preloadScreenshot, screenshotTools } from "./load";
import { hasFeature, maxComment, type Widget } from "./state";
import type { Markings } from "./markings";
import { clearProblemsOnInput, draftOf, reportFields, restoreDraft, type Draft } from "./form-fields";
import { sendForm } from "./form-send";
import { shotPart } from "./form-shot";

let returnFocus: Element | null = null;

function setShot(w: Widget, blob: Blob | null): void {
  if (w.shotURL) URL.revokeObjectURL(w.shotURL);
  w.shot = blob;
  w.shotURL = blob ? URL.createObjectURL(blob) : "";
}

function clearMarkings(w: Widget): void {
  const a = w.ann as Markings | null;
  if (a && a.preview) URL.revokeObjectURL(a.preview);
  w.ann = null;
}

function showButton(w: Widget, visible: boolean): void {
  if (w.launcher) w.launcher.hidden = !visible;
}

// Ends the flow from any of its dialogs.
export function closeFlow(w: Widget): void {
  closeLayer();
  clearMarkings(w);
  w.task = null;
  w.draft = null;
  w.replayEvents = null;
  pauseRecorder(false);
  setShot(w, null);
  showButton(w, true);
  const target = returnFocus instanceof HTMLElement && returnFocus.isConnected ? returnFocus : w.launcher;
  returnFocus = null;
  target?.focus();
}

// Called when the flow opens from the button, the panel or the page interface.
export function beginFlow(w: Widget): void {
  pauseRecorder(true);
  if (w.replayEvents === null) w.replayEvents = takeEvents();
  if (returnFocus === null) {
    const active = document.activeElement;
    returnFocus = active && active !== document.body && active !== w.host ? active : null;
  }
}

export function startSelection(w: Widget): void {
  if (w.busy || !w.root) return;
  beginFlow(w);
  showButton(w, false);
  preloadScreenshot(w);
  const lang = pageLang();
  const hint = t("selectHint", lang);
  const frame = el("div", { class: "frame" });
  frame.hidden = true;
  const full = el("button", { type: "button", class: "primary", text: t("fullView", lang) });
  const none = el("button", { type: "button", text: t("noScreenshot", lang) });
  const cancel = el("button", { type: "button", text: t("cancel", lang) });
  const toolbar = el("div", { class: "toolbar" }, el("span", { text: hint }), full, none, cancel);
  const shade = el("div", { class: "shade" });
  const overlay = el("div", { class: "overlay", role: "dialog", "aria-modal": "true", "aria-label": hint }, shade, frame, toolbar);
  showLayer(w, [overlay], () => closeFlow(w));
  full.focus();

  full.addEventListener("click", () => captureWhole(w));
  none.addEventListener("click", () => openForm(w, { failed: false }));
  cancel.addEventListener("click", () => closeFlow(w));

  let start: { x: number; y: number; id: number } | null = null;
  const rect = (e: PointerEvent): Area => ({
    x: Math.min(start!.x, e.clientX),
    y: Math.min(start!.y, e.clientY),
    w: Math.abs(e.clientX - start!.x),
    h: Math.abs(e.clientY - start!.y),
  });
  const place = (a: Area) => {
    frame.style.left = a.x + "px";
    frame.style.top = a.y + "px";
    frame.style.width = a.w + "px";
    frame.style.height = a.h + "px";
  };
  shade.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || !e.isPrimary) return;
    e.preventDefault();
    shade.setPointerCapture(e.pointerId);
    start = { x: e.clientX, y: e.clientY, id: e.pointerId };
    toolbar.hidden = true;
    overlay.classList.add("dragging");
    frame.hidden = false;
    place({ x: e.clientX, y: e.clientY, w: 0, h: 0 });
  });
  shade.addEventListener("pointermove", (e) => {
    if (start && e.pointerId === start.id) place(rect(e));
  });
  const release = (e: PointerEvent) => {
    if (!start || e.pointerId !== start.id) return;
    const a = rect(e);
    start = null;
    if (a.w >= 8 && a.h >= 8) {
      capture(w, a);
      return;
    }
    frame.hidden = true;
    overlay.classList.remove("dragging");
    toolbar.hidden = false;
  };
  shade.addEventListener("pointerup", release);
  shade.addEventListener("pointercancel", release);
}

export function captureWhole(w: Widget): void {
  beginFlow(w);
  const v = visibleViewport();
  void capture(w, { x: v.x, y: v.y, w: v.w, h: v.h });
}

async function capture(w: Widget, area: Area): Promise<void> {
  if (w.busy) return;
  closeLayer();
  w.busy = true;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const notice = el("div", { class: "busy", role: "status", text: t("capturing") });
  w.root!.appendChild(notice);
  w.collectors.pause(true);
  // The editor opens on the drawn picture while its file is still being
  // encoded; without a picture handed over, the whole capture is waited for.
  // The notice is left out of the picture together with the rest of the
  // widget. A renderer that cannot be loaded is a failed screenshot.
  let file!: Promise<Blob | null>;
  const picture = new Promise<HTMLCanvasElement>((drawn) => {
    file = screenshotTools(w)
      .then((tools) => tools.captureArea(w, { ...area, drawn }))
      .catch(() => null);
  });
  const annotate = hasFeature(w, "annotate");
  const base = await (annotate ? Promise.race([picture, file]) : file);
  w.collectors.pause(false);
  notice.remove();
  w.busy = false;
  if (base && annotate) editMarkings(w, base, file, []);
  else withShot(w, base as Blob | null);
}

function withShot(w: Widget, shot: Blob | null): void {
  if (!shot) console.warn("[Talvenor] screenshot failed");
  setShot(w, shot);
  openForm(w, { failed: !shot });
}

function editMarkings(w: Widget, base: Blob | HTMLCanvasElement, file: Promise<Blob | null>, shapes: Shape[]): void {
  const lang = pageLang();
  const keep = (blob: Blob, shapes: Shape[] = [], vector: MarkingsDoc | null = null, preview = "") => {
    clearMarkings(w);
    w.ann = { base, file, shapes, vector, preview } satisfies Markings;
    setShot(w, blob);
    openForm(w, { failed: false, keepMarkings: true });
  };
  // Skipped, or the editor failed: the unmarked screenshot goes on once its
  // file is done.
  const unmarked = (blob: Blob | null) => (blob ? keep(blob) : withShot(w, null));
  screenshotTools(w)
    .then((tools) =>
      tools.openEditor({
        base,
        file,
        shapes,
        text: (k) => t("annotate." + k, lang),
        mount: (dialog) => showLayer(w, [dialog], () => {}),
        onDone: (r) => keep(r.blob, r.shapes, r.vector, URL.createObjectURL(r.preview)),
        onCancel: unmarked,
      }),
    )
    .catch(() => {
      console.warn("[Talvenor] editor failed");
      void file.then(unmarked);
    });
}

export function openForm(w: Widget, opts: { failed: boolean; keepMarkings?: boolean }): void {
  if (!opts.keepMarkings) clearMarkings(w);
  if (w.replayEvents === null) beginFlow(w);
  showButton(w, false);
  const lang: Lang = pageLang();
  const tx = (k: string, vars?: Record<string, string | number>) => t(k, lang, vars);
  const max = maxComment(w);
  const close = () => closeFlow(w);

  const closeX = el("button", { type: "button", class: "x", "aria-label": tx("close"), text: "×" });
  const heading = el("h2", { id: "tvn-form-title", text: tx("title") });
  // Only the middle scrolls: the heading and the buttons stay in view.
  const body = el("div", { class: "scroll" });
  const form = el("form", { class: "form", novalidate: "" }, body);
  const panel = sidePanel(w, "panel", "tvn-form-title", el("div", { class: "head" }, heading, closeX), form);
  const backdrop = el("div", { class: "backdrop" });
  const f = reportFields(w, tx, max);
  const save = () => {
    w.draft = draftOf(f);
  };
  const [nameInput, emailInput, commentInput] = f.inputs;

  if (opts.failed) body.append(el("div", { class: "alert", role: "alert", text: tx("captureFailed") }));
  if (w.task) body.append(taskNote(w, tx));
  const hint = hooks.knownHint(w, lang, () => ({ name: nameInput.value, email: emailInput.value, comment: commentInput.value }));
  if (hint) body.append(hint);
  const a = w.ann as Markings | null;
  const saved = (act: () => void) => () => {
    save();
    act();
  };
  body.append(
    ...shotPart(w, tx, opts.failed, {
      mark: hasFeature(w, "annotate") && a ? saved(() => editMarkings(w, a.base, a.file, a.shapes)) : undefined,
      // Without a screenshot there are no markings to clear.
      retake: saved(() => {
        clearMarkings(w);
        startSelection(w);
      }),
      remove: saved(() => {
        setShot(w, null);
        openForm(w, { failed: false });
      }),
    }),
    ...f.nodes,
  );

  const sendError = el("div", { class: "send-error", role: "alert" });
  const cancel = el("button", { type: "button", text: tx("cancel") });
  const send = el("button", { type: "submit", class: "primary", text: tx("send") });
  form.append(el("div", { class: "foot" }, sendError, el("div", { class: "actions" }, cancel, send)));

  const draft = w.draft as Draft | null;
  if (draft) {
    restoreDraft(f, draft);
    w.draft = null;
  }

  showLayer(w, [backdrop, panel], close);
  backdrop.addEventListener("click", close);
  closeX.addEventListener("click", close);
  cancel.addEventListener("click", close);
  (nameInput.value.trim() ? commentInput : nameInput).focus();
  clearProblemsOnInput(f);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    void sendForm(w, f, { send, sendError }, lang, tx, max, () => showThanks(w));
  });
}

// The test task the report is for, with a link to send it as a plain report.
function taskNote(w: Widget, tx: (key: string, vars?: Record<string, string | number>) => string): HTMLElement {
  const note = el(
    "p",
    { class: "task-note" },
    tx("tasks.forTask", { title: w.task!.title }) + " ",
    link(tx("removeShot"), () => {
      w.task = null;
      note.remove();
    }),
  );
  return note;
}

export function showThanks(w: Widget, title?: string, text?: string): void {
  const lang = pageLang();
  setShot(w, null);
  const close = el("button", { type: "button", class: "primary", text: t("close", lang) });
  const panel = sidePanel(
    w,
    "panel thanks",
    "tvn-thanks-title",
    el("div", { class: "check-mark", "aria-hidden": "true", text: "✓" }),
    el("h2", { id: "tvn-thanks-title", text: title ?? t("thanksTitle", lang) }),
    el("p", { text: text ?? t("thanksText", lang) }),
    close,
  );
  const backdrop = el("div", { class: "backdrop" });
  showLayer(w, [backdrop, panel], () => closeFlow(w));
  backdrop.addEventListener("click", () => closeFlow(w));
  close.addEventListener("click", () => closeFlow(w));
  close.focus();
}
