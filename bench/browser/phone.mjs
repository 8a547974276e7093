// The page on a phone through the proxy (bench/browser/phone_run.sh lays out the data and starts
// the service and nginx): per round, in a fresh phone profile (390x844, touch, CPU slowed 4x by
// CDP Emulation.setCPUThrottlingRate), the longest main-thread task (PerformanceObserver
// "longtask", which sees tasks from 50 ms) from pressing Sign in to the dashboard drawn and from
// pressing Done to the new total; then two repeat visits (a reload of the signed-in tab) with
// their first contentful paint and the bytes nginx sent for them (its access log: the bodies as
// sent, compressed where the recipe compresses), the page's own files apart from the API's
// replies. Then, unless LIGHTHOUSE=0, Lighthouse's mobile run (its default, simulated slow 4G and
// 4x CPU) on the signed-in dashboard, after a first visit, with its categories performance,
// accessibility and best practices.
//
// Environment: SCOREKEEPER_URL, PROXY_USER, PROXY_PASSWORD, CERT_SPKI, ACCESS_LOG, BENCH_USER,
// BENCH_PASSWORD, CHROMIUM, ROUNDS (3).

import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import { enterName } from "./sign_in.mjs";

const base = process.env.SCOREKEEPER_URL;
const user = process.env.BENCH_USER;
const password = process.env.BENCH_PASSWORD;
const credentials = { username: process.env.PROXY_USER, password: process.env.PROXY_PASSWORD };
const rounds = Number(process.env.ROUNDS ?? 3);
const args = [
  "--no-sandbox",
  "--disable-dev-shm-usage",
  `--ignore-certificate-errors-spki-list=${process.env.CERT_SPKI}`,
];
const API = new Set(["/login", "/getTasks", "/getHistory", "/completeTask", "/addTask"]);

const observer = () => {
  window.__tasks = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]);
    }).observe({ type: "longtask", buffered: true });
  } catch {
    // No long-task timing: every figure reads "<50".
  }
};

