// The history: the newest state.historyShown entries, one node per entry kept by row number, with
// "Show more" and "Show the latest only". An entry's Undo button is handled by actions.undoEntry,
// through the one listener that app.js puts on the list.

import { $, placeholder, setPoints, setText, text } from "../dom.js";
import { number, plural, t } from "../i18n.js";
import { reconcile } from "../keyed_list.js";
import { historyRows } from "../rows.js";
import { HISTORY_FIRST, HISTORY_STEP, knownNames, state } from "../state.js";
import { signed } from "../text_forms.js";

const view = state.views.history;

function fill(h, li) {
  if (!li) {
    li = document.createElement("li");
    li.tabIndex = -1; // where the focus goes when its Undo button goes
    const when = document.createElement("time");
    when.className = "history-when";
    li.append(
      text("span", "", "history-activity"),
      text("span", ""),
      text("span", "", "history-who"),
      when,
    );
  }
  li.className = `history-item${h.mine ? " mine" : ""}${h.undone ? " undone" : ""}`;
  setText(li.children[0], h.activity);
  setPoints(li.children[1], h.points);
  setText(li.children[2], h.undone ? t("history.undone", { who: h.who }) : h.who);
  const when = li.children[3];
  if (h.ms !== null) {
    when.dateTime = new Date(h.ms).toISOString();
    setText(when, h.when);
  } else {
    when.removeAttribute("datetime");
    setText(when, h.time ? h.time : t("history.timeUnknown"));
  }
  let undo = li.querySelector("button.undo");
  if (h.undoable && !undo) {
    undo = text("button", t("history.undo"), "undo ghost small");
    undo.type = "button";
    li.append(undo);
  } else if (!h.undoable && undo) {
    if (undo === document.activeElement) li.focus({ preventScroll: true });
    undo.remove();
    undo = null;
  }
  if (undo) {
    undo.setAttribute(
      "aria-label",
      t("history.undoLabel", { name: h.activity, points: signed(h.points) }),
    );
  }
  return li;
}

export function render(now) {
  const list = $("history");
  const more = $("history-more");
  const less = $("history-less");
  const all = state.ledger.newestFirst;
  if (all.length === 0) {
    view.nodes = new Map();
    more.hidden = true;
    less.hidden = true;
    setText($("history-count"), "");
    let note = t("common.loading");
    if (state.historyLoaded || state.historyFailed) {
      note = t(!state.historyLoaded ? "history.failed" : "history.none");
    }
    placeholder(list, note);
    return;
  }
  const shown = historyRows(state.ledger, state.tasks, knownNames(), state.historyShown, now);
  view.nodes = reconcile(list, shown, view.nodes, {
    key: (h) => String(h.index),
    sig: (h) =>
      `${h.activity}\u0000${h.points}\u0000${h.who}\u0000${h.when}\u0000${h.undone}\u0000${h.undoable}`,
    fill,
  }).cache;
  const left = all.length - shown.length;
  more.hidden = left <= 0;
  setText(more, plural("history.more", Math.min(HISTORY_STEP, left)));
  less.hidden = state.historyShown <= HISTORY_FIRST;
  setText(
    $("history-count"),
    t("history.count", { shown: number(shown.length), all: number(all.length) }),
  );
}

// Sign-out: no node of the last user's history is kept.
export function forget() {
  view.nodes = new Map();
  $("history").replaceChildren();
}
