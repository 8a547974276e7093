// What the page transfers with a year of completions (bench/browser/sync_bytes.sh lays out the
// data and starts the service): for sign-in, a tick (Done) and an idle refresh (the page's own
// refresh when it comes into view, as every minute), the bytes of JSON in the replies and all
// bytes on the wire (request and reply, headers and bodies), with every request of each step.
// A step lasts from the press until the page has had nothing in flight for half a second.
//
// Environment: SCOREKEEPER_URL, BENCH_USER, BENCH_PASSWORD, CHROMIUM, LABEL (names the page in
// the table), JSON_OUT (also writes the figures there).

import { writeFileSync } from "node:fs";

import { chromium } from "playwright-core";

import { enterName } from "./sign_in.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const user = process.env.BENCH_USER ?? "bench";
const password = process.env.BENCH_PASSWORD ?? "";
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const label = process.env.LABEL ?? "page";
const args =
  process.getuid?.() === 0
    ? ["--no-sandbox", "--disable-dev-shm-usage"]
    : ["--disable-dev-shm-usage"];

// Every request from now until the page is quiet, with its sizes.
function watch(page) {
  const seen = [];
  let inFlight = 0;
  let lastChange = Date.now();
  const mine = new WeakSet();
  const started = (r) => {
    mine.add(r);
    inFlight++;
    lastChange = Date.now();
  };
  const ended = async (r, ok) => {
    if (!mine.has(r)) return;
    if (ok) {
      const sizes = await r.sizes();
      const response = await r.response();
      const type = (await response?.headerValue("content-type")) ?? "";
      const url = new URL(r.url());
      seen.push({
        path: url.pathname + url.search,
        status: response?.status() ?? 0,
        json: type.includes("json") ? sizes.responseBodySize : 0,
        wire:
          sizes.requestHeadersSize +
          sizes.requestBodySize +
          sizes.responseHeadersSize +
          sizes.responseBodySize,
      });
    }
    inFlight--;
    lastChange = Date.now();
  };
  const finished = (r) => ended(r, true);
  const failed = (r) => ended(r, false);
  page.on("request", started);
  page.on("requestfinished", finished);
  page.on("requestfailed", failed);
  return async () => {
    while (inFlight > 0 || Date.now() - lastChange < 500) await page.waitForTimeout(50);
    page.off("request", started);
    page.off("requestfinished", finished);
    page.off("requestfailed", failed);
    const api = seen.filter((s) => !s.path.startsWith("/scripts/") && s.path !== "/");
    return {
      json: seen.reduce((a, s) => a + s.json, 0),
      wire: seen.reduce((a, s) => a + s.wire, 0),
      requests: api.map((s) => `${s.path} ${s.status} ${s.json}`),
    };
  };
}

const browser = await chromium.launch({ executablePath, headless: true, args });
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
const page = await context.newPage();
page.setDefaultTimeout(120_000);
await page.goto(base + "/");
await enterName(page, user);
await page.locator("#sign-in-password").fill(password);

const out = {};
let done = watch(page);
await page.locator("#sign-in-password").press("Enter");
await page.locator("#figures-status", { hasText: "Up to date" }).waitFor();
out["sign-in"] = await done();

done = watch(page);
await page.locator("#activities button.done").first().click();
await page.locator("#messages .message", { hasText: "Done:" }).waitFor();
out.tick = await done();

done = watch(page);
await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
out["idle refresh"] = await done();
await browser.close();

const kb = (n) => (n < 10_000 ? `${n} B` : `${(n / 1024).toFixed(1)} KiB`);
console.log(`| page | step | JSON | on the wire | requests (path status JSON-bytes) |`);
console.log(`|---|---|---:|---:|---|`);
for (const [step, m] of Object.entries(out)) {
  console.log(`| ${label} | ${step} | ${kb(m.json)} | ${kb(m.wire)} | ${m.requests.join(", ")} |`);
}
if (process.env.JSON_OUT) writeFileSync(process.env.JSON_OUT, JSON.stringify(out, null, 2));
