// Reports as the inbox routes answer them, and the Markdown report text that
// the ticket prefill and "Copy as text" share.
import { api } from "./api";
import { t, language } from "./i18n.svelte";
import { frameLines, type DisplayFrame } from "./frames";

export type Entry = Record<string, unknown> & { t: number };

export interface ReportContext {
  console?: Entry[];
  errors?: Entry[];
  network?: Entry[];
  steps?: Entry[];
  sent_at?: number;
}

export type Shape =
  | { type: "rect"; color: string; x: number; y: number; w: number; h: number }
  | { type: "arrow"; color: string; x1: number; y1: number; x2: number; y2: number }
  | { type: "text"; color: string; x: number; y: number; text: string; size: number };

export interface Markings {
  width: number;
  height: number;
  shapes: Shape[];
}

export interface Report {
  id: string;
  project_id: number;
  kind: string;
  status: string;
  name: string;
  email: string;
  comment: string;
  page_url: string;
  page_title: string;
  user_agent: string;
  viewport_width: number;
  viewport_height: number;
  screen_width: number;
  screen_height: number;
  pixel_ratio: number;
  language: string;
  timezone: string;
  release: string;
  identify?: { id?: string; name?: string; email?: string };
  screenshot: string;
  replay: string;
  replay_start: number;
  replay_end: number;
  replay_size: number;
  context?: ReportContext | null;
  annotations?: Markings | null;
  created_at: number;
  updated_at: number;
  project_name: string;
  ticket_id?: number | null;
  ticket_title?: string;
  ticket_column?: string;
  error_count: number;
  failed_requests: number;
  console_errors: number;
  tester_linked: boolean;
  tester_status?: string;
  lang?: string;
  mail_optout: boolean;
  task_id?: number | null;
  task_title?: string;
  // Resolved stacks by the position of their entry in the context's errors.
  resolved?: Record<string, DisplayFrame[]>;
}

export interface ReportPage {
  reports: Report[];
  total: number;
}

export interface Neighbors {
  index: number;
  next: string;
  prev: string;
  total: number;
}

export interface Note {
  id: number;
  report_id: string;
  kind: string;
  user_id?: number | null;
  author: string;
  text?: string;
  from?: string;
  to?: string;
  created_at: number;
  updated_at?: number;
}

export interface Deletion {
  id: number;
  project_id: number;
  project_name: string;
  count: number;
  reason: string;
  deleted_by: string;
  deleted_at: number;
}

export interface ProjectInfo {
  id: number;
  name: string;
  replay?: boolean;
  features?: Record<string, boolean>;
  log_link?: string;
}

export const kinds = ["bug", "idea", "question", "praise"] as const;
export const filterStatuses = ["new", "done", "discarded", "ticket", "ticket_done"] as const;
export const reportStatuses = ["new", "done", "discarded"] as const;
// The list filters carried in the hash, in the order they are written.
export const filterKeys = ["project", "kind", "status", "from", "to", "errors", "task", "release", "q"] as const;
export const pageSize = 50;

// The filters of a hash query, without the page.
export function filtersOf(query: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of filterKeys) if (query[k]) out[k] = query[k];
  return out;
}

// The query string for the list and neighbour routes: dates become the
// server's day bounds as they are.
export function filterSearch(filters: Record<string, string>, extra: Record<string, string | number> = {}): string {
  const s = new URLSearchParams();
  for (const [k, v] of Object.entries(filters)) if (v) s.set(k, v);
  for (const [k, v] of Object.entries(extra)) s.set(k, String(v));
  return s.toString();
}

export const screenshotURL = (id: string) => `/api/v1/reports/${encodeURIComponent(id)}/screenshot`;

// A request that failed: no answer, or a status of 400 and above.
export function failedRequest(e: Entry): boolean {
  const s = typeof e.status === "number" ? e.status : 0;
  return s === 0 || s >= 400;
}

// Clock skew in ms (received minus sent) when it reaches two seconds, else 0.
export function clockSkew(r: Report): number {
  const sent = r.context?.sent_at;
  if (typeof sent !== "number" || !sent) return 0;
  const diff = r.created_at * 1000 - sent;
  return Math.abs(diff) >= 2000 ? diff : 0;
}

export function firstLine(text: string): string {
  return (text ?? "").split(/\r?\n/)[0].trim();
}

export function kindLabel(kind: string): string {
  return t("feedback.kinds." + kind);
}

export function statusLabel(status: string): string {
  return t("feedback.status." + status);
}

// One formatter per language: making one costs far more than using it, and a
// list page formats a time on every row.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

