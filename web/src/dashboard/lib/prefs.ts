// Browser storage is optional: blocked storage (private modes, policies) must
// never break a page, so every access falls back to the default.

export function storageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage unavailable */
  }
}

export function storageRemove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* storage unavailable */
  }
}

export function readPref<T>(key: string, fallback: T): T {
  const raw = storageGet(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}

export function writePref(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  storageSet(key, text);
}

export const storageKeys = {
  theme: "tvn-theme",
  locale: "tvn-locale",
  navCollapsed: "tvn-nav-collapsed",
  timelineUtc: "tvn-timeline-utc",
  marks: "tvn.marks",
} as const;
