// The size of a recorded event: the length of its JSON text.

const UNMEASURABLE = 1000;

export function eventSize(e: unknown): number {
  try {
    return JSON.stringify(e)?.length ?? UNMEASURABLE;
  } catch {
    return UNMEASURABLE;
  }
}

// Calls done with eventSize(e) in a task of its own. A full snapshot of a large
// page runs to megabytes; stringified in the task that took it, it made that
// long task about a tenth longer. Posted messages are not throttled in
// background tabs the way timers are.
export function measureLater(e: unknown, done: (size: number) => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    done(eventSize(e));
  };
  channel.port2.postMessage(0);
}
