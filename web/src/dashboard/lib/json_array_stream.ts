// Reads one JSON array that arrives as text in pieces and hands out its
// elements as soon as they are complete, so a long recording can be used
// while the rest is still on its way. Each piece's complete elements are
// parsed with one JSON.parse; the text of an unfinished element waits for the
// next piece.
//
// Finding where an element ends: recordings as the recorder writes them end
// every event with its "timestamp" member, so the last `"timestamp":<digits>},{"type":`
// in the text is almost always the end of an element, found by the browser's
// own string search. The parse proves it: cut inside a nested object, the text
// cannot parse (its brackets do not balance), and then the text is scanned
// character by character, which works for any JSON.
const SEP = '},{"type":';
const STAMP = '"timestamp":';
const QUICK_MISSES = 3; // past this many failed guesses, only scan

export class JsonArrayStream {
  private buf = ""; // text after the last element handed out
  private opened = false;
  private misses = 0;
  // The scan's state over buf, kept between pieces.
  private pos = 0;
  private depth = 1;
  private inString = false;

  // The elements that this piece of text completes, in order.
  push(text: string): unknown[] {
    if (!this.opened) {
      text = (this.buf + text).trimStart();
      this.buf = "";
      if (text === "") return [];
      if (text[0] !== "[") throw new SyntaxError("not a JSON array");
      this.opened = true;
      text = text.slice(1);
    }
    this.buf += text;
    const quick = this.misses < QUICK_MISSES ? this.guess() : -1;
    if (quick >= 0) {
      try {
        return this.cut(quick);
      } catch {
        this.misses++;
      }
    }
    const end = this.scan();
    return end < 0 ? [] : this.cut(end);
  }

  // The rest of the array once all text has come; throws when it is broken or cut short.
  end(): unknown[] {
    const rest = this.buf.trim();
    this.buf = "";
    if (!this.opened) throw new SyntaxError("not a JSON array");
    return JSON.parse("[" + rest) as unknown[];
  }

  // Hands out the elements before the comma at `at` and keeps the text after it.
  private cut(at: number): unknown[] {
    const s = this.buf;
    const body = s.slice(0, at);
    const out = body.trim() === "" ? [] : (JSON.parse("[" + body + "]") as unknown[]);
    this.buf = s.slice(at + 1);
    this.pos = 0;
    this.depth = 1;
    this.inString = false;
    return out;
  }

  // The comma after the last likely element end, or -1.
  private guess(): number {
    const s = this.buf;
    for (let k = s.lastIndexOf(SEP), tries = 0; k > 0 && tries < 16; k = s.lastIndexOf(SEP, k - 1), tries++) {
      let d = k - 1;
      while (d >= 0 && isDigit(s.charCodeAt(d))) d--;
      if (d < k - 1 && s.startsWith(STAMP, d + 1 - STAMP.length)) return k + 1;
    }
    return -1;
  }

  // Scans on from where the last piece stopped; the index of the last comma
  // between two elements, or -1.
  private scan(): number {
    const s = this.buf;
    const n = s.length;
    let i = this.pos;
    let depth = this.depth;
    let inString = this.inString;
    let last = -1;
    while (i < n) {
      if (inString) {
        // To the next quote that no backslash escapes.
        const q = s.indexOf('"', i);
        if (q < 0) {
          i = n;
          break;
        }
        let k = q - 1;
        while (s.charCodeAt(k) === 92) k--;
        i = q + 1;
        if ((q - 1 - k) % 2 === 0) inString = false;
        continue;
      }
      const c = s.charCodeAt(i);
      if (c === 34) inString = true;
      else if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) depth--;
      else if (c === 44 && depth === 1) last = i;
      i++;
    }
    this.pos = i;
    this.depth = depth;
    this.inString = inString;
    return last;
  }
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}
