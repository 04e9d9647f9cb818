// The tester's identity (a random key kept by the browser and the server's
// proof for it, per scope), the tester requests, the news check and the
// launcher's label.

import { t } from "./i18n";
import { hasFeature, type Widget } from "./state";

export interface TaskResult {
  result: string;
  comment?: string;
}
export interface Task {
  id: number;
  title: string;
  description_html?: string;
  steps?: string[];
  start_url?: string;
  ends_on?: string;
  result?: TaskResult | null;
}
export interface Issue {
  id: number;
  title: string;
  description?: string;
  status?: string;
  count?: number;
  mine?: boolean;
  comment?: string;
}
export interface Reply {
  text: string;
  created_at: number;
}
export interface OwnReport {
  id: string;
  kind: string;
  status: string;
  comment?: string;
  has_screenshot?: boolean;
  created_at: number;
  updated_at: number;
  replies?: Reply[];
}

const KEY = /^[A-Za-z0-9_-]{32,128}$/;
const state = { news: false, knownTimer: 0 as ReturnType<typeof setTimeout> | 0 };
const proofing = new Map<string, Promise<boolean>>();

export const tasksOf = (w: Widget) => w.tasks as Task[];
export const knownOf = (w: Widget) => w.known as Issue[];
export const openTasks = (w: Widget) => tasksOf(w).filter((x) => !x.result).length;
export const hasNews = () => state.news;

const memo: { key?: string } = {};

export function testerKey(w: Widget): string {
  const stored = w.local.get("tvn-tester-key");
  if (stored && KEY.test(stored)) return stored;
  if (!memo.key) {
    // 24 random bytes in base64url without padding: 32 characters.
    const bytes = crypto.getRandomValues(new Uint8Array(24));
    memo.key = btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_");
    // A failing write leaves the key in memory for this page.
    w.local.set("tvn-tester-key", memo.key);
  }
  return memo.key;
}

const scope = (w: Widget) => w.apiBase.slice(w.apiBase.lastIndexOf("/") + 1) + "|" + (w.user?.id || "");

function perScope<T>(w: Widget, name: string): Record<string, T> {
  const v = w.local.getJSON<Record<string, T>>(name, {});
  return v && typeof v === "object" && !Array.isArray(v) ? v : {};
}

export function proof(w: Widget): string {
  const p = perScope<unknown>(w, "tvn-tester-proof")[scope(w)];
  return typeof p === "string" ? p : "";
}

export function storeProof(w: Widget, token: string): void {
  const all = perScope<string>(w, "tvn-tester-proof");
  all[scope(w)] = token;
  w.local.setJSON("tvn-tester-proof", all);
}

export function seenTime(w: Widget): number {
  const v = perScope<unknown>(w, "tvn-tester-seen")[scope(w)];
  return typeof v === "number" ? v : 0;
}

export function markSeen(w: Widget): void {
  const all = perScope<number>(w, "tvn-tester-seen");
  all[scope(w)] = Date.now();
  w.local.setJSON("tvn-tester-seen", all);
  state.news = false;
  refreshLabel(w);
}

export function remembered(w: Widget): { name: string; email: string } {
  const r = w.local.getJSON<{ name?: unknown; email?: unknown }>("tvn-tester", {});
  return { name: typeof r.name === "string" ? r.name : "", email: typeof r.email === "string" ? r.email : "" };
}

const enc = (s: string | undefined) => encodeURIComponent(s || "");

function identityHeaders(w: Widget, email: string): Record<string, string> {
  return { "X-TVN-Tester-Id": enc(w.user?.id), "X-TVN-Tester-Email": enc(email), "X-TVN-Tester-Sig": enc(w.user?.signature) };
}

function testerHeaders(w: Widget): Record<string, string> {
  const u = w.user;
  const email = u?.signature ? u.email : u?.email || remembered(w).email;
  return { "X-TVN-Tester-Key": testerKey(w), "X-TVN-Tester-Token": proof(w), ...identityHeaders(w, email) };
}

function request(w: Widget, path: string, body?: unknown, extra: Record<string, string> = testerHeaders(w)): Promise<Response> {
  const headers: Record<string, string> = { ...extra };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  return fetch(w.apiBase + path, {
    method: body === undefined ? "GET" : "POST",
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    credentials: "omit",
    mode: "cors",
  });
}

async function json<T>(res: Response, member: string): Promise<T> {
  if (!res.ok) throw new Error("status " + res.status);
  const v = (await res.json())[member];
  if (!Array.isArray(v)) throw new Error("no " + member);
  return v as T;
}

