// The page's one state object. The actions (actions.js, loading.js, and messages.js for its fade)
// change it, then draw; the views (views/*.js) read it, and each writes only its own slot under
// `views`, what it keeps between two drawings. No other module keeps a mutable binding of its
// own, unless it says why where it stands.
// A new panel adds its slot to `views` here, and a new concern its fields, so that this file
// stays the one list of what the page holds. A slot is never replaced, only its fields change,
// so that a view may keep a reference to its own.

import { Ledger } from "./ledger.js";

export const HISTORY_FIRST = 15; // history entries shown at first
export const HISTORY_STEP = 50; // and added by each "Show more"

// What the page holds of the signed-in user's lists: all of it goes at sign-out.
function emptyLists() {
  return {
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
    filter: "",
    // With the household layer on: the completions held ({ position, generation }, sync.js) and
    // each activity's repeat rule (Map tid -> rule, chores.js).
    sync: null,
    chores: new Map(),
  };
}

export const state = {
  language: "en", // the page's language, a key of i18n.js's TABLES (page_language.js sets it)
  user: null, // { uid, name, role }
  period: "all", // of the leaderboard: "week", "month" or "all"
  roster: null, // Map uid -> name, or null without a roster
  members: [], // the roster's [{ uid, name, role }], by number; [] without one
  // The household layer: `on` once /household/roster answered (null: not asked yet, or no
  // answer); `tables` false once a route said the database has no household tables, with the
  // tool's `command`; `asking` the roster request under way, which a load waits for.
  household: { on: null, tables: null, command: "", told: false, asking: null },
  remembered: new Map(), // uid -> name of those who signed in on this browser
  ...emptyLists(),
  // One load at a time (loading.js): the one running, and the one asked for meanwhile.
  loads: { running: null, queued: null },
  reversing: false, // an undo is being recorded; presses meanwhile are ignored
  // Ticks kept on this device until the service has them (offline_queue.js, sending.js): they
  // belong to the device, not to who is signed in, and stay over a sign-out.
  waiting: [],
  sending: { chain: Promise.resolve(), timer: null, unsaved: false },
  worker: { reloading: false }, // a new version of the page's files took over (page_worker.js)
  // The copy of the completions kept on this device (completions_store.js): its store
  // (undefined until first used, null without IndexedDB), and the chain of its writes, so that
  // they land in the order they were made. Like the ticks waiting, it belongs to the device.
  copy: { store: undefined, writing: Promise.resolve() },
  messageTimer: null, // the fade of the message shown (messages.js)
  // What each panel keeps between drawings: the nodes of its list by key, the signature of what
  // it drew last (to skip a drawing that would change nothing), a pending batch.
  views: {
    today: { nodes: new Map() },
    activities: { nodes: new Map(), timer: null },
    editor: { tid: null, turns: [] }, // the activity whose rule the dialog edits; turns picked
    chart: { sig: "", width: 0 }, // width: the box's, from a ResizeObserver (0: not known yet)
    board: { sig: "" },
    history: { nodes: new Map() },
    waiting: { sig: "" },
  },
};

// Forgets the signed-in user's lists (sign-out). The views forget their own slots (render.js).
export function forgetLists() {
  Object.assign(state, emptyLists());
}

// Whether the signed-in user sees the controls of the repeat rules: an admin by the roster (or
// by the sign-in reply), with the layer on and its tables there.
export function choresEditable() {
  const role = state.members.find((m) => m.uid === state.user?.uid)?.role ?? state.user?.role;
  return role === "admin" && state.household.on === true && state.household.tables !== false;
}

// The names the rows need (rows.js): who "You" is, the roster, the names remembered here.
export function knownNames() {
  return { me: state.user?.uid, roster: state.roster, remembered: state.remembered };
}
