// The report flow: area selection, capture, markings, form, sending, thanks.

import type { Area } from "./capture";
import { closeLayer, el, showLayer } from "./dialog";
import type { MarkingsDoc, Shape } from "./editor";
import { pageLang, t, type Lang } from "./i18n";
import { packEvents, pauseRecorder, REPORT_REPLAY_BYTES, takeEvents } from "./replay";
import { sendReport } from "./submit";
import { visibleViewport } from "./viewport";
import { hooks } from "./hooks";
import { preloadScreenshot, screenshotTools } from "./load";
import { hasFeature, maxComment, type Widget } from "./state";
import type { Markings } from "./markings";

export interface Draft {
  name: string;
  email: string;
  comment: string;
  kind: string;
  replay?: boolean;
}

const KINDS = ["bug", "idea", "question", "praise"];
const EMAIL = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;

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

function field(label: string, input: HTMLElement, id: string): { wrap: HTMLElement; error: HTMLElement } {
  const error = el("div", { class: "field-error", id: id + "-error", role: "alert" });
  input.id = id;
  input.setAttribute("aria-describedby", id + "-error");
  const wrap = el("div", { class: "field" }, el("label", { for: id, text: label }), input, error);
  return { wrap, error };
}

export function openForm(w: Widget, opts: { failed: boolean; keepMarkings?: boolean }): void {
  if (!opts.keepMarkings) clearMarkings(w);
  if (w.replayEvents === null) beginFlow(w);
  showButton(w, false);
  const lang: Lang = pageLang();
  const tx = (k: string, vars?: Record<string, string | number>) => t(k, lang, vars);
  const max = maxComment(w);

  const closeX = el("button", { type: "button", class: "x", "aria-label": tx("close"), text: "×" });
  const heading = el("h2", { id: "tvn-form-title", text: tx("title") });
  // Only the middle scrolls: the heading and the buttons stay in view.
  const body = el("div", { class: "scroll" });
  const form = el("form", { class: "form", novalidate: "" }, body);
  const panel = el(
    "div",
    {
      class: "panel" + (w.config?.button?.position === "bottom-left" ? " left" : ""),
      role: "dialog",
      "aria-modal": "true",
      "aria-labelledby": "tvn-form-title",
    },
    el("div", { class: "head" }, heading, closeX),
    form,
  );
  const backdrop = el("div", { class: "backdrop" });

  if (opts.failed) body.append(el("div", { class: "alert", role: "alert", text: tx("captureFailed") }));
  if (w.task) {
    const remove = el("a", { href: "#", text: tx("removeShot") });
    remove.addEventListener("click", (e) => {
      e.preventDefault();
      w.task = null;
      note.remove();
    });
    const note = el("p", { class: "task-note" }, tx("tasks.forTask", { title: w.task.title }) + " ", remove);
    body.append(note);
  }
  const hint = hooks.knownHint(w, lang, () => ({ name: nameInput.value, email: emailInput.value, comment: commentInput.value }));
  if (hint) body.append(hint);

  const currentDraft = (): Draft => ({
    name: nameInput.value,
    email: emailInput.value,
    comment: commentInput.value,
    kind: (form.querySelector<HTMLInputElement>('input[name="kind"]:checked')?.value as string) || "bug",
    ...(replayBox ? { replay: replayBox.checked } : {}),
  });
  const save = () => {
    w.draft = currentDraft();
  };

  const a = w.ann as Markings | null;
  if (w.shot) {
    const img = el("img", { class: "shot", alt: tx("preview"), src: a && a.preview ? a.preview : w.shotURL });
    const links = el("div", { class: "links" });
    if (hasFeature(w, "annotate") && a) {
      const mark = el("a", { href: "#", text: t("annotate.mark", lang) });
      mark.addEventListener("click", (e) => {
        e.preventDefault();
        save();
        editMarkings(w, a.base, a.file, a.shapes);
      });
      links.append(mark);
    }
    const retake = el("a", { href: "#", text: tx("retake") });
    retake.addEventListener("click", (e) => {
      e.preventDefault();
      save();
      clearMarkings(w);
      startSelection(w);
    });
    const remove = el("a", { href: "#", text: tx("removeShot") });
    remove.addEventListener("click", (e) => {
      e.preventDefault();
      save();
      setShot(w, null);
      openForm(w, { failed: false });
    });
    links.append(retake, remove);
    body.append(el("figure", { class: "preview" }, img, links), el("p", { class: "note", text: tx("shotHint") }));
  } else if (!opts.failed) {
    const retake = el("a", { href: "#", text: tx("retake") });
    retake.addEventListener("click", (e) => {
      e.preventDefault();
      save();
      startSelection(w);
    });
    body.append(el("div", { class: "links" }, retake));
  }

  const remembered = w.local.getJSON<{ name?: unknown; email?: unknown }>("tvn-tester", {});
  const nameInput = el("input", { type: "text", maxlength: "100", autocomplete: "name" });
  const emailInput = el("input", { type: "email", maxlength: "254", autocomplete: "email" });
  nameInput.value = w.user?.name || (typeof remembered.name === "string" ? remembered.name : "");
  emailInput.value = w.user?.email || (typeof remembered.email === "string" ? remembered.email : "");
  const commentInput = el("textarea", { maxlength: String(max), rows: "5", placeholder: tx("commentPlaceholder") });
  const nameField = field(tx("name"), nameInput, "tvn-name");
  const emailField = field(tx("email"), emailInput, "tvn-email");
  const commentField = field(tx("comment"), commentInput, "tvn-comment");
  const kinds = el(
    "fieldset",
    { class: "kinds" },
    el("legend", { text: tx("kind") }),
    ...KINDS.map((k) =>
      el(
        "label",
        {},
        (() => {
          const r = el("input", { type: "radio", name: "kind", value: k });
          r.checked = k === "bug";
          return r;
        })(),
        tx("kind." + k),
      ),
    ),
  );
  body.append(el("div", { class: "two" }, nameField.wrap, emailField.wrap), kinds, commentField.wrap, el("p", { class: "note", text: tx("privacy") }));

  let replayBox: HTMLInputElement | null = null;
  if (w.replayEvents && w.replayEvents.length > 1) {
    replayBox = el("input", { type: "checkbox", id: "tvn-replay" });
    replayBox.checked = true;
    body.append(
      el("div", { class: "check" }, replayBox, el("label", { for: "tvn-replay", text: tx("replayInclude") })),
      el("p", { class: "note", text: tx("replayHint") }),
    );
  }

  const sendError = el("div", { class: "send-error", role: "alert" });
  const cancel = el("button", { type: "button", text: tx("cancel") });
  const send = el("button", { type: "submit", class: "primary", text: tx("send") });
  form.append(el("div", { class: "foot" }, sendError, el("div", { class: "actions" }, cancel, send)));

  const draft = w.draft as Draft | null;
  if (draft) {
    nameInput.value = draft.name;
    emailInput.value = draft.email;
    commentInput.value = draft.comment;
    const radio = form.querySelector<HTMLInputElement>(`input[name="kind"][value="${draft.kind}"]`);
    if (radio) radio.checked = true;
    if (replayBox && typeof draft.replay === "boolean") replayBox.checked = draft.replay;
    w.draft = null;
  }

  showLayer(w, [backdrop, panel], () => closeFlow(w));
  backdrop.addEventListener("click", () => closeFlow(w));
  closeX.addEventListener("click", () => closeFlow(w));
  cancel.addEventListener("click", () => closeFlow(w));
  (nameInput.value.trim() ? commentInput : nameInput).focus();

  const fields = [nameField, emailField, commentField];
  const inputs = [nameInput, emailInput, commentInput];
  inputs.forEach((input, i) =>
    input.addEventListener("input", () => {
      fields[i].error.textContent = "";
      input.removeAttribute("aria-invalid");
    }),
  );

  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (w.sending) return;
    const name = nameInput.value.trim();
    const email = emailInput.value.trim();
    const comment = commentInput.value.trim();
    const problems: [number, string][] = [];
    if (!name) problems.push([0, tx("required")]);
    if (email && !EMAIL.test(email)) problems.push([1, tx("emailInvalid")]);
    if (!comment) problems.push([2, tx("required")]);
    else if (comment.length > max) problems.push([2, tx("commentTooLong", { max })]);
    for (const [i, msg] of problems) {
      fields[i].error.textContent = msg;
      inputs[i].setAttribute("aria-invalid", "true");
    }
    if (problems.length) {
      inputs[problems[0][0]].focus();
      return;
    }
    send.disabled = true;
    send.textContent = tx("sending");
    sendError.textContent = "";
    w.sending = true;
    const result = await sendReport(w, {
      kind: currentDraft().kind,
      name,
      email,
      comment,
      lang,
      replay: replayBox && replayBox.checked ? await packEvents(w.replayEvents || [], REPORT_REPLAY_BYTES) : null,
    });
    w.sending = false;
    if (result.ok) {
      w.local.setJSON("tvn-tester", { name, email });
      showThanks(w);
      return;
    }
    send.disabled = false;
    send.textContent = tx("retry");
    sendError.textContent =
      result.code === "report.tooMany"
        ? tx("errorTooMany")
        : result.code === "report.screenshotTooLarge"
          ? tx("errorTooLarge")
          : tx("errorGeneric");
  });
}

export function showThanks(w: Widget, title?: string, text?: string): void {
  const lang = pageLang();
  setShot(w, null);
  const close = el("button", { type: "button", class: "primary", text: t("close", lang) });
  const panel = el(
    "div",
    {
      class: "panel thanks" + (w.config?.button?.position === "bottom-left" ? " left" : ""),
      role: "dialog",
      "aria-modal": "true",
      "aria-labelledby": "tvn-thanks-title",
    },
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
