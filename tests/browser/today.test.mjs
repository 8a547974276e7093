// "Today" and the admin's repeat rules, in Debian's Chromium against the running service with the
// household layer on (after household.test.mjs, on the same data): an admin sets a repeat, sees
// the chore due, ticks it, sees it leave "Today", undoes and sees it back; a member sees it as
// someone else's turn and has no controls; the service's refusal shows in the dialog; a database
// without the household tables says which command adds them and the page goes on; axe-core on
// "Today" and the dialog. Screenshots of "Today" on a desktop and a phone.
//
// Environment: as page.test.mjs, with SCOREKEEPER_TEST_USER an admin, and SCOREKEEPER_TEST_DB
// (the service's database file, for a change made behind the page's back) and
// SCOREKEEPER_MEMBER / SCOREKEEPER_MEMBER_PASSWORD, a member.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";

import { openWatchedPage, stepper, typeName } from "./harness.mjs";

const base = process.env.SCOREKEEPER_URL ?? "http://127.0.0.1:8080";
const admin = process.env.SCOREKEEPER_TEST_USER ?? "keeper";
const password = process.env.SCOREKEEPER_TEST_PASSWORD ?? "";
const member = process.env.SCOREKEEPER_MEMBER ?? "tester";
const memberPassword = process.env.SCOREKEEPER_MEMBER_PASSWORD ?? "";
const db = process.env.SCOREKEEPER_TEST_DB ?? "";
const shots = process.env.SCREENSHOT_DIR ?? "browser-screenshots";
const executablePath = process.env.CHROMIUM;
const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

let browser;
let page;
let problems;
let provoking;
let shot;

const message = () => page.locator("#messages .message");
const dialog = () => page.locator("#chore-dialog");
const todayItem = (name) => page.locator("#due .today-item", { hasText: name });
const activity = (name) => page.locator("#activities .activity", { hasText: name });

async function signIn(name, pw) {
  await typeName(page, name);
  await page.locator("#sign-in-password").fill(pw);
  await page.locator("#sign-in-password").press("Enter");
  await page.locator("#history .history-item").first().waitFor();
  await page.locator("#figures-status", { hasText: "Up to date" }).waitFor();
}

async function signOut() {
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
}

