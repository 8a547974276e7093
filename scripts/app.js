// The page: sign-in, the activities, the user's figures, the chart, the leaderboard and the
// history. The signed-in user lives in this tab only (sessionStorage); the service keeps no
// session, so signing out is forgetting the user here. Names of other users come from the roster
// that the database tool publishes (/scripts/roster.json) and from the names that signed in on
// this browser (localStorage).
//
// A refresh changes only what changed: the lists are kept as nodes keyed by activity and by
// history row, so that the focused control, the scroll position and everything unchanged stay.

import * as api from "./api.js";
import { renderChart } from "./chart.js";
import { ago, checkActivity, dayNumberOf, Ledger, nameFor, parseRoster, yieldToMain } from "./stats.js";

const $ = (id) => document.getElementById(id);
const STORAGE_KEY = "scorekeeper.user";
const NAMES_KEY = "scorekeeper.names";
const PERIOD_KEY = "scorekeeper.period";
const HISTORY_FIRST = 15; // history entries shown at first
const HISTORY_STEP = 50; // and added by each "Show more"

const state = {
  user: null, // { uid, name, role }
  tasks: [],
  tasksText: null, // the last /getTasks body, to skip a list that has not changed
  historyText: null,
  ledger: new Ledger(),
  tasksLoaded: false, // a list has arrived at least once
  historyLoaded: false,
  tasksFailed: false, // the last attempt to load it failed
  historyFailed: "", // why the last attempt to load the history failed, or ""
  updatedAt: null, // when the history last arrived
  historyShown: HISTORY_FIRST,
  period: "all",
  filter: "",
  roster: null, // Map uid -> name, or null without a roster
  remembered: new Map(), // uid -> name of those who signed in on this browser
};

// ---- storage ----------------------------------------------------------------------------------

function load(storage, key, fallback) {
  try {
    const value = JSON.parse(storage.getItem(key) ?? "null");
    return value ?? fallback;
  } catch {
    return fallback; // storage off (private windows) or a damaged entry: as good as none
  }
}

function store(storage, key, value) {
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage can be off; the page still works until it is reloaded.
  }
}

function remember(user) {
  state.user = user;
  store(sessionStorage, STORAGE_KEY, user ? { uid: user.uid, name: user.name, role: user.role } : null);
  if (user) {
    state.remembered.set(user.uid, user.name);
    store(localStorage, NAMES_KEY, Object.fromEntries(state.remembered));
  }
}

function recall() {
  const user = load(sessionStorage, STORAGE_KEY, null);
  if (user && Number.isInteger(user.uid) && typeof user.name === "string") return user;
  return null;
}

function recallNames() {
  const saved = load(localStorage, NAMES_KEY, {});
  const names = new Map();
  for (const [uid, name] of Object.entries(saved && typeof saved === "object" ? saved : {})) {
    if (/^-?\d+$/.test(uid) && typeof name === "string") names.set(Number(uid), name);
  }
  return names;
}

// "You" for the signed-in user, otherwise the best name known for the number.
function who(uid) {
  return uid === state.user?.uid ? "You" : nameFor(uid, state.roster, state.remembered);
}

// ---- messages ---------------------------------------------------------------------------------
// One message at a time, laid over the header: it covers the product name and the sign-out
// button for a few seconds, never the lists that the user acts on next.

let messageTimer = null;

function say(level, text, action = null) {
  if (!text) return;
  const box = $("messages");
  box.replaceChildren();
  clearTimeout(messageTimer);
  const item = document.createElement("div");
  item.className = `message ${level}`;
  item.setAttribute("role", level === "error" ? "alert" : "status");
  const span = document.createElement("span");
  span.className = "message-text";
  span.textContent = text;
  item.append(span);
  if (action) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "message-action";
    button.textContent = action.label;
    button.addEventListener("click", () => {
      item.remove();
      action.run();
    });
    item.append(button);
  }
  const close = document.createElement("button");
  close.type = "button";
  close.className = "dismiss";
  close.setAttribute("aria-label", "Dismiss message");
  close.textContent = "×";
  close.addEventListener("click", () => item.remove());
  item.append(close);
  box.append(item);
  if (level === "success") {
    // Not while the keyboard is in it: a message goes only when nobody is using it.
    const fade = () => {
      if (item.contains(document.activeElement)) messageTimer = setTimeout(fade, 2000);
      else item.remove();
    };
    messageTimer = setTimeout(fade, action ? 10_000 : 5000);
  }
}

