// What the browser tests share: a page in Debian's Chromium that records every console error,
// page error, failed request and error reply that the test did not provoke on purpose, and
// steps that each build on the one before.

import { mkdirSync } from "node:fs";
import path from "node:path";

import { chromium } from "playwright-core";

// Launches the browser at `executablePath` with one desktop-sized page. `problems` collects what
// went wrong unasked; `provoking(list, fn)` runs `fn` while the replies in `list` ([path, status],
// status 0 for an aborted request) count as intended; `shot(name)` saves the page under `shots`.
export async function openWatchedPage({ executablePath, shots }) {
  mkdirSync(shots, { recursive: true });
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage"],
  });
  const context = await browser.newContext({
    viewport: { width: 1280, height: 900 },
    colorScheme: "light",
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);

  const problems = [];
  let allowed = [];
  // Replies that are answers, not faults: a plain 404 for the household roster is how the page
  // learns that the service runs without the household layer.
  const answers = [["/household/roster", 404]];
  const isAllowed = (url, status) =>
    [...allowed, ...answers].some(([p, s]) => p === new URL(url).pathname && s === status);
  page.on("console", (msg) => {
    if (msg.type() !== "error") return;
    // Chromium logs every reply of 400 and up as a console error; those we asked for are fine.
    const url = msg.location()?.url ?? "";
    const status = Number(/status of (\d+)/.exec(msg.text())?.[1] ?? -1);
    if (url && isAllowed(url, status)) return;
    if (url && /ERR_FAILED|net::/.test(msg.text()) && isAllowed(url, 0)) return;
    problems.push(`console error: ${msg.text()} (${url})`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  // A reload or new page that the test starts aborts what the old document still had in flight
  // (the roster, a list): that is the browser's doing, not the page's. An abort counts unless the
  // main frame navigated after the request began: either before the abort is reported, or
  // within 2 s after it (Chromium may report the abort first and the navigation then).
  let navigations = 0;
  const startedAt = new WeakMap();
  let unexplainedAborts = []; // [entry, when] in `problems` until a navigation explains them
  page.on("framenavigated", (frame) => {
    if (frame !== page.mainFrame()) return;
    navigations += 1;
    const now = Date.now();
    for (const [entry, when] of unexplainedAborts) {
      const i = problems.indexOf(entry);
      if (now - when <= 2000 && i >= 0) problems.splice(i, 1);
    }
    unexplainedAborts = [];
  });
  page.on("request", (request) => startedAt.set(request, navigations));
  page.on("requestfailed", (request) => {
    if (isAllowed(request.url(), 0)) return;
    const errorText = request.failure()?.errorText;
    const entry = `request failed: ${request.method()} ${request.url()} ${errorText}`;
    if (errorText === "net::ERR_ABORTED") {
      if (startedAt.get(request) !== navigations) return;
      unexplainedAborts.push([entry, Date.now()]);
    }
    problems.push(entry);
  });
  page.on("response", (response) => {
    if (response.status() >= 400 && !isAllowed(response.url(), response.status())) {
      problems.push(
        `unexpected ${response.status()} for ${response.request().method()} ${response.url()}`,
      );
    }
  });

  async function provoking(list, fn) {
    allowed = list;
    try {
      await fn();
    } finally {
      allowed = [];
    }
  }
  const shot = (name) =>
    page.screenshot({
      path: path.join(shots, `${name}.png`),
      fullPage: true,
      animations: "disabled",
    });
  return { browser, context, page, problems, provoking, shot };
}

// Types `name` into the sign-in form's name field. With the household layer on, the form lists the
// roster's members once the roster has arrived, and its last choice, "Someone else", brings the
// field back; the tests that type names choose it.
export async function typeName(page, name) {
  const list = page.locator("#sign-in-member");
  await list.waitFor({ state: "visible", timeout: 3000 }).catch(() => {});
  if (await list.isVisible()) await list.selectOption("");
  await page.locator("#sign-in-name").fill(name);
}

// Subtests of `t` that build on each other: after a failure the rest are skipped, not timed out.
export function stepper(t) {
  let broken = false;
  return (name, fn) =>
    t.test(name, { skip: broken ? "an earlier step failed" : false }, async () => {
      try {
        await fn();
      } catch (error) {
        broken = true;
        throw error;
      }
    });
}
