// The session recorder: rrweb recording into a bounded two-segment buffer,
// offered to the widget as window.__tvnReplay.

import { record } from "@rrweb/record";
import { redactURL } from "../widget/redact";
import { FULL_SNAPSHOT, INCREMENTAL, META, SegmentBuffer, type RecordedEvent } from "./buffer";
import { measureLater } from "./size";

type Win = Window & { __tvnReplay?: unknown };

// Mouse move, mouse interaction, touch move, drag.
const POINTER_SOURCES = new Set([1, 2, 6, 12]);
const BLOCK = '[data-feedback-block], #talvenor-root, [data-talvenor], [id^="__SANDBOX__"]';

function install(): void {
  const win = window as Win;
  if (win.__tvnReplay) return;
  const buffer = new SegmentBuffer();
  let stopRecording: (() => void) | undefined;
  let recording = false;
  let paused = false;
  let scheme: MediaQueryList | undefined;

  const checkout = () => {
    try {
      record.takeFullSnapshot(true);
    } catch {
      /* the next regular checkout will do */
    }
  };

  const onEvent = (e: RecordedEvent) => {
    try {
      const data = e.data as { href?: unknown; source?: unknown } | undefined;
      if (e.type === META && data && typeof data.href === "string") {
        data.href = redactURL(data.href);
        // The page's prefers-color-scheme queries answer this in the replay as well.
        (data as { dark?: boolean }).dark = scheme?.matches;
      }
      if (paused && e.type === INCREMENTAL && data && POINTER_SOURCES.has(data.source as number)) return;
      // The snapshot has just held the page for its whole pass; its size is
      // counted once measured, after the page has had its turn.
      if (e.type === FULL_SNAPSHOT) {
        buffer.push(e, 0);
        measureLater(e, (size) => buffer.addSize(e, size));
      } else if (buffer.push(e)) checkout();
    } catch {
      /* never disturb the page */
    }
  };

  win.__tvnReplay = {
    start(opts?: { maskAll?: boolean }) {
      if (recording) return;
      recording = true;
      const maskAll = !!(opts && opts.maskAll);
      try {
        scheme = matchMedia("(prefers-color-scheme: dark)");
        stopRecording =
          record({
            emit: (e) => onEvent(e as RecordedEvent),
            checkoutEveryNms: 30000,
            maskAllInputs: true,
            maskInputOptions: { password: true },
            maskTextSelector: maskAll ? "*" : "[data-feedback-mask]",
            blockSelector: BLOCK,
            recordCanvas: false,
            collectFonts: false,
            inlineImages: false,
            slimDOMOptions: "all",
            sampling: { mousemove: 50, scroll: 150, media: 800, input: "last" },
          }) || undefined;
        // A switch of colour scheme restyles the page without a change the
        // recorder sees: a new snapshot, whose meta event notes the scheme.
        scheme.onchange = checkout;
      } catch {
        recording = false;
      }
    },
    pause(flag: boolean) {
      paused = !!flag;
    },
    take() {
      return buffer.take();
    },
    stop() {
      try {
        stopRecording?.();
      } catch {
        /* already stopped */
      }
      stopRecording = undefined;
      if (scheme) scheme.onchange = null;
      recording = false;
      buffer.clear();
    },
  };
}

install();