function report(outcome) {
  if (outcome.text) say(outcome.level, outcome.text);
  return outcome.ok;
}

// ---- loading ----------------------------------------------------------------------------------

async function loadRoster() {
  try {
    const response = await fetch("/scripts/roster.json", { cache: "no-cache" });
    state.roster = response.ok ? parseRoster(await response.json()) : null;
  } catch {
    state.roster = null; // no roster, or not JSON: remembered names, then "User #n"
  }
}

// Reads a list reply whose JSON was not parsed yet; a body unchanged since the last time is not
// parsed again. Gives { outcome, list, same }.
function readList(operation, reply, key, previousText) {
  if (reply.status === 200 || reply.status === 404) {
    if (reply.text === previousText && previousText !== null) {
      return { outcome: api.explain(operation, reply), list: null, same: true };
    }
    try {
      reply.data = reply.text === "" ? null : JSON.parse(reply.text);
    } catch {
      reply.malformed = true;
    }
  }
  const outcome = api.explain(operation, reply);
  if (!outcome.ok) return { outcome, list: null, same: false };
  // 200 wraps the list; 404 is the bare list of the rows read before a bad one.
  const list = reply.status === 200 ? reply.data?.[key] : reply.data;
  return { outcome, list: Array.isArray(list) ? list : [], same: false };
}

async function fetchLists() {
  const [tasksReply, historyReply] = await Promise.all([
    api.call("GET", "/getTasks", undefined, { parse: false }),
    api.getHistory({ parse: false }),
  ]);
  // Each step in a task of its own, so that a year of history never holds the page for long.
  const tasks = readList("getTasks", tasksReply, "tasks", state.tasksText);
  await yieldToMain();
  const history = readList("getHistory", historyReply, "history", state.historyText);
  if (!history.same) await yieldToMain();
  state.tasksFailed = !tasks.outcome.ok;
  state.historyFailed = history.outcome.ok ? "" : history.outcome.text;
  if (tasks.outcome.ok) {
    state.tasksLoaded = true;
    if (!tasks.same) {
      state.tasks = tasks.list;
      state.tasksText = tasksReply.text;
    }
  }
  if (history.outcome.ok) {
    if (!history.same) {
      // A few rows added at the end (the usual case) are added to the ledger; anything else (the
      // first load too) builds a new one, in slices, and swaps it in whole.
      const added = history.list.length - state.ledger.rows.length;
      if (added <= 2500 && state.ledger.extendedBy(history.list)) state.ledger.update(history.list);
      else state.ledger = await Ledger.build(history.list);
      state.historyText = historyReply.text;
    }
    // Only now: a render meanwhile (the roster arriving, a resize) still shows placeholders.
    state.historyLoaded = true;
    state.updatedAt = Date.now();
  }
  // One message is enough; the more serious one wins.
  const outcomes = [tasks.outcome, history.outcome];
  const worst = outcomes.find((o) => o.level === "error") ?? outcomes.find((o) => o.level === "warning");
  if (worst) report(worst);
  render();
  return tasks.outcome.ok && history.outcome.ok;
}

// One load at a time; a refresh asked for meanwhile runs once more after it, so that it sees
// what was just recorded.
let running = null;
let queued = null;
function refresh() {
  if (!running) {
    running = fetchLists().finally(() => {
      running = null;
    });
    return running;
  }
  queued ??= running.then(() => {
    queued = null;
    return refresh();
  });
  return queued;
}

// ---- small helpers ----------------------------------------------------------------------------

function text(tag, content, className = "") {
  const node = document.createElement(tag);
  node.textContent = content;
  if (className) node.className = className;
  return node;
}

