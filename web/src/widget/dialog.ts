// One dialog layer at a time inside the widget's root, with Tab cycling and
// Escape to close.

import type { Widget } from "./state";

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Record<string, string> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

// A link that acts in the page instead of going anywhere.
export function link(text: string, onClick: () => void): HTMLAnchorElement {
  const a = el("a", { href: "#", text });
  a.addEventListener("click", (e) => {
    e.preventDefault();
    onClick();
  });
  return a;
}

// A dialog panel at the widget button's corner, named by its heading's id.
export function sidePanel(w: Widget, cls: string, titleId: string, ...children: Node[]): HTMLDivElement {
  const left = w.config?.button?.position === "bottom-left" ? " left" : "";
  return el("div", { class: cls + left, role: "dialog", "aria-modal": "true", "aria-labelledby": titleId }, ...children);
}

let current: { nodes: HTMLElement[]; onKey: (e: KeyboardEvent) => void } | null = null;

const FOCUSABLE = "button, input, textarea, select, a[href], [tabindex]:not([tabindex='-1'])";

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (n) =>
      !(n as HTMLButtonElement).disabled && n.tabIndex >= 0 && n.offsetParent !== null && n.getClientRects().length > 0 && radioStop(root, n),
  );
}

// A radio group is one Tab stop, its checked option (the first when none is
// checked); the arrow keys move between its options.
function radioStop(root: HTMLElement, n: HTMLElement): boolean {
  if (!(n instanceof HTMLInputElement) || n.type !== "radio" || !n.name) return true;
  const group = Array.from(root.querySelectorAll<HTMLInputElement>("input[type=radio]")).filter((r) => r.name === n.name);
  return n === (group.find((r) => r.checked) || group[0]);
}

// Shows nodes as the one dialog layer; the first node that is a dialog gets
// Tab cycling. onEscape runs for Escape unless it is handled further in.
export function showLayer(w: Widget, nodes: HTMLElement[], onEscape: () => void): HTMLElement {
  closeLayer();
  const dialog = nodes.find((n) => n.getAttribute("role") === "dialog") || nodes[0];
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onEscape();
    } else if (e.key === "Tab") {
      const list = focusables(dialog);
      if (list.length === 0) return;
      const active = w.host?.shadowRoot?.activeElement as HTMLElement | null;
      const i = active ? list.indexOf(active) : -1;
      const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i < 0 || i === list.length - 1 ? 0 : i + 1;
      e.preventDefault();
      list[next].focus();
    }
  };
  for (const n of nodes) {
    n.addEventListener("keydown", onKey);
    w.root!.appendChild(n);
  }
  current = { nodes, onKey };
  return dialog;
}

export function closeLayer(): void {
  if (!current) return;
  for (const n of current.nodes) {
    n.removeEventListener("keydown", current.onKey);
    n.remove();
  }
  current = null;
}
