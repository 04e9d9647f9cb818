// The technical context sent with a report or an error: copies of the lists,
// request IDs filled in from Server-Timing where the answer's headers had
// none, cut to a byte budget.

import type { Entry, Hub, ListName } from "./collect-hub";
import { addRequestID } from "./collect-network";
import { serverTimingID, type RequestID } from "./requestid";

export interface Context {
  console: Entry[];
  errors: Entry[];
  network: Entry[];
  steps: Entry[];
  sent_at: number;
}

// The report part may hold 1 MiB; the rest of the report needs the remainder.
export const REPORT_CONTEXT_BYTES = 921600;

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

function timingID(url: string): RequestID | null {
  try {
    const found = performance.getEntriesByName(url, "resource");
    return serverTimingID(found[found.length - 1]);
  } catch {
    return null;
  }
}

export function buildContext(h: Hub, maxBytes: number): Context {
  const network = h.lists.network.map((e) => {
    const copy: Entry = { ...e };
    if (!copy.rid) {
      const url = h.entryURL.get(e);
      if (url) addRequestID(copy, timingID(url));
    }
    return copy;
  });
  const steps = h.lists.steps.map((e) => ({ ...e }));
  if (steps[0] && steps[0].type === "load" && !steps[0].rid) {
    try {
      addRequestID(steps[0], serverTimingID(performance.getEntriesByType("navigation")[0]));
    } catch {
      /* no navigation timing */
    }
  }
  const ctx: Context = {
    console: h.lists.console.slice(),
    errors: h.lists.errors.slice(),
    network,
    steps,
    sent_at: Date.now(),
  };
  if (!h.readIDs)
    for (const e of [...ctx.network, ...ctx.steps]) {
      delete e.rid;
      delete e.rid_header;
    }
  shrink(ctx, maxBytes);
  return ctx;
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
