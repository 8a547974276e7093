// The page's words: every text the page shows comes from one table per language (lang/*.js; the
// English one is the reference that the others match, key for key and placeholder for
// placeholder, which tests/browser/unit/i18n.test.mjs checks). The language is the first of the
// browser's languages that has a table, unless one was chosen in the page (kept on this browser).
// Plurals, numbers and dates go through Intl in that language. No DOM: checked under node.
//
// A text is a string with placeholders in braces ("Welcome, {name}!"), or, for a text that
// depends on a count, an object of plural forms by Intl.PluralRules category ("one", "other",
// and whichever else the language uses), "other" always among them.

import de from "./lang/de.js";
import en from "./lang/en.js";
import es from "./lang/es.js";
import fr from "./lang/fr.js";
import { state } from "./state.js";

export const TABLES = { en, de, fr, es };
// Each language by its own name, for the switch.
export const LANGUAGE_NAMES = { en: "English", de: "Deutsch", fr: "Français", es: "Español" };
const LANGUAGE_KEY = "scorekeeper.language";

// The language for `preferred` (navigator.languages, most wanted first) and `chosen` (the
// page's switch, or null): the chosen one when it has a table, else the first preferred whose
// language has one ("de-AT" is "de"), else English.
export function pickLanguage(preferred, chosen = null) {
  if (chosen && TABLES[chosen]) return chosen;
  for (const tag of preferred ?? []) {
    const language = String(tag).toLowerCase().split("-")[0];
    if (TABLES[language]) return language;
  }
  return "en";
}

export function recallLanguage(storage = globalThis.localStorage) {
  try {
    return storage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

export function saveLanguage(language, storage = globalThis.localStorage) {
  try {
    storage.setItem(LANGUAGE_KEY, language);
  } catch {
    // Storage can be off; the choice then holds until the page is reloaded.
  }
}

export const language = () => state.language;

function fill(text, params) {
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    name in params ? String(params[name]) : whole,
  );
}

// The text of `key` in the page's language, with `params` put in; a key missing there falls back
// to English (the test keeps that from happening).
export function t(key, params = {}) {
  const text = TABLES[state.language]?.[key] ?? en[key];
  if (text === undefined) return key;
  if (typeof text === "object") return plural(key, params.count ?? 0, params);
  return fill(text, params);
}

// The plural form of `key` for `count`, with `params` and {count} (the number formatted) put in.
export function plural(key, count, params = {}) {
  const forms = TABLES[state.language]?.[key] ?? en[key];
  if (forms === undefined) return key;
  if (typeof forms === "string") return fill(forms, { ...params, count: number(count) });
  const category = formats().plural.select(count);
  return fill(forms[category] ?? forms.other, { ...params, count: number(count) });
}

// The formatters of the page's language, each made at its first use and kept: making one is slow
// (the first of a kind loads its locale data, tens of milliseconds on a slow phone), and they are
// pure for a language, so the module keeps them between calls. warmFormats makes them ahead,
// one per idle moment, so that none is made while the dashboard is first drawn.
const MAKERS = {
  plural: (lang) => new Intl.PluralRules(lang),
  number: (lang) => new Intl.NumberFormat(lang),
  signed: (lang) => new Intl.NumberFormat(lang, { signDisplay: "exceptZero" }),
  time: (lang) => new Intl.DateTimeFormat(lang, { timeStyle: "short" }),
  thisYear: (lang) =>
    new Intl.DateTimeFormat(lang, {
      day: "numeric",
      month: "short",
      hour: "numeric",
      minute: "2-digit",
    }),
  otherYear: (lang) => new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }),
  dayMonth: (lang) => new Intl.DateTimeFormat(lang, { day: "numeric", month: "short" }),
  // English writes a chore's day the British way ("Mon 4 Jan"), as the page always has.
  weekdayDay: (lang) =>
    new Intl.DateTimeFormat(lang === "en" ? "en-GB" : lang, {
      weekday: "short",
      day: "numeric",
      month: "short",
    }),
  list: (lang) => new Intl.ListFormat(lang === "en" ? "en-GB" : lang, { type: "conjunction" }),
};
const made = new Map(); // language -> { name: formatter }

export function formats(lang = state.language) {
  let f = made.get(lang);
  if (!f) {
    const kept = {};
    f = {};
    for (const [name, make] of Object.entries(MAKERS)) {
      Object.defineProperty(f, name, { get: () => (kept[name] ??= make(lang)) });
    }
    made.set(lang, f);
  }
  return f;
}

// Makes the page language's formatters ahead, one in each idle moment of the page (`idle`, the
// browser's requestIdleCallback by default).
export function warmFormats(idle = globalThis.requestIdleCallback ?? ((fn) => setTimeout(fn, 0))) {
  const f = formats();
  const names = Object.keys(MAKERS);
  const next = () => {
    const name = names.shift();
    if (name === undefined) return;
    void f[name];
    idle(next);
  };
  idle(next);
}

export const number = (n) => formats().number.format(n);
