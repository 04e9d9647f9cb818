// The inbox list's page is asked for as the application starts, beside the
// sign-in status, instead of after the status has come and the frame has been
// built: the first rows then wait only for the slower of the two answers.
import { api } from "./api";
import { filtersOf, filterSearch, pageSize, type ReportPage } from "./reports";

let early: { search: string; answer: Promise<ReportPage> } | null = null;

// The list request of a hash query, as the list page makes it.
export function listSearch(query: Record<string, string>): string {
  const page = Math.max(1, Number.parseInt(query.page ?? "1", 10) || 1);
  return filterSearch(filtersOf(query), { limit: pageSize, offset: (page - 1) * pageSize });
}

export function askFirstPage(name: string, params: string[], query: Record<string, string>): Promise<unknown> | null {
  if (name !== "feedback" || (params[0] ?? "").startsWith("r_")) return null;
  const search = listSearch(query);
  const answer = api.get<ReportPage>("/reports?" + search);
  answer.catch(() => {}); // signed out: the list is not shown, nor this failure
  early = { search, answer };
  return answer;
}

// The early answer for this request, once; a failed one (the start was
// signed out) is asked again.
export function takeFirstPage(search: string): Promise<ReportPage> | null {
  const e = early;
  early = null;
  if (!e || e.search !== search) return null;
  return e.answer.catch(() => api.get<ReportPage>("/reports?" + search));
}
