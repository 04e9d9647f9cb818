// A report page opened directly (a link, a reload) asks for its report and
// its page's code as the application starts, instead of after the sign-in
// status has come and the frame has been drawn. The recording is still asked
// for by the page once it has the report: asking for it here too gave the
// first frame no measurable gain, and its download then runs beside the
// page's own start.
import { api } from "./api";
import type { Report } from "./reports";

let early: { id: string; answer: Promise<Report> } | null = null;

export function askFirstReport(name: string, params: string[]): Promise<unknown> | null {
  const id = params[0] ?? "";
  if (name !== "feedback" || !id.startsWith("r_")) return null;
  const answer = api.get<Report>(`/reports/${encodeURIComponent(id)}`);
  answer.catch(() => {}); // signed out, or no such report: the page shows it when it asks again
  import("../pages/feedback/ReportPage.svelte").catch(() => {});
  early = { id, answer };
  return answer;
}

// The early answer for this report, once; a failed one is asked again.
export function takeFirstReport(id: string): Promise<Report> | null {
  const e = early;
  early = null;
  if (!e || e.id !== id) return null;
  return e.answer.catch(() => api.get<Report>(`/reports/${encodeURIComponent(id)}`));
}
