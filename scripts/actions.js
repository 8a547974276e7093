// What the user's presses do: each changes the state, asks the service where it must, and draws.
// app.js puts them on the page's controls.

import * as api from "./api.js";
import { parseChores, ruleFromForm } from "./chores.js";
import { keptOverSignOut } from "./completions_store.js";
import { dayKey } from "./days.js";
import { $ } from "./dom.js";
import { t } from "./i18n.js";
import { checkActivity } from "./input_rules.js";
import { forgetCopy, loadRoster, refresh } from "./loading.js";
import { report, say } from "./messages.js";
import { activityName, activityTitle } from "./names.js";
import { makeTick } from "./offline_queue.js";
import { forgetPanels, render } from "./render.js";
import { dropWaiting, sendTick, sendWaiting } from "./sending.js";
import { chosenName, loadSignInNames } from "./sign_in.js";
import { forgetLists, HISTORY_FIRST, HISTORY_STEP, state } from "./state.js";
import { saveNames, savePeriod, saveUser, userIsKept } from "./storage.js";
import { signed } from "./text_forms.js";
import * as activities from "./views/activities.js";
import * as board from "./views/board.js";
import * as editor from "./views/chore_editor.js";
import * as history from "./views/history.js";

// The signed-in user, kept in this tab, or on this device when `keep` ("Keep me signed in"); a
// name that signs in is remembered on this browser. Signing out (null) forgets it in both.
function remember(user, keep = false) {
  state.user = user;
  saveUser(user, keep);
  if (user) {
    state.remembered.set(user.uid, user.name);
    saveNames(state.remembered);
  }
}

function fieldError(input, errorBox, message) {
  errorBox.textContent = message;
  if (message) {
    input.setAttribute("aria-invalid", "true");
    input.focus();
  } else {
    input.removeAttribute("aria-invalid");
  }
}

export async function signIn(event) {
  event.preventDefault();
  const nameInput = $("sign-in-name");
  const passwordInput = $("sign-in-password");
  const errorBox = $("sign-in-error");
  nameInput.removeAttribute("aria-invalid");
  passwordInput.removeAttribute("aria-invalid");
  const name = chosenName();
  if (name === "") {
    fieldError(nameInput, errorBox, t("signIn.enterName"));
    return;
  }
  if (passwordInput.value === "") {
    fieldError(passwordInput, errorBox, t("signIn.enterPassword"));
    return;
  }
  errorBox.textContent = "";
  const button = $("sign-in-button");
  button.disabled = true;
  const reply = await api.login(name, passwordInput.value);
  button.disabled = false;
  const outcome = api.explain("login", reply);
  const user = reply.data;
  if (!outcome.ok || !user || !Number.isInteger(user.uid)) {
    const message = outcome.ok ? t("signIn.unreadable") : outcome.text;
    errorBox.textContent = message; // read out by its live region, beside the field it is about
    passwordInput.select();
    passwordInput.focus();
    return;
  }
  passwordInput.value = "";
  remember({ uid: user.uid, name: user.name, role: user.role }, $("sign-in-keep").checked);
  say("success", t("signIn.welcome", { name: user.name }));
  render();
  $("main").focus();
  await Promise.all([loadRoster(), refresh()]);
  render();
  sendWaiting();
}

export function signOut() {
  // The copy of the completions stays on a device that keeps its user, and goes on one that may
  // be shared (completions_store.js says why).
  if (!keptOverSignOut(userIsKept())) forgetCopy();
  remember(null);
  forgetLists();
  $("filter").value = "";
  forgetPanels();
  render();
  say("success", t("signIn.signedOut"));
  focusSignIn();
  loadSignInNames();
}

