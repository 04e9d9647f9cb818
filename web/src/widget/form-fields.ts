// The report form's fields: name, e-mail, kind, comment and, with a
// recording at hand, whether to include it; what they hold as a draft, and
// their checks before sending.

import { el } from "./dialog";
import type { Widget } from "./state";

export interface Draft {
  name: string;
  email: string;
  comment: string;
  kind: string;
  replay?: boolean;
}

type Text = (key: string, vars?: Record<string, string | number>) => string;

const KINDS = ["bug", "idea", "question", "praise"];
// What counts as an e-mail address, in the form and in a known issue's "me too".
export const EMAIL = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;

export interface ReportFields {
  // Name, e-mail and comment, in this order, each with its error line.
  inputs: [HTMLInputElement, HTMLInputElement, HTMLTextAreaElement];
  errors: HTMLElement[];
  kinds: HTMLElement;
  replay: HTMLInputElement | null;
  // The fields' nodes in the order the form shows them.
  nodes: HTMLElement[];
}

function field(label: string, input: HTMLElement, id: string): { wrap: HTMLElement; error: HTMLElement } {
  const error = el("div", { class: "field-error", id: id + "-error", role: "alert" });
  input.id = id;
  input.setAttribute("aria-describedby", id + "-error");
  const wrap = el("div", { class: "field" }, el("label", { for: id, text: label }), input, error);
  return { wrap, error };
}

// Name and e-mail start from the page's user, else from the last report sent here.
export function reportFields(w: Widget, tx: Text, max: number): ReportFields {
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
  const nodes = [el("div", { class: "two" }, nameField.wrap, emailField.wrap), kinds, commentField.wrap, el("p", { class: "note", text: tx("privacy") })];

  let replay: HTMLInputElement | null = null;
  if (w.replayEvents && w.replayEvents.length > 1) {
    replay = el("input", { type: "checkbox", id: "tvn-replay" });
    replay.checked = true;
    nodes.push(
      el("div", { class: "check" }, replay, el("label", { for: "tvn-replay", text: tx("replayInclude") })),
      el("p", { class: "note", text: tx("replayHint") }),
    );
  }
  return {
    inputs: [nameInput, emailInput, commentInput],
    errors: [nameField.error, emailField.error, commentField.error],
    kinds,
    replay,
    nodes,
  };
}

export function draftOf(f: ReportFields): Draft {
  const [name, email, comment] = f.inputs;
  return {
    name: name.value,
    email: email.value,
    comment: comment.value,
    kind: (f.kinds.querySelector<HTMLInputElement>('input[name="kind"]:checked')?.value as string) || "bug",
    ...(f.replay ? { replay: f.replay.checked } : {}),
  };
}

export function restoreDraft(f: ReportFields, draft: Draft): void {
  const [name, email, comment] = f.inputs;
  name.value = draft.name;
  email.value = draft.email;
  comment.value = draft.comment;
  const radio = f.kinds.querySelector<HTMLInputElement>(`input[name="kind"][value="${draft.kind}"]`);
  if (radio) radio.checked = true;
  if (f.replay && typeof draft.replay === "boolean") f.replay.checked = draft.replay;
}

// Marks what is wrong at its field and focuses the first such field; false when nothing is.
export function showProblems(f: ReportFields, tx: Text, max: number): boolean {
  const [name, email, comment] = f.inputs.map((input) => input.value.trim());
  const problems: [number, string][] = [];
  if (!name) problems.push([0, tx("required")]);
  if (email && !EMAIL.test(email)) problems.push([1, tx("emailInvalid")]);
  if (!comment) problems.push([2, tx("required")]);
  else if (comment.length > max) problems.push([2, tx("commentTooLong", { max })]);
  for (const [i, msg] of problems) {
    f.errors[i].textContent = msg;
    f.inputs[i].setAttribute("aria-invalid", "true");
  }
  if (problems.length) f.inputs[problems[0][0]].focus();
  return problems.length > 0;
}

// Typing in a field clears its error.
export function clearProblemsOnInput(f: ReportFields): void {
  f.inputs.forEach((input, i) =>
    input.addEventListener("input", () => {
      f.errors[i].textContent = "";
      input.removeAttribute("aria-invalid");
    }),
  );
}
