// The widget's state for the lifetime of the page.

import type { Collectors } from "./collectors";
import type { Store } from "./storage";

export interface ButtonConfig {
  position?: string;
  color?: string;
  text?: string;
}

export interface WidgetConfig {
  button?: ButtonConfig;
  features?: string[];
  replay?: boolean;
  mask_all_text?: boolean;
  max_comment?: number;
  request_id_headers?: string[];
  error_capture?: Record<string, unknown>;
}

export interface User {
  id: string;
  name: string;
  email: string;
  signature: string;
}

export interface Widget {
  // Fixed at start-up.
  origin: string;
  apiBase: string;
  collectors: Collectors;
  local: Store;
  session: Store;
  // Page root element and its shadow content, once built.
  host: HTMLElement | null;
  root: HTMLElement | null;
  launcher: HTMLButtonElement | null;

  config: WidgetConfig | null;
  user: User | null;
  release: string;
  tasks: unknown[];
  known: unknown[];
  knownPath: string;
  task: { id: number; title: string } | null;
  wantOpen: boolean;
  shot: Blob | null;
  shotURL: string;
  ann: unknown;
  draft: unknown;
  replayEvents: unknown[] | null;
  busy: boolean;
  sending: boolean;
}

export function hasFeature(w: Widget, name: string): boolean {
  return !!w.config && Array.isArray(w.config.features) && w.config.features.includes(name);
}

export function maxComment(w: Widget): number {
  const n = w.config?.max_comment;
  return typeof n === "number" && n > 0 ? n : 10000;
}
