// The report flow: area selection, capture, form and submission.

import type { Widget } from "./state";

export function startSelection(_w: Widget): void {
  // Filled in by the report flow.
}
