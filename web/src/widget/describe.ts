// Describes clicked elements for the steps list: a short selector and a
// label that never carries what the user typed or what the page masks.

import { cut } from "./format";
import { redactText } from "./redact";

export const CLICKABLE = "a, button, input, select, textarea, label, summary, [role], [onclick], [tabindex]";
const EDITABLE =
  '[contenteditable]:not([contenteditable="false"]), [role="textbox"], [role="searchbox"], [role="combobox"], [role="spinbutton"]';
const HIDDEN_PARTS = "[data-feedback-mask], input, textarea, select, " + EDITABLE;
const BUTTON_TYPES = new Set(["button", "submit", "reset"]);

const attr = (el: Element, name: string): string => el.getAttribute(name) || "";

function rawClickText(el: Element): string {
  const tag = el.tagName.toLowerCase();
  if ((el as HTMLElement).isContentEditable || el.closest(EDITABLE)) {
    return (
      attr(el, "aria-label") || attr(el, "aria-placeholder") || attr(el, "placeholder") || attr(el, "role") || "editable"
    );
  }
  if (tag === "input") {
    const input = el as HTMLInputElement;
    const type = (input.type || "text").toLowerCase();
    if (BUTTON_TYPES.has(type)) return input.value;
    return attr(el, "aria-label") || attr(el, "placeholder") || attr(el, "name") || type;
  }
  if (tag === "textarea" || tag === "select") return attr(el, "aria-label") || attr(el, "name") || tag;
  const label = attr(el, "aria-label");
  if (label) return label;
  if (el.querySelector(HIDDEN_PARTS)) {
    const copy = el.cloneNode(true) as Element;
    copy.querySelectorAll(HIDDEN_PARTS).forEach((n) => n.remove());
    return copy.textContent || "";
  }
  return (el as HTMLElement).innerText ?? el.textContent ?? "";
}

export function clickText(el: Element): { text: string; masked: boolean } {
  const isPassword = el.tagName.toLowerCase() === "input" && (el as HTMLInputElement).type === "password";
  if (isPassword || el.closest("[data-feedback-mask]")) return { text: "", masked: true };
  const text = rawClickText(el).replace(/\s+/g, " ").trim();
  return { text: redactText(cut(text, 80)), masked: false };
}

const GOOD_ID = /^[A-Za-z][A-Za-z0-9_-]{0,40}$/;
const GENERATED_CLASS = /^(svelte|css|sc|jsx|_)-/;

function usableClasses(el: Element): string[] {
  return Array.from(el.classList)
    .filter((c) => !/\d\d/.test(c) && !GENERATED_CLASS.test(c))
    .slice(0, 2);
}

function part(el: Element): { text: string; final: boolean } {
  const tag = el.tagName.toLowerCase();
  const id = el.id;
  if (id && GOOD_ID.test(id) && !/\d{3}/.test(id)) return { text: tag + "#" + id, final: true };
  const testID = attr(el, "data-testid") || attr(el, "data-test");
  if (testID) return { text: tag + '[data-testid="' + cut(testID, 40) + '"]', final: false };
  const name = attr(el, "name");
  if (name) return { text: tag + '[name="' + cut(name, 40) + '"]', final: false };
  const classes = usableClasses(el);
  let text = tag + (classes.length ? "." + classes.join(".") : "");
  const parent = el.parentElement;
  if (parent) {
    const same = Array.from(parent.children).filter(
      (c) => c.tagName === el.tagName && classes.every((k) => c.classList.contains(k)),
    );
    if (same.length > 1) text += ":nth-of-type(" + (same.indexOf(el) + 1) + ")";
  }
  return { text, final: false };
}

export function selectorOf(el: Element): string {
  const parts: string[] = [];
  let cur: Element | null = el;
  const doc = el.ownerDocument;
  while (cur && parts.length < 3 && cur !== doc.body && cur !== doc.documentElement) {
    const p = part(cur);
    parts.unshift(p.text);
    if (p.final) break;
    cur = cur.parentElement;
  }
  return cut(redactText(parts.join(" > ")), 200);
}

export interface StepDescriber {
  click(e: Event): Record<string, unknown> | null;
  submit(e: Event): Record<string, unknown> | null;
}

export function describeTarget(isWidget: (node: Node | null) => boolean): StepDescriber {
  return {
    click(e) {
      const path = e.composedPath();
      if (path.some((n) => isWidget(n as Node))) return null;
      const target = e.target instanceof Element ? e.target : null;
      if (!target) return null;
      const el = target.closest(CLICKABLE) || target;
      const { text, masked } = clickText(el);
      const step: Record<string, unknown> = {
        tag: el.tagName.toLowerCase(),
        role: el.getAttribute("role") || "",
        selector: selectorOf(el),
        text,
      };
      if (masked) step.masked = true;
      return step;
    },
    submit(e) {
      const form = e.target instanceof Element ? e.target : null;
      if (!form || isWidget(form)) return null;
      return { tag: "form", selector: selectorOf(form) };
    },
  };
}
