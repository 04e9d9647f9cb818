// The tester panel: tabs for feedback, own reports, test tasks and known
// issues, and the known-issue hint of the report form. Server texts are set as
// text; only a task's description is HTML, as the server's safe renderer made it.

import { el, link, showLayer, sidePanel } from "./dialog";
import { beginFlow, captureWhole, closeFlow, openForm, showThanks, startSelection } from "./flow";
import { EMAIL } from "./form-fields";
import { pageLang, t, type Lang } from "./i18n";
import { hasFeature, type Widget } from "./state";
import {
  changed,
  hasNews,
  isNews,
  knownOf,
  loadKnown,
  loadMine,
  markSeen,
  openTasks,
  screenshotURL,
  seenTime,
  setAffected,
  setResult,
  tasksOf,
  type Issue,
  type OwnReport,
  type Task,
} from "./tester";

type Tab = "feedback" | "mine" | "tasks" | "known";

export function panelTabs(w: Widget): Tab[] {
  const tabs: Tab[] = ["feedback"];
  if (hasFeature(w, "tester_feedback")) tabs.push("mine");
  if (hasFeature(w, "test_tasks") && tasksOf(w).length) tabs.push("tasks");
  if (hasFeature(w, "known_issues") && knownOf(w).length) tabs.push("known");
  return tabs;
}

let cur: { w: Widget; lang: Lang; tab: Tab; tabs: HTMLElement; body: HTMLElement } | null = null;
let expanded = 0;

const tx = (k: string, vars?: Record<string, string | number>) => t(k, cur?.lang, vars);

function button(text: string, onClick: () => void, cls = ""): HTMLButtonElement {
  const b = el("button", { type: "button", class: cls, text });
  b.addEventListener("click", onClick);
  return b;
}

const date = (seconds: number, lang: Lang) =>
  new Date(seconds * 1000).toLocaleDateString(lang, { day: "numeric", month: "short", year: "numeric" });

export function openPanel(w: Widget): void {
  const tabs = panelTabs(w);
  const tab: Tab = hasNews() && tabs.includes("mine") ? "mine" : openTasks(w) && tabs.includes("tasks") ? "tasks" : "feedback";
  beginFlow(w);
  if (w.launcher) w.launcher.hidden = true;
  const lang = pageLang();
  const tabList = el("div", { role: "tablist", class: "tabs" });
  const body = el("div", { class: "body", role: "tabpanel", id: "tvn-tabpanel" });
  const panel = sidePanel(
    w,
    "panel",
    "tvn-panel-title",
    el("div", { class: "head" }, el("h2", { id: "tvn-panel-title", text: t("panel.label", lang) }), button("×", () => closeFlow(w), "x")),
    tabList,
    body,
  );
  panel.querySelector(".x")!.setAttribute("aria-label", t("close", lang));
  const backdrop = el("div", { class: "backdrop" });
  backdrop.addEventListener("click", () => closeFlow(w));
  showLayer(w, [backdrop, panel], () => closeFlow(w));
  cur = { w, lang, tab, tabs: tabList, body };
  tabList.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const list = panelTabs(w);
    const i = list.indexOf(cur!.tab);
    select(list[(i + (e.key === "ArrowRight" ? 1 : list.length - 1)) % list.length], true);
  });
  changed.fn = (what) => {
    if (!cur || !body.isConnected) return;
    if (!panelTabs(w).includes(cur.tab)) cur.tab = "feedback";
    drawTabs();
    if (cur.tab === what) draw();
  };
  select(tab, false);
  (tabList.querySelector("[aria-selected=true]") as HTMLElement).focus();
}

function select(tab: Tab, focus: boolean): void {
  cur!.tab = tab;
  expanded = 0;
  drawTabs();
  draw();
  if (focus) (cur!.tabs.querySelector("[aria-selected=true]") as HTMLElement).focus();
}

