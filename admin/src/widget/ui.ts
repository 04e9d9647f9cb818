// The widget's root element in the page and its launcher button.

import { STYLE } from "./style";
import { t } from "./i18n";
import type { Widget } from "./state";

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
  return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

const luminance = (color: string) =>
  0.2126 * channel(color.slice(1, 3)) + 0.7152 * channel(color.slice(3, 5)) + 0.0722 * channel(color.slice(5, 7));

// Text colour that reads on the given accent (relative luminance as for contrast ratios).
export function onAccent(color: string): string {
  return luminance(color) > 0.4 ? "#14161d" : "#ffffff";
}

// Links in the accent colour on the white panel need 4.5:1, that is a
// luminance of at most 1.05 / 4.5 - 0.05; a lighter accent gives dark links.
export function linkColor(color: string): string {
  return luminance(color) > 1.05 / 4.5 - 0.05 ? "#14161d" : color;
}

export function buildRoot(w: Widget): HTMLElement {
  const host = document.createElement("div");
  host.setAttribute("data-talvenor", "");
  host.id = "talvenor-root";
  const shadow = host.attachShadow({ mode: "open" });
  const style = document.createElement("style");
  style.textContent = STYLE;
  const root = document.createElement("div");
  root.className = "root";
  const color = String(w.config?.button?.color ?? "");
  if (HEX_COLOR.test(color)) {
    root.style.setProperty("--tvn-accent", color);
    root.style.setProperty("--tvn-on-accent", onAccent(color));
    root.style.setProperty("--tvn-link", linkColor(color));
  }
  shadow.append(style, root);
  document.body.appendChild(host);
  w.host = host;
  w.root = root;
  return root;
}

const BUBBLE =
  '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round">' +
  '<path d="M4 5h16v11H9l-5 4z"/></svg>';

export function buildLauncher(w: Widget, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "launch" + (w.config?.button?.position === "bottom-left" ? " left" : "");
  b.innerHTML = BUBBLE;
  const label = document.createElement("span");
  label.textContent = String(w.config?.button?.text || "") || t("button");
  const dot = document.createElement("span");
  dot.className = "news-dot";
  b.append(label, dot);
  b.addEventListener("click", onClick);
  w.root!.appendChild(b);
  w.launcher = b;
  return b;
}