async function span(page, act, until, arg = null) {
  const t0 = await page.evaluate(() => performance.now());
  await act();
  await page.waitForFunction(until, arg, { polling: "raf", timeout: 300_000 });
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

const drawn = (activities) =>
  document.querySelector("#history .history-item") &&
  document.querySelectorAll("#activities .activity").length >= activities &&
  /^-?[\d.,\s\u202f]+$/.test(document.querySelector("#total")?.textContent ?? "");

const logLines = () => readFileSync(process.env.ACCESS_LOG, "utf8").split("\n").filter(Boolean);

// The bytes nginx sent since line `from` of its log: { page, api, requests }.
function bytesSince(from) {
  const out = { page: 0, api: 0, requests: 0 };
  for (const line of logLines().slice(from)) {
    const [uri, , bytes] = line.split(" ");
    const pathname = uri.split("?")[0];
    out.requests++;
    if (API.has(pathname) || pathname.startsWith("/household/")) out.api += Number(bytes);
    else out.page += Number(bytes);
  }
  return out;
}

async function round() {
  const profile = mkdtempSync(path.join(tmpdir(), "phone-bench-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM,
    headless: true,
    args,
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    httpCredentials: credentials,
  });
  try {
    await context.addInitScript(observer);
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(300_000);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    await page.goto(base + "/");
    await enterName(page, user);
    await page.locator("#sign-in-password").fill(password);
    const activities = await page.evaluate(
      async () => (await (await fetch("/getTasks")).json()).tasks.length,
    );
    const out = {};
    out.signIn = await span(page, () => page.locator("#sign-in-button").click(), drawn, activities);
    const before = await page.locator("#total").textContent();
    out.done = await span(
      page,
      () => page.locator("#activities .activity button.done").first().click(),
      (b) => document.querySelector("#total").textContent !== b,
      before,
    );
    // A page with a worker has it in place before the repeat visits.
    await page.evaluate(async () => {
      if (!navigator.serviceWorker) return;
      const registration = await navigator.serviceWorker.getRegistration();
      if (registration) await navigator.serviceWorker.ready;
    });
    await page.waitForTimeout(1000);
    out.visits = [];
    for (let i = 0; i < 2; i++) {
      const from = logLines().length;
      await page.reload();
      await page.waitForFunction(drawn, activities, { polling: "raf", timeout: 300_000 });
      await page.waitForTimeout(1500); // what the page asks for after drawing is counted too
      const fcp = await page.evaluate(
        () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      );
      out.visits.push({ fcp, ...bytesSince(from) });
    }
    return out;
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

async function lighthouseRun() {
  const { default: lighthouse } = await import("lighthouse");
  const { default: puppeteer } = await import("puppeteer-core");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM,
    headless: true,
    args,
  });
  try {
    const page = await browser.newPage();
    await page.authenticate(credentials);
    await page.goto(base + "/");
    await page.evaluate(
      async ([name, pw]) => {
        const r = await fetch("/login", {
          method: "POST",
          body: JSON.stringify({ name, password: pw }),
        });
        const u = await r.json();
        const kept = JSON.stringify({ uid: u.uid, name: u.name, role: u.role });
        sessionStorage.setItem("scorekeeper.user", kept);
        localStorage.setItem("scorekeeper.user", kept);
      },
      [user, password],
    );
    await page.reload();
    await page.waitForFunction(() => document.querySelector("#history .history-item"), {
      timeout: 300_000,
    });
    await new Promise((r) => setTimeout(r, 1500));
    const result = await lighthouse(
      base + "/",
      {
        output: "json",
        logLevel: "error",
        disableStorageReset: true,
        onlyCategories: ["performance", "accessibility", "best-practices"],
      },
      undefined,
      page,
    );
    const lhr = result.lhr;
    const score = (c) => Math.round(lhr.categories[c].score * 100);
    const failing = (c) =>
      lhr.categories[c].auditRefs
        .filter((ref) => ref.weight > 0 && lhr.audits[ref.id].score !== null)
        .filter((ref) => lhr.audits[ref.id].score < 0.9)
        .map((ref) => ref.id);
    return {
      performance: score("performance"),
      accessibility: score("accessibility"),
      bestPractices: score("best-practices"),
      fcp: lhr.audits["first-contentful-paint"].numericValue,
      lcp: lhr.audits["largest-contentful-paint"].numericValue,
      tbt: lhr.audits["total-blocking-time"].numericValue,
      cls: lhr.audits["cumulative-layout-shift"].numericValue,
      failing: [
        ...failing("performance"),
        ...failing("accessibility"),
        ...failing("best-practices"),
      ],
      consoleErrors: (lhr.audits["errors-in-console"].details?.items ?? []).map(
        (item) => `${item.source}: ${item.description ?? item.url}`,
      ),
      error: lhr.runtimeError?.message,
    };
  } finally {
    await browser.close();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => (v >= 1000 ? `${(v / 1000).toFixed(2)} s` : `${Math.round(v)} ms`);
const task = (v) => (v < 50 ? "<50 ms" : ms(v));
const kb = (v) => `${(v / 1024).toFixed(1)} KB`;

const runs = [];
for (let i = 0; i < rounds; i++) runs.push(await round());
if (runs.length > 0) {
  const pick = (f) => median(runs.map(f));
  console.log(`| figure (phone 4x, through nginx, median of ${rounds}) | value |`);
  console.log("|---|---:|");
  console.log(`| sign-in to dashboard drawn | ${ms(pick((r) => r.signIn.ms))} |`);
  console.log(
    `| longest task on sign-in | ${task(pick((r) => r.signIn.longest))} (worst ${task(Math.max(...runs.map((r) => r.signIn.longest)))}) |`,
  );
  console.log(
    `| longest task on a tick (Done to new total) | ${task(pick((r) => r.done.longest))} (worst ${task(Math.max(...runs.map((r) => r.done.longest)))}) |`,
  );
  for (const [i, label] of [
    [0, "first"],
    [1, "second"],
  ]) {
    console.log(
      `| repeat visit (${label}): first contentful paint | ${ms(pick((r) => r.visits[i].fcp))} |`,
    );
    console.log(
      `| repeat visit (${label}): page's own files through nginx | ${kb(pick((r) => r.visits[i].page))} |`,
    );
    console.log(
      `| repeat visit (${label}): API replies through nginx | ${kb(pick((r) => r.visits[i].api))} |`,
    );
    console.log(
      `| repeat visit (${label}): requests reaching nginx | ${pick((r) => r.visits[i].requests)} |`,
    );
  }
}
if (process.env.LIGHTHOUSE !== "0") {
  try {
    const lh = await lighthouseRun();
    console.log(
      `\nLighthouse 12.2.3, mobile, signed-in dashboard through nginx: performance ${lh.performance}, ` +
        `accessibility ${lh.accessibility}, best practices ${lh.bestPractices}; FCP ${ms(lh.fcp)}, ` +
        `LCP ${ms(lh.lcp)}, TBT ${ms(lh.tbt)}, CLS ${lh.cls.toFixed(3)}` +
        (lh.failing.length ? `; below 0.9: ${lh.failing.join(", ")}` : "") +
        (lh.consoleErrors.length ? `; console: ${lh.consoleErrors.join(" | ")}` : "") +
        (lh.error ? ` (error: ${lh.error})` : ""),
    );
  } catch (error) {
    console.log(`\nLighthouse could not run: ${error.stack}`);
  }
}
