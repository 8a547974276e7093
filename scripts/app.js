// Starts the page: puts the actions on the page's controls, reads what this browser kept, draws,
// and loads the lists. The page's modules, one concept each:
//   state.js         the one state object
//   actions.js       what the controls do; loading.js loads the lists and the roster
//   sync.js          only the new completions, with the household layer on; chores.js what is due
//   render.js        draws the page from the state, a view per panel (views/*.js)
//   messages.js      the one message over the header
//   dom.js           making and changing nodes; bar_chart.js draws the chart
//   without the DOM, checked under node (tests/browser/unit/): ledger.js (figures, undo),
//   days.js, names.js, rows.js (what each list shows), input_rules.js, text_forms.js,
//   keyed_list.js (reconcile), storage.js, api.js (replies and what they mean)
// A refresh changes only what changed: the lists are kept as nodes keyed by activity and by
// history row, so that the focused control, the scroll position and everything unchanged stay.

import * as actions from "./actions.js";
import { $ } from "./dom.js";
import { warmFormats } from "./i18n.js";
import { loadRoster, refresh } from "./loading.js";
import { applyLanguage } from "./page_language.js";
import { registerWorker } from "./page_worker.js";
import { render } from "./render.js";
import { recallWaiting, sendWaiting } from "./sending.js";
import { followPick, loadSignInNames } from "./sign_in.js";
import { state } from "./state.js";
import { recallNames, recallPeriod, recallUser, userIsKept } from "./storage.js";
import * as chart from "./views/chart.js";
import * as chore from "./views/chore_editor.js";

function start() {
  applyLanguage();
  warmFormats();
  state.remembered = recallNames();
  state.period = recallPeriod();

  // The header's height, for scroll-padding-top: what gets the focus is never under it.
  const header = document.querySelector("header.top");
  const setHeader = () =>
    document.documentElement.style.setProperty(
      "--header-h",
      `${Math.ceil(header.getBoundingClientRect().height)}px`,
    );
  new ResizeObserver(setHeader).observe(header);
  setHeader();

  header.addEventListener("focusin", () => $("messages").classList.add("below"));
  header.addEventListener("focusout", () => $("messages").classList.remove("below"));
  $("sign-in-form").addEventListener("submit", actions.signIn);
  $("sign-in-member").addEventListener("change", followPick);
  $("add-form").addEventListener("submit", actions.addActivity);
  $("sign-out").addEventListener("click", actions.signOut);
  $("refresh").addEventListener("click", actions.refreshNow);
  $("activities").addEventListener("click", (event) => {
    const button = event.target.closest("button.done");
    if (button) actions.complete(Number(button.dataset.tid), button);
  });
  $("activities").addEventListener("click", (event) => {
    const button = event.target.closest("button.repeat");
    if (button) actions.editChore(Number(button.dataset.tid));
  });
  $("due").addEventListener("click", (event) => {
    const button = event.target.closest("button.done");
    if (button) actions.complete(Number(button.dataset.tid), button);
  });
  $("chore-form").addEventListener("submit", actions.saveChore);
  $("chore-form").addEventListener("change", chore.changed);
  $("chore-cancel").addEventListener("click", actions.cancelChore);
  $("filter").addEventListener("input", (event) => actions.setFilter(event.target.value));
  $("periods").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-period]");
    if (button) actions.choosePeriod(button.dataset.period);
  });
  $("history").addEventListener("click", (event) => {
    const button = event.target.closest("button.undo");
    if (button) actions.undoEntry(Number(button.closest("li").dataset.key), button);
  });
  $("waiting-list").addEventListener("click", (event) => {
    const button = event.target.closest("button.drop");
    if (button) actions.dropTick(Number(button.dataset.index));
  });
  // Ticks kept on this device: another tab may add or send them; they go out once the service
  // answers again (the network back, a refresh that worked, the page in view again).
  recallWaiting();
  addEventListener("storage", (event) => {
    if (event.key === null || event.key === "scorekeeper.waiting") {
      recallWaiting();
      render();
    }
  });
  addEventListener("online", () => sendWaiting());
  $("history-more").addEventListener("click", actions.showMore);
  $("history-less").addEventListener("click", actions.showLatest);
  // Others score too: look again now and then while the page is in view.
  setInterval(() => {
    if (state.user && document.visibilityState === "visible") refresh().then(sendWaiting);
  }, 60_000);
  chart.watchWidth();
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && state.user) refresh().then(sendWaiting);
  });
  state.user = recallUser();
  // Kept signed in: ticked when it was last time, and by default in the installed app (a phone's
  // own), never by default in a browser tab, which may be a shared computer's.
  $("sign-in-keep").checked = userIsKept() || matchMedia("(display-mode: standalone)").matches;
  render();
  if (state.user) {
    // The lists are asked for once the placeholders have been painted: the page shows at once,
    // whatever the size of the history still to come.
    requestAnimationFrame(() =>
      setTimeout(() => {
        loadRoster().then(render);
        refresh().then(sendWaiting);
      }, 0),
    );
  } else {
    actions.focusSignIn();
    loadSignInNames().then(() => {
      if (!state.user && document.activeElement === $("sign-in-name")) actions.focusSignIn();
    });
  }
}

start();
// Once the page has loaded, so that installing the worker does not compete with the first lists.
if (document.readyState === "complete") registerWorker();
else addEventListener("load", registerWorker, { once: true });
