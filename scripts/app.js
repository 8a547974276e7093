// The page: sign-in, the activities, the user's figures, the chart, the leaderboard and the
// history. The signed-in user lives in this tab only (sessionStorage); the service keeps no
// session, so signing out is forgetting the user here.

import * as api from "./api.js";
import { renderChart } from "./chart.js";
import {
  ago,
  checkActivity,
  historyNewestFirst,
  lastDone,
  leaderboard,
  pointsPerDay,
  pointsToday,
  streakDays,
  totalFor,
} from "./stats.js";

const $ = (id) => document.getElementById(id);
const STORAGE_KEY = "scorekeeper.user";

const state = {
  user: null, // { uid, name, role }
  tasks: [],
  history: [],
  loaded: false,
  tasksFailed: false, // the last attempt to load the list failed: say so instead of "none yet"
  historyFailed: false,
  historyAll: false, // the whole history, not only the latest entries
};

const HISTORY_SHOWN = 15;

// ---- messages -------------------------------------------------------------------------------

let messageTimer = null;

// Shows one message; successes fade by themselves, problems stay until dismissed or replaced.
function say(level, text) {
  if (!text) return;
  const box = $("messages");
  box.replaceChildren();
  clearTimeout(messageTimer);
  const item = document.createElement("div");
  item.className = `message ${level}`;
  item.setAttribute("role", level === "error" ? "alert" : "status");
  const span = document.createElement("span");
  span.textContent = text;
  const close = document.createElement("button");
  close.type = "button";
  close.className = "dismiss";
  close.setAttribute("aria-label", "Dismiss message");
  close.textContent = "×";
  close.addEventListener("click", () => item.remove());
  item.append(span, close);
  box.append(item);
  if (level === "success") {
    messageTimer = setTimeout(() => item.remove(), 5000);
  }
}

function report(outcome) {
  if (outcome.text) say(outcome.level, outcome.text);
  return outcome.ok;
}

// ---- the signed-in user ---------------------------------------------------------------------

function remember(user) {
  state.user = user;
  try {
    if (user) sessionStorage.setItem(STORAGE_KEY, JSON.stringify(user));
    else sessionStorage.removeItem(STORAGE_KEY);
  } catch {
    // Storage can be off (private windows); the page still works until it is reloaded.
  }
}

function recall() {
  try {
    const user = JSON.parse(sessionStorage.getItem(STORAGE_KEY) ?? "null");
    if (user && Number.isInteger(user.uid) && typeof user.name === "string") return user;
  } catch {
    // A damaged entry is as good as none.
  }
  return null;
}

// ---- loading --------------------------------------------------------------------------------

async function refresh() {
  const [tasksReply, historyReply] = await Promise.all([api.getTasks(), api.getHistory()]);
  const tasksOutcome = api.explain("getTasks", tasksReply);
  const historyOutcome = api.explain("getHistory", historyReply);
  state.tasksFailed = !tasksOutcome.ok;
  state.historyFailed = !historyOutcome.ok;
  if (tasksOutcome.ok) {
    // 200 wraps the list; 404 is the bare list of the rows read before a bad one.
    const list = tasksReply.status === 200 ? tasksReply.data?.tasks : tasksReply.data;
    state.tasks = Array.isArray(list) ? list : [];
  }
  if (historyOutcome.ok) {
    const list = historyReply.status === 200 ? historyReply.data?.history : historyReply.data;
    state.history = Array.isArray(list) ? list : [];
  }
  state.loaded = true;
  // One message is enough; the more serious one wins.
  const worst = [tasksOutcome, historyOutcome].find((o) => o.level === "error") ??
    [tasksOutcome, historyOutcome].find((o) => o.level === "warning");
  if (worst) report(worst);
  render();
  return tasksOutcome.ok && historyOutcome.ok;
}

// ---- rendering ------------------------------------------------------------------------------

function text(tag, content, className = "") {
  const node = document.createElement(tag);
  node.textContent = content;
  if (className) node.className = className;
  return node;
}

function pointsBadge(points) {
  return text("span", `${points > 0 ? "+" : ""}${points}`, `points${points < 0 ? " negative" : ""}`);
}

const whenFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });

function describeWhen(ms, nowMs) {
  const then = new Date(ms);
  const now = new Date(nowMs);
  const sameDay = (a, b) => a.toDateString() === b.toDateString();
  if (sameDay(then, now)) return `Today, ${timeFormat.format(then)}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (sameDay(then, yesterday)) return `Yesterday, ${timeFormat.format(then)}`;
  return whenFormat.format(then);
}

function renderUser() {
  const signedIn = state.user !== null;
  $("sign-in-view").hidden = signedIn;
  $("dashboard").hidden = !signedIn;
  $("who").hidden = !signedIn;
  if (signedIn) {
    $("who-name").textContent = state.user.name;
    $("who-role").textContent = state.user.role;
    $("who-initial").textContent = (state.user.name.trim()[0] ?? "?").toUpperCase();
  }
}

function renderFigures(now) {
  const uid = state.user.uid;
  const board = leaderboard(state.history, uid);
  const mine = board.find((row) => row.me);
  $("total").textContent = String(totalFor(state.history, uid));
  $("today").textContent = String(pointsToday(state.history, uid, now));
  const streak = streakDays(state.history, uid, now);
  $("streak").textContent = String(streak);
  $("streak-unit").textContent = streak === 1 ? "day" : "days";
  $("rank").textContent = mine ? `#${mine.rank}` : "–";
  $("rank-unit").textContent = mine ? `of ${board.length}` : "no points yet";
  return board;
}

function renderActivities() {
  const list = $("activities");
  list.replaceChildren();
  if (state.tasks.length === 0) {
    let note = "Loading…";
    if (state.loaded) {
      note = state.tasksFailed
        ? "The activities could not be loaded. Press Refresh to try again."
        : "No activities yet: add the first one below.";
    }
    list.append(text("li", note, "empty"));
    return;
  }
  const latest = lastDone(state.history);
  const now = Date.now();
  for (const t of state.tasks) {
    const li = document.createElement("li");
    li.className = "activity";
    const name = document.createElement("span");
    name.className = "activity-name";
    name.append(text("span", t.name || "(no name)"));
    const last = latest.get(t.tid);
    if (last) {
      const who = last.uid === state.user.uid ? "you" : `User #${last.uid}`;
      name.append(text("span", `Last done ${ago(last.ms, now)} by ${who}`, "activity-last"));
    }
    const done = document.createElement("button");
    done.type = "button";
    done.className = "done";
    done.textContent = "Done";
    done.dataset.tid = String(t.tid);
    done.setAttribute("aria-label", `Mark “${t.name}” done, ${t.points} points`);
    done.addEventListener("click", () => complete(t, done));
    li.append(name, pointsBadge(t.points), done);
    list.append(li);
  }
}

function renderChartSection(now) {
  const series = pointsPerDay(state.history, state.user.uid, now, 30);
  // Drawn at the box's own width, so that its text stays readable on a phone.
  const width = Math.max(300, Math.round($("chart").clientWidth || 640));
  $("chart").replaceChildren(renderChart(series, { title: "Your points per day", width }));
  const sum = series.reduce((a, s) => a + s.points, 0);
  $("chart-sum").textContent = `${sum} points in 30 days`;
}

function renderBoard(board) {
  const list = $("leaderboard");
  list.replaceChildren();
  if (board.length === 0) {
    list.append(text("li", "Nobody has scored yet. Be the first!", "empty"));
    return;
  }
  const top = Math.max(1, ...board.map((r) => r.points));
  for (const row of board) {
    const li = document.createElement("li");
    li.className = `board-row${row.me ? " me" : ""}`;
    const rank = text("span", String(row.rank), `rank rank-${Math.min(row.rank, 4)}`);
    const who = text("span", row.label, "board-name");
    const barBox = document.createElement("span");
    barBox.className = "board-bar";
    barBox.setAttribute("aria-hidden", "true");
    const bar = document.createElement("span");
    bar.style.width = `${Math.max(0, (row.points / top) * 100).toFixed(1)}%`;
    barBox.append(bar);
    const pts = text("span", `${row.points} pts`, "board-points");
    const count = text("span", `${row.completions} done`, "board-count");
    li.append(rank, who, barBox, pts, count);
    list.append(li);
  }
}

function renderHistory(now) {
  const list = $("history");
  list.replaceChildren();
  const entries = historyNewestFirst(state.history, state.tasks);
  const more = $("history-more");
  if (entries.length === 0) {
    more.hidden = true;
    let note = "Loading…";
    if (state.loaded) {
      note = state.historyFailed
        ? "The history could not be loaded. Press Refresh to try again."
        : "Nothing done yet. Press “Done” on an activity to score.";
    }
    list.append(text("li", note, "empty"));
    return;
  }
  const shown = state.historyAll ? entries : entries.slice(0, HISTORY_SHOWN);
  for (const h of shown) {
    const li = document.createElement("li");
    li.className = `history-item${h.uid === state.user.uid ? " mine" : ""}`;
    const what = text("span", h.activity, "history-activity");
    const who = text("span", h.uid === state.user.uid ? "You" : `User #${h.uid}`, "history-who");
    const when = document.createElement("time");
    when.className = "history-when";
    if (h.ms !== null) {
      when.dateTime = new Date(h.ms).toISOString();
      when.textContent = describeWhen(h.ms, now);
    } else {
      when.textContent = h.time ? h.time : "time unknown";
    }
    li.append(what, pointsBadge(h.pointsGained), who, when);
    list.append(li);
  }
  more.hidden = entries.length <= HISTORY_SHOWN;
  more.textContent = state.historyAll ? "Show the latest only" : `Show all ${entries.length}`;
  more.setAttribute("aria-expanded", String(state.historyAll));
}