function drawTabs(): void {
  const { w, tabs } = cur!;
  // Drawn anew after loads too: a focused tab keeps the focus.
  const focused = tabs.contains(w.host?.shadowRoot?.activeElement ?? null);
  tabs.replaceChildren(
    ...panelTabs(w).map((name) => {
      const on = name === cur!.tab;
      const b = button(tx(name === "feedback" ? "button" : "panel.tabs." + name), () => select(name, false));
      b.setAttribute("role", "tab");
      b.setAttribute("aria-selected", String(on));
      b.setAttribute("aria-controls", "tvn-tabpanel");
      b.tabIndex = on ? 0 : -1;
      const n = openTasks(w);
      if (name === "tasks" && n) b.append(el("span", { class: "badge", text: String(n) }));
      if (name === "mine" && hasNews()) b.append(el("span", { class: "dot", title: tx("mine.news") }));
      return b;
    }),
  );
  if (focused) (tabs.querySelector("[aria-selected=true]") as HTMLElement).focus();
}

function draw(): void {
  const { w, tab, body } = cur!;
  body.replaceChildren();
  if (tab === "feedback") {
    body.append(
      el("p", { class: "note", text: tx("panel.intro") }),
      el(
        "div",
        { class: "choices" },
        button(tx("panel.startArea"), () => startSelection(w), "primary"),
        button(tx("fullView"), () => captureWhole(w)),
        button(tx("noScreenshot"), () => openForm(w, { failed: false })),
      ),
    );
  } else if (tab === "mine") void drawMine(w, body);
  else if (tab === "tasks") drawTasks(w, body);
  else drawKnown(w, body);
}

function chip(status: string, key: string): HTMLElement {
  return el("span", { class: "chip " + status, text: tx(key + "." + status) });
}

function thumb(w: Widget, r: OwnReport, cls: string): HTMLElement {
  const img = el("img", { class: cls, alt: "" });
  img.hidden = true;
  if (r.has_screenshot)
    void screenshotURL(w, r.id).then((src) => {
      if (src) {
        img.src = src;
        img.hidden = false;
      }
    });
  return img;
}

async function drawMine(w: Widget, body: HTMLElement): Promise<void> {
  const lang = cur!.lang;
  body.append(el("p", { class: "note", role: "status", text: tx("mine.loading") }));
  const seen = seenTime(w);
  let reports: OwnReport[];
  try {
    reports = await loadMine(w);
  } catch {
    body.replaceChildren(el("p", { class: "alert", role: "alert", text: tx("mine.error") }));
    return;
  }
  if (!body.isConnected || cur?.tab !== "mine") return;
  if (!reports.length) {
    body.replaceChildren(el("p", { class: "empty", text: tx("mine.empty") }), el("p", { class: "note", text: tx("mine.emptyHint") }));
    return;
  }
  const list = el("ul", { class: "list" });
  for (const r of reports) {
    const first = (r.comment || "").split("\n")[0];
    const n = r.replies?.length ?? 0;
    const entry = el(
      "button",
      { type: "button", class: "item" },
      thumb(w, r, "thumb"),
      el(
        "span",
        { class: "item-main" },
        el("span", { class: "meta" }, el("b", { text: t("kind." + r.kind, lang) }), chip(r.status, "mine.status"), el("span", { text: date(r.created_at, lang) })),
        el("span", { text: first.length > 90 ? first.slice(0, 89) + "…" : first }),
        n ? el("span", { class: "note", text: tx("mine.replyCount", { n }) }) : "",
      ),
    );
    if (isNews(r, seen)) entry.querySelector(".meta")!.append(el("span", { class: "badge", text: tx("mine.status.new") }));
    entry.addEventListener("click", () => drawReport(w, body, r, list));
    list.append(el("li", {}, entry));
  }
  body.replaceChildren(list);
  markSeen(w);
  drawTabs();
}

function drawReport(w: Widget, body: HTMLElement, r: OwnReport, list: HTMLElement): void {
  const lang = cur!.lang;
  const back = link("← " + tx("mine.back"), () => {
    body.replaceChildren(list);
    (list.querySelector("button") as HTMLElement | null)?.focus();
  });
  const replies = r.replies || [];
  body.replaceChildren(
    el(
      "div",
      { class: "detail" },
      back,
      el("div", { class: "meta" }, el("b", { text: t("kind." + r.kind, lang) }), chip(r.status, "mine.status"), el("span", { text: date(r.created_at, lang) })),
      thumb(w, r, "shot"),
      el("p", { class: "text", text: r.comment || "" }),
      el("h3", { text: tx("mine.replies") }),
      ...(replies.length
        ? replies.map((x) => el("div", { class: "reply" }, el("div", { class: "note", text: tx("mine.team") + " · " + date(x.created_at, lang) }), el("p", { class: "text", text: x.text })))
        : [el("p", { class: "note", text: tx("mine.noReply") })]),
    ),
  );
  back.focus();
}

