// The page's modules as the browser meets them: every module that app.js imports, directly or
// not, is named in a <link rel="modulepreload"> of frontend/index.html (a missing one is fetched
// only once the module importing it has arrived, a round trip later); no link names anything
// else; and scripts/ holds no module that the page does not load.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const scripts = path.join(repo, "scripts");

// The relative imports of one module (import ... from "./x.js", import "./x.js").
function importsOf(file) {
  const source = readFileSync(file, "utf8");
  const found = [];
  for (const m of source.matchAll(
    /^\s*(?:import|export)\b[^;]*?\bfrom\s*"(\.{1,2}\/[^"]+)"|^\s*import\s*"(\.{1,2}\/[^"]+)"/gms,
  )) {
    found.push(path.resolve(path.dirname(file), m[1] ?? m[2]));
  }
  return found;
}

function graphFrom(entry) {
  const seen = new Set();
  const todo = [entry];
  while (todo.length > 0) {
    const file = todo.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    todo.push(...importsOf(file));
  }
  return seen;
}

const relative = (file) => path.relative(scripts, file).split(path.sep).join("/");

test("every module of the page is preloaded, and only those", () => {
  const graph = [...graphFrom(path.join(scripts, "app.js"))]
    .map(relative)
    .filter((m) => m !== "app.js");
  const html = readFileSync(path.join(repo, "frontend/index.html"), "utf8");
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/scripts\/([^"]+)">/g)].map(
    (m) => m[1],
  );
  assert.ok(graph.length > 5, `imports found: ${graph}`);
  assert.deepEqual([...preloaded].sort(), [...graph].sort());
  assert.equal(new Set(preloaded).size, preloaded.length, "no module named twice");
});

test("scripts/ holds only modules that the page loads", () => {
  const graph = graphFrom(path.join(scripts, "app.js"));
  const modules = readdirSync(scripts, { recursive: true })
    .filter((f) => f.endsWith(".js") || f.endsWith(".mjs"))
    .map((f) => path.join(scripts, f));
  assert.deepEqual(modules.filter((f) => !graph.has(f)).map(relative), []);
});
