// A stored recording read as it arrives: its events are handed over batch by
// batch, one batch per piece the network delivers, so the player can show the
// first frame long before a large recording has been read.
import { api } from "./api";
import { JsonArrayStream } from "./json_array_stream";

export interface RecordedEvent {
  type: number;
  timestamp: number;
  data?: unknown;
}

const isEvent = (e: unknown): e is RecordedEvent =>
  typeof e === "object" && e !== null && typeof (e as RecordedEvent).type === "number" && typeof (e as RecordedEvent).timestamp === "number";

// Lets the page paint and other tasks run between two batches; a piece that is
// already buffered would otherwise be read on without a break.
const breather = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

// Resolves once the whole array has been read; rejects on a failed answer, a
// broken body or an abort. A promise from onEvents holds the reading until it
// settles.
export async function readRecording(
  path: string,
  onEvents: (events: RecordedEvent[]) => void | Promise<void>,
  signal: AbortSignal,
): Promise<void> {
  const reader = (await api.getText(path, signal)).getReader();
  const array = new JsonArrayStream();
  for (;;) {
    const { done, value } = await reader.read();
    const events = (done ? array.end() : array.push(value)).filter(isEvent);
    if (events.length) await onEvents(events);
    if (done) return;
    if (events.length) await breather();
  }
}
