// The widget's texts in its five languages.

export type Lang = "en" | "de" | "fr" | "it" | "es";
const LANGS: Lang[] = ["en", "de", "fr", "it", "es"];

// Taken anew for every dialog: the page may switch its language at run time.
export function pageLang(): Lang {
  const raw = (document.documentElement.getAttribute("lang") || "").toLowerCase().slice(0, 2);
  return (LANGS as string[]).includes(raw) ? (raw as Lang) : "en";
}

type Table = Record<string, string>;

const en: Table = {
  button: "Give feedback",
};

const de: Table = {
  button: "Feedback geben",
};

const fr: Table = {
  button: "Donner un avis",
};

const it: Table = {
  button: "Lascia un feedback",
};

const es: Table = {
  button: "Enviar comentarios",
};

const TABLES: Record<Lang, Table> = { en, de, fr, it, es };

export function t(key: string, lang: Lang = pageLang()): string {
  return TABLES[lang][key] ?? en[key] ?? key;
}
