// The completions sync with a year of data, in Debian's Chromium against the running service with
// the household layer on (after today.test.mjs, on the same data, to which it adds 20,000
// completions with sqlite3): the bytes of JSON that sign-in, a tick (Done) and an idle refresh
// transfer, never /getHistory, and a repeat visit (a reload, from the copy kept on the device);
// and the same figures as a page that loads everything through
// /getHistory (the layer off), after additions, undos, and a completion removed behind the
// page's back (409, then one full load).
//
// Environment: as today.test.mjs (SCOREKEEPER_TEST_USER, SCOREKEEPER_TEST_PASSWORD,
// SCOREKEEPER_TEST_DB).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";

import { openWatchedPage, stepper, typeName } from "./harness.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const user = process.env.SCOREKEEPER_TEST_USER ?? "keeper";
const password = process.env.SCOREKEEPER_TEST_PASSWORD ?? "";
const db = process.env.SCOREKEEPER_TEST_DB ?? "";
const shots = process.env.SCREENSHOT_DIR ?? "browser-screenshots";
const executablePath = process.env.CHROMIUM;
const ROWS = 20_000;
const GOAL = 5 * 1024; // bytes of JSON for a tick or an idle refresh
const REPEAT_GOAL = 10 * 1024; // bytes of JSON for a repeat visit (a reload of the page)

let browser;
let page;
let problems;
let provoking;

const sql = (statement) => execFileSync("sqlite3", [db, statement], { encoding: "utf8" }).trim();

// Every request of the page, with what it transferred, from when `watch` is called until the
// page has had nothing in flight for a moment: { requests: [{ path, status, json, wire }] }.
function watch(p) {
  const seen = [];
  let inFlight = 0;
  let lastChange = Date.now();
  const started = (r) => {
    inFlight++;
    lastChange = Date.now();
    r.__watched = true;
  };
  const finished = async (r) => {
    if (!r.__watched) return;
    const sizes = await r.sizes();
    const response = await r.response();
    const url = new URL(r.url());
    const type = (await response?.headerValue("content-type")) ?? "";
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
    inFlight--;
    lastChange = Date.now();
  };
  const failed = () => {
    inFlight--;
    lastChange = Date.now();
  };
  p.on("request", started);
  p.on("requestfinished", finished);
  p.on("requestfailed", failed);
  return {
    async done() {
      while (inFlight > 0 || Date.now() - lastChange < 400) await p.waitForTimeout(50);
      p.off("request", started);
      p.off("requestfinished", finished);
      p.off("requestfailed", failed);
      const sum = (k) => seen.reduce((a, s) => a + s[k], 0);
      return { requests: seen, json: sum("json"), wire: sum("wire") };
    },
  };
}

// What the page shows of the figures, the board, the chart, the history and the activities'
// "last done" (a page with the layer off has no "Today" and no rules to compare).
const snapshot = (p) =>
  p.evaluate(() => {
    const all = (sel) =>
      [...document.querySelectorAll(sel)].map((n) => n.textContent.replace(/\s+/g, " ").trim());
    return {
      figures: all("#figures .stat"),
      board: all("#leaderboard .board-row"),
      chart: [...document.querySelectorAll("svg.chart .bar")].map((b) =>
        b.getAttribute("data-points"),
      ),
      history: all("#history .history-item"),
      count: document.querySelector("#history-count").textContent,
      activities: all("#activities .activity-last"),
    };
  });

async function signIn(p) {
  await p.goto(base + "/");
  await typeName(p, user);
  await p.locator("#sign-in-password").fill(password);
  await p.locator("#sign-in-password").press("Enter");
  await p.locator("#figures-status", { hasText: "Up to date" }).waitFor({ timeout: 60_000 });
  await p.locator("#history .history-item").first().waitFor();
}

