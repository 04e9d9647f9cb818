// Request IDs from response headers and server timings, and W3C trace contexts.

export const DEFAULT_REQUEST_ID_HEADERS = [
  "X-Request-Id",
  "X-Correlation-Id",
  "X-Trace-Id",
  "traceparent",
  "CF-Ray",
  "X-Amzn-Trace-Id",
  "X-Vercel-Id",
  "Fly-Request-Id",
];

const TRACEPARENT = /^[0-9a-f]{2}-([0-9a-f]{32})-[0-9a-f]{16}-[0-9a-f]{2}$/;
const PLAIN_ID = /^[A-Za-z0-9._:;/+=@,~-]{1,200}$/;

export interface RequestID {
  rid: string;
  rid_header: string;
}

export function usableID(header: string, raw: string | null | undefined): string {
  if (raw == null) return "";
  const value = String(raw).trim();
  if (header.toLowerCase() === "traceparent") {
    const m = TRACEPARENT.exec(value.toLowerCase());
    return m && !/^0+$/.test(m[1]) ? m[1] : "";
  }
  return PLAIN_ID.test(value) ? value : "";
}

// get returns a header value by name (any case), or null.
export function findRequestID(names: string[], get: (name: string) => string | null): RequestID | null {
  for (const name of names) {
    let raw: string | null = null;
    try {
      raw = get(name);
    } catch {
      raw = null;
    }
    const rid = usableID(name, raw);
    if (rid) return { rid, rid_header: name.toLowerCase() };
  }
  return null;
}

const TIMING_NAMES = new Set(["rid", "request-id", "trace"]);

export function serverTimingID(entry: PerformanceEntry | undefined): RequestID | null {
  const timings = (entry as PerformanceResourceTiming | undefined)?.serverTiming;
  if (!timings) return null;
  for (const t of timings) {
    if (!TIMING_NAMES.has(String(t.name).toLowerCase())) continue;
    const rid = usableID("", t.description);
    if (rid) return { rid, rid_header: "server-timing" };
  }
  return null;
}

function randomHex(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  let hex = "";
  for (const b of buf) hex += b.toString(16).padStart(2, "0");
  return /^0+$/.test(hex) ? hex.slice(0, -1) + "1" : hex;
}

export interface TraceContext {
  header: string;
  traceID: string;
}

export function newTraceContext(): TraceContext {
  const traceID = randomHex(16);
  return { header: "00-" + traceID + "-" + randomHex(8) + "-01", traceID };
}