export function timeText(seconds: number): string {
  try {
    let format = timeFormats.get(language.locale);
    if (!format) {
      format = new Intl.DateTimeFormat(language.locale, { dateStyle: "medium", timeStyle: "short" });
      timeFormats.set(language.locale, format);
    }
    return format.format(new Date(seconds * 1000));
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}

// ---- Markdown of the report text ----

// Plain values: one line, Markdown's active characters escaped.
export function mdPlain(v: unknown): string {
  return String(v ?? "")
    .replace(/\r?\n|\r/g, " ")
    .replace(/[\\`*_[\]<>!~|:]/g, (c) => "\\" + c)
    .replace(/(^|[^\p{L}\p{N}_])www\./gu, "$1www\\.");
}

// Code values: wrapped in one more backquote than their longest run.
export function mdCode(v: unknown): string {
  const text = String(v ?? "").replace(/\r?\n|\r/g, " ");
  const runs = text.match(/`+/g) ?? [];
  const fence = "`".repeat(Math.max(0, ...runs.map((r) => r.length)) + 1);
  return `${fence} ${text} ${fence}`;
}

// A fenced block in tildes, one more than the longest run inside, at least three.
export function mdFence(text: string, indent = ""): string {
  const runs = text.match(/~+/g) ?? [];
  const fence = "~".repeat(Math.max(2, ...runs.map((r) => r.length)) + 1);
  const body = text.split("\n").map((l) => indent + l);
  return [indent + fence + "text", ...body, indent + fence].join("\n");
}

const isoAt = (ms: number, skew: number) => {
  const d = new Date(ms + skew);
  return Number.isNaN(d.getTime()) ? "" : d.toISOString();
};

function str(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

// The project's log address for a request id, only for http(s) addresses.
export function logLink(template: string | undefined, id: string): string {
  if (!template || !template.includes("{id}") || !id) return "";
  const url = template.split("{id}").join(encodeURIComponent(id));
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : "";
  } catch {
    return "";
  }
}

// The resolved frames of the context error at `index`; none when it did not resolve.
export function resolvedFrames(r: Report, index: number): DisplayFrame[] {
  const list = r.resolved?.[String(index)];
  return Array.isArray(list) ? list : [];
}

export function reportText(r: Report, project: ProjectInfo | null): string {
  const ctx = r.context ?? {};
  const skew = clockSkew(r);
  const out: string[] = [];
  const first = firstLine(r.comment).slice(0, 80);
  out.push(`**${mdPlain(kindLabel(r.kind))}:** ${mdPlain(first)}`, "");
  const item = (label: string, value: string) => out.push(`- **${mdPlain(label)}:** ${value}`);
  item(t("feedback.text.project"), mdPlain(project?.name ?? r.project_name));
  if (r.name) item(t("feedback.columns.tester"), mdPlain(r.name));
  if (r.page_url || r.page_title)
    item(t("feedback.columns.page"), (r.page_title ? mdPlain(r.page_title) + " – " : "") + (r.page_url ? mdCode(r.page_url) : ""));
  item(t("feedback.columns.time"), mdPlain(timeText(r.created_at)));
  const env = [
    r.user_agent,
    r.viewport_width ? `${r.viewport_width}×${r.viewport_height}@${r.pixel_ratio}x` : "",
    r.language,
    r.release ? "Release " + r.release : "",
  ].filter(Boolean);
  if (env.length) item(t("feedback.detail.environment"), env.map(mdPlain).join(" · "));
  const load = (ctx.steps ?? []).find((s) => s.type === "load" && str(s.rid));
  if (load) {
    const id = str(load.rid);
    const header = str(load.rid_header) || t("feedback.requestId.label");
    let v = `${mdPlain(header)}: ${mdCode(id)}`;
    const link = logLink(project?.log_link, id);
    if (link) v += ` ([${mdPlain(t("feedback.requestId.log"))}](${link}))`;
    item(t("feedback.requestId.page"), v);
  }
  item(t("feedback.text.link"), `${location.origin}/#/feedback/${r.id}`);
  out.push("", "#### " + t("feedback.columns.comment"), "", mdFence(r.comment ?? ""), "");
  const errors = ctx.errors ?? [];
  if (errors.length) {
    out.push("#### " + t("feedback.context.tabs.errors"), "");
    const start = Math.max(0, errors.length - 3);
    errors.slice(start).forEach((e, i) => {
      const parts = [mdCode(isoAt(e.t, skew)), mdPlain(str(e.message))];
      if (str(e.source)) parts.push(mdCode(`${str(e.source)}:${str(e.line) || 0}`));
      if (str(e.url)) parts.push(mdCode(str(e.url)));
      out.push("- " + parts.join(" "));
      const frames = resolvedFrames(r, start + i);
      const text = frames.length ? frameLines(frames, 8).join("\n") : str(e.stack).split("\n").slice(0, 6).join("\n");
      if (text) out.push(mdFence(text, "  "));
    });
    out.push("");
  }
  const failed = (ctx.network ?? []).filter(failedRequest);
  if (failed.length) {
    out.push("#### " + t("feedback.text.failedRequests"), "");
    for (const n of failed.slice(-5)) {
      const status = typeof n.status === "number" && n.status ? String(n.status) : str(n.error) || "0";
      let line = `- ${mdCode(isoAt(n.t, skew))} ${mdCode(`${str(n.method) || "GET"} ${str(n.url)}`)} → ${mdPlain(status)}`;
      if (typeof n.duration === "number") line += ` · ${Math.round(n.duration)} ms`;
      if (str(n.rid)) line += ` · ${mdCode(str(n.rid))}`;
      if (str(n.trace_id) && str(n.trace_id) !== str(n.rid)) line += ` · ${mdCode(str(n.trace_id))}`;
      out.push(line);
    }
    out.push("");
  }
  return out.join("\n").trim() + "\n";
}

// ---- Ticket prefill ----

export interface TicketPrefill {
  projectId: number;
  sameProject: boolean;
  title: string;
  description: string;
  priority: string;
  reportIds: string[];
}

export async function ticketPrefill(ids: string[], projects: Map<number, ProjectInfo>): Promise<TicketPrefill> {
  const reports = await Promise.all(ids.map((id) => api.get<Report>("/reports/" + encodeURIComponent(id))));
  const first = reports[0];
  const high = reports.some((r) => r.kind === "bug" && (r.context?.errors ?? []).some((e) => e.kind !== "resource"));
  return {
    projectId: first.project_id,
    sameProject: reports.every((r) => r.project_id === first.project_id),
    title: firstLine(first.comment).slice(0, 120),
    description: reports.map((r) => reportText(r, projects.get(r.project_id) ?? null)).join("\n---\n\n"),
    priority: high ? "high" : "normal",
    reportIds: ids,
  };
}
