// Where a link inside a manual chapter leads. Chapters link to each other by
// file name ("11-api.md#auth") and to their own sections by anchor ("#setup");
// both become addresses of the manual page.
const chapterLink = /^(?:[0-9-]*([a-z0-9-]+)\.md)?(?:#(.*))?$/;

export interface ManualTarget {
  chapter: string;
  section: string; // "" for the chapter's top
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The manual address a link target leads to, or null when the link is not one
// of the manual's own.
export function manualTarget(href: string, current: string): ManualTarget | null {
  const m = chapterLink.exec(href);
  if (!m) return null;
  const chapter = m[1] ?? "";
  const anchor = m[2] ?? "";
  if (!chapter && !anchor) return null;
  return { chapter: chapter || current, section: decode(anchor) };
}

export function isExternal(href: string): boolean {
  return /^https?:/i.test(href);
}
