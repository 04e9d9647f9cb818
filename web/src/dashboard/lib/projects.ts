// Projects as the API gives them, the editor's working copy and the save body.

import { HEX_COLOR, onAccent } from "../../widget/accent";
import { DEFAULT_REQUEST_ID_HEADERS } from "../../widget/requestid";

export interface ErrorOptions {
  requests: boolean;
  requests_4xx: boolean;
  console: boolean;
  sample_rate: number;
  max_per_session: number;
  ignore: string[];
}

export interface Project {
  id: number;
  name: string;
  key: string;
  origins: string[];
  button_position: string;
  button_color: string;
  button_text: string;
  active: boolean;
  retention_days: number;
  replay: boolean;
  mask_all_text: boolean;
  features?: Record<string, boolean>;
  request_id_headers?: string[];
  log_link?: string;
  error_options?: Partial<ErrorOptions>;
  sourcemap_keep?: number;
  identify_signed?: boolean;
  created_at?: number;
  updated_at?: number;
  report_count?: number;
}

export interface HistoryEntry {
  id: number;
  project_id: number;
  author: string;
  field: string;
  from: string;
  to: string;
  created_at: number;
}

export interface IdentifySecret {
  enabled: boolean;
  secret: string;
}

// The eight switches the editor shows, in display order.
export const featureKeys = [
  "annotate",
  "request_ids",
  "traceparent",
  "tester_feedback",
  "tester_email",
  "test_tasks",
  "error_capture",
  "known_issues",
] as const;
export type FeatureKey = (typeof featureKeys)[number];

export const defaultFeatures: Record<FeatureKey, boolean> = {
  annotate: true,
  request_ids: true,
  traceparent: false,
  tester_feedback: true,
  tester_email: false,
  test_tasks: false,
  error_capture: false,
  known_issues: false,
};

// The names a new project starts with: the same the widget falls back to.
export const defaultRequestIdHeaders: readonly string[] = DEFAULT_REQUEST_ID_HEADERS;

export const defaultErrorIgnore = [
  "ResizeObserver loop",
  "chrome-extension://",
  "moz-extension://",
  "safari-extension://",
  "safari-web-extension://",
];

