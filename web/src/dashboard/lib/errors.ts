// Error groups as the error routes answer them, the list route's parameters,
// the day chart, and the Markdown text and prompt built from a group.
import { t, formatTime } from "./i18n.svelte";
import { frameLines, type DisplayFrame } from "./frames";
import { failedRequest, mdCode, mdFence, mdPlain, type Entry, type ReportContext } from "./reports";

export const groupStatuses = ["open", "ignored", "resolved"] as const;
export const errorKinds = ["error", "rejection", "request", "console"] as const;
export const errorPageSize = 50;
// The list's parameters in the order they are written into the route.
export const listKeys = ["project", "status", "release", "from", "to", "q", "sort", "page"] as const;

export interface ErrorGroup {
  id: number;
  project_id: number;
  project_name: string;
  fingerprint: string;
  kind: string;
  title: string;
  culprit: string;
  message: string;
  status: string;
  count: number;
  users: number;
  first_seen: number;
  last_seen: number;
  last_release: string;
  resolved_at?: number;
  ticket_id: number | null;
  ticket_title?: string;
  ticket_column?: string;
}

export interface ErrorRelease {
  release: string;
  count: number;
  first_seen: number;
  last_seen: number;
}

export interface ErrorDay {
  day: string;
  count: number;
}

export interface ErrorHistory {
  id: number;
  kind: string;
  author: string;
  from?: string;
  to?: string;
  created_at: number;
}

export interface ErrorRequest {
  method?: string;
  url?: string;
  status?: number;
  rid?: string;
}

export interface ErrorEvent {
  id: number;
  group_id: number;
  created_at: number;
  release: string;
  message: string;
  stack: string;
  page_url: string;
  page_title: string;
  user_agent: string;
  viewport_width: number;
  viewport_height: number;
  language: string;
  identify: { id?: string; name?: string; email?: string };
  request?: ErrorRequest | null;
  context?: ReportContext | null;
  replay: string;
  replay_start: number;
  replay_end: number;
  replay_size: number;
  frames?: DisplayFrame[];
}

export interface GroupDetail {
  group: ErrorGroup;
  releases: ErrorRelease[];
  days: ErrorDay[];
  since: string;
  history: ErrorHistory[];
  events: ErrorEvent[];
  max_examples: number;
}

export interface GroupPage {
  groups: ErrorGroup[];
  total: number;
}

// The list's parameters of a route query; empty ones are left out, except
// `status`, whose presence decides the status filter.
export function listParams(query: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of listKeys) {
    if (k === "status" ? k in query : query[k]) out[k] = query[k] ?? "";
  }
  return out;
}

// No parameters at all: open groups; other parameters without `status`: all.
export function statusFilter(query: Record<string, string>): string {
  if ("status" in query) return query.status ?? "";
  return listKeys.some((k) => query[k]) ? "" : "open";
}

// The route query for a list change: the status in effect written out, the
// changed parameter set and the page reset.
export function listChange(query: Record<string, string>, key: string, value: string): Record<string, string | null> {
  const out: Record<string, string | null> = { ...listParams(query), status: statusFilter(query), page: null };
  out[key] = value;
  return out;
}

// The route query as URLSearchParams does not keep an empty status: the hash
// needs "status=" to say "all statuses".
export function listHref(query: Record<string, string | null>, gid?: number): string {
  const s = new URLSearchParams();
  for (const k of listKeys) {
    const v = query[k];
    if (v === null || v === undefined) continue;
    if (v === "" && k !== "status") continue;
    s.append(k, v);
  }
  const text = s.toString();
  return "#/errors" + (gid ? "/" + gid : "") + (text ? "?" + text : "");
}

// The server's list query: every non-empty parameter but the page, the
// status in effect, and the page's window.
export function listSearch(query: Record<string, string>): string {
  const s = new URLSearchParams();
  const p = listParams(query);
  for (const k of listKeys) if (k !== "page" && k !== "status" && p[k]) s.set(k, p[k]);
  const status = statusFilter(query);
  if (status) s.set("status", status);
  const page = Math.max(1, Number.parseInt(query.page ?? "1", 10) || 1);
  s.set("limit", String(errorPageSize));
  s.set("offset", String((page - 1) * errorPageSize));
  return s.toString();
}

export function releaseHref(projectId: number, release: string): string {
  const s = new URLSearchParams({ project: String(projectId), name: release === "" ? "~" : release });
  return "#/releases?" + s.toString();
}

// ---- Day chart ----

export interface Bar {
  day: string;
  count: number;
  height: number; // percent
  empty: boolean;
}

