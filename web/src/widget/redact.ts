// Client-side redaction of texts and addresses. Written as hand-made
// scanners instead of regular expressions: the browser's engine backtracks,
// and these run on every recorded console line, stack and address, so a
// hostile or merely long text must cost linear time.

const REDACTED = "[redacted]";

const isAlnum = (c: number): boolean =>
  (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isWord = (c: number): boolean => isAlnum(c) || c === 95;
const isTokenChar = (c: number): boolean => isWord(c) || c === 45;
const isHex = (c: number): boolean =>
  (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
const isSep = (c: number): boolean => c === 95 || c === 45;
const isBlank = (c: number): boolean => c === 32 || c === 9;
const isQuote = (c: number): boolean => c === 34 || c === 39;

// The same set as the engine's \s.
export function isSpace(c: number): boolean {
  return (
    (c >= 9 && c <= 13) ||
    c === 32 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// "Bearer" values: letters, digits and . _ ~ + / = -
const isSchemeValue = (c: number): boolean =>
  isAlnum(c) || c === 46 || c === 95 || c === 126 || c === 43 || c === 47 || c === 61 || c === 45;

// Key values stop at white space, quotes and & , ; } ] ) < >
const isKeyValue = (c: number): boolean =>
  !isSpace(c) &&
  !isQuote(c) &&
  c !== 38 &&
  c !== 44 &&
  c !== 59 &&
  c !== 125 &&
  c !== 93 &&
  c !== 41 &&
  c !== 60 &&
  c !== 62;

const isBase64ish = (c: number): boolean => isAlnum(c) || c === 43 || c === 47 || c === 95 || c === 45;

// runEnds(s, p)[i] is the first index >= i whose character fails p.
function runEnds(s: string, pred: (c: number) => boolean): Int32Array {
  const n = s.length;
  const out = new Int32Array(n + 1);
  out[n] = n;
  for (let i = n - 1; i >= 0; i--) out[i] = pred(s.charCodeAt(i)) ? out[i + 1] : i;
  return out;
}

const boundaryAt = (s: string, i: number): boolean =>
  isWord(i > 0 ? s.charCodeAt(i - 1) : -1) !== isWord(i < s.length ? s.charCodeAt(i) : -1);

// ASCII-only case folding keeps indexes stable (toLowerCase may change lengths).
function startsWithCI(s: string, at: number, word: string): boolean {
  if (s.length - at < word.length) return false;
  for (let k = 0; k < word.length; k++) {
    let c = s.charCodeAt(at + k);
    if (c >= 65 && c <= 90) c += 32;
    if (c !== word.charCodeAt(k)) return false;
  }
  return true;
}

type Rule = (s: string) => string;

function jwtRule(s: string): string {
  if (s.indexOf("eyJ") < 0) return s;
  const tok = runEnds(s, isTokenChar);
  let out = "";
  let last = 0;
  let i = 0;
  while (i < s.length) {
    const found = s.indexOf("eyJ", i);
    if (found < 0) break;
    i = found;
    const end = jwtAt(s, i, tok);
    if (end > 0) {
      out += s.slice(last, i) + REDACTED;
      last = i = end;
    } else {
      i++;
    }
  }
  return last === 0 ? s : out + s.slice(last);
}

function jwtAt(s: string, p: number, tok: Int32Array): number {
  if (!boundaryAt(s, p)) return -1;
  const e1 = tok[p];
  if (e1 - p < 5 || s.charCodeAt(e1) !== 46) return -1;
  const e2 = tok[e1 + 1];
  if (e2 - (e1 + 1) < 5 || s.charCodeAt(e2) !== 46) return -1;
  const start3 = e2 + 1;
  // The third part may give back trailing characters to end at a word boundary.
  for (let k = tok[start3]; k >= start3 + 5; k--) if (boundaryAt(s, k)) return k;
  return -1;
}

const SCHEMES = ["bearer", "basic", "token"];
// Cheap pre-checks: a rule whose anchor cannot occur in the text leaves it
// alone without building its lookup tables (console output is mostly short).
const SCHEME_WORD = /bearer|basic|token/i;
const MIN_RUN = 32;

function schemeRule(s: string): string {
  if (!SCHEME_WORD.test(s)) return s;
  const ws = runEnds(s, isSpace);
  const val = runEnds(s, isSchemeValue);
  let out = "";
  let last = 0;
  for (let i = 0; i < s.length; i++) {
    for (const w of SCHEMES) {
      if (!startsWithCI(s, i, w)) continue;
      const afterWord = i + w.length;
      const valueStart = ws[afterWord];
      if (valueStart === afterWord) continue;
      const valueEnd = val[valueStart];
      if (valueEnd - valueStart < 8) continue;
      out += s.slice(last, afterWord) + " " + REDACTED;
      last = valueEnd;
      i = valueEnd - 1;
      break;
    }
  }
  return last === 0 ? s : out + s.slice(last);
}

const KEY_NAMES = new Set([
  "token",
  "key",
  "secret",
  "password",
  "passwd",
  "pwd",
  "pass",
  "auth",
  "authorization",
  "session",
  "sessionid",
  "sid",
  "code",
  "apikey",
  "signature",
  "sig",
  "cookie",
  "credential",
  "credentials",
]);

// A key name is a known name, optionally with one alphanumeric prefix and one
// suffix joined by "_" or "-". Returns the index after the name, or -1.
function keyNameAt(s: string, p: number, alnum: Int32Array): number {
  const runs: [number, number][] = [];
  let start = p;
  for (;;) {
    const end = alnum[start];
    runs.push([start, end]);
    const next = end + 1;
    if (runs.length > 3) return -1;
    if (isSep(s.charCodeAt(end)) && next < s.length && isAlnum(s.charCodeAt(next))) {
      start = next;
      continue;
    }
    break;
  }
  const isKey = (r: [number, number]) => r[1] - r[0] <= 13 && KEY_NAMES.has(s.slice(r[0], r[1]).toLowerCase());
  const ok =
    runs.length === 1
      ? isKey(runs[0])
      : runs.length === 2
        ? isKey(runs[0]) || isKey(runs[1])
        : isKey(runs[1]);
  return ok ? runs[runs.length - 1][1] : -1;
}

function keyValueRule(s: string): string {
  if (s.indexOf(":") < 0 && s.indexOf("=") < 0) return s;
  const alnum = runEnds(s, isAlnum);
  const blanks = runEnds(s, isBlank);
  const val = runEnds(s, isKeyValue);
  let out = "";
  let last = 0;
  for (let p = 0; p < s.length; p++) {
    if (!isAlnum(s.charCodeAt(p)) || (p > 0 && isWord(s.charCodeAt(p - 1)))) continue;
    const nameEnd = keyNameAt(s, p, alnum);
    if (nameEnd < 0) continue;
    let q = nameEnd;
    if (isQuote(s.charCodeAt(q))) q++;
    q = blanks[q];
    const op = s.charCodeAt(q);
    if (op !== 58 && op !== 61) continue;
    q = blanks[q + 1];
    if (isQuote(s.charCodeAt(q)) && val[q + 1] > q + 1) q++;
    const valueEnd = val[q];
    if (valueEnd === q) continue;
    const value = s.slice(q, valueEnd);
    const lv = value.toLowerCase();
    if (!(value.startsWith("[redacted") || value.startsWith("…") || lv === "bearer" || lv === "basic" || lv === "token")) {
      out += s.slice(last, q) + REDACTED;
      last = valueEnd;
    }
    p = valueEnd - 1;
  }
  return last === 0 ? s : out + s.slice(last);
}

function hexRule(s: string): string {
  if (s.length < MIN_RUN) return s;
  const hex = runEnds(s, isHex);
  let out = "";
  let last = 0;
  for (let p = 0; p < s.length; p++) {
    if (!isHex(s.charCodeAt(p))) continue;
    const end = hex[p];
    if (end - p >= MIN_RUN && boundaryAt(s, p) && boundaryAt(s, end)) {
      out += s.slice(last, p) + REDACTED;
      last = end;
    }
    p = end - 1;
  }
  return last === 0 ? s : out + s.slice(last);
}

function base64Rule(s: string): string {
  if (s.length < MIN_RUN) return s;
  const run = runEnds(s, isBase64ish);
  let out = "";
  let last = 0;
  for (let p = 0; p < s.length; p++) {
    if (!isBase64ish(s.charCodeAt(p))) continue;
    let end = run[p];
    if (end - p >= MIN_RUN && mixedCase(s, p, end)) {
      const runEnd = end;
      while (end < s.length && end - runEnd < 2 && s.charCodeAt(end) === 61) end++;
      out += s.slice(last, p) + REDACTED;
      last = end;
    }
    p = end - 1;
  }
  return last === 0 ? s : out + s.slice(last);
}

function mixedCase(s: string, from: number, to: number): boolean {
  let digit = false;
  let lower = false;
  let upper = false;
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    if (c >= 48 && c <= 57) digit = true;
    else if (c >= 97 && c <= 122) lower = true;
    else if (c >= 65 && c <= 90) upper = true;
    if (digit && lower && upper) return true;
  }
  return false;
}

const RULES: Rule[] = [jwtRule, schemeRule, keyValueRule, hexRule, base64Rule];

export function redactText(text: string): string {
  let s = String(text);
  for (const rule of RULES) s = rule(s);
  return s;
}

// Keeps parameter names and replaces their values with "…".
function stripValues(part: string): string {
  return part
    .split("&")
    .filter((p) => p !== "")
    .map((p) => {
      const eq = p.indexOf("=");
      return eq < 0 ? p : p.slice(0, eq) + "=…";
    })
    .join("&");
}

function rewriteQuery(query: string, lead: string): string {
  const stripped = stripValues(query);
  return stripped === "" ? "" : lead + stripped;
}

export function redactURL(address: string, base?: string): string {
  const text = String(address ?? "");
  let url: URL | null = null;
  try {
    url = new URL(text, base ?? location.href);
  } catch {
    url = null;
  }
  if (!url) {
    const q = text.indexOf("?");
    return redactText(q < 0 ? text : text.slice(0, q) + rewriteQuery(text.slice(q + 1), "?"));
  }
  let out = url.protocol + "//" + url.host + url.pathname;
  if (url.search.length > 1) out += rewriteQuery(url.search.slice(1), "?");
  if (url.hash.length > 1) {
    const frag = url.hash.slice(1);
    out += frag.includes("=") ? rewriteQuery(frag, "#") : "#" + frag;
  }
  return redactText(out);
}

const isURLChar = (c: number): boolean =>
  !isSpace(c) && c !== 40 && c !== 41 && !isQuote(c) && c !== 60 && c !== 62;

// Redacts every web address inside a stack trace, keeping ":line:col" suffixes.
export function redactStack(stack: string, base?: string): string {
  const s = String(stack ?? "");
  let out = "";
  let last = 0;
  let i = 0;
  for (;;) {
    const at = s.indexOf("http", i);
    if (at < 0) break;
    const scheme = s.startsWith("https://", at) ? 8 : s.startsWith("http://", at) ? 7 : 0;
    if (scheme === 0) {
      i = at + 4;
      continue;
    }
    let end = at + scheme;
    while (end < s.length && isURLChar(s.charCodeAt(end))) end++;
    const suffixStart = lineSuffixStart(s, at + scheme, end);
    out += s.slice(last, at) + redactURL(s.slice(at, suffixStart), base) + s.slice(suffixStart, end);
    last = i = end;
  }
  return redactText(last === 0 ? s : out + s.slice(last));
}

// Start of a trailing ":line" or ":line:col" inside [from, end), else end.
function lineSuffixStart(s: string, from: number, end: number): number {
  let k = end;
  for (let part = 0; part < 2; part++) {
    let d = k;
    while (d > from && s.charCodeAt(d - 1) >= 48 && s.charCodeAt(d - 1) <= 57) d--;
    if (d === k || d - 1 <= from || s.charCodeAt(d - 1) !== 58) break;
    k = d - 1;
  }
  return k;
}
