// The page on a household's phone, through the shipped HTTPS proxy with its sign-in
// (tests/browser/proxy_run.sh starts nginx from deploy/proxy_setup.sh's files, with a certificate
// made for the run, and this file starts and stops the service itself): Chromium as a phone, in a
// profile of its own (not a private window, so that installing is judged as on a phone) that
// trusts the made certificate. It checks that the manifest is fetched (200) and the page is
// installable, that the page stays signed in across a new page when asked to, that a member
// signs in by picking a name from the household's roster (the service runs with the layer on),
// that a tick made while the service is stopped (the proxy's 502) or while the phone is offline
// waits on the device, over a reload and a closed tab, and is stored exactly once when the
// service is back, that a tick whose reply was lost is not sent twice, and axe-core on every
// view in every language.
//
// Environment: SCOREKEEPER_URL (the proxy), PROXY_USER, PROXY_PASSWORD, CERT_SPKI (base64
// SHA-256 of the certificate's public key), SCOREKEEPER_BIN, SERVICE_ROOT (its working folder),
// SCOREKEEPER_TEST_USER, SCOREKEEPER_TEST_PASSWORD, CHROMIUM, SCREENSHOT_DIR.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { stepper } from "./harness.mjs";

const base = process.env.SCOREKEEPER_URL ?? "https://localhost:8443";
const user = process.env.SCOREKEEPER_TEST_USER ?? "Anna";
const password = process.env.SCOREKEEPER_TEST_PASSWORD ?? "";
const root = process.env.SERVICE_ROOT;
const shots = process.env.SCREENSHOT_DIR ?? "browser-screenshots/phone";
const direct = "http://127.0.0.1:8080"; // the service itself, for reading what it stored

// The service, started and stopped by the test like the computer it runs on.
const service = {
  child: null,
  async start() {
    const out = openSync(path.join(root, "service.out"), "a");
    const err = openSync(path.join(root, "service.err"), "a");
    this.child = spawn(process.env.SCOREKEEPER_BIN, [], {
      cwd: root,
      env: {
        ...process.env,
        SCOREKEEPER_MODE: "release",
        SCOREKEEPER_HOUSEHOLD: "on",
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", out, err],
    });
    for (let i = 0; i < 200; i++) {
      if (await portOpen(8080)) return;
      if (this.child.exitCode !== null) throw new Error("the service ended at start");
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("the service did not listen on 8080");
  },
  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const ended = new Promise((r) => this.child.once("exit", r));
    this.child.kill("SIGTERM");
    await ended;
    this.child = null;
  },
};

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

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

const storedHistory = async () =>
  (await (await fetch(`${direct}/getHistory`)).json()).history ?? [];

let context;
let page;
let profile;
const pageErrors = [];
const replies = []; // [path, status] of every reply the pages got

function watch(p) {
  p.setDefaultTimeout(15_000);
  p.on("pageerror", (error) => pageErrors.push(error.message));
  p.on("response", (r) => replies.push([new URL(r.url()).pathname, r.status()]));
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  await service.start();
  profile = mkdtempSync(path.join(tmpdir(), "scorekeeper-phone-profile-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-dev-shm-usage",
      `--ignore-certificate-errors-spki-list=${process.env.CERT_SPKI}`,
    ],
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    httpCredentials: { username: process.env.PROXY_USER, password: process.env.PROXY_PASSWORD },
  });
  page = context.pages()[0] ?? (await context.newPage());
  watch(page);
});

