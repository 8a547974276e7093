// The page in Debian's Chromium against the running service: sign in (wrong, then right
// password), add an activity, complete it, find it in the history, leaderboard, total and chart,
// see a message for each kind of reply, and sign out. Any console error, page error or failed
// request that the test did not provoke on purpose fails the run.
//
// Environment: SCOREKEEPER_URL (default http://127.0.0.1:8080), SCOREKEEPER_TEST_USER,
// SCOREKEEPER_TEST_PASSWORD, SCOREKEEPER_TEST_ROLE, CHROMIUM (path of the browser),
// SCREENSHOT_DIR (where each main view is saved).

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openWatchedPage, stepper, typeName } from "./harness.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const user = process.env.SCOREKEEPER_TEST_USER ?? "tester";
const password = process.env.SCOREKEEPER_TEST_PASSWORD ?? "";
const role = process.env.SCOREKEEPER_TEST_ROLE ?? "member";
const shots = process.env.SCREENSHOT_DIR ?? "browser-screenshots";
const executablePath = process.env.CHROMIUM;

let browser;
let page;
let problems;
let provoking;
let shot;

const message = () => page.locator("#messages .message");
const signInForm = () => page.locator("#sign-in-form");
const addForm = () => page.locator("#add-form");

before(async () => {
  assert.ok(password, "SCOREKEEPER_TEST_PASSWORD must be set");
  assert.ok(executablePath, "CHROMIUM must name the browser");
  ({ browser, page, problems, provoking, shot } = await openWatchedPage({ executablePath, shots }));
});

after(async () => {
  await browser?.close();
});