function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

const signed = (points) => `${points > 0 ? "+" : ""}${points}`;

function setPoints(node, points) {
  setText(node, signed(points));
  node.className = `points${points < 0 ? " negative" : ""}`;
}

const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });
const thisYearFormat = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", hour: "numeric", minute: "2-digit" });
const otherYearFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

function describeWhen(ms, nowMs) {
  const then = new Date(ms);
  const days = dayNumberOf(nowMs) - dayNumberOf(ms);
  if (days === 0) return `Today, ${timeFormat.format(then)}`;
  if (days === 1) return `Yesterday, ${timeFormat.format(then)}`;
  return then.getFullYear() === new Date(nowMs).getFullYear() ? thisYearFormat.format(then) : otherYearFormat.format(then);
}

// Makes `list` hold one node per item, in order, keeping the node of every item that is still
// there (so that focus inside it survives) and filling a node anew only when its signature
// changed. `cache` maps keys to { node, sig } and is returned renewed. At most `budget` new nodes
// are made in one call: `done` is false when more are left for the next call.
function reconcile(list, items, cache, { key, sig, fill, budget = Infinity }) {
  const next = new Map();
  let made = 0;
  let cursor = list.firstChild;
  // Placeholders ("Loading…") are not keyed: they go.
  while (cursor && !cursor.dataset.key) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
  for (const item of items) {
    const k = key(item);
    const s = sig(item);
    let record = cache.get(k);
    if (!record) {
      if (made >= budget) {
        // Out of budget: keep what is left as it is, for the next call to finish.
        for (const [ck, cr] of cache) if (!next.has(ck)) next.set(ck, cr);
        return { cache: next, done: false };
      }
      made++;
      record = { node: fill(item, null), sig: s };
      record.node.dataset.key = k;
    } else if (record.sig !== s) {
      fill(item, record.node);
      record.sig = s;
    }
    next.set(k, record);
    if (record.node === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(record.node, cursor);
  }
  while (cursor) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
  return { cache: next, done: true };
}

function placeholder(list, note) {
  if (list.childElementCount === 1 && list.firstChild.classList.contains("empty") && list.firstChild.textContent === note) return;
  list.replaceChildren(text("li", note, "empty"));
}

// ---- rendering --------------------------------------------------------------------------------

function renderUser() {
  const signedIn = state.user !== null;
  document.documentElement.classList.toggle("signed-in", signedIn);
  if (signedIn) {
    setText($("who-name"), state.user.name);
    setText($("who-role"), state.user.role);
    setText($("who-initial"), (state.user.name.trim()[0] ?? "?").toUpperCase());
  }
}

function renderFigures(now) {
  const uid = state.user.uid;
  const ledger = state.ledger;
  const figures = $("figures");
  const status = $("figures-status");
  if (!state.historyLoaded) {
    const failed = state.historyFailed !== "";
    for (const id of ["total", "today", "streak", "rank"]) setText($(id), failed ? "–" : "…");
    setText($("streak-unit"), "days");
    setText($("rank-unit"), failed ? "unknown" : "…");
    figures.setAttribute("aria-busy", String(!failed));
    figures.classList.toggle("failed", failed);
    setText(status, failed ? `Your figures could not be loaded. ${state.historyFailed} Press Refresh to try again.` : "Loading your figures…");
    status.classList.toggle("error", failed);
    return;
  }
  figures.setAttribute("aria-busy", "false");
  figures.classList.remove("failed");
  const board = ledger.board("all", now);
  const mine = board.find((row) => row.uid === uid);
  setText($("total"), String(ledger.total(uid)));
  setText($("today"), String(ledger.pointsOn(uid, dayNumberOf(now))));
  const streak = ledger.streak(uid, now);
  setText($("streak"), String(streak));
  setText($("streak-unit"), streak === 1 ? "day" : "days");
  setText($("rank"), mine ? `#${mine.rank}` : "–");
  setText($("rank-unit"), mine ? `of ${board.length}` : "no points yet");
  const at = timeFormat.format(new Date(state.updatedAt));
  if (state.historyFailed) {
    setText(status, `Could not refresh: ${state.historyFailed} These figures are from ${at}.`);
    status.classList.add("error");
  } else {
    setText(status, `Up to date at ${at}.`);
    status.classList.remove("error");
  }
}

let activityNodes = new Map();

function fillActivity(t, li) {
  if (!li) {
    li = document.createElement("li");
    li.className = "activity";
    const name = document.createElement("span");
    name.className = "activity-name";
    name.append(text("span", "", "activity-title"), text("span", "", "activity-last"));
    const done = document.createElement("button");
    done.type = "button";
    done.className = "done";
    done.textContent = "Done";
    li.append(name, text("span", ""), done);
  }
  const title = t.name || "(no name)";
  setText(li.querySelector(".activity-title"), title);
  setText(li.querySelector(".activity-last"), t.last);
  setPoints(li.children[1], t.points);
  const done = li.querySelector("button.done");
  done.dataset.tid = String(t.tid);
  done.setAttribute("aria-label", `Mark “${title}” done, ${t.points} points`);
  li.dataset.name = title.toLocaleLowerCase();
  return li;
}

function renderActivities(now) {
  const list = $("activities");
  list.setAttribute("aria-busy", String(!state.tasksLoaded));
  if (state.tasks.length === 0) {
    activityNodes = new Map();
    let note = "Loading…";
    if (state.tasksLoaded || state.tasksFailed) {
      note = state.tasksFailed && !state.tasksLoaded
        ? "The activities could not be loaded. Press Refresh to try again."
        : "No activities yet: add the first one below.";
    }
    placeholder(list, note);
    renderFilterCount(0, 0);
    return;
  }
  const items = state.tasks.map((t) => {
    const last = state.ledger.lastDone(t.tid);
    return {
      tid: t.tid,
      name: t.name,
      points: t.points,
      last: last ? `Last done ${ago(last.ms, now)} by ${last.uid === state.user.uid ? "you" : who(last.uid)}` : "",
    };
  });
  const result = reconcile(list, items, activityNodes, {
    key: (t) => String(t.tid),
    sig: (t) => `${t.name}\u0000${t.points}\u0000${t.last}`,
    fill: fillActivity,
    budget: ACTIVITY_BATCH,
  });
  activityNodes = result.cache;
  applyFilter();
  // A long list is drawn in batches, the first screenful at once and the rest right after, so
  // that no single task of the page runs long.
  if (!result.done && !activityTimer) {
    activityTimer = setTimeout(() => {
      activityTimer = null;
      if (state.user) renderActivities(Date.now());
    }, 0);
  }
}
const ACTIVITY_BATCH = 60;
let activityTimer = null;

function applyFilter() {
  const needle = state.filter.trim().toLocaleLowerCase();
  let shown = 0;
  let all = 0;
  const list = $("activities");
  for (const li of list.children) {
    if (!li.dataset.key) continue;
    all++;
    const match = needle === "" || li.dataset.name.includes(needle);
    if (li.hidden === match) li.hidden = !match;
    if (match) shown++;
  }
  let none = list.querySelector(".no-match");
  if (all > 0 && shown === 0) {
    if (!none) {
      none = text("li", "", "empty no-match");
      list.append(none);
    }
    setText(none, `No activity matches “${state.filter.trim()}”.`);
  } else if (none) {
    none.remove();
  }
  renderFilterCount(shown, all);
}

function renderFilterCount(shown, all) {
  setText($("filter-count"), state.filter.trim() === "" ? (all > 0 ? `${all} in all` : "") : `${shown} of ${all}`);
}

let chartSig = "";
let chartWidth = 0;

function renderChartSection(now) {
  const box = $("chart");
  if (!state.historyLoaded) {
    chartSig = "";
    const note = state.historyFailed ? "The chart needs the history, which could not be loaded." : "Loading…";
    if (box.textContent !== note) box.replaceChildren(text("p", note, "empty chart-note"));
    setText($("chart-sum"), "");
    return;
  }
  const series = state.ledger.series(state.user.uid, now, 30);
  // Drawn at the box's own width (kept by a ResizeObserver, so drawing forces no layout), so that
  // its text stays readable on a phone.
  const width = Math.max(300, Math.round(chartWidth || 640));
  const sig = `${width} ${series[series.length - 1].day} ${series.map((s) => s.points).join(",")}`;
  if (sig !== chartSig) {
    chartSig = sig;
    box.replaceChildren(renderChart(series, { title: "Your points per day", width }));
  }
  const sum = series.reduce((a, s) => a + s.points, 0);
  setText($("chart-sum"), `${sum} points in 30 days`);
}

let boardSig = "";

function renderBoard(now) {
  const list = $("leaderboard");
  for (const button of document.querySelectorAll("#periods button")) {
    button.setAttribute("aria-pressed", String(button.dataset.period === state.period));
  }
  if (!state.historyLoaded) {
    boardSig = "";
    placeholder(list, state.historyFailed ? "The leaderboard could not be loaded." : "Loading…");
    return;
  }
  const board = state.ledger.board(state.period, now).map((row) => ({ ...row, label: who(row.uid), me: row.uid === state.user.uid }));
  const sig = state.period + JSON.stringify(board);
  if (sig === boardSig) return;
  boardSig = sig;
  if (board.length === 0) {
    const when = { week: " this week", month: " this month", all: "" }[state.period];
    placeholder(list, `Nobody has scored${when} yet. Be the first!`);
    return;
  }
  const top = Math.max(1, ...board.map((r) => r.points));
  list.replaceChildren(
    ...board.map((row) => {
      const li = document.createElement("li");
      li.className = `board-row${row.me ? " me" : ""}`;
      const rank = text("span", String(row.rank), `rank rank-${Math.min(row.rank, 4)}`);
      const name = text("span", row.label, "board-name");
      name.title = row.label;
      const barBox = document.createElement("span");
      barBox.className = "board-bar";
      barBox.setAttribute("aria-hidden", "true");
      const bar = document.createElement("span");
      bar.style.width = `${Math.max(0, (row.points / top) * 100).toFixed(1)}%`;
      barBox.append(bar);
      const pts = text("span", `${row.points} pts`, "board-points");
      const count = text("span", `${row.completions} done`, "board-count");
      li.append(rank, name, barBox, pts, count);
      return li;
    }),
  );
}

let historyNodes = new Map();

function fillHistory(h, li) {
  if (!li) {
    li = document.createElement("li");
    li.tabIndex = -1; // where the focus goes when its Undo button goes
    const when = document.createElement("time");
    when.className = "history-when";
    li.append(text("span", "", "history-activity"), text("span", ""), text("span", "", "history-who"), when);
  }
  li.className = `history-item${h.mine ? " mine" : ""}${h.undone ? " undone" : ""}`;
  setText(li.children[0], h.activity);
  setPoints(li.children[1], h.points);
  setText(li.children[2], h.undone ? `${h.who} · undone` : h.who);
  const when = li.children[3];
  if (h.ms !== null) {
    when.dateTime = new Date(h.ms).toISOString();
    setText(when, h.when);
  } else {
    when.removeAttribute("datetime");
    setText(when, h.time ? h.time : "time unknown");
  }
  let undo = li.querySelector("button.undo");
  if (h.undoable && !undo) {
    undo = text("button", "Undo", "undo ghost small");
    undo.type = "button";
    undo.addEventListener("click", () => undoEntry(Number(li.dataset.key), undo));
    li.append(undo);
  } else if (!h.undoable && undo) {
    if (undo === document.activeElement) li.focus({ preventScroll: true });
    undo.remove();
    undo = null;
  }
  if (undo) undo.setAttribute("aria-label", `Undo “${h.activity}”, ${signed(h.points)} points`);
  return li;
}

function renderHistory(now) {
  const list = $("history");
  const more = $("history-more");
  const less = $("history-less");
  const ledger = state.ledger;
  const all = ledger.newestFirst;
  if (all.length === 0) {
    historyNodes = new Map();
    more.hidden = true;
    less.hidden = true;
    setText($("history-count"), "");
    let note = "Loading…";
    if (state.historyLoaded || state.historyFailed) {
      note = !state.historyLoaded
        ? "The history could not be loaded. Press Refresh to try again."
        : "Nothing done yet. Press “Done” on an activity to score.";
    }
    placeholder(list, note);
    return;
  }
  const names = new Map(state.tasks.map((t) => [t.tid, t.name]));
  const shown = all.slice(0, state.historyShown).map((e) => ({
    index: e.index,
    ms: e.ms,
    time: e.time,
    points: e.points,
    mine: e.uid === state.user.uid,
    undone: e.undoneBy >= 0,
    undoable: ledger.undoable(e, state.user.uid, now),
    who: who(e.uid),
    activity: names.has(e.tid) ? names.get(e.tid) || "(no name)" : `Activity #${e.tid}`,
    when: e.ms === null ? "" : describeWhen(e.ms, now),
  }));
  historyNodes = reconcile(list, shown, historyNodes, {
    key: (h) => String(h.index),
    sig: (h) => `${h.activity}\u0000${h.points}\u0000${h.who}\u0000${h.when}\u0000${h.undone}\u0000${h.undoable}`,
    fill: fillHistory,
  }).cache;
  const left = all.length - shown.length;
  more.hidden = left <= 0;
  setText(more, `Show ${Math.min(HISTORY_STEP, left)} more`);
  less.hidden = state.historyShown <= HISTORY_FIRST;
  setText($("history-count"), `${shown.length.toLocaleString()} of ${all.length.toLocaleString()}`);
}

function render() {
  renderUser();
  if (!state.user) return;
  const now = Date.now();
  renderFigures(now);
  renderActivities(now);
  renderChartSection(now);
  renderBoard(now);
  renderHistory(now);
}

// ---- actions ----------------------------------------------------------------------------------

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
  await Promise.all([loadRoster(), refresh()]);
  render();
}

