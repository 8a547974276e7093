// The page as a household uses it day after day, in Debian's Chromium against the running
// service (after page.test.mjs, on the same data): names from the household roster, and without
// it (a service with the household layer off) from sign-ins on this browser, Done then Undo, the focus and scroll kept over a refresh, placeholders and a failed
// load where the figures are, the filter and the periods, the header never over the focus, and
// axe-core on the sign-in page and the dashboard in light, dark and phone layouts. Any console
// error, page error or failed request that the test did not provoke on purpose fails the run.
//
// Environment: as page.test.mjs, and SCOREKEEPER_TEST_USER3 / SCOREKEEPER_TEST_PASSWORD3, a third
// user.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";

import { openWatchedPage, stepper, typeName } from "./harness.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const user = process.env.SCOREKEEPER_TEST_USER ?? "tester";
const password = process.env.SCOREKEEPER_TEST_PASSWORD ?? "";
const user3 = process.env.SCOREKEEPER_TEST_USER3 ?? "lodger";
const password3 = process.env.SCOREKEEPER_TEST_PASSWORD3 ?? "";
const shots = process.env.SCREENSHOT_DIR ?? "browser-screenshots";
const executablePath = process.env.CHROMIUM;
const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

let browser;
let context;
let page;
let problems;
let provoking;
let shot;

const message = () => page.locator("#messages .message");
const figures = () =>
  page.evaluate(() => {
    const t = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;
    const today = document.querySelector("svg.chart .bar.today");
    return {
      total: t("#total"),
      today: t("#today"),
      streak: t("#streak"),
      rank: t("#rank") + " " + t("#rank-unit"),
      chartToday: today ? today.getAttribute("data-points") : "0",
      chartSum: t("#chart-sum"),
      board: [...document.querySelectorAll("#leaderboard .board-row")].map((r) =>
        r.textContent.replace(/\s+/g, " ").trim(),
      ),
      last: t('#activities .activity:has(button[data-tid="3"]) .activity-last'),
    };
  });

async function signIn(name, pw) {
  await typeName(page, name);
  await page.locator("#sign-in-password").fill(pw);
  await page.locator("#sign-in-password").press("Enter");
  await page.locator("#history .history-item").first().waitFor();
  await page.locator("#leaderboard .board-row").first().waitFor();
}

async function signOut() {
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
}

// axe-core's WCAG 2.x A and AA rules (and its best practices) on the page as it is now.
async function axe(label) {
  if (!(await page.evaluate(() => "axe" in window))) {
    await page.addScriptTag({ content: axeSource });
  }
  const result = await page.evaluate(() =>
    window.axe.run(document, {
      runOnly: {
        type: "tag",
        values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"],
      },
    }),
  );
  const found = result.violations.map(
    (v) => `${label}: ${v.id} (${v.nodes.length}): ${v.nodes[0]?.target.join(" ")} ${v.help}`,
  );
  assert.deepEqual(found, [], found.join("\n"));
}

before(async () => {
  assert.ok(
    password && password3,
    "SCOREKEEPER_TEST_PASSWORD and SCOREKEEPER_TEST_PASSWORD3 must be set",
  );
  assert.ok(executablePath, "CHROMIUM must name the browser");
  ({ browser, context, page, problems, provoking, shot } = await openWatchedPage({
    executablePath,
    shots,
  }));
});

after(async () => {
  await browser?.close();
});

