// Requests made with fetch; same-origin ones get a traceparent header when
// the project asks for it and the page set none.

import { guard, type Entry, type Hub } from "./collect-hub";
import { absolute, addRequestID, recordRequest, sameOrigin } from "./collect-network";
import { cut } from "./format";
import { redactText, redactURL } from "./redact";
import { findRequestID, newTraceContext } from "./requestid";

function hasTraceparent(headers: unknown): boolean {
  if (!headers) return false;
  if (typeof Headers !== "undefined" && headers instanceof Headers) return headers.has("traceparent");
  if (Array.isArray(headers)) return headers.some((p) => Array.isArray(p) && String(p[0]).toLowerCase() === "traceparent");
  if (typeof headers === "object") return Object.keys(headers).some((k) => k.toLowerCase() === "traceparent");
  return false;
}

function withTraceparent(headers: unknown, value: string): unknown {
  if (typeof Headers !== "undefined" && headers instanceof Headers) {
    const copy = new Headers(headers);
    copy.set("traceparent", value);
    return copy;
  }
  if (Array.isArray(headers)) return [...headers, ["traceparent", value]];
  if (headers && typeof headers === "object") return { ...(headers as object), traceparent: value };
  return { traceparent: value };
}

const REQUEST_OPTIONS = [
  "method",
  "headers",
  "body",
  "mode",
  "credentials",
  "cache",
  "redirect",
  "referrer",
  "referrerPolicy",
  "integrity",
  "keepalive",
  "signal",
  "priority",
  "duplex",
  "window",
];

function copyInit(init: Record<string, unknown> | undefined): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...(init || {}) };
  if (init) for (const k of REQUEST_OPTIONS) if (k in init) copy[k] = init[k];
  return copy;
}

export function collectFetch(h: Hub): void {
  h.wrap(window, "fetch", (orig) =>
    function (this: unknown, input: unknown, init?: Record<string, unknown>) {
      let url = "";
      let method = "GET";
      let skip = true;
      let trace: ReturnType<typeof newTraceContext> | null = null;
      let args: unknown[] = arguments.length > 1 ? [input, init] : [input];
      try {
        const req = typeof Request !== "undefined" && input instanceof Request ? input : null;
        url = absolute(req ? req.url : String(input instanceof URL ? input.href : input));
        method = String((init && init.method) || (req && req.method) || "GET").toUpperCase();
        skip = h.paused || h.isOwn(url);
        if (!skip && h.traceOn && sameOrigin(url)) {
          const headers = init && init.headers !== undefined ? init.headers : req ? req.headers : undefined;
          if (!hasTraceparent(headers)) {
            trace = newTraceContext();
            const copy = copyInit(init);
            copy.headers = withTraceparent(headers, trace.header);
            args = [input, copy];
          }
        }
      } catch {
        skip = true;
        args = arguments.length > 1 ? [input, init] : [input];
        trace = null;
      }
      if (skip) return orig.apply(this, arguments);
      const start = performance.now();
      const t = Date.now();
      const finish = (status: number, error: string, res: Response | null) =>
        guard(() => {
          if (h.paused) return;
          const entry: Entry = {
            t,
            type: "fetch",
            method,
            url: redactURL(url),
            status,
            duration: Math.round(performance.now() - start),
            error,
          };
          if (h.readIDs && res) addRequestID(entry, findRequestID(h.idHeaders, (n) => res.headers.get(n)));
          if (trace) entry.trace_id = trace.traceID;
          recordRequest(h, entry, url);
        });
      const promise = orig.apply(this, args) as Promise<Response>;
      guard(() => {
        promise.then(
          (res) => finish(res.status, "", res),
          (err) => {
            let text = "";
            guard(() => {
              text = redactText(cut(String(err && err.message ? err.message : err), 300));
            });
            finish(0, text, null);
          },
        );
      });
      return promise;
    },
  );
}