// axe-core's WCAG 2.x A and AA rules (and its best practices), once the message over the header
// (still fading in, behind a modal dialog) is gone.
async function axe(label) {
  await page.evaluate(() => document.querySelector("#messages").replaceChildren());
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

async function addActivity(name, points) {
  await page.locator("#add-name").fill(name);
  await page.locator("#add-points").fill(String(points));
  await page.locator("#add-button").click();
  await activity(name).waitFor();
  return Number(await activity(name).locator("button.done").getAttribute("data-tid"));
}

// Opens the dialog of activity `name` and sets its rule: `repeat` ({ days } or { weekdays:
// ["Mon", ...] } or none) and `assign` ({ member } or { turns: [names in order] } or anyone).
async function setRule(name, { days, weekdays, member: to, turns } = {}) {
  await activity(name).locator("button.repeat").click();
  await dialog().waitFor();
  const d = dialog();
  if (days) {
    await d.getByLabel("Every so many days").check();
    await d.getByLabel("Days apart").fill(String(days));
  } else if (weekdays) {
    await d.getByLabel("On chosen weekdays").check();
    for (const w of weekdays) await d.getByLabel(w, { exact: true }).check();
  } else {
    await d.getByLabel("Does not repeat").check();
  }
  if (to) {
    await d.getByLabel("One member").check();
    await d.getByLabel("Member", { exact: true }).selectOption({ label: to });
  } else if (turns) {
    await d.getByLabel("Members in turn").check();
    for (const n of turns) await d.locator("#chore-turns").getByLabel(n, { exact: true }).check();
  } else {
    await d.getByLabel("Anyone").check();
  }
  await d.getByRole("button", { name: "Save" }).click();
}

before(async () => {
  assert.ok(password && memberPassword, "the admin's and the member's passwords must be set");
  assert.ok(db, "SCOREKEEPER_TEST_DB must name the service's database file");
  assert.ok(executablePath, "CHROMIUM must name the browser");
  ({ browser, page, problems, provoking, shot } = await openWatchedPage({ executablePath, shots }));
});

after(async () => {
  await browser?.close();
});

test("Today and the repeat rules", async (t) => {
  const step = stepper(t);
  const chore = `Water the plants ${Date.now() % 100000}`;

  await step("an admin sets a repeat in turns; the chore is due today, theirs first", async () => {
    await page.goto(base + "/");
    await signIn(admin, password);
    await page.locator("#today-card").waitFor();
    await addActivity(chore, 3);
    // The dialog opens from the keyboard, keeps it inside, and Escape closes it.
    await activity(chore).locator("button.repeat").focus();
    await page.keyboard.press("Enter");
    await dialog().waitFor();
    await axe("repeat dialog");
    await page.screenshot({ path: `${shots}/22-repeat-dialog.png`, animations: "disabled" });
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "hidden" });
    await setRule(chore, { days: 3, turns: [admin, member] });
    await message()
      .filter({ hasText: `Saved how “${chore}” repeats.` })
      .waitFor();
    await activity(chore)
      .locator(".activity-rule", { hasText: `Every 3 days · in turns: ${admin}, ${member}` })
      .waitFor();
    await todayItem(chore).filter({ hasText: "Due today · Your turn" }).waitFor();
    assert.equal(
      await page
        .locator("#due .today-item")
        .first()
        .textContent()
        .then((s) => s.includes(chore)),
      true,
    );
  });

  await step("the page's own checks, and the service's refusal, keep the dialog open", async () => {
    await activity(chore).locator("button.repeat").click();
    await dialog().getByLabel("Days apart").fill("0");
    await dialog().getByRole("button", { name: "Save" }).click();
    await dialog().locator("#chore-error", { hasText: "whole number from 1 to 3660" }).waitFor();
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await dialog().waitFor({ state: "hidden" });
    // An activity that goes while its dialog is open: the service's 404 and its message.
    const gone = `Dust the shelves ${Date.now() % 100000}`;
    const tid = await addActivity(gone, 2);
    await activity(gone).locator("button.repeat").click();
    execFileSync("sqlite3", [db, `DELETE FROM activities WHERE tid = ${tid}`]);
    await dialog().getByLabel("Every so many days").check();
    await dialog().getByLabel("Days apart").fill("2");
    await provoking([["/household/chores", 404]], async () => {
      await dialog().getByRole("button", { name: "Save" }).click();
      await dialog()
        .locator("#chore-error", { hasText: `Not saved: There is no activity numbered ${tid}.` })
        .waitFor();
    });
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await page.locator("#refresh").click();
    await activity(gone).waitFor({ state: "detached" });
  });

  await step("Done leaves Today until due again; Undo brings it back", async () => {
    const total = await page.locator("#total").textContent();
    await todayItem(chore)
      .getByRole("button", { name: `Mark “${chore}” done, 3 points` })
      .click();
    await message()
      .filter({ hasText: `Done: “${chore}”` })
      .waitFor();
    await todayItem(chore).waitFor({ state: "detached" });
    assert.equal(Number(await page.locator("#total").textContent()), Number(total) + 3);
    // Next due in three days, when it is the member's turn.
    await activity(chore).locator(".activity-rule", { hasText: "· next " }).waitFor();
    await message().getByRole("button", { name: "Undo" }).click();
    await message().filter({ hasText: "Undone" }).waitFor();
    await todayItem(chore).filter({ hasText: "Due today · Your turn" }).waitFor();
    assert.equal(await page.locator("#total").textContent(), total);
  });

  await step(
    "more chores: weekdays, one member; screenshots on a desktop and a phone",
    async () => {
      const weekday = new Date().toLocaleDateString("en-GB", { weekday: "short" });
      await setRule("Wash the dishes", { days: 1, member: "housemate" });
      await message().filter({ hasText: "Saved how “Wash the dishes” repeats." }).waitFor();
      await setRule("Cook dinner", { weekdays: [weekday] });
      await message().filter({ hasText: "Saved how “Cook dinner” repeats." }).waitFor();
      await activity("Cook dinner").locator(".activity-rule", { hasText: "anyone" }).waitFor();
      // Mine first, then anyone's, then others'.
      await page.locator("#refresh").click();
      await message().filter({ hasText: "Up to date." }).waitFor();
      const order = await page.locator("#due .today-item .today-when").allTextContents();
      const rank = (s) => (/Your turn|For you/.test(s) ? 0 : /Anyone/.test(s) ? 1 : 2);
      assert.deepEqual(
        order.map(rank),
        [...order.map(rank)].sort((a, b) => a - b),
        order.join(" | "),
      );
      await axe("Today desktop");
      await page.evaluate(() => window.scrollTo(0, 0));
      await shot("20-today-desktop");
      await page.setViewportSize({ width: 390, height: 844 });
      await page.emulateMedia({ colorScheme: "dark" });
      await axe("Today phone dark");
      await page.emulateMedia({ colorScheme: "light" });
      await axe("Today phone");
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: `${shots}/21-today-phone.png`, animations: "disabled" });
      await page.setViewportSize({ width: 1280, height: 900 });
    },
  );

  await step("a member sees it as the admin's turn, and no controls", async () => {
    await signOut();
    await signIn(member, memberPassword);
    await todayItem(chore)
      .filter({ hasText: `${admin}’s turn` })
      .waitFor();
    assert.equal(await page.locator("#activities button.repeat").count(), 0);
    const texts = await page.locator("#due .today-item").allTextContents();
    assert.ok(texts.findIndex((s) => s.includes(chore)) >= 0);
    await signOut();
    await signIn(admin, password);
  });

  await step("without household tables: one note with the command; the rest works", async () => {
    const body = JSON.stringify({
      error:
        "This database has no household tables yet; add them with: scorekeeper-db upgrade database/data.db",
      command: "scorekeeper-db upgrade",
    });
    const tabled = (url) =>
      url.pathname === "/household/chores" || url.pathname === "/household/completions";
    await page.route(tabled, (route) =>
      route.fulfill({ status: 404, contentType: "application/json; charset=utf-8", body }),
    );
    await provoking(
      [
        ["/household/chores", 404],
        ["/household/completions", 404],
      ],
      async () => {
        await page.reload();
        await message()
          .filter({ hasText: "Repeating chores need `scorekeeper-db upgrade`" })
          .waitFor();
        await page.locator("#today-note", { hasText: "scorekeeper-db upgrade" }).waitFor();
        await page.locator("#figures-status", { hasText: "Up to date" }).waitFor();
        assert.match(await page.locator("#total").textContent(), /^\d+$/);
        assert.equal(await page.locator("#activities button.repeat").count(), 0);
        // Said once: a refresh does not say it again.
        await page.locator("#refresh").click();
        await message().filter({ hasText: "Up to date." }).waitFor();
      },
    );
    await page.unrouteAll();
    await page.reload();
    await todayItem(chore).waitFor();
  });

  await t.test("met no unexpected error on the way (always checked)", () => {
    assert.deepEqual(problems, []);
  });
});
