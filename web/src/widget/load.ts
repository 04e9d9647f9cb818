// Parts of the widget that a visitor needs only once they act come as their
// own scripts from the widget's server, loaded on first use. Each script
// hands over its interface as a window property.

import type { Area } from "./capture";
import type { EditorOptions } from "./editor";
import type { Widget } from "./state";

export interface ScreenshotAPI {
  captureArea(w: Widget, area: Area): Promise<Blob>;
  openEditor(o: EditorOptions): Promise<void>;
}

// A load that neither arrives nor fails within this time counts as failed.
const LOAD_LIMIT_MS = 15000;

const loads = new Map<string, Promise<unknown>>();

// One load per script and page; a failed load is forgotten, so the next use tries again.
function load<T>(w: Widget, file: string, take: () => T | undefined): Promise<T> {
  let p = loads.get(file) as Promise<T> | undefined;
  if (p) return p;
  p = new Promise<T>((resolve, reject) => {
    const script = document.createElement("script");
    let settled = false;
    const settle = (api: T | undefined) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (api) return resolve(api);
      script.remove();
      loads.delete(file);
      reject(new Error(file + " could not be loaded"));
    };
    const timer = setTimeout(() => settle(undefined), LOAD_LIMIT_MS);
    script.src = w.origin + "/" + file;
    script.async = true;
    script.onerror = () => settle(undefined);
    script.onload = () => settle(take());
    (document.head || document.documentElement).appendChild(script);
  });
  loads.set(file, p);
  return p;
}

// The screenshot renderer and the markings editor.
export function screenshotTools(w: Widget): Promise<ScreenshotAPI> {
  return load(w, "screenshot.js", () => {
    const api = (window as unknown as { __tvnScreenshot?: ScreenshotAPI }).__tvnScreenshot;
    return api && typeof api.captureArea === "function" && typeof api.openEditor === "function" ? api : undefined;
  });
}

// Starts the load ahead of need (the visitor is about to open the widget).
export function preloadScreenshot(w: Widget): void {
  screenshotTools(w).catch(() => {});
}
