// The page's modules as the browser meets them: scripts/ is served as it is, so every module in
// it is one that app.js imports, directly or not (a module left behind would still be served).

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
  const pattern =
    /^\s*(?:import|export)\b[^;]*?\bfrom\s*"(\.{1,2}\/[^"]+)"|^\s*import\s*"(\.{1,2}\/[^"]+)"/gms;
  for (const m of source.matchAll(pattern)) {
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

test("scripts/ holds only modules that the page loads", () => {
  const graph = graphFrom(path.join(scripts, "app.js"));
  assert.ok(graph.size > 5, `modules found: ${[...graph].map(relative)}`);
  const modules = readdirSync(scripts, { recursive: true })
    .filter((f) => f.endsWith(".js") || f.endsWith(".mjs"))
    .map((f) => path.join(scripts, f));
  assert.deepEqual(modules.filter((f) => !graph.has(f)).map(relative), []);
  for (const file of graph)
    assert.ok(modules.includes(file), `${relative(file)} is imported but missing`);
});
