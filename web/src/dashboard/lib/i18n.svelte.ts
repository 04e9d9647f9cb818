// Translations: one key tree per language, English as the fallback.
import { storageGet, storageRemove, storageSet, storageKeys } from "./prefs";

export type PluralSet = { other: string; zero?: string; one?: string; two?: string; few?: string; many?: string };
export type Leaf = string | PluralSet;
export interface Tree {
  [key: string]: Leaf | Tree;
}
export type Locale = "en" | "de" | "fr" | "it" | "es";
export type Module = Partial<Record<Locale, Tree>>;

const dictionary: Record<string, Tree> = {};
let offered: Locale[] = ["en", "de", "fr", "it", "es"];

class LanguageState {
  locale = $state<Locale>("en");
  // true while the language follows the browser (nothing stored)
  auto = $state(true);
}
export const language = new LanguageState();

function isPluralSet(v: unknown): v is PluralSet {
  return typeof v === "object" && v !== null && typeof (v as PluralSet).other === "string";
}

function mergeTree(into: Tree, from: Tree): void {
  for (const [k, v] of Object.entries(from)) {
    const cur = into[k];
    if (typeof v === "object" && !isPluralSet(v) && typeof cur === "object" && !isPluralSet(cur)) {
      mergeTree(cur as Tree, v as Tree);
    } else if (typeof v === "object" && !isPluralSet(v)) {
      const copy: Tree = {};
      mergeTree(copy, v as Tree);
      into[k] = copy;
    } else {
      into[k] = v;
    }
  }
}

export function addTranslations(...modules: Module[]): void {
  for (const m of modules) {
    for (const [lang, tree] of Object.entries(m)) {
      if (!tree) continue;
      dictionary[lang] ??= {};
      mergeTree(dictionary[lang], tree);
    }
  }
}

export function setOfferedLocales(codes: Locale[]): void {
  offered = [...codes];
}

export function offeredLocales(): Locale[] {
  return offered;
}

function isOffered(code: string | null): code is Locale {
  return code !== null && (offered as string[]).includes(code);
}

export function browserLocale(): Locale {
  const list = navigator.languages?.length ? navigator.languages : [navigator.language];
  for (const entry of list) {
    if (!entry) continue;
    const code = entry.toLowerCase().split("-")[0];
    if (isOffered(code)) return code;
  }
  return "en";
}

function applyLocale(code: Locale, auto: boolean): void {
  language.locale = code;
  language.auto = auto;
  document.documentElement.lang = code;
}

export function initLocale(): void {
  const stored = storageGet(storageKeys.locale);
  if (isOffered(stored)) applyLocale(stored, false);
  else applyLocale(browserLocale(), true);
}

export function setLocale(code: string): void {
  if (code === "auto") {
    storageRemove(storageKeys.locale);
    applyLocale(browserLocale(), true);
    return;
  }
  if (!isOffered(code)) return;
  storageSet(storageKeys.locale, code);
  applyLocale(code, false);
}

function lookup(lang: string, key: string): Leaf | Tree | undefined {
  let node: Leaf | Tree | undefined = dictionary[lang];
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null || isPluralSet(node)) return undefined;
    node = (node as Tree)[part];
  }
  return node;
}

export function hasKey(key: string): boolean {
  return lookup(language.locale, key) !== undefined || lookup("en", key) !== undefined;
}

export type Params = Record<string, unknown>;

// Intl objects are costly to make and a page formats many counts: one of each
// per language.
const numberFormats = new Map<string, Intl.NumberFormat>();
const pluralRules = new Map<string, Intl.PluralRules>();

function intlFor<T>(cache: Map<string, T>, make: (locale: string) => T): T {
  let made = cache.get(language.locale);
  if (!made) {
    made = make(language.locale);
    cache.set(language.locale, made);
  }
  return made;
}

export function formatNumber(n: number): string {
  try {
    return intlFor(numberFormats, (l) => new Intl.NumberFormat(l)).format(n);
  } catch {
    return String(n);
  }
}

function fill(text: string, params: Params): string {
  return text.replace(/\{\{([A-Za-z0-9_]+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) && params[name] !== undefined && params[name] !== null
      ? String(params[name])
      : whole,
  );
}

function pluralForm(set: PluralSet, count: number): string {
  if (count === 0 && set.zero !== undefined) return set.zero;
  let form: string = "other";
  try {
    form = intlFor(pluralRules, (l) => new Intl.PluralRules(l)).select(count);
  } catch {
    /* keep other */
  }
  const text = (set as Record<string, string | undefined>)[form];
  return text ?? set.other;
}

export function t(key: string, params: Params = {}): string {
  let leaf = lookup(language.locale, key);
  if (leaf === undefined) leaf = lookup("en", key);
  if (typeof leaf === "string") return fill(leaf, params);
  if (isPluralSet(leaf)) {
    const raw = params.count;
    const count = typeof raw === "number" ? raw : Number(raw ?? 0) || 0;
    return fill(pluralForm(leaf, count), { ...params, count: formatNumber(count) });
  }
  return key;
}

interface ErrorLike {
  code?: unknown;
  params?: unknown;
  message?: unknown;
  data?: { code?: unknown; params?: unknown } | null;
}

export function errorText(error: unknown): string {
  const e = (typeof error === "object" && error !== null ? error : {}) as ErrorLike;
  const code = typeof e.code === "string" && e.code ? e.code : typeof e.data?.code === "string" ? e.data.code : "";
  if (code && hasKey("errors." + code)) {
    const params = isParams(e.params) ? e.params : isParams(e.data?.params) ? e.data.params : {};
    return t("errors." + code, params);
  }
  if (typeof e.message === "string" && e.message) return e.message;
  return String(error);
}

function isParams(v: unknown): v is Params {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function formatTime(seconds: number | null | undefined): string {
  if (!seconds) return "–";
  try {
    return new Intl.DateTimeFormat(language.locale, { dateStyle: "medium", timeStyle: "short" }).format(
      new Date(seconds * 1000),
    );
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}
