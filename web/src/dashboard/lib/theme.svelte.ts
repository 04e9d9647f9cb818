// Colour scheme: "system" follows the operating system and leaves the root
// without data-theme, so the style sheet's media query decides.
import { storageGet, storageRemove, storageSet } from "./prefs";

export type ThemePref = "light" | "dark" | "system";

class ThemeState {
  pref = $state<ThemePref>("system");
  effective = $state<"light" | "dark">("light");
}
export const theme = new ThemeState();

let storageKey = "tvn-theme";
let darkQuery: MediaQueryList | null = null;

function systemPrefersDark(): boolean {
  return darkQuery?.matches ?? false;
}

function apply(): void {
  const root = document.documentElement;
  theme.effective = theme.pref === "system" ? (systemPrefersDark() ? "dark" : "light") : theme.pref;
  if (theme.pref === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme.pref);
}

export function initTheme(key: string): void {
  storageKey = key;
  try {
    darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
    darkQuery.addEventListener("change", apply);
  } catch {
    darkQuery = null;
  }
  const stored = storageGet(key);
  theme.pref = stored === "light" || stored === "dark" ? stored : "system";
  apply();
}

export function setTheme(pref: ThemePref): void {
  if (pref === "system") storageRemove(storageKey);
  else storageSet(storageKey, pref);
  theme.pref = pref;
  apply();
}