function addDays(day: string, n: number): string {
  const [y, m, d] = day.split("-").map(Number);
  const date = new Date(Date.UTC(y, (m || 1) - 1, d || 1));
  date.setUTCDate(date.getUTCDate() + n);
  return date.toISOString().slice(0, 10);
}

// Thirty calendar days from `since`; the largest count (at least 1) is full height.
export function chartBars(days: ErrorDay[], since: string): Bar[] {
  const counts = new Map(days.map((d) => [d.day, d.count]));
  const list = Array.from({ length: 30 }, (_, i) => {
    const day = addDays(since, i);
    return { day, count: counts.get(day) ?? 0 };
  });
  const top = Math.max(1, ...list.map((b) => b.count));
  return list.map((b) => ({
    ...b,
    empty: b.count === 0,
    height: b.count === 0 ? 1 : Math.max(6, (100 * b.count) / top),
  }));
}

// ---- Markdown text and prompt ----

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function kindName(kind: string): string {
  return t("errgroups.kinds." + kind);
}

export function groupText(g: ErrorGroup, example: ErrorEvent | null, detail: GroupDetail | null): string {
  const out: string[] = [];
  const label = (key: string) => `**${t(key)}:** `;
  const fact = (...parts: [string, string][]) => out.push("- " + parts.map(([k, v]) => label(k) + v).join(" · "));
  out.push(`**${kindName(g.kind)}:** ${mdPlain(g.title)}`, "");
  fact(["feedback.text.project", mdPlain(g.project_name)]);
  if (g.culprit) fact(["errgroups.fields.culprit", mdCode(g.culprit)]);
  fact(["errgroups.fields.count", String(g.count)], ["errgroups.fields.users", String(g.users)]);
  fact(["errgroups.fields.firstSeen", formatTime(g.first_seen)], ["errgroups.fields.lastSeen", formatTime(g.last_seen)]);
  const releases = detail?.releases ?? [];
  if (releases.length) fact(["errgroups.fields.releases", mdPlain(releases.slice(0, 5).map((r) => r.release).join(", "))]);
  fact(["feedback.text.link", `${location.origin}/#/errors/${g.id}`]);
  out.push("");
  if (example) {
    out.push("#### " + t("errgroups.example"), "");
    fact(["feedback.columns.page", mdCode(example.page_url)]);
    const env = [example.user_agent ? mdPlain(example.user_agent) : "", example.release ? mdPlain("Release " + example.release) : ""];
    fact(["feedback.detail.environment", env.filter(Boolean).join(" · ")]);
    out.push(`- **UTC:** ${mdCode(new Date(example.created_at * 1000).toISOString())}`, "");
    if (example.message) out.push(mdFence(example.message), "");
    if (example.frames?.length) {
      out.push(mdFence([example.message || "", ...frameLines(example.frames, 15)].join("\n")), "");
    } else if (example.stack) {
      out.push(mdFence(example.stack.split("\n").slice(0, 15).join("\n")), "");
    }
    const rq = example.request;
    if (rq) {
      let line = `${mdCode(`${str(rq.method)} ${str(rq.url)}`)} → ${mdPlain(str(rq.status))}`;
      if (rq.rid) line += ` · x-request-id: ${mdCode(rq.rid)}`;
      out.push(line, "");
    }
  }
  return out.join("\n").trim() + "\n";
}

export function groupPrompt(g: ErrorGroup, example: ErrorEvent | null, detail: GroupDetail | null): string {
  const out = [t("prompt.errorIntro"), "", t("prompt.errorFacts"), "", groupText(g, example, detail).trim(), ""];
  const ctx = example?.context ?? {};
  const failed = (ctx.network ?? []).filter(failedRequest);
  if (failed.length) {
    out.push("#### " + t("feedback.text.failedRequests"), "");
    for (const n of failed.slice(-5)) {
      const status = (typeof n.status === "number" && n.status ? String(n.status) : "") || str(n.error) || "0";
      let line = `- \`${str(n.method)} ${str(n.url)}\` → ${status}`;
      if (str(n.rid)) line += ` · ${str(n.rid_header) || "id"}: \`${str(n.rid)}\``;
      out.push(line);
    }
    out.push("");
  }
  const steps: Entry[] = ctx.steps ?? [];
  if (steps.length) {
    out.push("#### " + t("prompt.errorSteps"), "");
    for (const s of steps.slice(-8)) {
      let line = "- " + str(s.type);
      if (str(s.url)) line += " " + str(s.url);
      if (str(s.text)) line += ` „${str(s.text)}“`;
      if (str(s.selector)) line += ` (${str(s.selector)})`;
      out.push(line);
    }
    out.push("");
  }
  out.push(t("prompt.errorTask"));
  return out.join("\n").trim() + "\n";
}
