// Loads the session recorder and packs its events for sending.

import type { Widget } from "./state";

export interface ReplayAPI {
  start(opts: { maskAll?: boolean }): void;
  pause(flag: boolean): void;
  take(): unknown[];
  stop(): void;
}

export const REPORT_REPLAY_BYTES = 15728640;
export const ERROR_REPLAY_BYTES = 5242880;

export function recorder(): ReplayAPI | null {
  const r = (window as unknown as { __tvnReplay?: ReplayAPI }).__tvnReplay;
  return r && typeof r.take === "function" ? r : null;
}

export function loadRecorder(w: Widget): void {
  const script = document.createElement("script");
  script.src = w.origin + "/replay.js";
  script.async = true;
  script.onload = () => {
    try {
      recorder()?.start({ maskAll: !!w.config?.mask_all_text });
    } catch {
      console.warn("[Talvenor] replay could not be loaded");
    }
  };
  script.onerror = () => console.warn("[Talvenor] replay could not be loaded");
  (document.head || document.documentElement).appendChild(script);
}

export function pauseRecorder(flag: boolean): void {
  try {
    recorder()?.pause(flag);
  } catch {
    /* recording is optional */
  }
}

export function takeEvents(): unknown[] {
  try {
    return recorder()?.take() ?? [];
  } catch {
    return [];
  }
}

// A gzip-compressed JSON blob where the browser can compress, else plain JSON;
// null when there is nothing worth sending, it is too large, or packing fails.
export async function packEvents(events: unknown[], limit: number): Promise<{ blob: Blob; name: string } | null> {
  if (!Array.isArray(events) || events.length <= 1) return null;
  try {
    const json = new Blob([JSON.stringify(events)], { type: "application/json" });
    let packed = { blob: json, name: "replay.json" };
    if (typeof CompressionStream !== "undefined") {
      const stream = json.stream().pipeThrough(new CompressionStream("gzip"));
      const gz = await new Response(stream).blob();
      packed = { blob: new Blob([gz], { type: "application/gzip" }), name: "replay.json.gz" };
    }
    return packed.blob.size > limit ? null : packed;
  } catch {
    return null;
  }
}
