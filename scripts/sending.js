// Sending ticks (Done and Undo) to the service, through the ticks kept on this device
// (offline_queue.js): a tick is kept before its request goes out and dropped once the service has
// answered for it, so that neither a lost reply nor a closed tab loses it, and a tick that waits
// is sent again once the service answers, after a look in the completions (never twice).
// One sender at a time across this browser's tabs (a Web Lock), so that two tabs never send the
// same tick; within one tab, a chain of promises does the same where Web Locks are missing.

import * as api from "./api.js";
import { plural } from "./i18n.js";
import { refresh } from "./loading.js";
import { report, say } from "./messages.js";
import { recallTicks, saveTicks, settle, updateTick, verdict } from "./offline_queue.js";
import { render } from "./render.js";
import { state } from "./state.js";

const RETRY_MS = 20_000; // how often waiting ticks are tried again while the page is open

function exclusively(work) {
  if (globalThis.navigator?.locks?.request) {
    return navigator.locks.request("scorekeeper.sending", work);
  }
  const run = state.sending.chain.then(work);
  state.sending.chain = run.catch(() => {});
  return run;
}

function keep(ticks) {
  state.waiting = ticks;
  state.sending.unsaved = !saveTicks(ticks);
}

// Sends one tick's request, the tick marked as gone out first (its reply may be lost). Gives the
// reply; the tick stays kept only when the service did not answer for it.
async function attempt(tick) {
  keep(updateTick(recallTicks(), tick, (t) => ({ ...t, tried: true })));
  const reply = await api.completeTask(tick.uid, tick.tid, tick.time, tick.pointsGained);
  if (verdict(reply) !== "unanswered") {
    keep(updateTick(recallTicks(), tick, () => null));
  }
  return reply;
}

// Sends a new tick (makeTick). Gives { verdict, outcome } for the caller's message; a tick that
// is "unanswered" waits on this device and is sent later by sendWaiting().
export async function sendTick(tick) {
  const reply = await exclusively(async () => {
    keep([...recallTicks(), tick]);
    render();
    return attempt(tick);
  });
  render();
  const v = verdict(reply);
  if (v === "unanswered") planRetry();
  return { verdict: v, outcome: api.explain("completeTask", reply, tick.name) };
}

// Sends the ticks that wait, oldest first, once the service answers: the lists are loaded again
// first, every tick found in the completions is done, and the others are sent one after another
// until one gets no answer. Gives how many were sent or found stored.
export function sendWaiting() {
  if (!state.user || recallTicks().length === 0) return Promise.resolve(0);
  return exclusively(async () => {
    if (recallTicks().length === 0) return 0;
    const loaded = await refresh();
    if (!loaded || state.historyFailed) {
      planRetry();
      return 0;
    }
    const { stored, waiting } = settle(recallTicks(), state.ledger.rows);
    keep(waiting);
    let done = stored.length;
    for (const tick of waiting) {
      const reply = await attempt(tick);
      const v = verdict(reply);
      if (v === "unanswered") break;
      if (v === "stored") done++;
      else report(api.explain("completeTask", reply, tick.name));
    }
    if (state.waiting.length > 0) planRetry();
    if (done > 0) {
      say("success", plural("done.sent", done));
      await refresh();
    }
    render();
    return done;
  });
}

function planRetry() {
  if (state.sending.timer) return;
  state.sending.timer = setTimeout(() => {
    state.sending.timer = null;
    sendWaiting();
  }, RETRY_MS);
}

// Forgets one waiting tick without sending it (its "Don't send" button).
export function dropWaiting(tick) {
  return exclusively(async () => {
    keep(updateTick(recallTicks(), tick, () => null));
    render();
  });
}

// The ticks kept here, as another tab may have changed them.
export function recallWaiting() {
  state.waiting = recallTicks();
}
