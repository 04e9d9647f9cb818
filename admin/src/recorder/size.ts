// The size of a recorded event: the length of its JSON text. A full snapshot of
// a large page runs to megabytes; stringified whole in the task that took it,
// it made that long task about a tenth longer. It is measured node by node in
// short later tasks instead, to the same result.

const SLICE_MS = 10;
const UNMEASURABLE = 1000;

export function eventSize(e: unknown): number {
  try {
    const json = JSON.stringify(e);
    return typeof json === "string" ? json.length : UNMEASURABLE;
  } catch {
    return UNMEASURABLE;
  }
}

interface SnapshotNode {
  childNodes?: unknown;
}

// JSON text of a node without its children, plus the commas between them;
// the children are counted on their own.
function ownLength(n: unknown): number {
  const kids = (n as SnapshotNode | null)?.childNodes;
  if (!Array.isArray(kids) || kids.length === 0) return (JSON.stringify(n) ?? "null").length;
  return JSON.stringify({ ...(n as object), childNodes: [] }).length + kids.length - 1;
}

// Posted messages are not throttled in background tabs the way timers are.
function nextTask(fn: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

// Calls done with eventSize(e), worked out over later tasks of at most about
// SLICE_MS each.
export function measureInSlices(e: { data?: unknown }, done: (size: number) => void): void {
  const data = e.data as { node?: unknown } | undefined;
  if (!data || typeof data.node !== "object" || data.node === null) return nextTask(() => done(eventSize(e)));
  let total: number;
  const pending: unknown[] = [data.node];
  try {
    total = JSON.stringify({ ...e, data: { ...data, node: 0 } }).length - 1;
  } catch {
    return nextTask(() => done(UNMEASURABLE));
  }
  const slice = () => {
    const until = performance.now() + SLICE_MS;
    try {
      while (pending.length) {
        if (performance.now() > until) return nextTask(slice);
        const n = pending.pop();
        total += ownLength(n);
        const kids = (n as SnapshotNode | null)?.childNodes;
        if (Array.isArray(kids)) for (let i = kids.length - 1; i >= 0; i--) pending.push(kids[i]);
      }
    } catch {
      return done(UNMEASURABLE);
    }
    done(total);
  };
  nextTask(slice);
}
