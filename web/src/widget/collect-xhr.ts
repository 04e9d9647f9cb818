// Requests made with XMLHttpRequest: open notes the method and URL, send
// starts the clock (and adds a traceparent header when asked), loadend
// records the entry once per send.

import { guard, type Entry, type Hub } from "./collect-hub";
import { absolute, addRequestID, recordRequest, sameOrigin } from "./collect-network";
import { redactURL } from "./redact";
import { findRequestID, newTraceContext } from "./requestid";

interface XHRData {
  method: string;
  url: string;
  pageTrace: boolean;
  start: number;
  t: number;
  failure: string;
  sent: boolean;
  recorded: boolean;
  trace?: string;
}

function responseHeaders(xhr: XMLHttpRequest): (name: string) => string | null {
  const map = new Map<string, string>();
  for (const line of (xhr.getAllResponseHeaders() || "").split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0) map.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1));
  }
  return (name) => map.get(name.toLowerCase()) ?? null;
}

export function collectXHR(h: Hub): void {
  const xhrs = new WeakMap<XMLHttpRequest, XHRData>();
  const seenXHR = new WeakSet<XMLHttpRequest>();
  const proto = typeof XMLHttpRequest !== "undefined" ? XMLHttpRequest.prototype : null;
  if (!proto) return;
  const plainSetHeader = proto.setRequestHeader;

  function watchXHR(xhr: XMLHttpRequest): void {
    const fail = (text: string) => () => {
      const d = xhrs.get(xhr);
      if (d) d.failure = text;
    };
    xhr.addEventListener("error", fail("network error"));
    xhr.addEventListener("timeout", fail("timeout"));
    xhr.addEventListener("abort", fail("aborted"));
    xhr.addEventListener("loadend", () =>
      guard(() => {
        const d = xhrs.get(xhr);
        if (!d || !d.sent || d.recorded || h.paused) return;
        d.recorded = true;
        const status = xhr.status || 0;
        const entry: Entry = {
          t: d.t,
          type: "xhr",
          method: d.method,
          url: redactURL(d.url),
          status,
          duration: Math.round(performance.now() - d.start),
          error: d.failure,
        };
        if (h.readIDs && status !== 0) addRequestID(entry, findRequestID(h.idHeaders, responseHeaders(xhr)));
        if (d.trace) entry.trace_id = d.trace;
        recordRequest(h, entry, d.url);
      }),
    );
  }

  h.wrap(proto, "open", (orig) =>
    function (this: XMLHttpRequest, method: unknown, url: unknown) {
      guard(() => {
        xhrs.set(this, {
          method: String(method || "GET").toUpperCase(),
          url: absolute(String(url)),
          pageTrace: false,
          start: 0,
          t: 0,
          failure: "",
          sent: false,
          recorded: false,
        });
      });
      return orig.apply(this, arguments);
    },
  );
  h.wrap(proto, "setRequestHeader", (orig) =>
    function (this: XMLHttpRequest, name: unknown) {
      guard(() => {
        const d = xhrs.get(this);
        if (d && String(name).toLowerCase() === "traceparent") d.pageTrace = true;
      });
      return orig.apply(this, arguments);
    },
  );
  h.wrap(proto, "send", (orig) =>
    function (this: XMLHttpRequest) {
      guard(() => {
        const d = xhrs.get(this);
        if (!d || h.paused || h.isOwn(d.url)) {
          if (d) d.sent = false;
          return;
        }
        d.trace = undefined;
        if (h.traceOn && sameOrigin(d.url) && !d.pageTrace && plainSetHeader) {
          const tc = newTraceContext();
          plainSetHeader.call(this, "traceparent", tc.header);
          d.trace = tc.traceID;
        }
        d.start = performance.now();
        d.t = Date.now();
        d.failure = "";
        d.sent = true;
        d.recorded = false;
        if (!seenXHR.has(this)) {
          seenXHR.add(this);
          watchXHR(this);
        }
      });
      return orig.apply(this, arguments);
    },
  );
}
