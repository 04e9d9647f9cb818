// Stack frames as the server resolves them through source maps, and their text.

export interface RawFrame {
  func?: string;
  file: string;
  line?: number;
  col?: number;
}

export interface Snippet {
  start: number;
  lines: string[];
}

export interface OriginalFrame {
  function?: string;
  source: string;
  line: number;
  col: number;
  context?: Snippet;
}

export interface DisplayFrame {
  raw: RawFrame;
  original?: OriginalFrame;
}

export const anonymous = "‹anonym›";

export function frameName(f: DisplayFrame): string {
  return f.original?.function || f.raw.func || "";
}

export function framePlace(f: DisplayFrame): string {
  if (f.original) return `${f.original.source}:${f.original.line}:${f.original.col}`;
  const base = `${f.raw.file}:${f.raw.line ?? 0}`;
  return f.raw.col ? `${base}:${f.raw.col}` : base;
}

// The first frame with a code snippet.
export function snippetFrame(frames: DisplayFrame[]): DisplayFrame | null {
  return frames.find((f) => f.original?.context && f.original.context.lines.length > 0) ?? null;
}

// Text lines of a resolved stack, with the first snippet after them.
export function frameLines(frames: DisplayFrame[], max: number): string[] {
  const lines = frames.slice(0, max).map((f) => {
    if (f.original) return `at ${frameName(f) || "<anonym>"} (${framePlace(f)})`;
    const name = f.raw.func ?? "";
    return "at " + (name ? name + " (" : "") + framePlace(f) + (name ? ")" : "");
  });
  const s = snippetFrame(frames);
  if (s?.original?.context) {
    const o = s.original;
    const ctx = o.context!;
    lines.push("", "// " + o.source);
    ctx.lines.forEach((text, i) => {
      const n = ctx.start + i;
      lines.push(`${String(n).padStart(4)}${n === o.line ? " >" : "  "} ${text}`);
    });
  }
  return lines;
}
