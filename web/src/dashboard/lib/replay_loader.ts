// Brings a recording to the player: the player's code comes as a chunk of its
// own the first time, the events as they are read.
import { readRecording, type RecordedEvent } from "./recording_stream";

export type PlayerModule = typeof import("./player");

export interface RecordingSink {
  // Builds the player from the events up to the first full snapshot; false
  // while it cannot be built yet.
  start(mod: PlayerModule, events: RecordedEvent[]): boolean;
  // Hands over the events read after the player was built.
  more(mod: PlayerModule, events: RecordedEvent[]): void;
}

// Resolves once everything is read; rejects on a failed or broken answer,
// an abort, or a recording without two events.
export async function streamRecording(path: string, signal: AbortSignal, sink: RecordingSink): Promise<void> {
  let mod: PlayerModule | null = null;
  let first: RecordedEvent[] = [];
  let started = false;
  // The first frame needs the player's code and a full snapshot, whichever
  // comes last. The player builds that frame in a task of its own: reading
  // on waits until it has been drawn, so the rest does not hold it up.
  let shown: Promise<void> | undefined;
  const begin = () => {
    if (started || !mod || first.length < 2 || !first.some((e) => e.type === 2)) return;
    if (!sink.start(mod, first)) return;
    started = true;
    // (a hidden tab draws no frames: then a short wait will do)
    shown = new Promise((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve, 0));
      setTimeout(resolve, 100);
    });
  };
  const code = import("./player").then(
    (m) => {
      mod = m;
      begin();
    },
    () => {},
  );
  await readRecording(
    path,
    (events) => {
      if (started && mod) return sink.more(mod, events);
      first = first.concat(events);
      begin();
      return shown;
    },
    signal,
  );
  await code;
  if (started) return;
  if (!mod || first.length < 2 || !sink.start(mod, first)) throw new Error("empty");
}
