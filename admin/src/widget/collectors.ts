// Records what happens in the customer's page (console, errors, requests,
// user steps) from the moment the widget starts, and builds the technical
// context sent with reports. Every hook guards its own work: the page's calls,
// results and errors always pass through unchanged.

import { describeTarget } from "./describe";
import { cut, errorText, formatArgs } from "./format";
import { redactStack, redactText, redactURL } from "./redact";
import {
  DEFAULT_REQUEST_ID_HEADERS,
  findRequestID,
  newTraceContext,
  serverTimingID,
  type RequestID,
} from "./requestid";

export type Entry = Record<string, unknown> & { t: number };
export type CaptureKind = "console" | "error" | "rejection" | "request";
export type CaptureListener = (kind: CaptureKind, entry: Entry) => void;

export interface Context {
  console: Entry[];
  errors: Entry[];
  network: Entry[];
  steps: Entry[];
  sent_at: number;
}

export interface CollectorOptions {
  isOwn(url: string): boolean;
  isWidget(node: Node | null): boolean;
  onNavigate(): void;
}

export interface Collectors {
  build(maxBytes?: number): Context;
  configure(opts: { requestIDs?: boolean; headers?: unknown; traceparent?: boolean }): void;
  onCapture(fn: unknown): void;
  pause(flag: boolean): void;
  stop(): void;
}

// The report part may hold 1 MiB; the rest of the report needs the remainder.
export const REPORT_CONTEXT_BYTES = 921600;

const LIMITS = { console: 200, errors: 50, network: 100, steps: 50 } as const;
type ListName = keyof typeof LIMITS;
const CONSOLE_LEVELS = ["log", "info", "warn", "error", "debug"] as const;

// Swallows the collectors' own failures so they never reach the page.
export function guard(fn: () => void): void {
  try {
    fn();
  } catch {
    /* the page must not see our failures */
  }
}

