// Builds and sends the report request.

import { redactURL } from "./redact";
import { visibleViewport } from "./viewport";
import { hooks } from "./hooks";
import { hasFeature, type Widget } from "./state";
import type { Markings } from "./markings";

export interface ReportInput {
  kind: string;
  name: string;
  email: string;
  comment: string;
  lang: string;
  replay: { blob: Blob; name: string } | null;
}

export interface SendResult {
  ok: boolean;
  code?: string;
}

function reportJSON(w: Widget, r: ReportInput): Record<string, unknown> {
  const view = visibleViewport();
  let timezone = "";
  try {
    timezone = Intl.DateTimeFormat().resolvedOptions().timeZone || "";
  } catch {
    timezone = "";
  }
  const body: Record<string, unknown> = {
    kind: r.kind || "bug",
    name: r.name,
    email: r.email,
    comment: r.comment,
    url: redactURL(location.href),
    title: document.title,
    viewport_width: Math.round(view.w),
    viewport_height: Math.round(view.h),
    screen_width: screen.width,
    screen_height: screen.height,
    pixel_ratio: window.devicePixelRatio || 1,
    language: navigator.language || "",
    timezone,
    release: w.release,
    user: w.user ? { ...w.user } : {},
    lang: r.lang,
  };
  if (hasFeature(w, "tester_feedback") || hasFeature(w, "test_tasks") || hasFeature(w, "known_issues")) {
    const key = hooks.testerKey(w);
    if (key) body.tester_key = key;
  }
  if (w.task) body.task_id = w.task.id;
  body.context = w.collectors.build();
  const ann = w.ann as Markings | null;
  if (w.shot && ann && ann.vector) body.annotations = ann.vector;
  return body;
}

export async function sendReport(w: Widget, r: ReportInput): Promise<SendResult> {
  try {
    const form = new FormData();
    form.append("report", new Blob([JSON.stringify(reportJSON(w, r))], { type: "application/json" }));
    if (w.shot) {
      const subtype = w.shot.type.split("/")[1] || "png";
      form.append("screenshot", w.shot, "screenshot." + subtype);
    }
    if (r.replay) form.append("replay", r.replay.blob, r.replay.name);
    const res = await fetch(w.apiBase + "/reports", { method: "POST", body: form, credentials: "omit", mode: "cors" });
    let data: Record<string, unknown> | null = null;
    try {
      data = await res.json();
    } catch {
      data = null;
    }
    if (res.ok) {
      if (data && typeof data.tester_token === "string") hooks.storeProof(w, data.tester_token);
      if (w.task) {
        w.task = null;
        hooks.reloadTasks(w);
      }
      return { ok: true };
    }
    return { ok: false, code: data && typeof data.code === "string" ? data.code : undefined };
  } catch {
    return { ok: false };
  }
}