// True when the scope holds a proof afterwards; one request per scope at a time.
export function ensureProof(w: Widget): Promise<boolean> {
  if (proof(w)) return Promise.resolve(true);
  const s = scope(w);
  let p = proofing.get(s);
  if (!p) {
    p = request(w, "/tester", { tester_key: testerKey(w) }, identityHeaders(w, w.user?.email || ""))
      .then(async (res) => {
        const token = res.ok ? (await res.json()).tester_token : null;
        if (typeof token !== "string" || !token) return false;
        storeProof(w, token);
        return true;
      })
      .catch(() => false)
      .finally(() => proofing.delete(s));
    proofing.set(s, p);
  }
  return p;
}

// Own reports; a proof the server no longer takes reads as none.
export async function loadMine(w: Widget): Promise<OwnReport[]> {
  if (!proof(w)) return [];
  const res = await request(w, "/mine");
  if (res.status === 401) return [];
  return json<OwnReport[]>(res, "reports");
}

export function isNews(r: OwnReport, seen: number): boolean {
  const changed = r.updated_at > r.created_at || r.status !== "new" || (r.replies?.length ?? 0) > 0;
  return changed && r.updated_at * 1000 > seen;
}

const shots = new Map<string, Promise<string>>();

// Object address of a report's screenshot, loaded once per page; empty on failure.
export function screenshotURL(w: Widget, id: string): Promise<string> {
  let p = shots.get(id);
  if (!p) {
    p = request(w, "/mine/" + encodeURIComponent(id) + "/screenshot")
      .then(async (res) => (res.ok ? URL.createObjectURL(await res.blob()) : ""))
      .catch(() => "");
    shots.set(id, p);
  }
  return p;
}

// Listeners redrawn after a load: the panel registers itself here.
export const changed: { fn: (what: "tasks" | "known") => void } = { fn: () => {} };

export async function loadTasks(w: Widget): Promise<void> {
  if (!hasFeature(w, "test_tasks") || !(await ensureProof(w))) return;
  try {
    w.tasks = await json<Task[]>(await request(w, "/tasks"), "tasks");
  } catch {
    return;
  }
  refreshLabel(w);
  changed.fn("tasks");
}

export function pagePath(): string {
  let p = location.pathname || "/";
  if (location.hash.startsWith("#/")) p += location.hash.split("?")[0];
  return p.length > 300 ? p.slice(0, 299) + "…" : p;
}

export async function loadKnown(w: Widget, force: boolean): Promise<void> {
  const path = pagePath();
  if (!hasFeature(w, "known_issues") || (!force && path === w.knownPath) || !(await ensureProof(w))) return;
  try {
    w.known = await json<Issue[]>(await request(w, "/known?path=" + encodeURIComponent(path)), "issues");
    w.knownPath = path;
  } catch {
    return;
  }
  changed.fn("known");
}

const who = (w: Widget, given?: { name: string; email: string }) => {
  const r = remembered(w);
  return { name: given?.name || w.user?.name || r.name, email: given?.email || w.user?.email || r.email };
};

export async function setResult(w: Widget, id: number, result: string, comment: string): Promise<boolean> {
  try {
    const res = await request(w, "/tasks/" + id + "/result", { result, comment, ...who(w) });
    if (!res.ok) return false;
  } catch {
    return false;
  }
  await loadTasks(w);
  return true;
}

export async function setAffected(
  w: Widget,
  id: number,
  affected: boolean,
  comment: string,
  lang: string,
  given?: { name: string; email: string },
): Promise<boolean> {
  try {
    const p = who(w, given);
    const res = await request(w, "/known/" + id + "/affected", { affected, comment, lang, name: p.name, email: p.email });
    return res.ok;
  } catch {
    return false;
  }
}

export async function checkNews(w: Widget): Promise<void> {
  if (!hasFeature(w, "tester_feedback") || !proof(w)) return;
  try {
    const seen = seenTime(w);
    state.news = (await loadMine(w)).some((r) => isNews(r, seen));
  } catch {
    return;
  }
  refreshLabel(w);
}

export function refreshLabel(w: Widget): void {
  const b = w.launcher;
  if (!b) return;
  const items: string[] = [];
  if (state.news) items.push(t("mine.news"));
  const n = hasFeature(w, "test_tasks") ? openTasks(w) : 0;
  if (n) items.push(t("tasks.openLabel", undefined, { n }));
  const text = b.querySelector("span")!.textContent || "";
  b.classList.toggle("has-news", items.length > 0);
  if (items.length) {
    b.setAttribute("aria-label", text + " – " + items.join(", "));
    b.title = items.join(", ");
  } else {
    b.setAttribute("aria-label", text);
    b.removeAttribute("title");
  }
}

// A burst of navigations gives one load, 600 ms after the last.
export function navigated(w: Widget): void {
  if (state.knownTimer) clearTimeout(state.knownTimer);
  state.knownTimer = setTimeout(() => {
    state.knownTimer = 0;
    void loadKnown(w, false);
  }, 600);
}

export async function afterButton(w: Widget): Promise<void> {
  await checkNews(w);
  await loadTasks(w);
  await loadKnown(w, false);
}
