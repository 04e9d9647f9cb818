// Releases as the release routes answer them, their display names and the
// short period text of the release list.
import { t, language } from "./i18n.svelte";
import type { ErrorGroup } from "./errors";
import type { Report } from "./reports";
import type { SourceMap } from "./sourcemaps";

export interface ReleaseSummary {
  release: string;
  first_seen: number;
  last_seen: number;
  reports: number;
  testers: number;
  errors: number;
  users: number;
  new_groups: number;
  regressions: number;
  groups: number;
  sourcemaps: number;
  note?: string;
}

export interface ReleaseGroup extends ErrorGroup {
  in_release: number;
  is_new: boolean;
  regressed: boolean;
}

export interface ReleaseDetail {
  release: ReleaseSummary;
  groups: ReleaseGroup[];
  reports: Report[];
  reports_total: number;
  task_problems: { task_id: number; title: string; reports: number }[];
  sourcemaps: SourceMap[] | null;
}

export interface BothGroup extends ErrorGroup {
  a: number;
  b: number;
  rate_a: number;
  rate_b: number;
}

export interface Comparison {
  a: ReleaseSummary;
  b: ReleaseSummary;
  only_a: ReleaseGroup[];
  only_b: ReleaseGroup[];
  both: BothGroup[];
}

// "~" stands for the empty name in routes and queries.
export const routeName = (name: string) => (name === "" ? "~" : name);
export const fromRoute = (name: string | undefined) => (name === undefined || name === "~" ? "" : name);
export const displayName = (name: string) => (name === "" ? t("releases.none") : name);

function fmt(seconds: number, options: Intl.DateTimeFormatOptions): string {
  try {
    return new Intl.DateTimeFormat(language.locale, options).format(new Date(seconds * 1000));
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}

function dayText(seconds: number, now: Date): string {
  const d = new Date(seconds * 1000);
  const options: Intl.DateTimeFormatOptions = { day: "2-digit", month: "2-digit" };
  if (d.getFullYear() !== now.getFullYear()) options.year = "2-digit";
  return fmt(seconds, options);
}

const sameDay = (a: number, b: number) => new Date(a * 1000).toDateString() === new Date(b * 1000).toDateString();

export function periodText(first: number, last: number, now = new Date()): string {
  if (!first) return "–";
  const short = (s: number) => fmt(s, { timeStyle: "short" });
  let text = `${dayText(first, now)} ${short(first)}`;
  if (last && last !== first) {
    text += " – ";
    if (!sameDay(first, last)) text += dayText(last, now) + " ";
    text += short(last);
  }
  return text;
}

export function fullTime(seconds: number): string {
  return seconds ? fmt(seconds, { dateStyle: "medium", timeStyle: "short" }) : "–";
}
