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

// The recording is asked for as soon as the report page knows there is one,
// before the page's other requests (they share the server's one database
// connection, and the page's render comes before the player's own request);
// the player takes that answer when it starts.
let early: { path: string; body: Promise<ReadableStream<string>>; abort: AbortController } | null = null;

export function askRecording(path: string): void {
  dropRecording();
  const abort = new AbortController();
  const body = api.getText(path, abort.signal);
  body.catch(() => {}); // shown once the player takes it
  early = { path, body, abort };
}

// Cancels a recording asked for early that no player has taken.
export function dropRecording(): void {
  early?.abort.abort();
  early = null;
}

function takeRecording(path: string, signal: AbortSignal): Promise<ReadableStream<string>> {
  const e = early;
  early = null;
  if (!e || e.path !== path) {
    e?.abort.abort();
    return api.getText(path, signal);
  }
  if (signal.aborted) e.abort.abort();
  else signal.addEventListener("abort", () => e.abort.abort(), { once: true });
  return e.body;
}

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
  const reader = (await takeRecording(path, signal)).getReader();
  const array = new JsonArrayStream();
  for (;;) {
    const { done, value } = await reader.read();
    const events = (done ? array.end() : array.push(value)).filter(isEvent);
    if (events.length) await onEvents(events);
    if (done) return;
    if (events.length) await breather();
  }
}
