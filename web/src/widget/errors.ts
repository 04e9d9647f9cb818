// Automatic error capture: sampled per tab session, de-duplicated by
// fingerprint, capped per session, batched by a debounce and sent on its own
// small multipart request, or by beacon when the page is left.

import { guard, utf8Length, type CaptureKind, type Context, type Entry } from "./collectors";
import { redactURL } from "./redact";
import { visibleViewport } from "./viewport";
import { ERROR_REPLAY_BYTES, packEvents, recorder, takeEvents } from "./replay";
import type { Store } from "./storage";

export interface ErrorOptions {
  requests?: unknown;
  requests_4xx?: unknown;
  console?: unknown;
  sample_rate?: unknown;
  max_per_session?: unknown;
  ignore?: unknown;
}

export interface Queued {
  kind: CaptureKind;
  entry: Entry;
}

export interface ReporterDeps {
  options: ErrorOptions;
  session: Store;
  origin: string;
  busy(): boolean;
  // Sends one error; beacon is true on the page-hide path.
  send(q: Queued, beacon: boolean): void;
}

export interface Reporter {
  capture(kind: CaptureKind, entry: Entry): boolean;
  flushNow(): void;
  pending(): number;
  session: string;
  sampled: boolean;
}

const DELAY = 1500;
const SEEN_MAX = 200;
// The server refuses an error part above 512 KiB; keep clear of it in bytes.
export const ERROR_PART_BYTES = 524288 - 4096;

const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const num = (v: unknown, d: number): number => (typeof v === "number" && isFinite(v) ? v : d);

function firstLine(stack: string, test: (line: string) => boolean): string {
  for (const line of stack.split("\n")) if (test(line)) return line;
  return "";
}

export function fingerprint(kind: CaptureKind, e: Entry): string {
  if (kind === "request") {
    const url = str(e.url).replace(/\d+/g, "#");
    const q = url.indexOf("?");
    return "request|" + str(e.method) + "|" + (q < 0 ? url : url.slice(0, q)) + "|" + Math.floor(num(e.status, 0) / 100);
  }
  const frame = firstLine(str(e.stack), (l) => /:\d/.test(l)) || str(e.source);
  return (
    kind + "|" + str(e.message).replace(/\d+/g, "#").slice(0, 200) + "|" + frame.replace(/:\d+(\)?)$/, "$1").trim()
  );
}

function wanted(kind: CaptureKind, e: Entry, o: ErrorOptions): boolean {
  if (kind === "error" || kind === "rejection") return true;
  if (kind === "console") return o.console === true;
  if (kind !== "request" || o.requests !== true) return false;
  const s = num(e.status, 0);
  return s === 0 || s >= 500 || (s >= 400 && s <= 499 && o.requests_4xx === true);
}