test("the page, from sign-in to sign-out", async (t) => {
  const activity = `Browser chore ${Date.now() % 100000}`;
  let before;
  const step = stepper(t);

  await step("shows the sign-in form with labelled inputs", async () => {
    await page.goto(base + "/");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    assert.equal(await signInForm().getByLabel("Name").count(), 1);
    assert.equal(await signInForm().getByLabel("Password").count(), 1);
    await shot("01-sign-in");
  });

  await step("checks empty fields in the page without asking the service", async () => {
    let asked = false;
    const watch = (r) => {
      if (r.url().endsWith("/login")) asked = true;
    };
    page.on("request", watch);
    await typeName(page, "");
    await signInForm().getByRole("button", { name: "Sign in" }).click();
    await page.locator("#sign-in-error", { hasText: "Enter your name." }).waitFor();
    await signInForm().getByLabel("Name").fill(user);
    await signInForm().getByRole("button", { name: "Sign in" }).click();
    await page.locator("#sign-in-error", { hasText: "Enter your password." }).waitFor();
    page.off("request", watch);
    assert.equal(asked, false);
  });

  await step("refuses a wrong password with a clear message", async () => {
    await provoking([["/login", 404]], async () => {
      await signInForm()
        .getByLabel("Password")
        .fill(password + "x");
      await signInForm().getByLabel("Password").press("Enter"); // keyboard alone
      await page.locator("#sign-in-error", { hasText: "Wrong name or password." }).waitFor();
    });
    assert.equal(await page.locator("#dashboard").isVisible(), false);
    await shot("02-wrong-password");
  });

  await step("signs in and shows the name and role", async () => {
    await signInForm().getByLabel("Password").fill(password);
    await signInForm().getByLabel("Password").press("Enter");
    await page.locator("#dashboard").waitFor();
    assert.equal(await page.locator("#who-name").textContent(), user);
    assert.equal(await page.locator("#who-role").textContent(), role);
    await page.locator("#activities .activity").first().waitFor();
    assert.equal(await page.locator("#sign-in-view").isVisible(), false);
  });

  await step("shows the seeded activities, history and leaderboard", async () => {
    // The run script seeds a second user's completions, and a roster that names them.
    await page.locator("#leaderboard .board-row", { hasText: "housemate" }).waitFor();
    assert.ok((await page.locator("#history .history-item").count()) >= 1);
    await shot("03-dashboard");
  });

  await step("checks a new activity's points in the page", async () => {
    await addForm().getByLabel("Activity").fill(activity);
    await addForm().getByLabel("Points").fill("2.5");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.locator("#add-error", { hasText: "whole number" }).waitFor();
    assert.equal(await page.locator("#activities", { hasText: activity }).count(), 0);
  });

  await step("adds an activity", async () => {
    await addForm().getByLabel("Points").fill("7");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await message()
      .filter({ hasText: `Added “${activity}”` })
      .waitFor();
    await page.locator("#activities .activity", { hasText: activity }).waitFor();
    assert.equal(await page.locator("#add-error").textContent(), "");
  });

  await step("completes it and sees it everywhere", async () => {
    before = {
      total: Number(await page.locator("#total").textContent()),
      today: Number(
        (await page
          .locator("svg.chart .bar.today")
          .getAttribute("data-points")
          .catch(() => "0")) ?? 0,
      ),
    };
    const row = page.locator("#activities .activity", { hasText: activity });
    await row.getByRole("button", { name: /done/i }).focus();
    await page.keyboard.press("Enter");
    await message()
      .filter({ hasText: `Done: “${activity}”` })
      .waitFor();

    const first = page.locator("#history .history-item").first();
    await first.filter({ hasText: activity }).waitFor();
    assert.match(await first.textContent(), /\+7/);
    assert.match(await first.textContent(), /You/);
    assert.equal(Number(await page.locator("#total").textContent()), before.total + 7);
    const mine = page.locator("#leaderboard .board-row.me");
    assert.match(await mine.textContent(), /You/);
    assert.match(await mine.textContent(), new RegExp(`${before.total + 7} pts`));
    assert.match(await row.textContent(), /Last done just now by you/);
    const today = page.locator("svg.chart .bar.today");
    assert.equal(Number(await today.getAttribute("data-points")), before.today + 7);

    // What the service stored: this user, this activity, its points and the time just now.
    const stored = await page.evaluate(
      async () => (await (await fetch("/getHistory")).json()).history,
    );
    const tasks = await page.evaluate(async () => (await (await fetch("/getTasks")).json()).tasks);
    const tid = tasks.find((x) => x.name === activity).tid;
    const entry = stored.filter((h) => h.tid === tid).at(-1);
    assert.equal(entry.pointsGained, 7);
    assert.ok(Math.abs(Date.parse(entry.time) - Date.now()) < 60_000, entry.time);
    assert.match(entry.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await shot("04-after-done");
  });

  await step("explains every reply that saves nothing", async () => {
    const cases = [
      { route: "/addTask", status: 304, act: "add", text: "Not saved: the service did not store" },
      { route: "/addTask", status: 400, act: "add", text: "could not read the new activity" },
      { route: "/addTask", status: 500, act: "add", text: "failed while adding" },
      { route: "/addTask", status: 0, act: "add", text: "not answering" },
      {
        route: "/completeTask",
        status: 304,
        act: "done",
        text: "Not saved: the service did not record",
      },
      { route: "/completeTask", status: 400, act: "done", text: "could not read the completion" },
      { route: "/completeTask", status: 500, act: "done", text: "failed while recording" },
      { route: "/completeTask", status: 0, act: "done", text: "waits on this device" },
      { route: "/getTasks", status: 500, act: "refresh", text: "activities could not be loaded" },
      // With the household layer on, the history comes through its completions route.
      {
        route: "/household/completions",
        status: 500,
        act: "refresh",
        text: "history could not be loaded",
      },
      { route: "/household/completions", status: 0, act: "refresh", text: "not answering" },
    ];
    const totalBefore = await page.locator("#total").textContent();
    for (const c of cases) {
      const name = `${c.route} ${c.status || "unreachable"}`;
      const matches = (url) => url.pathname === c.route;
      await page.route(matches, (route) =>
        c.status === 0
          ? route.abort("connectionrefused")
          : route.fulfill({ status: c.status, body: "" }),
      );
      // The message of the case before must not pass for this one's.
      await page.evaluate(() => document.getElementById("messages").replaceChildren());
      await provoking([[c.route, c.status]], async () => {
        if (c.act === "add") {
          await addForm().getByLabel("Activity").fill("Never stored");
          await addForm().getByLabel("Points").fill("1");
          await page.getByRole("button", { name: "Add", exact: true }).click();
        } else if (c.act === "done") {
          await page
            .locator("#activities .activity", { hasText: activity })
            .getByRole("button")
            .click();
        } else {
          await page.getByRole("button", { name: "Refresh" }).click();
        }
        await message()
          .filter({ hasText: c.text })
          .waitFor({ timeout: 5000 })
          .catch(() => {
            throw new Error(`${name}: no message containing "${c.text}"`);
          });
        if (c.route === "/addTask" && c.status === 304) await shot("05-not-saved");
        if (c.route === "/completeTask" && c.status === 0) {
          // The tick waits on this device; here it is dropped, so that nothing is stored.
          const waiting = page.locator("#waiting .waiting-item", { hasText: activity });
          await waiting.getByText("waiting to send").waitFor();
          await waiting.getByRole("button", { name: /^Don't send/ }).click();
          await page.locator("#waiting").waitFor({ state: "hidden" });
        }
      });
      await page.unroute(matches);
    }
    await page.getByRole("button", { name: "Refresh" }).click();
    await message().filter({ hasText: "Up to date." }).waitFor();
    assert.equal(await page.locator("#total").textContent(), totalBefore);
    assert.equal(await page.locator("#activities", { hasText: "Never stored" }).count(), 0);
  });

  await step("stays signed in across a reload of the tab", async () => {
    await page.reload();
    await page.locator("#dashboard").waitFor();
    assert.equal(await page.locator("#who-name").textContent(), user);
  });

  await step("is readable at a phone's width", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    // The chart is drawn again at the narrower width, so its labels keep a readable size.
    await page.waitForFunction(
      () => document.querySelector("svg.chart")?.viewBox.baseVal.width < 480,
    );
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - window.innerWidth,
    );
    assert.ok(overflow <= 0, `the page is ${overflow}px wider than the phone`);
    await shot("06-phone");
  });

  await step("follows a dark colour scheme", async () => {
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: "dark" });
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(dark, light);
    await shot("07-dark-phone");
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.waitForFunction(
      () => document.querySelector("svg.chart")?.viewBox.baseVal.width >= 480,
    );
    await shot("08-dark");
    await page.emulateMedia({ colorScheme: "light" });
  });

  await step("signs out", async () => {
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    assert.equal(await page.locator("#dashboard").isVisible(), false);
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    await page.reload();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await shot("09-signed-out");
  });

  await step("signs in with the keyboard alone", async () => {
    // Signing out leaves the focus in the name field.
    await page.keyboard.type(user);
    await page.keyboard.press("Tab");
    await page.keyboard.type(password);
    await page.keyboard.press("Enter");
    await page.locator("#dashboard").waitFor();
    await page.locator("#activities .activity").first().waitFor();
    // From the top of the page, Tab reaches a Done button without the mouse.
    await page.locator("#main").focus();
    let reached = false;
    for (let i = 0; i < 12 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement?.classList.contains("done"));
    }
    assert.ok(reached, "no Done button within 12 presses of Tab");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
  });

  await step("explains a sign-in that the service cannot answer", async () => {
    const cases = [
      { status: 500, text: "could not check the sign-in" },
      { status: 400, text: "could not read the sign-in request" },
      { status: 0, text: "not answering" },
    ];
    for (const c of cases) {
      await page.route(base + "/login", (route) =>
        c.status === 0
          ? route.abort("connectionrefused")
          : route.fulfill({ status: c.status, body: "" }),
      );
      await provoking([["/login", c.status]], async () => {
        await typeName(page, user);
        await signInForm().getByLabel("Password").fill(password);
        await signInForm().getByRole("button", { name: "Sign in" }).click();
        await page.locator("#sign-in-error", { hasText: c.text }).waitFor({ timeout: 5000 });
      });
      await page.unroute(base + "/login");
    }
    assert.equal(await page.locator("#dashboard").isVisible(), false);
  });

  await t.test("met no unexpected error on the way (always checked)", () => {
    assert.deepEqual(problems, []);
  });
});