before(async () => {
  assert.ok(password && db, "SCOREKEEPER_TEST_PASSWORD and SCOREKEEPER_TEST_DB must be set");
  assert.ok(executablePath, "CHROMIUM must name the browser");
  ({ browser, page, problems, provoking } = await openWatchedPage({ executablePath, shots }));
  // A year of completions: every user, every activity, spread over the last 365 days.
  sql(`BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - 1}),
      a AS (SELECT tid, points, row_number() OVER (ORDER BY tid) - 1 AS k FROM activities),
      u AS (SELECT uid, row_number() OVER (ORDER BY uid) - 1 AS k FROM users)
    INSERT INTO history (uid, taskid, time, pointsGained)
      SELECT u.uid, a.tid,
             strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now',
                      '-' || ((${ROWS} - i) * 31536 / ${ROWS} * 1000 + 600) || ' seconds'),
             a.points
      FROM n JOIN a ON a.k = i % (SELECT count(*) FROM a)
             JOIN u ON u.k = (i / 3) % (SELECT count(*) FROM u)
      ORDER BY i;
    COMMIT;`);
});

after(async () => {
  await browser?.close();
});

test("only what is new, and the same figures as a full load", async (t) => {
  const step = stepper(t);
  // The same page on a database without the household tables: the same roster, everything
  // else through /getHistory.
  const plainContext = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const plain = await plainContext.newPage();
  const body = JSON.stringify({ error: "no household tables", command: "scorekeeper-db upgrade" });
  await plain.route(
    (url) => url.pathname === "/household/completions" || url.pathname === "/household/chores",
    (route) => route.fulfill({ status: 404, contentType: "application/json", body }),
  );
  // Each time a fresh sign-in, so a full load.
  const fullLoad = async () => {
    if (plain.url().startsWith(base)) await plain.evaluate(() => sessionStorage.clear());
    await signIn(plain);
    return snapshot(plain);
  };
  const measured = {};

  await step("sign-in loads everything once, through the completions route", async () => {
    assert.ok(Number(sql("SELECT count(*) FROM history")) >= ROWS);
    const w = watch(page);
    await signIn(page);
    measured.signIn = await w.done();
    const paths = measured.signIn.requests.map((r) => r.path);
    assert.ok(paths.includes("/household/completions?after=0"), paths.join(" "));
    assert.ok(!paths.some((p) => p.startsWith("/getHistory")), paths.join(" "));
    assert.deepEqual(await snapshot(page), await fullLoad());
  });

  await step(`a tick and an idle refresh transfer at most ${GOAL} bytes of JSON`, async () => {
    let w = watch(page);
    await page.locator("#activities button.done").first().click();
    await page.locator("#messages .message", { hasText: "Done:" }).waitFor();
    measured.tick = await w.done();
    w = watch(page);
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    measured.idle = await w.done();
    for (const name of ["tick", "idle"]) {
      const m = measured[name];
      const paths = m.requests.map((r) => `${r.path} ${r.json}`);
      t.diagnostic(`${name}: ${m.json} bytes of JSON, ${m.wire} on the wire: ${paths.join(", ")}`);
      assert.ok(!paths.some((p) => p.startsWith("/getHistory")), paths.join(" "));
      assert.ok(paths.some((p) => /^\/household\/completions\?after=\d+&generation=\d+/.test(p)));
      assert.ok(m.json <= GOAL, `${name}: ${m.json} bytes of JSON`);
    }
    t.diagnostic(
      `sign-in: ${measured.signIn.json} bytes of JSON, ${measured.signIn.wire} on the wire`,
    );
  });

  await step("after additions and undos, the figures of a full load", async () => {
    // The page's own Undo of its tick, and another user's completion and its undo meanwhile.
    await page.locator("#messages .message").getByRole("button", { name: "Undo" }).click();
    await page.locator("#messages .message", { hasText: "Undone" }).waitFor();
    await page.evaluate(async () => {
      const at = new Date().toISOString();
      for (const pointsGained of [7, -7, 4]) {
        await fetch("/completeTask", {
          method: "POST",
          body: JSON.stringify({ uid: 2, tid: 1, time: at, pointsGained }),
        });
      }
    });
    const w = watch(page);
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    const m = await w.done();
    assert.ok(m.json <= GOAL, `${m.json} bytes of JSON`);
    assert.deepEqual(await snapshot(page), await fullLoad());
  });

  await step(
    `a repeat visit starts from the copy on the device: at most ${REPEAT_GOAL} bytes of JSON`,
    async () => {
      // Another user's completion since, which the visit must bring.
      await page.evaluate(() =>
        fetch("/completeTask", {
          method: "POST",
          body: JSON.stringify({ uid: 2, tid: 1, time: new Date().toISOString(), pointsGained: 3 }),
        }),
      );
      const w = watch(page);
      await page.reload();
      await page.locator("#figures-status", { hasText: "Up to date" }).waitFor({ timeout: 60_000 });
      await page.locator("#history .history-item").first().waitFor();
      const m = await w.done();
      const paths = m.requests.map((r) => `${r.path} ${r.status} ${r.json}`);
      t.diagnostic(
        `repeat visit: ${m.json} bytes of JSON, ${m.wire} on the wire: ${paths.join(", ")}`,
      );
      const completions = m.requests.filter((r) => r.path.startsWith("/household/completions"));
      assert.deepEqual(
        completions.map((r) => [r.path.replace(/=[1-9]\d*/g, "=N"), r.status]),
        [["/household/completions?after=N&generation=N", 200]],
        paths.join(" "),
      );
      assert.ok(!paths.some((p) => p.startsWith("/getHistory")), paths.join(" "));
      assert.ok(m.json <= REPEAT_GOAL, `${m.json} bytes of JSON`);
      assert.deepEqual(await snapshot(page), await fullLoad());
    },
  );

  await step(
    "a completion removed behind its back: 409, one full load, the same figures",
    async () => {
      const before = await snapshot(page);
      sql(
        "DELETE FROM history WHERE rowid = (SELECT rowid FROM history ORDER BY rowid DESC LIMIT 1 OFFSET 5000)",
      );
      let m;
      await provoking([["/household/completions", 409]], async () => {
        const w = watch(page);
        await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
        m = await w.done();
      });
      const completions = m.requests.filter((r) => r.path.startsWith("/household/completions"));
      assert.deepEqual(
        completions.map((r) => [r.path.replace(/=\d+/g, "=N"), r.status]),
        [
          ["/household/completions?after=N&generation=N", 409],
          ["/household/completions?after=N", 200],
        ],
      );
      const now = await snapshot(page);
      assert.notDeepEqual(now.count, before.count);
      assert.deepEqual(now, await fullLoad());
      // And "Today" as this page shows it after a reload, which starts from the copy the full
      // load left on the device.
      const today = () => page.locator("#due .today-item").allTextContents();
      const kept = await today();
      await page.reload();
      await page.locator("#figures-status", { hasText: "Up to date" }).waitFor({ timeout: 60_000 });
      assert.deepEqual(await today(), kept);
    },
  );

  await step("a sign-out without Keep me signed in drops the copy on the device", async () => {
    // The meta of the copy (completions_store.js): present while signed in, gone after.
    const stored = () =>
      page.evaluate(
        () =>
          new Promise((resolve, reject) => {
            const open = indexedDB.open("scorekeeper.completions");
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const get = open.result.transaction("meta").objectStore("meta").get("copy");
              get.onsuccess = () => {
                open.result.close();
                resolve(get.result ?? null);
              };
            };
          }),
      );
    // Written after the figures are drawn, so perhaps not yet when they are.
    const written = async () => {
      for (let i = 0; i < 100 && !(await stored()); i++) await page.waitForTimeout(100);
      return stored();
    };
    const held = await written();
    assert.ok(held && held.count > ROWS, JSON.stringify(held));
    assert.equal(await page.locator("#sign-in-keep").isChecked(), false);
    await page.locator("#sign-out").click();
    await page.locator("#sign-in-password").waitFor();
    // The drop is written after the sign-out, without holding it up.
    for (let i = 0; i < 50 && (await stored()) !== null; i++) await page.waitForTimeout(100);
    assert.equal(await stored(), null);
    // The next sign-in loads everything again.
    const w = watch(page);
    await signIn(page);
    const m = await w.done();
    const paths = m.requests.map((r) => r.path);
    assert.ok(paths.includes("/household/completions?after=0"), paths.join(" "));
    assert.ok((await written())?.count > ROWS);
  });

  await plainContext.close();
  await t.test("met no unexpected error on the way (always checked)", () => {
    assert.deepEqual(problems, []);
  });
});
