// Records what happens in the customer's page (console, errors, requests,
// user steps) from the moment the widget starts, and builds the technical
// context sent with reports. Every hook guards its own work: the page's calls,
// results and errors always pass through unchanged.

import { collectActions } from "./collect-actions";
import { collectConsole } from "./collect-console";
import { buildContext, REPORT_CONTEXT_BYTES, type Context } from "./collect-context";
import { collectErrors } from "./collect-errors";
import { collectFetch } from "./collect-fetch";
import { createHub, guard, type CaptureListener, type CollectorOptions } from "./collect-hub";
import { collectNavigation } from "./collect-navigation";
import { collectXHR } from "./collect-xhr";

// What the widget's other parts use.
export { guard, type CaptureKind, type Entry } from "./collect-hub";
export { utf8Length, type Context } from "./collect-context";

export interface Collectors {
  build(maxBytes?: number): Context;
  configure(opts: { requestIDs?: boolean; headers?: unknown; traceparent?: boolean }): void;
  onCapture(fn: unknown): void;
  pause(flag: boolean): void;
  stop(): void;
}

export function createCollectors(opts: CollectorOptions): Collectors {
  const h = createHub(opts);
  // In this order: stop() undoes the hooks last to first.
  collectConsole(h);
  collectErrors(h);
  collectFetch(h);
  collectXHR(h);
  collectNavigation(h);
  collectActions(h);

  return {
    build: (maxBytes = REPORT_CONTEXT_BYTES) => buildContext(h, maxBytes),
    configure(c) {
      guard(() => {
        if (typeof c.requestIDs === "boolean") h.readIDs = c.requestIDs;
        if (Array.isArray(c.headers)) h.idHeaders = c.headers.map(String);
        if (typeof c.traceparent === "boolean") h.traceOn = c.traceparent;
      });
    },
    onCapture(fn) {
      h.listener = typeof fn === "function" ? (fn as CaptureListener) : null;
    },
    pause(flag) {
      h.paused = !!flag;
    },
    stop() {
      while (h.undo.length) guard(h.undo.pop()!);
      h.listener = null;
    },
  };
}
