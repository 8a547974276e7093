// The page in Debian's Chromium on a year of a busy household's history (bench/browser/run.sh
// lays out the data and starts the service). For a desktop and a phone (390x844, CPU slowed 4x
// through CDP Emulation.setCPUThrottlingRate) it times, ROUNDS times over, and prints medians:
//   sign-in   from pressing Sign in to the dashboard drawn (figures, every activity, history)
//   done      from pressing Done to the new total shown
//   more      from pressing the history's "Show more" ("Show all" on the old page) to drawn
//   refresh   from pressing Refresh, with the longer history still open, to "Up to date."
// and, for each, the longest main-thread task in that span (PerformanceObserver "longtask",
// which reports tasks of 50 ms and more; "<50" means none was that long). Then a reload of the
// signed-in tab, from the navigation's start: the first paint ("first-contentful-paint"), the
// last script's arrival, the dashboard drawn, and how many scripts the page loaded (its modules),
// and how many of those came over the network rather than from the cache.
// Then, unless LIGHTHOUSE=0, Lighthouse (npm, 12.2.3) on the signed-in desktop dashboard.
//
// Environment: SCOREKEEPER_URL, BENCH_USER, BENCH_PASSWORD, CHROMIUM, ROUNDS (3), LATENCY (0 ms),
// JSON_OUT.

import { writeFileSync } from "node:fs";

import { chromium } from "playwright-core";

import { enterName } from "./sign_in.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const user = process.env.BENCH_USER ?? "bench";
const password = process.env.BENCH_PASSWORD ?? "";
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const rounds = Number(process.env.ROUNDS ?? 3);
// Milliseconds added to every request (CDP Network.emulateNetworkConditions), for a device that
// reaches the service over a network rather than on the same computer; 0 adds none.
const latency = Number(process.env.LATENCY ?? 0);
// Chromium refuses to run as root without --no-sandbox.
const args =
  process.getuid?.() === 0
    ? ["--no-sandbox", "--disable-dev-shm-usage"]
    : ["--disable-dev-shm-usage"];

const profiles = [
  { name: "desktop", viewport: { width: 1280, height: 900 }, cpu: 1, mobile: false, limit: 100 },
  { name: "phone 4x", viewport: { width: 390, height: 844 }, cpu: 4, mobile: true, limit: 400 },
];

// Records every long task with its start and duration.
const observer = () => {
  window.__tasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]);
    }).observe({ type: "longtask", buffered: true });
  } catch {
    // No long-task timing in this browser: every figure reads "<50".
  }
};

// Times one step: from just before `act` until `until(arg)` holds in the page.
async function span(page, act, until, arg = null) {
  const t0 = await page.evaluate(() => performance.now());
  await act();
  await page.waitForFunction(until, arg, { polling: "raf", timeout: 300_000 });
  // One more frame, so that a task that ends the drawing has been reported.
  const t1 = await page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => r(performance.now()))),
  );
  const longest = await page.evaluate(
    ([a, b]) =>
      Math.max(0, ...window.__tasks.filter(([s, d]) => s + d >= a && s <= b).map(([, d]) => d)),
    [t0, t1],
  );
  return { ms: t1 - t0, longest };
}

// The dashboard drawn: the figures, the first history entry and every activity (a page may draw
// a long list in batches: this holds once the last one is there).
const drawn = (activities) =>
  document.querySelector("#history .history-item") &&
  document.querySelectorAll("#activities .activity").length >= activities &&
  /^-?\d+$/.test(document.querySelector("#total")?.textContent ?? "");

async function round(browser, profile) {
  const context = await browser.newContext({
    viewport: profile.viewport,
    isMobile: profile.mobile,
    hasTouch: profile.mobile,
    deviceScaleFactor: profile.mobile ? 3 : 1,
  });
  await context.addInitScript(observer);
  const page = await context.newPage();
  page.setDefaultTimeout(300_000);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: profile.cpu });
  if (latency > 0) {
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", {
      offline: false,
      latency,
      downloadThroughput: -1,
      uploadThroughput: -1,
    });
  }
  await page.goto(base + "/");
  await enterName(page, user);
  await page.locator("#sign-in-password").fill(password);
  const out = {};
  const activities = await page.evaluate(
    async () => (await (await fetch("/getTasks")).json()).tasks.length,
  );
  out.signIn = await span(page, () => page.locator("#sign-in-button").click(), drawn, activities);
  const before = await page.locator("#total").textContent();
  out.done = await span(
    page,
    () => page.locator("#activities .activity button.done").first().click(),
    (b) => document.querySelector("#total").textContent !== b,
    before,
  );
  const count = await page.locator("#history .history-item").count();
  out.more = await span(
    page,
    () => page.locator("#history-more").click(),
    (n) => document.querySelectorAll("#history .history-item").length > n,
    count,
  );
  out.refresh = await span(
    page,
    () => page.locator("#refresh").click(),
    () =>
      [...document.querySelectorAll("#messages .message")].some((m) =>
        m.textContent.includes("Up to date"),
      ),
  );
  out.height = await page.evaluate(() => document.documentElement.scrollHeight);
  out.chartTop = await page.evaluate(() => {
    const c = document.querySelector("#chart");
    return c ? Math.round(c.getBoundingClientRect().top + scrollY) : null;
  });
  out.nodes = await page.evaluate(() => document.getElementsByTagName("*").length);
  await page.reload();
  await page.waitForFunction(drawn, activities, { polling: "raf", timeout: 300_000 });
  out.reload = await page.evaluate(
    () =>
      new Promise((r) =>
        requestAnimationFrame(() =>
          r({
            firstPaint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
            drawn: performance.now(),
            ...(() => {
              const scripts = performance
                .getEntriesByType("resource")
                .filter((e) => new URL(e.name).pathname.endsWith(".js"));
              return {
                scripts: scripts.length,
                scriptsFetched: scripts.filter((e) => e.transferSize > 0).length,
                scriptsLoaded: Math.max(0, ...scripts.map((e) => e.responseEnd)),
              };
            })(),
          }),
        ),
      ),
  );
  await context.close();
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmtMs = (v) => (v >= 1000 ? `${(v / 1000).toFixed(2)} s` : `${Math.round(v)} ms`);
const fmtTask = (v) => (v < 50 ? "<50 ms" : fmtMs(v));

