// Entry points of features that build on the widget base: the tester panel,
// news, tasks and known issues, and automatic error capture. Each is a no-op
// until its feature module fills it in.

import type { Lang } from "./i18n";
import type { Widget } from "./state";

export interface FeatureHooks {
  // Number of tabs the panel would show; with more than one the button opens the panel.
  panelTabs(w: Widget): number;
  openPanel(w: Widget): void;
  afterButton(w: Widget): void;
  onNavigate(w: Widget): void;
  startErrorCapture(w: Widget, options: Record<string, unknown>): void;
  // The tester key sent with reports, empty when there is none.
  testerKey(w: Widget): string;
  storeProof(w: Widget, token: string): void;
  reloadTasks(w: Widget): void;
  // The report form's hint of matching known issues, or null.
  knownHint(w: Widget, lang: Lang, values: () => { name: string; email: string; comment: string }): HTMLElement | null;
}

export const hooks: FeatureHooks = {
  panelTabs: () => 1,
  openPanel: () => {},
  afterButton: () => {},
  onNavigate: () => {},
  startErrorCapture: () => {},
  testerKey: () => "",
  storeProof: () => {},
  reloadTasks: () => {},
  knownHint: () => null,
};