const MARKS: Record<string, string> = { done: "✓", problem: "!", skipped: "↷" };

function sameOrigin(url: string): string {
  try {
    const u = new URL(url, location.href);
    return (u.protocol === "http:" || u.protocol === "https:") && u.origin === location.origin ? u.href : "";
  } catch {
    return "";
  }
}

function drawTasks(w: Widget, body: HTMLElement): void {
  const tasks = tasksOf(w);
  const done = tasks.filter((x) => x.result).length;
  const list = el("ul", { class: "list" });
  for (const task of tasks) {
    const state = task.result?.result || "open";
    const open = expanded === task.id;
    const head = el(
      "button",
      { type: "button", class: "task-head", "aria-expanded": String(open), "data-id": String(task.id) },
      el("span", { class: "mark " + state, "aria-hidden": "true", text: MARKS[state] || "" }),
      el("span", { class: "title", text: task.title }),
      el("span", { class: "chip " + state, text: tx("tasks.status." + state) }),
    );
    head.addEventListener("click", () => {
      expanded = open ? 0 : task.id;
      drawTasks(w, body);
      (body.querySelector(`[data-id="${task.id}"]`) as HTMLElement | null)?.focus();
    });
    const item = el("li", { class: "task" }, head);
    if (open) item.append(taskDetail(w, body, task, state));
    list.append(item);
  }
  body.replaceChildren(el("p", { class: "note", text: tx("tasks.progress", { done, total: tasks.length }) }), list);
}

function taskDetail(w: Widget, body: HTMLElement, task: Task, state: string): HTMLElement {
  const box = el("div", { class: "task-body" });
  const desc = el("div", { class: "desc" });
  desc.innerHTML = task.description_html || "";
  desc.querySelectorAll("a").forEach((a) => a.setAttribute("rel", "noopener noreferrer"));
  box.append(desc);
  if (task.steps?.length) box.append(el("ol", {}, ...task.steps.map((s) => el("li", { text: s }))));
  const start = sameOrigin(task.start_url || "");
  if (start) box.append(el("a", { class: "button-link", href: start, text: tx("tasks.start") }));
  if (task.ends_on) box.append(el("p", { class: "note", text: tx("tasks.until", { date: task.ends_on }) }));
  const comment = el("textarea", { rows: "2", maxlength: "2000", placeholder: tx("known.comment"), "aria-label": tx("known.comment") });
  comment.value = task.result?.comment || "";
  const alert = el("div", { class: "alert", role: "alert" });
  const buttons: HTMLButtonElement[] = [];
  const act = async (result: string) => {
    buttons.forEach((b) => (b.disabled = true));
    if (await setResult(w, task.id, result, comment.value.trim())) {
      if (cur?.tab === "tasks" && body.isConnected) {
        drawTasks(w, body);
        (body.querySelector(`[data-id="${task.id}"]`) as HTMLElement | null)?.focus();
      }
      return;
    }
    buttons.forEach((b) => (b.disabled = false));
    alert.textContent = tx("tasks.error");
  };
  for (const [key, result] of [["tasks.status.done", "done"], ["tasks.problem", "problem"], ["tasks.skip", "skipped"]]) {
    const b = button(tx(key), () =>
      result === "problem" ? reportProblem(w, task) : void act(result),
    );
    b.setAttribute("aria-pressed", String(state === result));
    buttons.push(b);
  }
  box.append(comment, el("div", { class: "actions start" }, ...buttons));
  if (state !== "open")
    box.append(el("p", { class: "note" }, tx("tasks.yourResult", { result: tx("tasks.status." + state) }) + " ", link(tx("tasks.reset"), () => void act("open"))));
  box.append(alert);
  return box;
}

function reportProblem(w: Widget, task: Task): void {
  w.task = { id: task.id, title: task.title };
  startSelection(w);
}

