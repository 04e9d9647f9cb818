// What the collectors share: the capped lists they fill, the settings the
// configuration sets, and the two ways they hook into the page (wrapping a
// method, listening for an event), each undone by stop().

import { DEFAULT_REQUEST_ID_HEADERS } from "./requestid";

export type Entry = Record<string, unknown> & { t: number };
export type CaptureKind = "console" | "error" | "rejection" | "request";
export type CaptureListener = (kind: CaptureKind, entry: Entry) => void;

export interface CollectorOptions {
  isOwn(url: string): boolean;
  isWidget(node: Node | null): boolean;
  onNavigate(): void;
}

const LIMITS = { console: 200, errors: 50, network: 100, steps: 50 } as const;
export type ListName = keyof typeof LIMITS;

// Swallows the collectors' own failures so they never reach the page.
export function guard(fn: () => void): void {
  try {
    fn();
  } catch {
    /* the page must not see our failures */
  }
}

export interface Hub {
  opts: CollectorOptions;
  lists: Record<ListName, Entry[]>;
  // The full URL of each request entry, for its Server-Timing entry later.
  entryURL: WeakMap<Entry, string>;
  undo: (() => void)[];
  paused: boolean;
  readIDs: boolean;
  idHeaders: string[];
  traceOn: boolean;
  listener: CaptureListener | null;
  // Adds an entry, dropping the oldest beyond the list's limit.
  push(name: ListName, entry: Entry): void;
  // Hands a captured failure to the error reporter, if one listens.
  tell(kind: CaptureKind, entry: Entry): void;
  isOwn(url: string): boolean;
  // Wraps obj[name]; stop() puts the original back only while ours is in place.
  wrap<T extends object>(obj: T, name: string, make: (orig: Function) => Function): void;
  // Calls fn for each event while not paused.
  listen(target: EventTarget, type: string, fn: (e: Event) => void, capture: boolean): void;
}

export function createHub(opts: CollectorOptions): Hub {
  const undo: (() => void)[] = [];
  const hub: Hub = {
    opts,
    lists: { console: [], errors: [], network: [], steps: [] },
    entryURL: new WeakMap(),
    undo,
    paused: false,
    readIDs: true,
    idHeaders: DEFAULT_REQUEST_ID_HEADERS.slice(),
    traceOn: false,
    listener: null,
    push(name, entry) {
      const list = hub.lists[name];
      list.push(entry);
      if (list.length > LIMITS[name]) list.splice(0, list.length - LIMITS[name]);
    },
    tell(kind, entry) {
      const listener = hub.listener;
      if (listener) guard(() => listener(kind, entry));
    },
    isOwn(url) {
      try {
        return opts.isOwn(url);
      } catch {
        return false;
      }
    },
    wrap(obj, name, make) {
      const target = obj as Record<string, unknown>;
      const orig = target[name];
      if (typeof orig !== "function") return;
      const wrapper = make(orig);
      try {
        target[name] = wrapper;
      } catch {
        return;
      }
      undo.push(() => {
        if (target[name] === wrapper) target[name] = orig;
      });
    },
    listen(target, type, fn, capture) {
      const handler = (e: Event) => {
        if (!hub.paused) guard(() => fn(e));
      };
      target.addEventListener(type, handler, capture);
      undo.push(() => target.removeEventListener(type, handler, capture));
    },
  };
  return hub;
}
