// A report page opened directly (a link, a reload) asks for its report, its
// page's code and, when the report has one, its recording as the application
// starts, instead of after the sign-in status has come and the frame has been
// drawn.
import { api } from "./api";
import { route } from "./route.svelte";
import type { Report } from "./reports";

let early: { id: string; answer: Promise<Report> } | null = null;

export const replayPath = (id: string): string => `/reports/${encodeURIComponent(id)}/replay`;

export function askFirstReport(name: string, params: string[]): Promise<unknown> | null {
  const id = params[0] ?? "";
  if (name !== "feedback" || !id.startsWith("r_")) return null;
  const answer = api.get<Report>(`/reports/${encodeURIComponent(id)}`);
  // The page's code comes with it; the recording's reader is part of it.
  const page = import("../pages/feedback/ReportPage.svelte");
  const stream = import("./recording_stream");
  Promise.all([answer, stream, page]).then(
    ([r, { askRecording }]) => {
      // The page takes this recording when its player starts, unless another
      // report has been opened meanwhile.
      if (!r.replay || route.name !== "feedback" || route.params[0] !== id) return;
      askRecording(replayPath(r.id));
      import("./player").catch(() => {});
    },
    () => {}, // signed out, or no such report: the page shows it when it asks again
  );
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