function fromWidget(e: Entry, origin: string): boolean {
  const own = origin + "/";
  return firstLine(str(e.stack), (l) => /https?:\/\//.test(l)).includes(own) || str(e.source).startsWith(own);
}

function ignored(e: Entry, o: ErrorOptions): boolean {
  const message = str(e.message).trim();
  const [stack, source, url] = [str(e.stack), str(e.source), str(e.url)];
  if (message === "Script error." && !stack && !source && !url) return true;
  const text = [message, stack, source, url].join("\n").toLowerCase();
  return Array.isArray(o.ignore) && o.ignore.some((p) => str(p) !== "" && text.includes(str(p).toLowerCase()));
}

export function createReporter(d: ReporterDeps): Reporter {
  const s = d.session;
  const o = d.options;
  let session = s.get("tvn-session") || "";
  if (!session) {
    session = Math.floor(Math.random() * 2 ** 52).toString(36) + Date.now().toString(36);
    s.set("tvn-session", session);
  }
  let sample = s.get("tvn-err-sample");
  if (sample !== "1" && sample !== "0") {
    sample = Math.random() * 100 < num(o.sample_rate, 100) ? "1" : "0";
    s.set("tvn-err-sample", sample);
  }
  const sampled = sample === "1";
  const max = num(o.max_per_session, 10);
  const queue: Queued[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let handing = false;

  function capture(kind: CaptureKind, entry: Entry): boolean {
    if (handing || !sampled || !wanted(kind, entry, o) || fromWidget(entry, d.origin) || ignored(entry, o)) return false;
    const fp = fingerprint(kind, entry);
    let seen = s.getJSON<unknown>("tvn-err-seen", []);
    if (!Array.isArray(seen)) seen = [];
    const list = seen as unknown[];
    if (list.includes(fp)) return false;
    const count = parseInt(s.get("tvn-err-count") || "", 10) || 0;
    if (count >= max) return false;
    list.push(fp);
    s.setJSON("tvn-err-seen", list.slice(-SEEN_MAX));
    s.set("tvn-err-count", String(count + 1));
    queue.push({ kind, entry });
    if (!timer) timer = setTimeout(() => flush(false), DELAY);
    return true;
  }

  function flush(forced: boolean): void {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!queue.length) return;
    if (d.busy() && !forced) {
      timer = setTimeout(() => flush(false), DELAY);
      return;
    }
    handing = true;
    try {
      for (const q of queue.splice(0)) guard(() => d.send(q, forced));
    } finally {
      handing = false;
    }
  }

  return { capture, flushNow: () => flush(true), pending: () => queue.length, session, sampled };
}

export interface BodyParts {
  release: string;
  user: object;
  testerKey: string;
  context(maxBytes: number): Context;
}

// The error part's JSON; the context is budgeted so the whole stays under the
// server's byte limit however noisy the page was.
export function errorBody(q: Queued, session: string, p: BodyParts): Record<string, unknown> {
  const e = q.entry;
  const view = visibleViewport();
  const body: Record<string, unknown> = {
    kind: q.kind,
    message: q.kind === "request" ? "" : str(e.message),
    stack: str(e.stack),
    source: str(e.source),
    line: num(e.line, 0),
  };
  if (q.kind === "request") {
    body.request = { method: str(e.method), url: str(e.url), status: num(e.status, 0), ...(e.rid ? { rid: str(e.rid) } : {}) };
  }
  Object.assign(body, {
    url: redactURL(location.href),
    title: document.title,
    release: p.release,
    user: p.user,
    session,
  });
  if (p.testerKey) body.tester_key = p.testerKey;
  Object.assign(body, {
    viewport_width: Math.round(view.w),
    viewport_height: Math.round(view.h),
    language: navigator.language || "",
  });
  const rest = utf8Length(JSON.stringify(body));
  body.context = p.context(Math.max(0, ERROR_PART_BYTES - rest - 32));
  return body;
}

function multipart(body: Record<string, unknown>, replay: { blob: Blob; name: string } | null): FormData {
  const form = new FormData();
  form.append("error", new Blob([JSON.stringify(body)], { type: "application/json" }));
  if (replay) form.append("replay", replay.blob, replay.name);
  return form;
}

// Sends one error report; failures are ignored.
export async function sendError(url: string, body: Record<string, unknown>, beacon: boolean): Promise<void> {
  try {
    if (beacon) {
      if (navigator.sendBeacon(url, multipart(body, null))) return;
      const ctx = body.context as { errors?: Entry[] } | undefined;
      navigator.sendBeacon(url, multipart({ ...body, context: { errors: (ctx?.errors || []).slice(-5) } }, null));
      return;
    }
    let replay = null;
    if (recorder()) {
      const events = takeEvents();
      if (events.length > 1) replay = await packEvents(events, ERROR_REPLAY_BYTES);
    }
    const keepalive = !replay && JSON.stringify(body).length < 60000;
    await fetch(url, { method: "POST", body: multipart(body, replay), credentials: "omit", mode: "cors", keepalive });
  } catch {
    /* automatic reports are best effort */
  }
}
