// What the fetch and XMLHttpRequest collectors share: URLs made absolute,
// the same-origin test for trace headers, and the request entry itself.

import type { Entry, Hub } from "./collect-hub";
import type { RequestID } from "./requestid";

export function absolute(url: string): string {
  try {
    return new URL(url, location.href).href;
  } catch {
    return url;
  }
}

export function sameOrigin(url: string): boolean {
  try {
    return new URL(url, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

export function addRequestID(entry: Entry, id: RequestID | null): void {
  if (id) {
    entry.rid = id.rid;
    entry.rid_header = id.rid_header;
  }
}

// A failed request (no answer, or 4xx/5xx) is also a captured failure.
export function recordRequest(h: Hub, entry: Entry, url: string): void {
  h.push("network", entry);
  h.entryURL.set(entry, url);
  const status = entry.status as number;
  if (status === 0 || status >= 400) h.tell("request", entry);
}
