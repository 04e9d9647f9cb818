// The widget's style sheet, inside its shadow root.

export const STYLE = `
:host { all: initial; }
*, *::before, *::after { box-sizing: border-box; }
.root {
  --tvn-accent: #6d4aff; --tvn-on-accent: #ffffff; --tvn-bg: #ffffff; --tvn-text: #1d1f27;
  --tvn-text-2: #555a6b; --tvn-border: #d7d9e2; --tvn-danger: #c62f3f; --tvn-ok: #12805c;
  --tvn-field: #f6f7fa;
  font: 14px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--tvn-text);
}
button { font: inherit; cursor: pointer; }
.launch {
  position: fixed; bottom: 20px; right: 20px; z-index: 2147483646;
  display: inline-flex; align-items: center; gap: 8px; padding: 10px 16px;
  border: 0; border-radius: 999px; background: var(--tvn-accent); color: var(--tvn-on-accent);
  font-weight: 600; box-shadow: 0 4px 14px rgba(0,0,0,.2);
}
.launch.left { right: auto; left: 20px; }
.launch svg { width: 18px; height: 18px; flex: none; }
.launch .news-dot { display: none; width: 8px; height: 8px; border-radius: 50%; background: var(--tvn-danger); }
.launch.has-news .news-dot { display: inline-block; }
.launch[hidden] { display: none; }
.launch:focus-visible { outline: 3px solid var(--tvn-text); outline-offset: 2px; }
.backdrop { position: fixed; inset: 0; z-index: 2147483646; background: rgba(20,22,29,.35); }
.overlay, .panel, .editor, .busy { z-index: 2147483647; }
.panel {
  position: fixed; bottom: 20px; right: 20px; width: 380px;
  max-width: calc(100vw - 24px); max-height: calc(100vh - 40px); display: flex; flex-direction: column;
  background: var(--tvn-bg); border: 1px solid var(--tvn-border); border-radius: 12px;
  box-shadow: 0 10px 40px rgba(0,0,0,.25); padding: 14px 16px; overflow: hidden;
}
.panel > .head, .panel > .tabs, .foot { flex: none; }
.form { flex: 1 1 auto; min-height: 0; display: flex; flex-direction: column; }
.scroll, .panel > .body { flex: 1 1 auto; min-height: 0; overflow: auto; display: grid; gap: 10px; align-content: start; margin: 0 -16px; padding: 2px 16px 4px; }
.foot { display: grid; gap: 6px; padding-top: 10px; }
.panel.left { right: auto; left: 20px; }
.panel h2 { margin: 0; font-size: 17px; }
.head { display: flex; align-items: center; justify-content: space-between; margin-bottom: 8px; }
.x { border: 0; background: none; font-size: 22px; line-height: 1; color: var(--tvn-text-2); padding: 2px 6px; }
.overlay { position: fixed; inset: 0; cursor: crosshair; }
.shade { position: absolute; inset: 0; background: rgba(20,22,29,.35); touch-action: none; }
.overlay.dragging .shade { background: transparent; }
.frame { position: absolute; border: 2px solid #fff; box-shadow: 0 0 0 9999px rgba(20,22,29,.35); pointer-events: none; }
.toolbar {
  position: absolute; top: 16px; left: 50%; transform: translateX(-50%); display: flex; gap: 8px; align-items: center;
  flex-wrap: wrap; justify-content: center; background: var(--tvn-bg); border-radius: 10px; padding: 8px 12px;
  box-shadow: 0 6px 24px rgba(0,0,0,.25); cursor: default; width: max-content; max-width: calc(100vw - 24px);
}
.toolbar[hidden] { display: none; }
.toolbar button { white-space: nowrap; }
button { border: 1px solid var(--tvn-border); background: var(--tvn-field); color: var(--tvn-text); border-radius: 8px; padding: 7px 12px; }
button.primary { background: var(--tvn-accent); color: var(--tvn-on-accent); border-color: transparent; font-weight: 600; }
button:disabled { opacity: .55; cursor: default; }
.busy {
  position: fixed; left: 50%; top: 16px; transform: translateX(-50%); background: var(--tvn-bg); color: var(--tvn-text);
  border-radius: 10px; padding: 8px 14px; box-shadow: 0 6px 24px rgba(0,0,0,.25);
}

.field { display: grid; gap: 4px; }
.field label, legend { font-weight: 600; font-size: 13px; }
input[type=text], input[type=email], textarea {
  font: inherit; color: var(--tvn-text); background: var(--tvn-field); border: 1px solid var(--tvn-border);
  border-radius: 8px; padding: 7px 9px; width: 100%;
}
textarea { resize: vertical; }
[aria-invalid=true] { border-color: var(--tvn-danger); }
.field-error, .send-error, .alert { color: var(--tvn-danger); font-size: 13px; }
.field-error:empty, .send-error:empty { display: none; }
.kinds { border: 0; padding: 0; margin: 0; display: flex; flex-wrap: wrap; gap: 4px 12px; }
.kinds legend { padding: 0; margin-bottom: 4px; }
.note { color: var(--tvn-text-2); font-size: 12px; margin: 0; }
.preview { margin: 0; display: grid; gap: 6px; }
.shot { max-width: 100%; max-height: min(180px, 18vh); object-fit: contain; border: 1px solid var(--tvn-border); border-radius: 6px; }
.links { display: flex; gap: 12px; font-size: 13px; }
a { color: var(--tvn-link, var(--tvn-accent)); }
a[aria-disabled=true] { pointer-events: none; opacity: .55; }
.two { display: grid; grid-template-columns: 1fr 1fr; gap: 10px; align-items: start; }
/* Every tab stays in view at the panel's width in every language: labels wrap
   between words first (a basis of 0 lets each tab shrink to its longest word),
   a tab's badge goes under its label when the two do not fit side by side,
   and only when even that does not fit does the row itself wrap. */
.tabs { display: flex; flex-wrap: wrap; gap: 2px; border-bottom: 1px solid var(--tvn-border); margin: 0 -16px 10px; padding: 0 10px; }
.tabs button { flex: 1 1 0; border: 0; border-bottom: 2px solid transparent; border-radius: 0; background: none; padding: 7px 4px; color: var(--tvn-text-2); font-size: 13px; line-height: 1.25; text-align: center; display: inline-flex; flex-wrap: wrap; gap: 2px 5px; align-items: center; justify-content: center; }
.tabs [aria-selected=true] { color: var(--tvn-text); border-bottom-color: var(--tvn-accent); font-weight: 600; }
.badge { background: var(--tvn-accent); color: var(--tvn-on-accent); border-radius: 999px; font-size: 11px; padding: 0 6px; font-weight: 600; }
.dot { width: 8px; height: 8px; border-radius: 50%; background: var(--tvn-danger); }
.choices { display: flex; flex-wrap: wrap; gap: 8px; }
.list { list-style: none; margin: 0; padding: 0; display: grid; gap: 8px; }
.item { display: flex; gap: 10px; width: 100%; text-align: left; background: var(--tvn-bg); padding: 8px; }
.item-main { display: grid; gap: 3px; min-width: 0; }
.item-main > span:nth-child(2) { overflow-wrap: anywhere; }
.thumb { width: 56px; height: 42px; object-fit: cover; border-radius: 4px; border: 1px solid var(--tvn-border); flex: none; }
.meta { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; font-size: 13px; }
.chip { border-radius: 999px; padding: 0 7px; font-size: 12px; background: var(--tvn-field); border: 1px solid var(--tvn-border); }
.chip.done, .chip.in_progress, .chip.test { color: var(--tvn-ok); border-color: currentColor; }
.chip.problem { color: var(--tvn-danger); border-color: currentColor; }
.detail { display: grid; gap: 8px; }
.detail h3 { font-size: 14px; margin: 6px 0 0; }
.text { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.reply { border-left: 3px solid var(--tvn-border); padding-left: 8px; }
.task { border: 1px solid var(--tvn-border); border-radius: 8px; }
.task-head { display: flex; gap: 8px; align-items: center; width: 100%; border: 0; background: none; text-align: left; }
.task-head .title { flex: 1; font-weight: 600; }
.mark { width: 18px; text-align: center; font-weight: 700; }
.mark.done { color: var(--tvn-ok); } .mark.problem { color: var(--tvn-danger); }
.task-body { display: grid; gap: 8px; padding: 0 12px 12px; }
.task-body ol { margin: 0; padding-left: 20px; }
.desc > :first-child { margin-top: 0; } .desc > :last-child { margin-bottom: 0; }
.desc img { max-width: 100%; }
.button-link { justify-self: start; }
.actions.start { justify-content: flex-start; flex-wrap: wrap; }
[aria-pressed=true] { background: var(--tvn-accent); color: var(--tvn-on-accent); border-color: transparent; }
.issue { display: grid; gap: 6px; border: 1px solid var(--tvn-border); border-radius: 8px; padding: 10px; }
.row { display: flex; gap: 10px; align-items: center; flex-wrap: wrap; }
.hint { display: grid; gap: 4px; border: 1px solid var(--tvn-border); background: var(--tvn-field); border-radius: 8px; padding: 8px 10px; font-size: 13px; }
.hint-row { display: flex; gap: 8px; justify-content: space-between; flex-wrap: wrap; }
.alert:empty { display: none; }
.check { display: flex; gap: 8px; align-items: center; }
.actions { display: flex; justify-content: flex-end; gap: 8px; }
.thanks { text-align: center; display: grid; gap: 8px; justify-items: center; }
.check-mark { font-size: 28px; color: var(--tvn-ok); }
.editor {
  position: fixed; inset: 0; background: rgba(20,22,29,.85); display: flex; flex-direction: column;
  align-items: center; gap: 10px; padding: 12px; overflow: auto;
}
.editor .bar { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; background: var(--tvn-bg); border-radius: 10px; padding: 8px; }
.editor .tools, .editor .colors { display: flex; gap: 4px; }
.swatch { width: 24px; height: 24px; border-radius: 50%; padding: 0; border: 2px solid #fff; }
.swatch[aria-checked=true] { outline: 2px solid var(--tvn-text); }
.stage { position: relative; }
.draw { display: block; background: #fff; cursor: crosshair; touch-action: none; }
.textbox { position: absolute; width: 220px !important; }
.editor .keys { color: #fff; font-size: 12px; margin: 0; max-width: 720px; text-align: center; }
@media (max-width: 519px) {
  .launch { bottom: 14px; right: 14px; }
  .launch.left { left: 14px; }
  .panel, .panel.left { left: 8px; right: 8px; bottom: 8px; width: auto; max-width: none; max-height: calc(100vh - 16px); }
  .two { grid-template-columns: 1fr; }
  .toolbar { gap: 6px; padding: 8px; top: 8px; max-width: calc(100vw - 16px); }
  .toolbar span { flex-basis: 100%; text-align: center; }
  .toolbar button { padding: 6px 8px; }
}
`;
