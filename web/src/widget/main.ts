// The widget script: one function scope that runs once when the page loads it.

import { createCollectors, guard } from "./collectors";
import { getJSON } from "./api";
import { hooks } from "./hooks";
import { openStore } from "./storage";
import { buildLauncher, buildRoot } from "./ui";
import { loadRecorder } from "./replay";
import { startSelection } from "./flow";
import { preloadScreenshot } from "./load";
import { cut } from "./format";
import { hasFeature, type Widget, type WidgetConfig } from "./state";
import { knownHint, openPanel, panelTabs } from "./panel";
import * as tester from "./tester";
import { createReporter, errorBody, sendError } from "./errors";

Object.assign(hooks, {
  panelTabs: (w: Widget) => panelTabs(w).length,
  openPanel,
  afterButton: (w: Widget) => {
    tester.refreshLabel(w);
    void tester.afterButton(w);
  },
  onNavigate: tester.navigated,
  startErrorCapture,
  testerKey: tester.testerKey,
  storeProof: tester.storeProof,
  reloadTasks: (w: Widget) => void tester.loadTasks(w),
  knownHint,
});

function startErrorCapture(w: Widget, options: Record<string, unknown>): void {
  const reporter = createReporter({
    options,
    session: w.session,
    origin: w.origin,
    busy: () => w.sending,
    send: (q, beacon) => {
      const tested = ["tester_feedback", "test_tasks", "known_issues"].some((f) => hasFeature(w, f));
      const body = errorBody(q, reporter.session, {
        release: w.release,
        user: w.user ? { ...w.user } : {},
        testerKey: tested ? tester.testerKey(w) : "",
        context: (max) => w.collectors.build(max),
      });
      void sendError(w.apiBase + "/errors", body, beacon);
    },
  });
  if (!reporter.sampled) return;
  w.collectors.onCapture((kind: never, entry: never) => reporter.capture(kind, entry));
  window.addEventListener("pagehide", () => guard(() => reporter.flushNow()));
}

type Win = Window & { Talvenor?: unknown; __talVenorLoaded?: boolean };

const METHODS = ["identify", "setRelease", "open"] as const;

function findScript(): HTMLScriptElement | null {
  const current = document.currentScript;
  if (current instanceof HTMLScriptElement) return current;
  return document.querySelector<HTMLScriptElement>('script[src*="embed.js"][data-project]');
}

const text = (v: unknown, n: number): string => (v == null ? "" : cut(String(v), n));

function pageInterface(w: Widget) {
  return {
    identify(user: unknown) {
      guard(() => {
        if (user !== null && typeof user === "object") {
          const u = user as Record<string, unknown>;
          w.user = { id: text(u.id, 200), name: text(u.name, 200), email: text(u.email, 254), signature: text(u.signature, 128) };
        } else {
          w.user = null;
        }
      });
    },
    setRelease(release: unknown) {
      guard(() => {
        w.release = text(release, 200);
      });
    },
    open() {
      guard(() => {
        if (w.launcher) startSelection(w);
        else w.wantOpen = true;
      });
    },
  };
}

function installInterface(win: Win, w: Widget): void {
  const earlier = win.Talvenor;
  const queue = Array.isArray(earlier)
    ? earlier
    : earlier && typeof earlier === "object" && Array.isArray((earlier as { q?: unknown }).q)
      ? (earlier as { q: unknown[] }).q
      : [];
  const api = pageInterface(w);
  win.Talvenor = api;
  for (const call of queue.slice()) {
    if (!Array.isArray(call) || !(METHODS as readonly unknown[]).includes(call[0])) continue;
    const name = call[0] as (typeof METHODS)[number];
    (api[name] as (...a: unknown[]) => void)(...call.slice(1));
  }
}

function whenBody(fn: () => void): void {
  if (document.body) fn();
  else document.addEventListener("DOMContentLoaded", () => fn(), { once: true });
}

function buildButton(w: Widget): void {
  if (w.launcher) return;
  buildRoot(w);
  const launcher = buildLauncher(w, () => {
    if (hooks.panelTabs(w) > 1) hooks.openPanel(w);
    else startSelection(w);
  });
  // The screenshot script is fetched while the visitor reaches for the button.
  for (const type of ["pointerenter", "focus"]) launcher.addEventListener(type, () => preloadScreenshot(w));
  if (w.wantOpen) {
    w.wantOpen = false;
    startSelection(w);
  }
  guard(() => hooks.afterButton(w));
}

function configured(w: Widget, config: WidgetConfig): void {
  w.config = config;
  w.collectors.configure({
    requestIDs: hasFeature(w, "request_ids"),
    headers: config.request_id_headers,
    traceparent: hasFeature(w, "traceparent"),
  });
  const ec = config.error_capture;
  if (hasFeature(w, "error_capture") && ec && typeof ec === "object") hooks.startErrorCapture(w, ec);
  whenBody(() => guard(() => buildButton(w)));
  if (config.replay === true) loadRecorder(w);
}

function start(): void {
  const win = window as Win;
  if (win.__talVenorLoaded) return;
  const script = findScript();
  const key = script?.getAttribute("data-project");
  if (!script || !key) {
    console.warn("[Talvenor] data-project is missing on the script tag");
    return;
  }
  win.__talVenorLoaded = true;
  const origin = new URL(script.src, location.href).origin;
  const isInside = (n: unknown): boolean => {
    let node = n instanceof Node ? n : null;
    while (node) {
      if (node === w.host) return true;
      node = node.parentNode ?? (node instanceof ShadowRoot ? node.host : null);
    }
    return false;
  };
  const w: Widget = {
    origin,
    apiBase: origin + "/api/v1/public/projects/" + encodeURIComponent(key),
    collectors: createCollectors({
      isOwn: (url) => url === origin || url.startsWith(origin + "/"),
      isWidget: (node) => !!w.host && isInside(node),
      onNavigate: () => hooks.onNavigate(w),
    }),
    local: openStore("local"),
    session: openStore("session"),
    host: null,
    root: null,
    launcher: null,
    config: null,
    user: null,
    release: "",
    tasks: [],
    known: [],
    knownPath: "",
    task: null,
    wantOpen: false,
    shot: null,
    shotURL: "",
    ann: null,
    draft: null,
    replayEvents: null,
    busy: false,
    sending: false,
  };
  installInterface(win, w);
  getJSON<WidgetConfig>(w.apiBase + "/config")
    .then((config) => {
      if (!config || typeof config !== "object") throw new Error("bad configuration");
      configured(w, config);
    })
    .catch(() => {
      w.collectors.stop();
      w.config = null;
      console.info("[Talvenor] not active on this page");
    });
}

start();
