// The page's words: every language's table has exactly the English table's keys, each text the
// same placeholders and each counted text the plural forms its language uses; every key the
// page asks for is in the tables; the language follows the browser unless one was chosen.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  formats,
  LANGUAGE_NAMES,
  pickLanguage,
  plural,
  t,
  TABLES,
  warmFormats,
} from "../../../scripts/i18n.js";
import { state } from "../../../scripts/state.js";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const en = TABLES.en;

const placeholders = (text) =>
  [...new Set([...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
const allPlaceholders = (value) =>
  typeof value === "string"
    ? placeholders(value)
    : [...new Set(Object.values(value).flatMap(placeholders))].sort();

test("every language has exactly the English keys, placeholders and its plural forms", () => {
  assert.deepEqual(Object.keys(TABLES).sort(), ["de", "en", "es", "fr"]);
  assert.deepEqual(Object.keys(LANGUAGE_NAMES).sort(), Object.keys(TABLES).sort());
  for (const [language, table] of Object.entries(TABLES)) {
    const missing = Object.keys(en).filter((k) => !(k in table));
    const extra = Object.keys(table).filter((k) => !(k in en));
    assert.deepEqual(missing, [], `${language} lacks these keys`);
    assert.deepEqual(extra, [], `${language} has keys English does not`);
    const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories.sort();
    for (const [key, value] of Object.entries(table)) {
      const where = `${language} ${key}`;
      assert.equal(typeof value, typeof en[key], `${where}: a text where English counts, or back`);
      if (typeof value === "object") {
        assert.deepEqual(Object.keys(value).sort(), categories, `${where}: plural forms`);
        for (const form of Object.values(value)) assert.equal(typeof form, "string", where);
      } else {
        assert.notEqual(value.trim(), "", `${where} is empty`);
      }
      assert.deepEqual(allPlaceholders(value), allPlaceholders(en[key]), `${where}: placeholders`);
    }
  }
});

// Every key the page names literally: t("…"), tr("…") and plural("…") in the scripts, and the
// data-i18n attributes of the page.
function keysAskedFor() {
  const asked = new Set();
  const scripts = path.join(repo, "scripts");
  for (const file of readdirSync(scripts, { recursive: true })) {
    if (!file.endsWith(".js") || file.startsWith("lang")) continue;
    const source = readFileSync(path.join(scripts, file), "utf8");
    for (const m of source.matchAll(/\b(?:t|tr|plural)\(\s*"([\w.]+)"/g)) asked.add(m[1]);
    for (const m of source.matchAll(/\bt\(\s*\w+ \? "([\w.]+)" : "([\w.]+)"/g)) {
      asked.add(m[1]);
      asked.add(m[2]);
    }
  }
  const page = readFileSync(path.join(repo, "frontend/index.html"), "utf8");
  for (const m of page.matchAll(/data-i18n(?:-label|-placeholder)?="([\w.]+)"/g)) asked.add(m[1]);
  return asked;
}

test("every key the page asks for is in the English table", () => {
  const asked = keysAskedFor();
  assert.ok(asked.size > 60, `found ${asked.size} keys`);
  assert.deepEqual(
    [...asked].filter((k) => !(k in en)),
    [],
  );
  // The keys made from a value: each value's key is there.
  for (const period of ["week", "month", "all"]) assert.ok(`board.nobody.${period}` in en);
});

test("the language: the one chosen, else the browser's first that the page has", () => {
  const cases = [
    [["de-AT", "en"], null, "de"],
    [["pt-BR", "fr-CA", "de"], null, "fr"],
    [["ES"], null, "es"],
    [["ja", "zh"], null, "en"],
    [[], null, "en"],
    [undefined, null, "en"],
    [["de"], "es", "es"],
    [["de"], "xx", "de"],
  ];
  for (const [preferred, chosen, want] of cases) {
    assert.equal(pickLanguage(preferred, chosen), want, `${preferred} ${chosen}`);
  }
});

test("texts, plurals and numbers in the page's language", () => {
  const before = state.language;
  try {
    const cases = [
      ["en", () => plural("chart.sum", 1), "1 point in 30 days"],
      ["en", () => plural("chart.sum", 1250), "1,250 points in 30 days"],
      ["de", () => plural("chart.sum", 1250), "1.250 Punkte in 30 Tagen"],
      ["de", () => plural("ago.days", 1), "vor 1 Tag"],
      ["fr", () => plural("ago.days", 0), "il y a 0 jour"],
      ["fr", () => plural("chart.sum", 1000000), "1\u202f000\u202f000 de points en 30 jours"],
      ["es", () => plural("done.sent", 3), "Se enviaron 3 marcas pendientes."],
      ["de", () => t("signIn.welcome", { name: "Anna" }), "Willkommen, Anna!"],
      ["fr", () => t("api.quoted", { what: "Vaisselle" }), "« Vaisselle »"],
    ];
    for (const [language, make, want] of cases) {
      state.language = language;
      assert.equal(make(), want, language);
    }
  } finally {
    state.language = before;
  }
});

test("each formatter is made once per language, ahead in idle moments", () => {
  const queued = [];
  warmFormats((fn) => queued.push(fn));
  let moments = 0;
  while (queued.length > 0) {
    queued.shift()();
    moments++;
  }
  assert.ok(moments >= 9, `one formatter per moment: ${moments}`);
  const f = formats("de");
  assert.equal(f.number, f.number, "kept, not made anew");
  assert.notEqual(formats("en").number, f.number, "one set per language");
  assert.equal(formats("de").number.format(1234), "1.234");
});