export async function addActivity(event) {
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

export function complete(tid, button) {
  const task = state.tasks.find((t) => t.tid === tid);
  if (!task) return;
  return busy(button, async () => {
    const tick = makeTick(state.user.uid, task.tid, task.points, task.name, Date.now());
    const { verdict, outcome } = await sendTick(tick);
    if (verdict === "unanswered") {
      say("warning", `${outcome.text} ${waitingNote(activityTitle(task.name))}`);
      return;
    }
    if (verdict === "refused") {
      report(outcome);
      return;
    }
    say("success", t("done.points", { text: outcome.text, points: signed(task.points) }), {
      label: t("message.undo"),
      run: () =>
        reverse(task.tid, task.points, activityTitle(task.name), () => doneButton(task.tid)),
    });
    await refresh();
  });
}

const waitingNote = (name) => t(state.sending.unsaved ? "done.waitsTab" : "done.waits", { name });

const doneButton = (tid) =>
  document.querySelector(`#activities button.done[data-tid="${tid}"]`) ??
  document.querySelector(`#due button.done[data-tid="${tid}"]`);

// Records the reversal of the user's latest completion of an activity in force (see ledger.js for
// the rule), then puts the focus where `focusAfter()` says. A reversal without an answer waits
// like a Done.
async function reverse(tid, points, name, focusAfter) {
  if (state.reversing) return;
  state.reversing = true;
  try {
    const tick = makeTick(state.user.uid, tid, -points, name, Date.now());
    const { verdict, outcome } = await sendTick(tick);
    if (verdict === "stored") say("success", t("done.undone", { name, points: signed(points) }));
    else if (verdict === "refused") report(outcome);
    else say("warning", `${outcome.text} ${waitingNote(name)}`);
    await refresh();
  } finally {
    state.reversing = false;
    const target = focusAfter?.();
    if (target && !document.activeElement?.closest?.(".message")) target.focus();
  }
}

// The Undo of history entry `index`, pressed on `button`.
export function undoEntry(index, button) {
  const entry = state.ledger.entries[index];
  if (!entry) return;
  const name = activityName(new Map(state.tasks.map((t) => [t.tid, t.name])), entry.tid);
  const li = button.closest("li");
  return busy(button, () =>
    reverse(entry.tid, entry.points, name, () => (li.isConnected ? li : $("history"))),
  );
}

// Refresh: the roster and the lists again, and a word when both are up to date.
export async function refreshNow() {
  await loadRoster();
  if (await refresh()) {
    say("success", t("refresh.upToDate"));
    await sendWaiting();
  }
}

export function setFilter(value) {
  state.filter = value;
  activities.applyFilter();
}

export function choosePeriod(period) {
  state.period = period;
  savePeriod(state.period);
  board.render(Date.now());
}

export function showMore() {
  const before = state.historyShown;
  state.historyShown += HISTORY_STEP;
  history.render(Date.now());
  // The last page: the button goes, and the focus to the first entry it brought.
  if ($("history-more").hidden) $("history").children[before]?.focus();
}

export function showLatest() {
  state.historyShown = HISTORY_FIRST;
  history.render(Date.now());
  $("history-title").scrollIntoView({ block: "nearest" });
  ($("history-more").hidden ? $("history") : $("history-more")).focus();
}

// The admin's "Repeat" on an activity: the dialog for its rule.
export function editChore(tid) {
  editor.open(tid);
}

export function cancelChore() {
  const tid = state.views.editor.tid;
  editor.close();
  document.querySelector(`#activities button.repeat[data-tid="${tid}"]`)?.focus();
}

// Save in the dialog: the rule checked here, then sent; the service's message when it refuses
// it. A database without the household tables is told once, and the page goes on without them.
export async function saveChore(event) {
  event.preventDefault();
  const tid = state.views.editor.tid;
  const task = state.tasks.find((t) => t.tid === tid);
  if (!task) return editor.close();
  const checked = ruleFromForm({ ...editor.read(), since: dayKey(Date.now()) });
  if (checked.error) return editor.refuse(checked.error);
  const button = $("chore-save");
  button.disabled = true;
  const reply = await api.setChore(checked.rule);
  button.disabled = false;
  const outcome = api.explainChore(reply, activityTitle(task.name));
  if (!outcome.ok) {
    if (api.missingTables(reply)) {
      editor.close();
      await refresh(); // it learns there are no tables, says so once, and hides the controls
      return;
    }
    return editor.refuse(outcome.text);
  }
  const stored = parseChores({ chores: [reply.data] })?.get(tid);
  if (stored && (stored.repeat !== "none" || stored.assign !== "anyone")) {
    state.chores.set(tid, stored);
  } else {
    state.chores.delete(tid);
  }
  cancelChore();
  report(outcome);
  render();
  await refresh();
}

// "Don't send" on a waiting tick.
export function dropTick(index) {
  const tick = state.waiting[index];
  if (tick) return dropWaiting(tick);
}

// The sign-in form's first field: the list of names when it shows, else the name.
export function focusSignIn() {
  ($("sign-in-pick").hidden ? $("sign-in-name") : $("sign-in-member")).focus();
}
