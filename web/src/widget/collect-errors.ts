// Uncaught errors, resources that failed to load, and unhandled rejections.

import type { Entry, Hub } from "./collect-hub";
import { cut, formatArgs } from "./format";
import { redactStack, redactText, redactURL } from "./redact";

function stackOf(err: { stack?: unknown } | null | undefined): string {
  const stack = err && typeof err.stack === "string" ? err.stack : "";
  return stack ? redactStack(cut(stack, 8000)) : "";
}

export function collectErrors(h: Hub): void {
  h.listen(
    window,
    "error",
    (e) => {
      const target = e.target;
      if (target && target !== window && target instanceof Element) {
        if (h.opts.isWidget(target)) return;
        const tag = target.tagName.toLowerCase();
        const src =
          (target as HTMLImageElement).currentSrc ||
          (target as HTMLScriptElement).src ||
          (target as HTMLLinkElement).href ||
          "";
        h.push("errors", {
          t: Date.now(),
          kind: "resource",
          tag,
          url: src ? redactURL(String(src)) : "",
          message: tag + " failed to load",
        });
        return;
      }
      const ev = e as ErrorEvent;
      const err = ev.error as { message?: unknown; stack?: unknown } | null | undefined;
      const message = ev.message || (err && err.message ? String(err.message) : "") || "Error";
      const entry: Entry = {
        t: Date.now(),
        kind: "error",
        message: redactText(cut(String(message), 2000)),
        source: ev.filename ? redactURL(ev.filename) : "",
        line: ev.lineno || 0,
        col: ev.colno || 0,
        stack: stackOf(err),
      };
      h.push("errors", entry);
      h.tell("error", entry);
    },
    true,
  );

  h.listen(
    window,
    "unhandledrejection",
    (e) => {
      const reason = (e as PromiseRejectionEvent).reason;
      let message: string;
      let stack = "";
      if (reason instanceof Error) {
        message = (reason.name || "Error") + ": " + reason.message;
        stack = stackOf(reason);
      } else {
        message = formatArgs([reason], 2000);
      }
      const entry: Entry = { t: Date.now(), kind: "rejection", message: redactText(cut(message, 2000)), stack };
      h.push("errors", entry);
      h.tell("rejection", entry);
    },
    false,
  );
}