function signOut() {
  remember(null);
  Object.assign(state, {
    tasks: [],
    tasksText: null,
    historyText: null,
    ledger: new Ledger(),
    tasksLoaded: false,
    historyLoaded: false,
    tasksFailed: false,
    historyFailed: "",
    updatedAt: null,
    historyShown: HISTORY_FIRST,
    filter: "",
  });
  $("filter").value = "";
  activityNodes = new Map();
  historyNodes = new Map();
  for (const id of ["activities", "history", "leaderboard", "chart"]) $(id).replaceChildren();
  chartSig = "";
  boardSig = "";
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

// A control that is busy says so and ignores presses, but keeps the focus (a disabled button
// would lose it).
async function busy(button, work) {
  if (button.getAttribute("aria-disabled") === "true") return;
  button.setAttribute("aria-disabled", "true");
  try {
    await work();
  } finally {
    button.removeAttribute("aria-disabled");
  }
}

function complete(tid, button) {
  const task = state.tasks.find((t) => t.tid === tid);
  if (!task) return;
  return busy(button, async () => {
    const time = new Date().toISOString();
    const reply = await api.completeTask(state.user.uid, task.tid, time, task.points);
    const outcome = api.explain("completeTask", reply, task.name);
    if (!outcome.ok) {
      report(outcome);
      return;
    }
    say("success", `${outcome.text} ${signed(task.points)} points.`, {
      label: "Undo",
      run: () => reverse(task.tid, task.points, task.name || "(no name)", () => doneButton(task.tid)),
    });
    await refresh();
  });
}

const doneButton = (tid) => document.querySelector(`#activities button.done[data-tid="${tid}"]`);

// Records the reversal of the user's latest completion of an activity in force (see stats.js for
// the rule), then puts the focus where `focusAfter()` says.
let reversing = false;
async function reverse(tid, points, name, focusAfter) {
  if (reversing) return;
  reversing = true;
  try {
    const reply = await api.completeTask(state.user.uid, tid, new Date().toISOString(), -points);
    const outcome = api.explain("completeTask", reply, name);
    if (outcome.ok) say("success", `Undone: “${name}”, ${signed(points)} points taken back.`);
    else report(outcome);
    await refresh();
  } finally {
    reversing = false;
    const target = focusAfter?.();
    if (target && !document.activeElement?.closest?.(".message")) target.focus();
  }
}

function undoEntry(index, button) {
  const entry = state.ledger.entries[index];
  if (!entry) return;
  const task = state.tasks.find((t) => t.tid === entry.tid);
  const name = task ? task.name || "(no name)" : `Activity #${entry.tid}`;
  const li = button.closest("li");
  return busy(button, () => reverse(entry.tid, entry.points, name, () => (li.isConnected ? li : $("history"))));
}

// ---- start ------------------------------------------------------------------------------------

function start() {
  state.remembered = recallNames();
  const period = load(localStorage, PERIOD_KEY, "all");
  state.period = ["week", "month", "all"].includes(period) ? period : "all";

  // The header's height, for scroll-padding-top: what gets the focus is never under it.
  const header = document.querySelector("header.top");
  const setHeader = () => document.documentElement.style.setProperty("--header-h", `${Math.ceil(header.getBoundingClientRect().height)}px`);
  new ResizeObserver(setHeader).observe(header);
  setHeader();

  header.addEventListener("focusin", () => $("messages").classList.add("below"));
  header.addEventListener("focusout", () => $("messages").classList.remove("below"));
  $("sign-in-form").addEventListener("submit", signIn);
  $("add-form").addEventListener("submit", addActivity);
  $("sign-out").addEventListener("click", signOut);
  $("refresh").addEventListener("click", async () => {
    await loadRoster();
    if (await refresh()) say("success", "Up to date.");
  });
  $("activities").addEventListener("click", (event) => {
    const button = event.target.closest("button.done");
    if (button) complete(Number(button.dataset.tid), button);
  });
  $("filter").addEventListener("input", (event) => {
    state.filter = event.target.value;
    applyFilter();
  });
  $("periods").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-period]");
    if (!button) return;
    state.period = button.dataset.period;
    store(localStorage, PERIOD_KEY, state.period);
    renderBoard(Date.now());
  });
  $("history-more").addEventListener("click", () => {
    const before = state.historyShown;
    state.historyShown += HISTORY_STEP;
    renderHistory(Date.now());
    // The last page: the button goes, and the focus to the first entry it brought.
    if ($("history-more").hidden) $("history").children[before]?.focus();
  });
  $("history-less").addEventListener("click", () => {
    state.historyShown = HISTORY_FIRST;
    renderHistory(Date.now());
    $("history-title").scrollIntoView({ block: "nearest" });
    ($("history-more").hidden ? $("history") : $("history-more")).focus();
  });
  let resizeTimer = null;
  // Others score too: look again now and then while the page is in view.
  setInterval(() => {
    if (state.user && document.visibilityState === "visible") refresh();
  }, 60_000);
  new ResizeObserver((entries) => {
    const width = entries[entries.length - 1].contentRect.width;
    if (!width || Math.round(width) === Math.round(chartWidth)) return;
    const first = chartWidth === 0;
    chartWidth = width;
    clearTimeout(resizeTimer);
    // The first width at once; while a window is being resized, once it rests.
    if (first) state.user && renderChartSection(Date.now());
    else resizeTimer = setTimeout(() => state.user && renderChartSection(Date.now()), 150);
  }).observe($("chart"));
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && state.user) refresh();
  });
  state.user = recall();
  render();
  if (state.user) {
    // The lists are asked for once the placeholders have been painted: the page shows at once,
    // whatever the size of the history still to come.
    requestAnimationFrame(() =>
      setTimeout(() => {
        loadRoster().then(render);
        refresh();
      }, 0),
    );
  } else {
    $("sign-in-name").focus();
  }
}

start();