function render() {
  renderUser();
  if (!state.user) return;
  const now = Date.now();
  const board = renderFigures(now);
  renderActivities();
  renderChartSection(now);
  renderBoard(board);
  renderHistory(now);
}

// ---- actions --------------------------------------------------------------------------------

function fieldError(input, errorBox, message) {
  errorBox.textContent = message;
  if (message) {
    input.setAttribute("aria-invalid", "true");
    input.focus();
  } else {
    input.removeAttribute("aria-invalid");
  }
}

async function signIn(event) {
  event.preventDefault();
  const nameInput = $("sign-in-name");
  const passwordInput = $("sign-in-password");
  const errorBox = $("sign-in-error");
  nameInput.removeAttribute("aria-invalid");
  passwordInput.removeAttribute("aria-invalid");
  if (nameInput.value.trim() === "") {
    fieldError(nameInput, errorBox, "Enter your name.");
    return;
  }
  if (passwordInput.value === "") {
    fieldError(passwordInput, errorBox, "Enter your password.");
    return;
  }
  errorBox.textContent = "";
  const button = $("sign-in-button");
  button.disabled = true;
  const reply = await api.login(nameInput.value.trim(), passwordInput.value);
  button.disabled = false;
  const outcome = api.explain("login", reply);
  const user = reply.data;
  if (!outcome.ok || !user || !Number.isInteger(user.uid)) {
    const message = outcome.ok ? "The service sent a sign-in reply the page cannot read." : outcome.text;
    errorBox.textContent = message; // read out by its live region, beside the field it is about
    passwordInput.select();
    passwordInput.focus();
    return;
  }
  passwordInput.value = "";
  remember({ uid: user.uid, name: user.name, role: user.role });
  say("success", `Welcome, ${user.name}!`);
  render();
  $("main").focus();
  await refresh();
}

function signOut() {
  remember(null);
  state.tasks = [];
  state.history = [];
  state.loaded = false;
  state.tasksFailed = false;
  state.historyFailed = false;
  state.historyAll = false;
  render();
  say("success", "Signed out.");
  $("sign-in-name").focus();
}

async function addActivity(event) {
  event.preventDefault();
  const nameInput = $("add-name");
  const pointsInput = $("add-points");
  const errorBox = $("add-error");
  nameInput.removeAttribute("aria-invalid");
  pointsInput.removeAttribute("aria-invalid");
  const checked = checkActivity(nameInput.value, pointsInput.value);
  if (checked.error) {
    const culprit = nameInput.value.trim() === "" ? nameInput : pointsInput;
    fieldError(culprit, errorBox, checked.error);
    return;
  }
  errorBox.textContent = "";
  const button = $("add-button");
  button.disabled = true;
  const reply = await api.addTask(checked.name, checked.points);
  button.disabled = false;
  if (report(api.explain("addTask", reply, checked.name))) {
    nameInput.value = "";
    pointsInput.value = "";
    nameInput.focus();
    await refresh();
  }
}

async function complete(task, button) {
  button.disabled = true;
  const time = new Date().toISOString();
  const reply = await api.completeTask(state.user.uid, task.tid, time, task.points);
  button.disabled = false;
  const outcome = api.explain("completeTask", reply, task.name);
  if (outcome.ok) {
    say("success", `${outcome.text} ${task.points > 0 ? "+" : ""}${task.points} points.`);
    await refresh();
    // The list was drawn anew: keep the keyboard where it was.
    document.querySelector(`button.done[data-tid="${task.tid}"]`)?.focus();
  } else {
    report(outcome);
  }
}

// ---- start ----------------------------------------------------------------------------------

function start() {
  $("sign-in-form").addEventListener("submit", signIn);
  $("add-form").addEventListener("submit", addActivity);
  $("sign-out").addEventListener("click", signOut);
  $("refresh").addEventListener("click", async () => {
    if (await refresh()) say("success", "Up to date.");
  });
  $("history-more").addEventListener("click", () => {
    state.historyAll = !state.historyAll;
    render();
  });
  let resizeTimer = null;
  // Others score too: look again now and then while the page is in view.
  setInterval(() => {
    if (state.user && document.visibilityState === "visible") refresh();
  }, 60_000);
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => state.user && renderChartSection(Date.now()), 150);
  });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && state.user) refresh();
  });
  state.user = recall();
  render();
  if (state.user) refresh();
  else $("sign-in-name").focus();
}

start();
