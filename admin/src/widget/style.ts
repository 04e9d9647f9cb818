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
  max-width: calc(100vw - 24px); max-height: calc(100vh - 40px); overflow: auto;
  background: var(--tvn-bg); border: 1px solid var(--tvn-border); border-radius: 12px;
  box-shadow: 0 10px 40px rgba(0,0,0,.25); padding: 16px;
}
.panel.left { right: auto; left: 20px; }
@media (max-width: 519px) {
  .launch { bottom: 14px; right: 14px; }
  .launch.left { left: 14px; }
  .panel, .panel.left { left: 8px; right: 8px; bottom: 8px; width: auto; max-width: none; max-height: calc(100vh - 16px); }
}
`;
