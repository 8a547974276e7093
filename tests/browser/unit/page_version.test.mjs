// The service worker's stamp: the version and the file list in frontend/sw.js are those of the
// page's files as they are now, so that a browser never keeps an old module beside a new page;
// and the worker can stay in the page folder, where every file must parse as a template.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { pageFiles, pageVersion, stampedWorker, workerState } from "../../../tools/stamp_page.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

test("frontend/sw.js is stamped with the page's files as they are", () => {
  const { current } = workerState(repo);
  assert.ok(current, "frontend/sw.js is out of date: run node tools/stamp_page.mjs");
});

test("frontend/sw.js holds no template delimiters, so the page folder still loads", () => {
  const source = readFileSync(path.join(repo, "frontend/sw.js"), "utf8");
  assert.equal(source.includes("{{"), false);
  assert.equal(source.includes("}}"), false);
});

// A page of two scripts in a scratch folder, laid out like the tree.
function scratchPage() {
  const dir = mkdtempSync(path.join(tmpdir(), "page-version-"));
  mkdirSync(path.join(dir, "frontend"));
  mkdirSync(path.join(dir, "scripts/views"), { recursive: true });
  writeFileSync(path.join(dir, "frontend/index.html"), "<p>page</p>");
  writeFileSync(path.join(dir, "scripts/app.js"), "start();");
  writeFileSync(path.join(dir, "scripts/views/a.js"), "draw();");
  writeFileSync(path.join(dir, "scripts/roster.json"), "[]");
  return dir;
}

test("every page file is listed, and any change of one changes the version", () => {
  const dir = scratchPage();
  assert.deepEqual(
    pageFiles(dir).map((f) => f.url),
    ["/", "/scripts/app.js", "/scripts/views/a.js"],
    "the page, then scripts/ in order; the run-time roster is not the page's",
  );
  const first = pageVersion(dir);
  assert.match(first, /^[0-9a-f]{16}$/);
  const changes = [
    ["a module", "scripts/views/a.js", "draw(1);"],
    ["the page", "frontend/index.html", "<p>page!</p>"],
    ["a new file", "scripts/new.js", ""],
  ];
  let before = first;
  for (const [name, file, content] of changes) {
    writeFileSync(path.join(dir, file), content);
    const now = pageVersion(dir);
    assert.notEqual(now, before, name);
    before = now;
  }
  writeFileSync(path.join(dir, "scripts/roster.json"), '[{"UID":1}]');
  assert.equal(pageVersion(dir), before, "the roster is not part of the version");
});

test("the stamp replaces the version and the list, and nothing else", () => {
  const source = 'a();\nconst VERSION = "0";\nconst FILES = [\n  "/old.js",\n];\nb();\n';
  const files = [{ url: "/" }, { url: "/scripts/x.js" }];
  assert.equal(
    stampedWorker(source, "abc", files),
    'a();\nconst VERSION = "abc";\nconst FILES = [\n  "/",\n  "/scripts/x.js",\n];\nb();\n',
  );
});