export function utf8Length(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

function absolute(url: string): string {
  try {
    return new URL(url, location.href).href;
  } catch {
    return url;
  }
}

function sameOrigin(url: string): boolean {
  try {
    return new URL(url, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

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

export function createCollectors(opts: CollectorOptions): Collectors {
  const lists: Record<ListName, Entry[]> = { console: [], errors: [], network: [], steps: [] };
  const entryURL = new WeakMap<Entry, string>();
  const undo: (() => void)[] = [];
  let paused = false;
  let readIDs = true;
  let idHeaders = DEFAULT_REQUEST_ID_HEADERS.slice();
  let traceOn = false;
  let listener: CaptureListener | null = null;

  const push = (name: ListName, entry: Entry) => {
    const list = lists[name];
    list.push(entry);
    if (list.length > LIMITS[name]) list.splice(0, list.length - LIMITS[name]);
  };
  const tell = (kind: CaptureKind, entry: Entry) => {
    if (listener) guard(() => listener!(kind, entry));
  };
  const isOwn = (url: string) => {
    try {
      return opts.isOwn(url);
    } catch {
      return false;
    }
  };

  // Wraps obj[name]; stop() puts the original back only while ours is in place.
  function wrap<T extends object>(obj: T, name: string, make: (orig: Function) => Function): void {
    const target = obj as Record<string, unknown>;
    const orig = target[name];
    if (typeof orig !== "function") return;
    const wrapper = make(orig);
    try {
      target[name] = wrapper;
    } catch {
      return;
    }
    undo.push(() => {
      if (target[name] === wrapper) target[name] = orig;
    });
  }

  function listen(target: EventTarget, type: string, fn: (e: Event) => void, capture: boolean): void {
    const handler = (e: Event) => {
      if (!paused) guard(() => fn(e));
    };
    target.addEventListener(type, handler, capture);
    undo.push(() => target.removeEventListener(type, handler, capture));
  }

  // Console.
  for (const level of CONSOLE_LEVELS) {
    wrap(console, level, (orig) =>
      function (this: unknown, ...args: unknown[]) {
        const result = orig.apply(this, args);
        if (!paused)
          guard(() => {
            if (typeof args[0] === "string" && args[0].startsWith("[Talvenor]")) return;
            const text = redactText(formatArgs(args, 2000));
            push("console", { t: Date.now(), level, text });
            if (level === "error") tell("console", { t: Date.now(), message: text });
          });
        return result;
      },
    );
  }

  // Uncaught errors and failed resources.
  listen(
    window,
    "error",
    (e) => {
      const target = e.target;
      if (target && target !== window && target instanceof Element) {
        if (opts.isWidget(target)) return;
        const tag = target.tagName.toLowerCase();
        const src =
          (target as HTMLImageElement).currentSrc ||
          (target as HTMLScriptElement).src ||
          (target as HTMLLinkElement).href ||
          "";
        push("errors", {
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
      push("errors", entry);
      tell("error", entry);
    },
    true,
  );

  listen(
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
      push("errors", entry);
      tell("rejection", entry);
    },
    false,
  );

  function stackOf(err: { stack?: unknown } | null | undefined): string {
    const stack = err && typeof err.stack === "string" ? err.stack : "";
    return stack ? redactStack(cut(stack, 8000)) : "";
  }

  function addRequestID(entry: Entry, id: RequestID | null): void {
    if (id) {
      entry.rid = id.rid;
      entry.rid_header = id.rid_header;
    }
  }

  function recordRequest(entry: Entry, url: string): void {
    push("network", entry);
    entryURL.set(entry, url);
    const status = entry.status as number;
    if (status === 0 || status >= 400) tell("request", entry);
  }

  // fetch.
  wrap(window, "fetch", (orig) =>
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
        skip = paused || isOwn(url);
        if (!skip && traceOn && sameOrigin(url)) {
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
          if (paused) return;
          const entry: Entry = {
            t,
            type: "fetch",
            method,
            url: redactURL(url),
            status,
            duration: Math.round(performance.now() - start),
            error,
          };
          if (readIDs && res) addRequestID(entry, findRequestID(idHeaders, (n) => res.headers.get(n)));
          if (trace) entry.trace_id = trace.traceID;
          recordRequest(entry, url);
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

  // XMLHttpRequest.
  const xhrs = new WeakMap<XMLHttpRequest, XHRData>();
  const seenXHR = new WeakSet<XMLHttpRequest>();
  const proto = typeof XMLHttpRequest !== "undefined" ? XMLHttpRequest.prototype : null;
  const plainSetHeader = proto ? proto.setRequestHeader : null;
  if (proto) {
    wrap(proto, "open", (orig) =>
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
    wrap(proto, "setRequestHeader", (orig) =>
      function (this: XMLHttpRequest, name: unknown) {
        guard(() => {
          const d = xhrs.get(this);
          if (d && String(name).toLowerCase() === "traceparent") d.pageTrace = true;
        });
        return orig.apply(this, arguments);
      },
    );
    wrap(proto, "send", (orig) =>
      function (this: XMLHttpRequest) {
        guard(() => {
          const d = xhrs.get(this);
          if (!d || paused || isOwn(d.url)) {
            if (d) d.sent = false;
            return;
          }
          d.trace = undefined;
          if (traceOn && sameOrigin(d.url) && !d.pageTrace && plainSetHeader) {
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
        if (!d || !d.sent || d.recorded || paused) return;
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
        if (readIDs && status !== 0) addRequestID(entry, findRequestID(idHeaders, responseHeaders(xhr)));
        if (d.trace) entry.trace_id = d.trace;
        recordRequest(entry, d.url);
      }),
    );
  }

  // Steps.
  const describe = describeTarget(opts.isWidget);
  push("steps", { t: Date.now(), type: "load", url: redactURL(location.href) });

  const navigated = (how: string) => {
    push("steps", { t: Date.now(), type: "navigate", how, url: redactURL(location.href) });
    guard(() => opts.onNavigate());
  };
  for (const [name, how] of [
    ["pushState", "push"],
    ["replaceState", "replace"],
  ] as const) {
    wrap(history, name, (orig) =>
      function (this: unknown) {
        const result = orig.apply(this, arguments);
        if (!paused) guard(() => navigated(how));
        return result;
      },
    );
  }
  listen(window, "popstate", () => navigated("pop"), false);
  listen(window, "hashchange", () => navigated("hash"), false);
  listen(
    document,
    "click",
    (e) => {
      const step = describe.click(e);
      if (step) push("steps", { t: Date.now(), type: "click", ...step });
    },
    true,
  );
  listen(
    document,
    "submit",
    (e) => {
      const step = describe.submit(e);
      if (step) push("steps", { t: Date.now(), type: "submit", ...step });
    },
    true,
  );
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  listen(
    window,
    "resize",
    () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(
        () =>
          guard(() => {
            if (paused) return;
            const root = document.documentElement;
            push("steps", { t: Date.now(), type: "resize", width: root.clientWidth, height: root.clientHeight });
          }),
        400,
      );
    },
    false,
  );
  undo.push(() => clearTimeout(resizeTimer));

  function timingID(url: string): RequestID | null {
    try {
      const found = performance.getEntriesByName(url, "resource");
      return serverTimingID(found[found.length - 1]);
    } catch {
      return null;
    }
  }

  function build(maxBytes = REPORT_CONTEXT_BYTES): Context {
    const network = lists.network.map((e) => {
      const copy: Entry = { ...e };
      if (!copy.rid) {
        const url = entryURL.get(e);
        if (url) addRequestID(copy, timingID(url));
      }
      return copy;
    });
    const steps = lists.steps.map((e) => ({ ...e }));
    if (steps[0] && steps[0].type === "load" && !steps[0].rid) {
      try {
        addRequestID(steps[0], serverTimingID(performance.getEntriesByType("navigation")[0]));
      } catch {
        /* no navigation timing */
      }
    }
    const ctx: Context = {
      console: lists.console.slice(),
      errors: lists.errors.slice(),
      network,
      steps,
      sent_at: Date.now(),
    };
    if (!readIDs)
      for (const e of [...ctx.network, ...ctx.steps]) {
        delete e.rid;
        delete e.rid_header;
      }
    shrink(ctx, maxBytes);
    return ctx;
  }

  return {
    build,
    configure(c) {
      guard(() => {
        if (typeof c.requestIDs === "boolean") readIDs = c.requestIDs;
        if (Array.isArray(c.headers)) idHeaders = c.headers.map(String);
        if (typeof c.traceparent === "boolean") traceOn = c.traceparent;
      });
    },
    onCapture(fn) {
      listener = typeof fn === "function" ? (fn as CaptureListener) : null;
    },
    pause(flag) {
      paused = !!flag;
    },
    stop() {
      while (undo.length) guard(undo.pop()!);
      listener = null;
    },
  };
}

function responseHeaders(xhr: XMLHttpRequest): (name: string) => string | null {
  const map = new Map<string, string>();
  for (const line of (xhr.getAllResponseHeaders() || "").split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon > 0) map.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1));
  }
  return (name) => map.get(name.toLowerCase()) ?? null;
}

const SHRINK_ORDER: ListName[] = ["console", "network", "errors", "steps"];

// Drops the oldest tenth of the largest list until the whole fits the budget
// in UTF-8 bytes, the unit in which the server limits the report part.
function shrink(ctx: Context, maxBytes: number): void {
  for (;;) {
    if (utf8Length(JSON.stringify(ctx)) <= maxBytes) return;
    let largest: ListName = SHRINK_ORDER[0];
    let largestSize = -1;
    for (const name of SHRINK_ORDER) {
      const size = utf8Length(JSON.stringify(ctx[name]));
      if (size > largestSize) {
        largest = name;
        largestSize = size;
      }
    }
    const list = ctx[largest];
    if (list.length === 0) return;
    list.splice(0, Math.max(1, Math.ceil(list.length / 10)));
  }
}
