// Turns console arguments into one bounded line of text.

export function cut(text: string, n: number): string {
  return text.length > n ? text.slice(0, n - 1) + "…" : text;
}

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const MAX_ITEMS = 30;
const MAX_DEPTH = 3;

export function errorText(err: { name?: unknown; message?: unknown; stack?: unknown }): string {
  const name = String(err.name ?? "") || "Error";
  const message = String(err.message ?? "");
  const head = name + ": " + message;
  const stack = typeof err.stack === "string" ? err.stack : "";
  if (!stack) return head;
  if (stack.includes(message === "" ? "0" : message)) return stack;
  return head + "\n" + stack;
}

function isNode(v: object): v is Node {
  return typeof Node !== "undefined" && v instanceof Node;
}

function nodeText(n: Node): string {
  if (n.nodeType === 1) {
    const el = n as Element;
    let s = "<" + el.tagName.toLowerCase();
    if (el.id) s += "#" + el.id;
    const classes = Array.from(el.classList).slice(0, 2);
    if (classes.length) s += "." + classes.join(".");
    return s + ">";
  }
  return "#" + n.nodeName.toLowerCase().replace(/^#/, "");
}

function more(total: number): string {
  return "… " + (total - MAX_ITEMS) + " more";
}

function serialize(v: unknown, depth: number, seen: Set<object>): string {
  switch (typeof v) {
    case "string":
      return JSON.stringify(v.length > 500 ? v.slice(0, 500) + "…" : v);
    case "number":
    case "boolean":
      return String(v);
    case "undefined":
      return "undefined";
    case "bigint":
      return v.toString() + "n";
    case "symbol":
      return v.toString();
    case "function":
      return "[Function " + (v.name || "anonymous") + "]";
  }
  if (v === null) return "null";
  const o = v as object;
  if (o instanceof Error) return errorText(o);
  if (isNode(o)) return nodeText(o);
  if (o instanceof Date) return isNaN(o.getTime()) ? "Invalid Date" : o.toISOString();
  if (o instanceof RegExp) return o.toString();
  if (seen.has(o)) return "[Circular]";
  if (Array.isArray(o)) {
    if (depth >= MAX_DEPTH) return "[Array(" + o.length + ")]";
    seen.add(o);
    const items = o.slice(0, MAX_ITEMS).map((x) => serialize(x, depth + 1, seen));
    if (o.length > MAX_ITEMS) items.push(more(o.length));
    seen.delete(o);
    return "[" + items.join(", ") + "]";
  }
  if (o instanceof Map) return "Map(" + o.size + ")";
  if (o instanceof Set) return "Set(" + o.size + ")";
  if (depth >= MAX_DEPTH) return "{…}";
  let keys: string[];
  try {
    keys = Object.keys(o);
  } catch {
    return "{?}";
  }
  seen.add(o);
  const items = keys.slice(0, MAX_ITEMS).map((k) => {
    let value: string;
    try {
      value = serialize((o as Record<string, unknown>)[k], depth + 1, seen);
    } catch {
      value = "[?]";
    }
    return (IDENT.test(k) ? k : JSON.stringify(k)) + ": " + value;
  });
  if (keys.length > MAX_ITEMS) items.push(more(keys.length));
  seen.delete(o);
  let ctor = "";
  try {
    const c = Object.getPrototypeOf(o)?.constructor;
    if (c && c !== Object && typeof c.name === "string" && c.name) ctor = c.name + " ";
  } catch {
    ctor = "";
  }
  return ctor + "{" + items.join(", ") + "}";
}

export function formatValue(v: unknown): string {
  try {
    return serialize(v, 0, new Set());
  } catch {
    return "[unserializable]";
  }
}

export function formatArgs(args: ArrayLike<unknown>, limit: number): string {
  let text = "";
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    text += (i > 0 ? " " : "") + (typeof a === "string" ? a : formatValue(a));
    if (text.length > limit) break;
  }
  return cut(text, limit);
}