export const colorPresets = ["#7c5cff", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#111827"];

export const requestIdHeaderPattern = /^[A-Za-z0-9][A-Za-z0-9-]{0,63}$/;
export const colorPattern = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

// The launcher's look as the widget will draw it: the colour as the server
// stores it (trimmed, lower case, three digits widened), the widget's own
// accent when there is none, and the widget's text colour on it.
export function launcherColors(color: string): { background: string; text: string } {
  let c = color.trim().toLowerCase();
  if (/^#[0-9a-f]{3}$/.test(c)) c = "#" + [...c.slice(1)].map((d) => d + d).join("");
  if (!HEX_COLOR.test(c)) return { background: "#6d4aff", text: "#ffffff" };
  return { background: c, text: onAccent(c) };
}

// The editor's working copy: number fields hold what the input holds (a bound
// number input gives null while empty), lists that are edited as text are text.
export interface WorkingCopy {
  id: number;
  name: string;
  key: string;
  originsText: string;
  button_position: string;
  button_color: string;
  button_text: string;
  active: boolean;
  retention_days: number | null;
  replay: boolean;
  mask_all_text: boolean;
  features: Record<string, boolean>;
  request_id_headers: string[];
  log_link: string;
  errors: {
    requests: boolean;
    requests_4xx: boolean;
    console: boolean;
    sample_rate: number | null;
    max_per_session: number | null;
  };
  ignoreText: string;
  sourcemap_keep: number | null | undefined;
  identify_signed: boolean;
}

export function newProjectTemplate(): Project {
  return {
    id: 0,
    name: "",
    key: "",
    origins: [],
    button_position: "bottom-right",
    button_color: "",
    button_text: "",
    active: true,
    retention_days: 90,
    replay: false,
    mask_all_text: false,
    features: { ...defaultFeatures },
    request_id_headers: [...defaultRequestIdHeaders],
    log_link: "",
    error_options: { requests: true, requests_4xx: false, console: false, sample_rate: 100, max_per_session: 10 },
  };
}

export function workingCopy(p: Project): WorkingCopy {
  const loaded = p.error_options ?? {};
  const pick = <T>(v: T | undefined, fallback: T): T => (v === undefined || v === null ? fallback : v);
  return {
    id: p.id,
    name: p.name ?? "",
    key: p.key ?? "",
    originsText: (p.origins ?? []).join("\n"),
    button_position: p.button_position || "bottom-right",
    button_color: p.button_color ?? "",
    button_text: p.button_text ?? "",
    active: p.active !== false,
    retention_days: p.retention_days ?? 0,
    replay: p.replay === true,
    mask_all_text: p.mask_all_text === true,
    // A loaded claude_review rides along here but is never shown or sent.
    features: { ...defaultFeatures, ...(p.features ?? {}) },
    request_id_headers: p.request_id_headers ? [...p.request_id_headers] : [...defaultRequestIdHeaders],
    log_link: p.log_link ?? "",
    errors: {
      requests: pick(loaded.requests, true),
      requests_4xx: pick(loaded.requests_4xx, false),
      console: pick(loaded.console, false),
      sample_rate: pick(loaded.sample_rate, 100),
      max_per_session: pick(loaded.max_per_session, 10),
    },
    ignoreText: (loaded.ignore === undefined ? defaultErrorIgnore : (loaded.ignore ?? [])).join("\n"),
    sourcemap_keep: p.sourcemap_keep,
    identify_signed: p.identify_signed === true,
  };
}

export function splitLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// An empty field, NaN or 0 gives the fallback.
function orDefault(v: number | null | undefined, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : fallback;
}

function keepValue(v: number | null | undefined): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 10;
  return Math.max(0, Math.round(v));
}

export interface SaveBody {
  name: string;
  origins: string[];
  button_position: string;
  button_color: string;
  button_text: string;
  active: boolean;
  retention_days: number;
  replay: boolean;
  mask_all_text: boolean;
  features: Record<FeatureKey, boolean>;
  request_id_headers: string[];
  log_link: string;
  sourcemap_keep: number;
  error_options: ErrorOptions;
}

// Every member is always sent, also the options of switches that are off.
export function saveBody(w: WorkingCopy): SaveBody {
  const features = {} as Record<FeatureKey, boolean>;
  for (const key of featureKeys) features[key] = w.features[key] === true;
  return {
    name: w.name,
    origins: splitLines(w.originsText),
    button_position: w.button_position === "bottom-left" ? "bottom-left" : "bottom-right",
    button_color: w.button_color,
    button_text: w.button_text,
    active: w.active,
    retention_days: orDefault(w.retention_days, 0),
    replay: w.replay,
    mask_all_text: w.mask_all_text,
    features,
    request_id_headers: [...w.request_id_headers],
    log_link: w.log_link.trim(),
    sourcemap_keep: keepValue(w.sourcemap_keep),
    error_options: {
      requests: w.errors.requests,
      requests_4xx: w.errors.requests_4xx,
      console: w.errors.console,
      sample_rate: orDefault(w.errors.sample_rate, 100),
      max_per_session: orDefault(w.errors.max_per_session, 10),
      ignore: splitLines(w.ignoreText),
    },
  };
}

// Appends a header unless the list holds it in any letter case.
export function addHeader(list: string[], typed: string): string[] {
  const name = typed.trim();
  if (!requestIdHeaderPattern.test(name)) return list;
  const lower = name.toLowerCase();
  if (list.some((h) => h.toLowerCase() === lower)) return list;
  return [...list, name];
}

// "#abc" written out as "#aabbcc"; the picker's start value.
export function pickerValue(color: string): string {
  const c = color.trim();
  if (!colorPattern.test(c)) return "#000000";
  const hex = c.slice(1).toLowerCase();
  return hex.length === 3 ? "#" + [...hex].map((d) => d + d).join("") : "#" + hex;
}

export function embedScript(origin: string, key: string): string {
  return `<script src="${origin}/embed.js" data-project="${key}"></script>`;
}

export function identifySnippet(): string {
  return [
    "<script>",
    "  window.Talvenor = window.Talvenor || { q: [], identify(u) { this.q.push([\"identify\", u]); }, setRelease(r) { this.q.push([\"setRelease\", r]); }, open() { this.q.push([\"open\"]); } };",
    '  Talvenor.identify({ id: "…", name: "Alex Example", email: "alex@example.com" });',
    '  Talvenor.setRelease("2026-11-09T10:00");',
    "</script>",
  ].join("\n");
}

// Fields whose history entries list removed and added items.
export const listFields = new Set(["origins", "request_id_headers", "error_options.ignore"]);

export const privacyFields = new Set([
  "replay",
  "mask_all_text",
  "features.tester_email",
  "features.error_capture",
  "features.known_issues",
  "features.request_ids",
  "features.traceparent",
  "retention_days",
  "identify_signed",
  "origins",
]);
