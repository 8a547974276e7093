// Loading the lists and the roster into the state, then drawing.

import * as api from "./api.js";
import { parseChores } from "./chores.js";
import { dropCopy, indexedDbStore, saveCopy } from "./completions_store.js";
import { t } from "./i18n.js";
import { Ledger } from "./ledger.js";
import { report, say } from "./messages.js";
import { parseMembers, rosterNames } from "./names.js";
import { render } from "./render.js";
import { state } from "./state.js";
import { syncCompletions } from "./sync.js";
import { yieldToMain } from "./yield_to_main.js";

// The household's roster, which also tells whether the service has the household layer on:
// a 200 with members turns it on, a plain 404 (no such route) off, and the page then names
// people by the sign-ins remembered here. Any other answer changes nothing known.
export function loadRoster() {
  const household = state.household;
  household.asking = api.getRoster().then((reply) => {
    household.asking = null;
    const members = reply.status === 200 ? parseMembers(reply.data) : null;
    if (members) {
      household.on = true;
      state.members = members;
      state.roster = rosterNames(members);
    } else if (reply.status === 404 || household.on === null) {
      household.on = false;
      state.members = [];
      state.roster = null;
    }
  });
  return household.asking;
}

// A household route said the database has no household tables: the page goes on without what
// needs them, and says once which command adds them.
function noTables(command) {
  const household = state.household;
  household.tables = false;
  household.command = command;
  if (!household.told) {
    household.told = true;
    say("warning", t("chores.noTables", { command }));
  }
}

// The store of the copy of the completions kept on this device, made once (null without
// IndexedDB).
function copyStore() {
  const copy = state.copy;
  if (copy.store === undefined) {
    try {
      copy.store = indexedDbStore();
    } catch {
      copy.store = null; // a browser that forbids it here (a sandbox, some private windows)
    }
  }
  return copy.store;
}

// Queues writes of the copy after those queued before; never fails.
function keepCopy(writes) {
  if (writes.length === 0) return state.copy.writing;
  const store = copyStore();
  state.copy.writing = state.copy.writing.then(() => saveCopy(store, writes));
  return state.copy.writing;
}

// Forgets the copy kept on this device (a sign-out on a device that does not keep its user).
export function forgetCopy() {
  const store = copyStore();
  state.copy.writing = state.copy.writing.then(() => dropCopy(store));
  return state.copy.writing;
}

// The completions, by the household route when the layer is on (only what is new), else by
// /getHistory. Gives { outcome, ledger } (ledger null: unchanged or failed).
// Holding none yet (a new visit, a sign-in), it starts from the copy kept on this device
// (sync.js's syncCompletions).
async function fetchCompletions(layer) {
  if (layer) {
    // The writes of the copy from before (a sign-out's drop) land before it is read.
    if (!state.sync) await state.copy.writing;
    const get = (path) => api.call("GET", path);
    const read = await syncCompletions(state.sync, state.ledger, get, copyStore());
    if (read.ledger) {
      const ledger = read.ledger;
      keepCopy(read.writes);
      state.sync = read.held;
      return { outcome: { ok: true, level: "success", text: "" }, ledger };
    }
    if (read.kind === "failed") {
      return { outcome: { ok: false, level: "error", text: read.text }, ledger: null };
    }
    noTables(read.command);
  }
  state.sync = null;
  const reply = await api.getHistory({ parse: false });
  const history = api.readList("getHistory", reply, "history", state.historyText);
  if (!history.same) await yieldToMain();
  if (!history.outcome.ok || history.same) return { outcome: history.outcome, ledger: null };
  // A few rows added at the end (the usual case) are added to the ledger; anything else (the
  // first load too) builds a new one, in slices, and swaps it in whole.
  const ledger = await Ledger.renewed(state.ledger, history.list);
  state.historyText = reply.text;
  return { outcome: history.outcome, ledger };
}

// The repeat rules, with the layer on and its tables there. Gives the outcome to report, if any.
async function fetchChores() {
  const reply = await api.getChores();
  const command = api.missingTables(reply);
  if (command) {
    noTables(command);
    return null;
  }
  const rules = reply.status === 200 ? parseChores(reply.data) : null;
  if (!rules) {
    return {
      ok: false,
      level: "warning",
      text: t("chores.failed", { status: reply.status }),
    };
  }
  state.household.tables = true;
  state.chores = rules;
  return null;
}

async function fetchLists() {
  const tasksAsked = api.call("GET", "/getTasks", undefined, { parse: false });
  // Whether the layer is on decides how the completions are asked for.
  await state.household.asking;
  const layer = state.household.on === true && state.household.tables !== false;
  const [tasksReply, completions, choresOutcome] = await Promise.all([
    tasksAsked,
    fetchCompletions(layer),
    layer ? fetchChores() : null,
  ]);
  // Each step in a task of its own, so that a year of history never holds the page for long.
  const tasks = api.readList("getTasks", tasksReply, "tasks", state.tasksText);
  await yieldToMain();
  const history = completions;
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
    if (history.ledger) state.ledger = history.ledger;
    // Only now: a render meanwhile (the roster arriving, a resize) still shows placeholders.
    state.historyLoaded = true;
    state.updatedAt = Date.now();
  }
  // One message is enough; the more serious one wins.
  const outcomes = [tasks.outcome, history.outcome, choresOutcome ?? tasks.outcome];
  const worst =
    outcomes.find((o) => o.level === "error") ?? outcomes.find((o) => o.level === "warning");
  if (worst) report(worst);
  render();
  return tasks.outcome.ok && history.outcome.ok;
}

// Loads both lists and draws; gives whether both loaded. One load at a time; a refresh asked for
// meanwhile runs once more after it, so that it sees what was just recorded.
export function refresh() {
  const loads = state.loads;
  if (!loads.running) {
    loads.running = fetchLists().finally(() => {
      loads.running = null;
    });
    return loads.running;
  }
  loads.queued ??= loads.running.then(() => {
    loads.queued = null;
    return refresh();
  });
  return loads.queued;
}
