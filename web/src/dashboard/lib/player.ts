// The recording player, loaded on demand as its own chunk: rrweb's replayer
// of the same release line as the widget's recorder.
import { Replayer, EventType, IncrementalSource, MouseInteractions, type eventWithTime } from "rrweb";
import "rrweb/dist/style.css";

export { Replayer };

// An event that makes the library show the pointer as a finger (its addEvent
// marks the pointer for the first one).
const touches = (e: eventWithTime): boolean =>
  e.type === EventType.IncrementalSnapshot &&
  (e.data.source === IncrementalSource.TouchMove ||
    (e.data.source === IncrementalSource.MouseInteraction && e.data.type === MouseInteractions.TouchStart));

// Events read after the player has started, in the order they were recorded.
// While the player is paused, the library's addEvent only files an event that
// lies after the paused position in its time-ordered list (the next play works
// out every event's delay afresh), yet it costs a promise and a state-machine
// step per event: seconds for the 100k events of a long recording. Such events
// are appended to that list directly; the rest (while playing, an event before
// the position or out of order, the first touch event) go through addEvent.
export function appendEvents(replayer: Replayer, events: eventWithTime[]): void {
  const { service, config } = replayer;
  const { events: list, baselineTime } = service.state.context;
  const paused = service.state.matches("paused") && !replayer.timer.isActive();
  let touchShown = false;
  for (const e of events) {
    const last = list[list.length - 1];
    const inOrder = paused && last !== undefined && last.timestamp <= e.timestamp && e.timestamp >= baselineTime;
    if (inOrder && touches(e) && !touchShown) touchShown = !!replayer.wrapper.querySelector(".replayer-mouse.touch-device");
    // (unpacked once, here or by addEvent: the scheme's unpacking changes the event in place)
    if (inOrder && (touchShown || !touches(e))) list.push(config.unpackFn ? config.unpackFn(e as unknown as string) : e);
    else replayer.addEvent(e);
  }
}

// The replayed page is asked for the viewer's colour scheme preference, not
// the tester's. When the two differ, the recorded CSS is turned to answer as
// it did for the tester: prefers-color-scheme features swapped, and a
// color-scheme that leaves the choice to the preference fixed to the tester's.
function schemeCss(css: string, dark: boolean): string {
  return css
    .replace(/(prefers-color-scheme\s*:\s*)(dark|light)\b/gi, (_, p: string, v: string) => p + (v.toLowerCase() === "dark" ? "light" : "dark"))
    .replace(/((?:^|[^-\w])color-scheme\s*:\s*)(?:light\s+dark|dark\s+light)\b/gi, (_, p: string) => p + (dark ? "dark" : "light"));
}

function adapt(value: unknown, dark: boolean): void {
  if (!value || typeof value !== "object") return;
  if (Array.isArray(value)) {
    for (const v of value) adapt(v, dark);
    return;
  }
  const o = value as Record<string, unknown>;
  for (const key of Object.keys(o)) {
    const v = o[key];
    // Style sheets as serialised (_cssText), style element texts, rules of
    // constructed and changed sheets, and a color-scheme meta element.
    if (typeof v === "string") {
      if (key === "_cssText" || key === "rule" || (key === "textContent" && o.isStyle)) o[key] = schemeCss(v, dark);
      else if (key === "content" && o.name === "color-scheme" && /light\s+dark|dark\s+light/i.test(v)) o[key] = dark ? "dark" : "light";
    } else adapt(v, dark);
  }
}

// An unpackFn for the replayer: each event adapted to the colour scheme the
// tester preferred at its time, as the meta event before it notes (a switch
// of scheme starts a new snapshot with its own meta event). Nothing is done
// while the preference is unknown or the same as this browser's.
type Unpack = NonNullable<NonNullable<ConstructorParameters<typeof Replayer>[1]>["unpackFn"]>;
export function schemeUnpack(): Unpack {
  const viewer = matchMedia("(prefers-color-scheme: dark)").matches;
  let dark: unknown;
  // (the events come as objects here, not packed strings)
  return ((e: { type?: unknown; data?: { dark?: unknown } }) => {
    if (e.type === 4) dark = e.data?.dark;
    if (typeof dark === "boolean" && dark !== viewer) adapt(e, dark);
    return e;
  }) as unknown as Unpack;
}
