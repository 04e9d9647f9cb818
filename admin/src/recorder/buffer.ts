// Keeps the last one or two recording segments within a size budget. Every
// segment begins with a checkout (meta event and full snapshot), so what is
// kept can always be played from its start.

export interface RecordedEvent {
  type: number;
  timestamp?: number;
  data?: unknown;
}

interface Segment {
  events: RecordedEvent[];
  bytes: number;
}

const META = 4;

export function eventSize(e: unknown): number {
  try {
    const json = JSON.stringify(e);
    return typeof json === "string" ? json.length : 1000;
  } catch {
    return 1000;
  }
}

export class SegmentBuffer {
  segments: Segment[] = [];
  bytes = 0;
  checkoutRequested = false;

  constructor(
    readonly maxBytes = 5242880,
    readonly keep = 2,
  ) {}

  // Returns true when the recorder should take a new full snapshot now.
  push(e: RecordedEvent): boolean {
    if (e.type === META || this.segments.length === 0) {
      this.segments.push({ events: [], bytes: 0 });
      this.checkoutRequested = false;
      while (this.segments.length > this.keep) this.dropOldest();
    }
    const size = eventSize(e);
    const seg = this.segments[this.segments.length - 1];
    seg.events.push(e);
    seg.bytes += size;
    this.bytes += size;
    while (this.bytes > this.maxBytes && this.segments.length > 1) this.dropOldest();
    if (this.bytes > this.maxBytes && !this.checkoutRequested) {
      this.checkoutRequested = true;
      return true;
    }
    return false;
  }

  take(): RecordedEvent[] {
    return this.segments.flatMap((s) => s.events);
  }

  clear(): void {
    this.segments = [];
    this.bytes = 0;
    this.checkoutRequested = false;
  }

  private dropOldest(): void {
    const old = this.segments.shift();
    if (old) this.bytes -= old.bytes;
  }
}