after(async () => {
  await context?.close();
  await service.stop();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const message = () => page.locator("#messages .message");
const waitingItems = () => page.locator("#waiting .waiting-item");
const doneButton = (name) =>
  page.locator("#activities .activity", { hasText: name }).getByRole("button", { name: /done/ });

test("the page on a phone, through the proxy", async (t) => {
  const step = stepper(t);

  await step("fetches the manifest (200) and is installable", async () => {
    const manifestReply = page.waitForResponse((r) => r.url().endsWith("/scripts/manifest.json"));
    await page.goto(base + "/");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    assert.equal((await manifestReply).status(), 200);
    const cdp = await context.newCDPSession(page);
    const { errors } = await cdp.send("Page.getAppManifest");
    assert.deepEqual(errors, []);
    // Chromium judges once the worker and the icons are in; a few seconds at most.
    let ids = ["not judged yet"];
    for (let i = 0; i < 40 && ids.length > 0; i++) {
      ids = (await cdp.send("Page.getInstallabilityErrors")).installabilityErrors.map(
        (e) => e.errorId,
      );
      if (ids.length > 0) await page.waitForTimeout(250);
    }
    assert.deepEqual(ids, []);
    await cdp.detach();
    // The page's files now come from the worker's cache.
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await page.screenshot({ path: path.join(shots, "01-sign-in.png") });
  });

  await step("stays signed in across a new page when asked to", async () => {
    await page.getByLabel("Who are you?").selectOption(user);
    await page.locator("#sign-in-password").fill(password);
    await page.getByLabel("Keep me signed in on this device").check();
    await page.locator("#sign-in-password").press("Enter");
    await page.locator("#activities .activity").first().waitFor();
    const second = await context.newPage();
    watch(second);
    await second.goto(base + "/");
    await second.locator("#activities .activity").first().waitFor();
    assert.equal(await second.locator("#who-name").textContent(), user);
    await second.close();
  });

  const made = []; // the times of the ticks made without an answer
  const waitingTimes = () =>
    page.evaluate(() =>
      JSON.parse(localStorage.getItem("scorekeeper.waiting") ?? "[]").map((t) => t.time),
    );

  await step("shows the 502 message and keeps the tick while the service is stopped", async () => {
    await service.stop();
    const reply = page.waitForResponse((r) => r.url().endsWith("/completeTask"));
    await doneButton("Wash the dishes").click();
    assert.equal((await reply).status(), 502, "nginx answers for the stopped service");
    await message()
      .filter({ hasText: "Not saved: the scoreboard computer is not answering." })
      .waitFor();
    await waitingItems()
      .filter({ hasText: "Wash the dishes" })
      .getByText("waiting to send")
      .waitFor();
    made.push(...(await waitingTimes()));
    assert.equal(made.length, 1);
    await page.screenshot({ path: path.join(shots, "02-waiting-502.png") });
  });

  await step("keeps a tick made offline, and opens offline from the worker", async () => {
    await context.setOffline(true);
    await doneButton("Take out the rubbish").click();
    await message().filter({ hasText: "waits on this device" }).waitFor();
    await page.reload();
    // The page itself, from the worker, not the browser's error page; the ticks still wait.
    await page.getByRole("heading", { name: "Your scoreboard" }).waitFor();
    await page.locator("#waiting").waitFor();
    assert.equal(await waitingItems().count(), 2);
    made.length = 0;
    made.push(...(await waitingTimes()));
    assert.equal(made.length, 2);
    await page.screenshot({ path: path.join(shots, "03-offline.png") });
  });

  await step(
    "sends the waiting ticks once, after the tab was closed and the service restarted",
    async () => {
      await page.close();
      await service.start();
      await context.setOffline(false);
      page = await context.newPage();
      watch(page);
      await page.goto(base + "/");
      await message().filter({ hasText: "Sent 2 waiting ticks." }).waitFor();
      await page.locator("#waiting").waitFor({ state: "hidden" });
      const stored = await storedHistory();
      for (const time of made) {
        assert.equal(stored.filter((h) => h.time === time).length, 1, `the tick of ${time}`);
      }
      assert.deepEqual(await waitingTimes(), []);
    },
  );

  await step("never sends twice a tick whose reply was lost", async () => {
    await page.locator("#activities .activity").first().waitFor();
    // The request reaches the service and is stored; its reply never reaches the page.
    await page.route("**/completeTask", async (route) => {
      await route.fetch();
      await route.abort("connectionreset");
    });
    await doneButton("Water the plants").click();
    await message().filter({ hasText: "waits on this device" }).waitFor();
    const [time] = await waitingTimes();
    assert.equal((await storedHistory()).filter((h) => h.time === time).length, 1);
    await page.unroute("**/completeTask");
    const sent = [];
    page.on("request", (r) => r.url().endsWith("/completeTask") && sent.push(r));
    await page.getByRole("button", { name: "Refresh" }).click();
    await message().filter({ hasText: "Sent the tick that was waiting." }).waitFor();
    assert.equal(sent.length, 0, "found among the completions, not sent again");
    assert.equal((await storedHistory()).filter((h) => h.time === time).length, 1);
    await page.locator("#waiting").waitFor({ state: "hidden" });
  });

  await step("signs in by picking a name from the household's roster", async () => {
    const sentNames = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/login")) sentNames.push(JSON.parse(r.postData()).name);
    });
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByLabel("Who are you?").waitFor();
    assert.equal(await page.locator("#sign-in-name").isVisible(), false, "no name to type");
    await page.getByLabel("Who are you?").selectOption(user);
    await page.locator("#sign-in-password").fill(password);
    await page.locator("#sign-in-password").press("Enter");
    await page.locator("#activities .activity").first().waitFor();
    assert.equal(await page.locator("#who-name").textContent(), user);
    await page.screenshot({ path: path.join(shots, "04-signed-in-by-pick.png") });

    // A name typed in another case is sent as the member's own.
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByLabel("Who are you?").selectOption({ label: "Someone else: type the name" });
    await page.locator("#sign-in-name").fill(user.toLowerCase());
    await page.locator("#sign-in-password").fill(password);
    await page.locator("#sign-in-password").press("Enter");
    await page.locator("#activities .activity").first().waitFor();
    assert.deepEqual(sentNames, [user, user]);
  });

  await step("axe-core finds nothing on every view in every language", async () => {
    const headings = new Set();
    // Texts the lists draw themselves, as each language has them.
    const drawn = {
      de: { done: "Erledigt", waiting: "wartet auf das Senden", unit: /^Punkte?$/ },
      fr: { done: "Fait", waiting: "en attente d’envoi", unit: /^(de )?points?$/ },
      es: { done: "Hecho", waiting: "pendiente de enviar", unit: /^(de )?puntos?$/ },
      en: { done: "Done", waiting: "waiting to send", unit: /^points?$/ },
    };
    for (const language of ["de", "fr", "es", "en"]) {
      await page.locator("#language").selectOption(language);
      await page.waitForFunction((l) => document.documentElement.lang === l, language);
      await page.locator("#activities .activity").first().waitFor();
      await page.locator("#history .history-item").first().waitFor();
      headings.add(await page.locator("#dashboard h1").textContent());
      const want = drawn[language];
      assert.equal(await page.locator("#activities button.done").first().textContent(), want.done);
      assert.match(await page.locator("#total-unit").textContent(), want.unit);
      await axe(`dashboard ${language}`);

      // A tick without an answer: the message and the ticks that wait.
      await page.route("**/completeTask", (route) => route.abort("connectionrefused"));
      await page.locator("#activities .activity button.done").first().click();
      await page.locator("#waiting .waiting-item").waitFor();
      assert.ok(
        (await page.locator("#waiting .waiting-when").textContent()).includes(want.waiting),
        language,
      );
      await page.locator("#messages .message.warning").waitFor();
      await axe(`waiting ${language}`);
      await page.screenshot({ path: path.join(shots, `05-waiting-${language}.png`) });
      await page.locator("#waiting button.drop").click();
      await page.locator("#waiting").waitFor({ state: "hidden" });
      await page.unroute("**/completeTask");
      await page.locator("#messages .message .dismiss").click(); // problems stay till dismissed

      await page.locator("#sign-out").click();
      await page.locator("#sign-in-view").waitFor();
      await axe(`sign-in ${language}`);
      await page.locator("#sign-in-member").selectOption(user);
      await page.locator("#sign-in-password").fill(password);
      await page.locator("#sign-in-password").press("Enter");
      await page.locator("#dashboard").waitFor();
    }
    assert.equal(headings.size, 4, `one heading per language: ${[...headings]}`);
  });

  await t.test("met no page error on the way (always checked)", () => {
    assert.deepEqual(pageErrors, []);
    const unexpected = replies.filter(
      ([p, s]) => s >= 400 && !(s === 502 && p === "/completeTask"),
    );
    // While the service was stopped the lists and the household's routes got 502 too; nothing
    // else failed.
    assert.deepEqual(
      unexpected.filter(
        ([p, s]) =>
          !(s === 502 && (["/getTasks", "/getHistory"].includes(p) || p.startsWith("/household/"))),
      ),
      [],
    );
  });
});