test("the page for a household's daily use", async (t) => {
  const step = stepper(t);

  await step("axe-core finds nothing on the sign-in page, light and dark", async () => {
    await page.goto(base + "/");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await axe("sign-in light");
    await page.emulateMedia({ colorScheme: "dark" });
    await axe("sign-in dark");
    await page.emulateMedia({ colorScheme: "light" });
  });

  await step("names everyone from the household roster", async () => {
    await signIn(user, password);
    await page.locator("#leaderboard .board-row", { hasText: "housemate" }).waitFor();
    await page.locator("#leaderboard .board-row", { hasText: user3 }).waitFor();
    assert.equal(await page.locator("#leaderboard .board-row", { hasText: "User #" }).count(), 0);
    await page.locator("#history .history-who", { hasText: "housemate" }).first().waitFor();
    // "Wash the dishes" (activity 1) was last done by the housemate, in the seeded history.
    await page
      .locator('#activities .activity:has(button[data-tid="1"])', { hasText: "by housemate" })
      .waitFor();
    // The third user signs in here once, so that this browser remembers the name.
    await signOut();
    await signIn(user3, password3);
    await signOut();
    await signIn(user, password);
  });

  await step("without the household layer, remembered names, then numbers", async () => {
    // A service with the layer off has no such route: its plain 404.
    const onlyRoster = (url) => url.pathname === "/household/roster";
    await page.route(onlyRoster, (route) =>
      route.fulfill({ status: 404, contentType: "text/plain", body: "404 page not found" }),
    );
    let household = 0;
    const count = (r) => {
      if (new URL(r.url()).pathname.startsWith("/household/")) household++;
    };
    await provoking([["/household/roster", 404]], async () => {
      await page.reload();
      await page.locator("#leaderboard .board-row").first().waitFor();
      await page.locator("#leaderboard .board-row", { hasText: "User #2" }).waitFor();
      await page.locator("#leaderboard .board-row", { hasText: user3 }).waitFor();
      page.on("request", count);
      await page.locator("#refresh").click();
      await message().filter({ hasText: "Up to date." }).waitFor();
      page.off("request", count);
    });
    // Off, the page asks only for the roster, then as before: /getHistory, no "Today".
    assert.equal(household, 1);
    assert.equal(await page.locator("#today-card").isVisible(), false);
    await page.unrouteAll();
    await page.route(onlyRoster, (route) => route.fulfill({ status: 200, body: "not json" }));
    await page.reload();
    await page.locator("#leaderboard .board-row", { hasText: "User #2" }).waitFor();
    await page.unrouteAll();
    await page.reload();
    await page.locator("#leaderboard .board-row", { hasText: "housemate" }).waitFor();
  });

  await step("Done then Undo in its message leaves every figure as it was", async () => {
    const before = await figures();
    const count = await page.locator("#history-count").textContent();
    const total = (c) => Number(c.split(" of ")[1].replace(/\D/g, ""));
    await page.locator('#activities button.done[data-tid="3"]').click(); // Cook dinner, 20 points
    await message().filter({ hasText: "Cook dinner" }).waitFor();
    await page.waitForFunction(
      (b) => document.querySelector("#total").textContent !== b,
      before.total,
    );
    assert.equal(Number(await page.locator("#total").textContent()), Number(before.total) + 20);
    await message().getByRole("button", { name: "Undo" }).click();
    await message().filter({ hasText: "Undone" }).waitFor();
    await page.waitForFunction(
      (b) => document.querySelector("#total").textContent === b,
      before.total,
    );
    const after = await figures();
    assert.deepEqual(after, before);
    // The pair is one entry, marked undone, and offers no second Undo.
    const first = page.locator("#history .history-item").first();
    assert.match(await first.getAttribute("class"), /undone/);
    assert.match(await first.textContent(), /Cook dinner.*undone/);
    assert.equal(await first.getByRole("button", { name: /Undo/ }).count(), 0);
    assert.equal(total(await page.locator("#history-count").textContent()), total(count) + 1);
    // The keyboard is back on the activity's Done button.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.tid), "3");
    await shot("10-undone");
  });

  await step("Undo from the history works the same", async () => {
    const before = await figures();
    await page.locator('#activities button.done[data-tid="3"]').click();
    await page.waitForFunction(
      (b) => document.querySelector("#total").textContent !== b,
      before.total,
    );
    const first = page.locator("#history .history-item").first();
    await first.getByRole("button", { name: /Undo “Cook dinner”/ }).click();
    await page.waitForFunction(
      (b) => document.querySelector("#total").textContent === b,
      before.total,
    );
    assert.deepEqual(await figures(), before);
    assert.equal(
      await page.locator("#history .history-item.undone", { hasText: "Cook dinner" }).count(),
      2,
    );
    // What the service stored: two completions and two reversals, nothing deleted.
    const stored = await page.evaluate(
      async () => (await (await fetch("/getHistory")).json()).history,
    );
    const mine = stored.filter((h) => h.tid === 3 && h.uid === 1).map((h) => h.pointsGained);
    assert.deepEqual(mine.slice(-4), [20, -20, 20, -20]);
  });

  await step("a refresh keeps the focused Done button and the scroll position", async () => {
    await page.setViewportSize({ width: 390, height: 700 });
    const done = page.locator('#activities button.done[data-tid="2"]');
    await done.focus();
    await page.evaluate(() => {
      document.activeElement.dataset.marked = "yes";
      window.scrollBy(0, 40);
    });
    const scrolled = await page.evaluate(() => window.scrollY);
    // Someone else scores meanwhile; the page's own refresh (as every minute) brings it in.
    await page.evaluate(async () => {
      await fetch("/completeTask", {
        method: "POST",
        body: JSON.stringify({ uid: 2, tid: 2, time: new Date().toISOString(), pointsGained: 5 }),
      });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page
      .locator('#activities .activity:has(button[data-tid="2"])', {
        hasText: "just now by housemate",
      })
      .waitFor();
    const focused = await page.evaluate(() => ({
      marked: document.activeElement?.dataset.marked,
      tid: document.activeElement?.dataset.tid,
    }));
    assert.deepEqual(focused, { marked: "yes", tid: "2" });
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
  });

  await step("the sticky header never covers what gets the focus", async () => {
    // The Refresh button scrolled to just under the header, then focused, as Tab would.
    await page.evaluate(() => {
      const b = document.querySelector("#refresh");
      window.scrollTo(0, b.getBoundingClientRect().top + window.scrollY - 10);
      b.focus();
    });
    const { top, header } = await page.evaluate(() => ({
      top: document.querySelector("#refresh").getBoundingClientRect().top,
      header: document.querySelector("header.top").getBoundingClientRect().bottom,
    }));
    assert.ok(
      top >= header,
      `the focused button is at ${top}px, under the header that ends at ${header}px`,
    );
    // Nor does a message: with the keyboard on Sign out, the message moves below the header.
    await page.evaluate(() => document.querySelector("#refresh").click());
    await message().filter({ hasText: "Up to date." }).waitFor();
    await page.locator("#sign-out").focus();
    const covered = await page.evaluate(() => {
      const b = document.querySelector("#sign-out").getBoundingClientRect();
      const m = document.querySelector("#messages .message").getBoundingClientRect();
      return b.bottom > m.top && b.top < m.bottom;
    });
    assert.equal(covered, false, "the message covers the focused Sign out button");
    await page.locator("#refresh").focus();
    const brand = await page.locator(".brand-name").isVisible();
    assert.ok(brand, "the product name shows on a phone");
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await step("the filter narrows the activities; the periods change the leaderboard", async () => {
    await page.getByLabel("Find an activity").fill("rubbish");
    assert.equal(await page.locator("#activities .activity:visible").count(), 1);
    assert.match(await page.locator("#filter-count").textContent(), /^1 of \d+$/);
    await page.getByLabel("Find an activity").fill("no such thing");
    await page.locator("#activities .no-match").waitFor();
    await page.getByLabel("Find an activity").fill("");
    assert.ok((await page.locator("#activities .activity:visible").count()) >= 3);
    for (const name of ["This week", "This month", "All time"]) {
      await page.getByRole("button", { name, exact: true }).click();
      assert.equal(
        await page.getByRole("button", { name, exact: true }).getAttribute("aria-pressed"),
        "true",
      );
      await page.locator("#leaderboard li").first().waitFor();
    }
  });

  await step(
    "placeholders, not zeros, while the history is held back; a failure says so there",
    async () => {
      let release;
      const held = new Promise((r) => (release = r));
      const completions = (url) => url.pathname === "/household/completions";
      await page.route(completions, async (route) => {
        await held;
        await route.continue();
      });
      await page.reload({ waitUntil: "domcontentloaded" });
      // A signed-in reload never shows the sign-in form.
      assert.equal(await page.locator("#sign-in-view").isVisible(), false);
      assert.equal(await page.locator("#dashboard").isVisible(), true);
      await page.locator("#figures-status", { hasText: "Loading your figures" }).waitFor();
      assert.equal(await page.locator("#total").textContent(), "…");
      assert.equal(await page.locator("#figures").getAttribute("aria-busy"), "true");
      assert.match(await page.locator("#leaderboard").textContent(), /Loading/);
      assert.doesNotMatch(await page.locator("#leaderboard").textContent(), /Nobody/);
      await shot("11-loading");
      release();
      await page.locator("#figures-status", { hasText: "Up to date" }).waitFor();
      assert.match(await page.locator("#total").textContent(), /^-?\d+$/);
      await page.unrouteAll();

      await page.route(completions, (route) => route.fulfill({ status: 500, body: "" }));
      await provoking([["/household/completions", 500]], async () => {
        await page.reload();
        await page.locator("#figures-status", { hasText: "could not be loaded" }).waitFor();
        assert.equal(await page.locator("#total").textContent(), "–");
        assert.match(await page.locator("#leaderboard").textContent(), /could not be loaded/);
        assert.doesNotMatch(await page.locator("#history").textContent(), /Nothing done yet/);
        await shot("12-history-failed");
      });
      await page.unrouteAll();
      await page.reload();
      await page.locator("#figures-status", { hasText: "Up to date" }).waitFor();
    },
  );

  await step("axe-core finds nothing on the dashboard, light, dark and phone", async () => {
    await page.locator("#history .history-item").first().waitFor();
    await axe("dashboard light");
    await page.emulateMedia({ colorScheme: "dark" });
    await axe("dashboard dark");
    await page.setViewportSize({ width: 390, height: 844 });
    await page.locator("svg.chart").waitFor();
    await axe("dashboard dark phone");
    await page.emulateMedia({ colorScheme: "light" });
    await axe("dashboard light phone");
    await shot("13-phone-light");
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await step("offers the page as an app: manifest and icons", async () => {
    const href = await page.locator('link[rel="manifest"]').getAttribute("href");
    const manifest = await page.evaluate(async (h) => (await fetch(h)).json(), href);
    assert.equal(manifest.display, "standalone");
    assert.equal(manifest.start_url, "/");
    for (const icon of manifest.icons) {
      const ok = await page.evaluate(async (src) => (await fetch(src)).ok, icon.src);
      assert.ok(ok, icon.src);
    }
    assert.ok(manifest.icons.some((i) => i.sizes === "512x512" && i.purpose === "maskable"));
    // Chromium's own view: the manifest parses, and nothing but this test's private (incognito)
    // browser context stands in the way of installing the page.
    const cdp = await context.newCDPSession(page);
    const { errors } = await cdp.send("Page.getAppManifest");
    assert.deepEqual(errors, []);
    const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
    assert.deepEqual(
      installabilityErrors.map((e) => e.errorId).filter((id) => id !== "in-incognito"),
      [],
    );
    await cdp.detach();
  });

  await t.test("met no unexpected error on the way (always checked)", () => {
    assert.deepEqual(problems, []);
  });
});