function drawKnown(w: Widget, body: HTMLElement): void {
  const issues = knownOf(w);
  const alert = el("div", { class: "alert", role: "alert" });
  const list = el("ul", { class: "list" });
  const lang = cur!.lang;
  for (const issue of issues) {
    const controls: (HTMLButtonElement | HTMLAnchorElement)[] = [];
    const mark = async (affected: boolean, comment: string) => {
      controls.forEach((c) => c.setAttribute("aria-disabled", "true"));
      controls.forEach((c) => c instanceof HTMLButtonElement && (c.disabled = true));
      if (await setAffected(w, issue.id, affected, comment, lang)) {
        await loadKnown(w, true);
        // The list was drawn anew: keep the focus on this issue.
        (cur?.body.querySelector(`[data-issue="${issue.id}"] .toggle`) as HTMLElement | null)?.focus();
        return;
      }
      controls.forEach((c) => c.removeAttribute("aria-disabled"));
      controls.forEach((c) => c instanceof HTMLButtonElement && (c.disabled = false));
      alert.textContent = tx("known.error");
    };
    const status = ["open", "in_progress", "test"].includes(issue.status || "") ? issue.status! : "open";
    const toggle = button(tx(issue.mine ? "known.affected" : "known.affects"), () => void mark(!issue.mine, ""), "toggle");
    toggle.setAttribute("aria-pressed", String(!!issue.mine));
    if (issue.mine) toggle.title = tx("known.undo");
    controls.push(toggle);
    const item = el(
      "li",
      { class: "issue", "data-issue": String(issue.id) },
      el("div", { class: "meta" }, el("b", { text: issue.title }), chip(status, "known.status")),
      issue.description ? el("p", { class: "text", text: issue.description }) : "",
      el("div", { class: "row" }, toggle, el("span", { class: "note", text: tx("known.count", { n: issue.count ?? 0 }) })),
    );
    if (issue.mine) {
      const comment = el("textarea", { rows: "2", maxlength: "1000", placeholder: tx("known.comment"), "aria-label": tx("known.comment") });
      comment.value = issue.comment || "";
      const save = link(tx("known.saveComment"), () => void mark(true, comment.value.trim()));
      const undo = link(tx("known.undo"), () => void mark(false, ""));
      controls.push(save, undo);
      item.append(comment, el("div", { class: "links" }, save, undo));
    }
    list.append(item);
  }
  body.replaceChildren(el("p", { class: "note", text: tx(issues.length ? "known.intro" : "known.empty") }), list, alert);
}

// The form's hint: up to three known issues, unmarked first, each with a
// "+1 instead of a new report" that marks it with the form's values.
export function knownHint(w: Widget, lang: Lang, values: () => { name: string; email: string; comment: string }): HTMLElement | null {
  const issues = knownOf(w);
  if (!hasFeature(w, "known_issues") || !issues.length) return null;
  const pick = [...issues.filter((i) => !i.mine), ...issues.filter((i) => i.mine)].slice(0, 3);
  const error = el("div", { class: "alert", role: "alert" });
  const box = el(
    "div",
    { class: "hint" },
    el("b", { text: t("known.hintTitle", lang) }),
    el("p", { class: "note", text: t("known.hintText", lang) }),
  );
  for (const issue of pick) {
    const row = el("div", { class: "hint-row" }, el("span", { text: issue.title }));
    if (issue.mine) row.append(el("span", { class: "note", text: t("known.already", lang) }));
    else {
      const a: HTMLAnchorElement = link(t("known.plusOne", lang), async () => {
        if (a.hidden) return;
        a.hidden = true;
        error.textContent = "";
        const v = values();
        const name = v.name.trim();
        const email = v.email.trim();
        const comment = v.comment.trim();
        const given = { name, email: EMAIL.test(email) ? email : "" };
        if (await setAffected(w, issue.id, true, comment.length > 1000 ? comment.slice(0, 999) + "…" : comment, lang, given)) {
          if (name) w.local.setJSON("tvn-tester", given);
          void loadKnown(w, true);
          showThanks(w, t("thanksTitle", lang), t("known.thanksText", lang));
          return;
        }
        a.hidden = false;
        error.textContent = t("known.error", lang);
      });
      row.append(a);
    }
    box.append(row);
  }
  box.append(error);
  return box;
}
