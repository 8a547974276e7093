// Loading the lists and the roster into the state, then drawing.

import * as api from "./api.js";
import { Ledger } from "./ledger.js";
import { report } from "./messages.js";
import { parseRoster } from "./names.js";
import { render } from "./render.js";
import { state } from "./state.js";
import { yieldToMain } from "./yield_to_main.js";

export async function loadRoster() {
  try {
    const response = await fetch("/scripts/roster.json", { cache: "no-cache" });
    state.roster = response.ok ? parseRoster(await response.json()) : null;
  } catch {
    state.roster = null; // no roster, or not JSON: remembered names, then "User #n"
  }
}

async function fetchLists() {
  const [tasksReply, historyReply] = await Promise.all([
    api.call("GET", "/getTasks", undefined, { parse: false }),
    api.getHistory({ parse: false }),
  ]);
  // Each step in a task of its own, so that a year of history never holds the page for long.
  const tasks = api.readList("getTasks", tasksReply, "tasks", state.tasksText);
  await yieldToMain();
  const history = api.readList("getHistory", historyReply, "history", state.historyText);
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
      state.ledger = await Ledger.renewed(state.ledger, history.list);
      state.historyText = historyReply.text;
    }
    // Only now: a render meanwhile (the roster arriving, a resize) still shows placeholders.
    state.historyLoaded = true;
    state.updatedAt = Date.now();
  }
  // One message is enough; the more serious one wins.
  const outcomes = [tasks.outcome, history.outcome];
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