async function lighthouseRun() {
  const { default: lighthouse } = await import("lighthouse");
  const { default: desktopConfig } = await import("lighthouse/core/config/desktop-config.js");
  const { default: puppeteer } = await import("puppeteer-core");
  const browser = await puppeteer.launch({ executablePath, headless: true, args });
  try {
    const page = await browser.newPage();
    await page.goto(base + "/");
    // Signed in as the bench user in this tab, as a reload of a signed-in tab is.
    await page.evaluate(
      async ([name, pw]) => {
        const r = await fetch("/login", {
          method: "POST",
          body: JSON.stringify({ name, password: pw }),
        });
        const u = await r.json();
        sessionStorage.setItem(
          "scorekeeper.user",
          JSON.stringify({ uid: u.uid, name: u.name, role: u.role }),
        );
      },
      [user, password],
    );
    const result = await lighthouse(
      base + "/",
      {
        output: "json",
        logLevel: "error",
        disableStorageReset: true,
        onlyCategories: ["performance", "accessibility"],
      },
      desktopConfig,
      page,
    );
    const lhr = result.lhr;
    return {
      performance: Math.round(lhr.categories.performance.score * 100),
      accessibility: Math.round(lhr.categories.accessibility.score * 100),
      cls: lhr.audits["cumulative-layout-shift"].numericValue,
      fcp: lhr.audits["first-contentful-paint"].numericValue,
      lcp: lhr.audits["largest-contentful-paint"].numericValue,
      tbt: lhr.audits["total-blocking-time"].numericValue,
      error: lhr.runtimeError?.message,
    };
  } finally {
    await browser.close();
  }
}

const browser = await chromium.launch({ executablePath, headless: true, args });
const results = {};
try {
  for (const profile of rounds > 0 ? profiles : []) {
    const runs = [];
    for (let i = 0; i < rounds; i++) runs.push(await round(browser, profile));
    results[profile.name] = { profile, runs };
  }
} finally {
  await browser.close();
}

const steps = [
  ["signIn", "sign-in to dashboard drawn"],
  ["done", "Done to new total"],
  ["more", "show more (old: show all) to drawn"],
  ["refresh", "Refresh with that list open"],
];
const lines = [];
lines.push(
  `| step | profile | time (median of ${rounds}) | longest task (median) | worst longest task | target |`,
);
lines.push("|---|---|---:|---:|---:|---:|");
let over = 0;
for (const [key, label] of steps) {
  for (const { profile, runs } of Object.values(results)) {
    const worst = Math.max(...runs.map((r) => r[key].longest));
    if (worst > profile.limit) over++;
    lines.push(
      `| ${label} | ${profile.name} | ${fmtMs(median(runs.map((r) => r[key].ms)))} | ` +
        `${fmtTask(median(runs.map((r) => r[key].longest)))} | ${fmtTask(worst)} | ${profile.limit} ms |`,
    );
  }
}
for (const { profile, runs } of Object.values(results)) {
  const r = runs.at(-1);
  lines.push(
    `\n${profile.name}: page ${r.height} px tall, chart at ${r.chartTop} px, ${r.nodes} elements with the longer history open`,
  );
}
lines.push(
  "\n| reload of the signed-in tab | first paint (median) | scripts loaded (median) | " +
    "dashboard drawn (median) | scripts (over the network) |",
);
lines.push("|---|---:|---:|---:|---:|");
for (const { profile, runs } of Object.values(results)) {
  const reloads = runs.map((r) => r.reload);
  lines.push(
    `| ${profile.name} | ${fmtMs(median(reloads.map((r) => r.firstPaint)))} | ` +
      `${fmtMs(median(reloads.map((r) => r.scriptsLoaded)))} | ` +
      `${fmtMs(median(reloads.map((r) => r.drawn)))} | ` +
      `${reloads.at(-1).scripts} (${reloads.at(-1).scriptsFetched}) |`,
  );
}
if (rounds > 0) console.log(lines.join("\n"));

let lh = null;
if (process.env.LIGHTHOUSE !== "0") {
  try {
    lh = await lighthouseRun();
    console.log(
      `\nLighthouse 12.2.3, desktop, signed-in dashboard: performance ${lh.performance}, ` +
        `accessibility ${lh.accessibility}, CLS ${lh.cls.toFixed(3)}, FCP ${fmtMs(lh.fcp)}, ` +
        `LCP ${fmtMs(lh.lcp)}, TBT ${fmtMs(lh.tbt)}` +
        (lh.error ? ` (error: ${lh.error})` : ""),
    );
  } catch (error) {
    console.log(`\nLighthouse could not run: ${error.message}`);
  }
}
if (process.env.JSON_OUT) {
  writeFileSync(process.env.JSON_OUT, JSON.stringify({ results, lighthouse: lh }, null, 2));
}
console.log(
  `\n${over === 0 ? "every" : `${over} of the`} longest task${over === 0 ? " within" : "s over"} target`,
);
