// Test tasks as the task routes answer them, and the pure pieces of the task page.

export interface TaskProgress {
  done: number;
  problem: number;
  skipped: number;
  open: number;
  reports: number;
}

export interface Task {
  id: number;
  project_id: number;
  title: string;
  description: string;
  description_html?: string;
  steps: string[];
  start_url: string;
  starts_on: string;
  ends_on: string;
  audience: string[];
  position: number;
  active: boolean;
  archived_at: number;
  created_at: number;
  updated_at: number;
  progress?: TaskProgress;
}

// One result; the tester list uses the same record with only the tester's fields.
export interface TaskResult {
  id: number;
  task_id: number;
  tester: string;
  identify_id?: string;
  name?: string;
  email?: string;
  result: string;
  comment?: string;
  report_id?: string;
  created_at: number;
  updated_at: number;
}

export interface TaskList {
  tasks: Task[];
  results: TaskResult[];
  testers: TaskResult[];
}

export interface TaskForm {
  title: string;
  description: string;
  stepsText: string;
  start_url: string;
  starts_on: string;
  ends_on: string;
  audienceText: string;
  active: boolean;
}

export function taskForm(task: Task | null): TaskForm {
  if (!task) {
    return { title: "", description: "", stepsText: "", start_url: "", starts_on: "", ends_on: "", audienceText: "", active: true };
  }
  return {
    title: task.title,
    description: task.description,
    stepsText: task.steps.join("\n"),
    start_url: task.start_url,
    starts_on: task.starts_on,
    ends_on: task.ends_on,
    audienceText: task.audience.join("\n"),
    active: task.active,
  };
}

// Each line trimmed, blank lines dropped.
export function lines(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

// The title goes as typed: the server trims it and answers a blank one with its own code.
export function taskBody(form: TaskForm) {
  return {
    title: form.title,
    description: form.description,
    steps: lines(form.stepsText),
    start_url: form.start_url,
    starts_on: form.starts_on,
    ends_on: form.ends_on,
    audience: lines(form.audienceText),
    active: form.active,
  };
}

// The id list after swapping the task at index with its neighbour (-1 up, +1 down);
// null when there is no neighbour on that side.
export function movedIds(ids: number[], index: number, step: -1 | 1): number[] | null {
  const other = index + step;
  if (index < 0 || index >= ids.length || other < 0 || other >= ids.length) return null;
  const next = [...ids];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

// Widths in per cent of the done, problem and skipped segments.
export function progressWidths(p: TaskProgress | undefined): { done: number; problem: number; skipped: number } {
  const total = p ? p.done + p.problem + p.skipped + p.open : 0;
  if (!p || total === 0) return { done: 0, problem: 0, skipped: 0 };
  return { done: (100 * p.done) / total, problem: (100 * p.problem) / total, skipped: (100 * p.skipped) / total };
}

// The period badge, or "" when neither date is set.
export function periodText(task: Task): string {
  if (!task.starts_on && !task.ends_on) return "";
  return (task.starts_on || "…") + " – " + (task.ends_on || "…");
}

// A column head: name, else address, else identify id, else null (the caller
// writes "Tester" with the short key's first 6 characters).
export function testerName(tester: TaskResult): string | null {
  return tester.name || tester.email || tester.identify_id || null;
}

export function testerTitle(tester: TaskResult): string {
  return [tester.email, tester.identify_id].filter(Boolean).join(" · ");
}

export type CellMark = { kind: "report"; reportId: string } | { kind: "text"; text: string };

// What a matrix cell shows for a result (or none).
export function cellMark(result: TaskResult | undefined): CellMark {
  if (!result) return { kind: "text", text: "·" };
  if (result.report_id) return { kind: "report", reportId: result.report_id };
  switch (result.result) {
    case "done":
      return { kind: "text", text: "✓" };
    case "problem":
      return { kind: "text", text: "!" };
    case "skipped":
      return { kind: "text", text: "↷" };
    default:
      return { kind: "text", text: "·" };
  }
}

// Results by task id and tester short key.
export function resultIndex(results: TaskResult[]): Map<string, TaskResult> {
  const index = new Map<string, TaskResult>();
  for (const r of results) index.set(r.task_id + "|" + r.tester, r);
  return index;
}
