// The recording player's bookkeeping that needs no player: where the first
// frame is held, the markers on the bar and the clock text.
import { failedRequest, type Report } from "./reports";
import type { RecordedEvent } from "./recording_stream";

// The library writes the page's constructed style sheets and the documents of
// its loaded frames just after a full snapshot: the first frame is held at
// the last of those, so it shows the page as it was.
export class OpeningFrame {
  // Offset from the recording's start at which the first frame is shown.
  at = 0;
  private snapshotAt: number | null = null;
  private settled = false;

  // Moves the opening over the events that complete the first full snapshot;
  // true when it moved.
  settle(events: RecordedEvent[], start: number): boolean {
    let moved = false;
    for (const e of events) {
      if (this.settled) break;
      if (this.snapshotAt === null) {
        if (e.type === 2) this.snapshotAt = e.timestamp;
      } else if (this.completesSnapshot(e)) {
        this.at = e.timestamp - start + 1;
        moved = true;
      } else this.settled = true;
    }
    return moved;
  }

  private completesSnapshot(e: RecordedEvent): boolean {
    const d = e.data as { source?: number; isAttachIframe?: boolean } | undefined;
    return (
      e.type === 3 &&
      e.timestamp - (this.snapshotAt ?? 0) < 1000 &&
      (d?.source === 15 || (d?.source === 0 && !!d.isAttachIframe))
    );
  }
}

export interface Marker {
  at: number;
  kind: "error" | "request" | "click";
}

// The context's errors, failed requests and clicks that lie within the
// recording, as offsets from its start.
export function replayMarkers(report: Report, start: number, total: number): Marker[] {
  if (!total) return [];
  const ctx = report.context ?? {};
  const out: Marker[] = [];
  const add = (t0: number, kind: Marker["kind"]) => {
    const at = t0 - start;
    if (at >= 0 && at <= total) out.push({ at, kind });
  };
  for (const e of ctx.errors ?? []) add(e.t, "error");
  for (const n of ctx.network ?? []) if (failedRequest(n)) add(n.t, "request");
  for (const s of ctx.steps ?? []) if (s.type === "click") add(s.t, "click");
  return out;
}

// Minutes and two-digit seconds.
export function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
