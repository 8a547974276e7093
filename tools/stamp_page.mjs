#!/usr/bin/env node
// Stamps the page's service worker (frontend/sw.js) with the version of the page's files and
// their list, so that a browser fetches a new version whole and never mixes an old module with a
// new page: the worker's bytes change with any file of the page, the browser then installs the
// new worker, which fetches every file of its list into a cache named by the version.
// The version is the SHA-256 of every file of scripts/ and of frontend/index.html, path and
// contents, sw.js itself left out. tests/browser/unit/page_version.test.mjs fails while the stamp
// is out of date.
//
//   node tools/stamp_page.mjs           rewrites frontend/sw.js when it is out of date
//   node tools/stamp_page.mjs --check   only says whether it is (exit status 1 when not)

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const WORKER = "frontend/sw.js";

// The files of the page as the browser asks for them ("/" is the page the service renders from
// frontend/index.html), and the file in the tree each comes from, in a fixed order.
export function pageFiles(repo) {
  const scripts = readdirSync(path.join(repo, "scripts"), { recursive: true })
    .map((f) => f.split(path.sep).join("/"))
    .filter((f) => statSync(path.join(repo, "scripts", f)).isFile())
    .filter((f) => f !== "roster.json") // written by an older tool at run time, not the page's
    .sort();
  return [
    { url: "/", file: "frontend/index.html" },
    ...scripts.map((f) => ({ url: `/scripts/${f}`, file: `scripts/${f}` })),
  ];
}

export function pageVersion(repo, files = pageFiles(repo)) {
  const hash = createHash("sha256");
  for (const { file } of files) {
    const bytes = readFileSync(path.join(repo, file));
    hash.update(`${file}\0${bytes.length}\0`);
    hash.update(bytes);
  }
  return hash.digest("hex").slice(0, 16);
}

// The worker's source with `version` and the urls of `files` put between its markers.
export function stampedWorker(source, version, files) {
  const list = files.map((f) => `  ${JSON.stringify(f.url)},`).join("\n");
  const stamped = source
    .replace(/^const VERSION = ".*";$/m, `const VERSION = "${version}";`)
    .replace(/^const FILES = \[\n(?:.*\n)*?\];$/m, `const FILES = [\n${list}\n];`);
  return stamped;
}

// The worker as it should be now, and whether the file holds it.
export function workerState(repo) {
  const source = readFileSync(path.join(repo, WORKER), "utf8");
  const files = pageFiles(repo);
  const want = stampedWorker(source, pageVersion(repo, files), files);
  return { source, want, current: source === want };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const { want, current } = workerState(repo);
  if (process.argv.includes("--check")) {
    if (!current)
      console.error(`stamp_page: ${WORKER} is out of date; run node tools/stamp_page.mjs`);
    process.exit(current ? 0 : 1);
  }
  if (!current) writeFileSync(path.join(repo, WORKER), want);
  console.log(`stamp_page: ${WORKER} ${current ? "was up to date" : "stamped"}`);
}
