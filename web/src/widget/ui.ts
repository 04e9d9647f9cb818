// The widget's root element in the page and its launcher button.

import { STYLE } from "./style";
import { t } from "./i18n";
import { HEX_COLOR, linkColor, onAccent } from "./accent";
import type { Widget } from "./state";

export function buildRoot(w: Widget): HTMLElement {
  const host = document.createElement("div");
  host.setAttribute("data-talvenor", "");
  host.id = "talvenor-root";
  const shadow = host.attachShadow({ mode: "open" });
  addStyle(shadow);
  const root = document.createElement("div");
  root.className = "root";
  const color = String(w.config?.button?.color ?? "");
  if (HEX_COLOR.test(color)) {
    root.style.setProperty("--tvn-accent", color);
    root.style.setProperty("--tvn-on-accent", onAccent(color));
    root.style.setProperty("--tvn-link", linkColor(color));
  }
  shadow.append(root);
  document.body.appendChild(host);
  w.host = host;
  w.root = root;
  return root;
}

// A constructed style sheet is no inline style to the page's
// Content-Security-Policy, so the widget keeps its looks on sites whose policy
// allows no inline styles; a browser without such sheets gets a style element.
function addStyle(shadow: ShadowRoot): void {
  if ("adoptedStyleSheets" in shadow && "replaceSync" in CSSStyleSheet.prototype) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(STYLE);
    shadow.adoptedStyleSheets = [sheet];
    return;
  }
  const style = document.createElement("style");
  style.textContent = STYLE;
  shadow.append(style);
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
