// The table of contents of a rendered chapter: its headings of levels 2 and 3
// that carry an id, in document order.
export interface TocEntry {
  id: string;
  text: string;
  level: 2 | 3;
}

export function tableOfContents(article: HTMLElement): TocEntry[] {
  const out: TocEntry[] = [];
  for (const h of article.querySelectorAll<HTMLHeadingElement>("h2[id], h3[id]")) {
    out.push({ id: h.id, text: h.textContent?.trim() ?? "", level: h.tagName === "H2" ? 2 : 3 });
  }
  return out;
}
