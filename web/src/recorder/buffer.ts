// Keeps the last one or two recording segments within a size budget. Every
// segment begins with a checkout (meta event and full snapshot), so what is
// kept can always be played from its start.

import { eventSize } from "./size";

export interface RecordedEvent {
  type: number;
  timestamp?: number;
  data?: unknown;
}

interface Segment {
  events: RecordedEvent[];
  bytes: number;
}

// rrweb event types.
export const FULL_SNAPSHOT = 2;
export const INCREMENTAL = 3;
export const META = 4;

export class SegmentBuffer {
  segments: Segment[] = [];
  bytes = 0;
  checkoutRequested = false;

  constructor(
    readonly maxBytes = 5242880,
    readonly keep = 2,
  ) {}

  // Returns true when the recorder should take a new full snapshot now. A
  // full snapshot may come with size 0 and its size later through addSize.
  push(e: RecordedEvent, size = eventSize(e)): boolean {
    if (e.type === META || this.segments.length === 0) {
      this.segments.push({ events: [], bytes: 0 });
      this.checkoutRequested = false;
      while (this.segments.length > this.keep) this.dropOldest();
    }
    const seg = this.segments[this.segments.length - 1];
    seg.events.push(e);
    return this.count(seg, size, e.type);
  }

  // Adds the size of an event that was pushed before it was measured; its
  // segment may be gone by then.
  addSize(e: RecordedEvent, size: number): void {
    const seg = this.segments.find((s) => s.events.includes(e));
    if (seg) this.count(seg, size, e.type);
  }

  private count(seg: Segment, size: number, type: number): boolean {
    seg.bytes += size;
    this.bytes += size;
    while (this.bytes > this.maxBytes && this.segments.length > 1) this.dropOldest();
    const newest = seg === this.segments[this.segments.length - 1];
    if (this.bytes <= this.maxBytes || !newest || this.checkoutRequested) return false;
    this.checkoutRequested = true;
    // A segment over the budget by its own full snapshot has asked: a new
    // checkout would only bring a snapshot as large, and then another.
    return type !== FULL_SNAPSHOT;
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
