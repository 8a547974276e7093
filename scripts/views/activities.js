// The activities: one node per activity, kept by activity number, with the filter applied to them
// in place (nodes are hidden, never rebuilt, as the filter changes).

import { dayText, nextDue, ruleText } from "../chores.js";
import { dayNumberOf } from "../days.js";
import { $, placeholder, setPoints, setText, text } from "../dom.js";
import { number, t as tr } from "../i18n.js";
import { reconcile } from "../keyed_list.js";
import { activityTitle, nameFor } from "../names.js";
import { activityRows } from "../rows.js";
import { choresEditable, knownNames, state } from "../state.js";

// New nodes made in one task; a longer list is finished in the tasks after it.
const ACTIVITY_BATCH = 60;
const view = state.views.activities;

function fill(row, li) {
  if (!li) {
    li = document.createElement("li");
    li.className = "activity";
    const name = document.createElement("span");
    name.className = "activity-name";
    name.append(
      text("span", "", "activity-title"),
      text("span", "", "activity-rule"),
      text("span", "", "activity-last"),
    );
    const done = document.createElement("button");
    done.type = "button";
    done.className = "done";
    done.textContent = tr("activities.done");
    li.append(name, text("span", ""), done);
  }
  const title = activityTitle(row.name);
  setText(li.querySelector(".activity-title"), title);
  setText(li.querySelector(".activity-rule"), row.rule);
  setText(li.querySelector(".activity-last"), row.last);
  // The admin's control of the activity's repeat rule (views/chore_editor.js).
  let edit = li.querySelector("button.repeat");
  if (row.editable && !edit) {
    edit = text("button", tr("activities.repeat"), "repeat ghost small");
    edit.type = "button";
    li.insertBefore(edit, li.querySelector("button.done"));
  } else if (!row.editable && edit) {
    edit.remove();
    edit = null;
  }
  if (edit) {
    edit.dataset.tid = String(row.tid);
    edit.setAttribute("aria-label", tr("activities.repeatLabel", { name: title }));
  }
  setPoints(li.children[1], row.points);
  const done = li.querySelector("button.done");
  done.dataset.tid = String(row.tid);
  done.setAttribute(
    "aria-label",
    tr("activities.doneLabel", { name: title, points: number(row.points) }),
  );
  li.dataset.name = title.toLocaleLowerCase();
  return li;
}

export function render(now) {
  const list = $("activities");
  list.setAttribute("aria-busy", String(!state.tasksLoaded));
  if (state.tasks.length === 0) {
    view.nodes = new Map();
    let note = tr("common.loading");
    if (state.tasksLoaded || state.tasksFailed) {
      note =
        state.tasksFailed && !state.tasksLoaded ? tr("activities.failed") : tr("activities.none");
    }
    placeholder(list, note);
    renderFilterCount(0, 0);
    return;
  }
  const editable = choresEditable();
  const today = dayNumberOf(now);
  const nameOf = (uid) => nameFor(uid, state.roster, state.remembered);
  // Each repeating chore says how it repeats and when it is next due.
  const rows = activityRows(state.tasks, state.ledger, knownNames(), now).map((t) => {
    const rule = state.household.on ? state.chores.get(t.tid) : undefined;
    const next = state.historyLoaded ? nextDue(rule, state.ledger) : null;
    let when = "";
    if (next) {
      when =
        next.due <= today
          ? tr("activities.dueNow")
          : tr("activities.next", { day: dayText(next.due) });
    }
    return { ...t, rule: `${ruleText(rule, nameOf)}${when}`, editable };
  });
  const result = reconcile(list, rows, view.nodes, {
    key: (t) => String(t.tid),
    sig: (t) => `${t.name}\u0000${t.points}\u0000${t.last}\u0000${t.rule}\u0000${t.editable}`,
    fill,
    budget: ACTIVITY_BATCH,
  });
  view.nodes = result.cache;
  applyFilter();
  // A long list is drawn in batches, the first screenful at once and the rest right after, so
  // that no single task of the page runs long.
  if (!result.done && !view.timer) {
    view.timer = setTimeout(() => {
      view.timer = null;
      if (state.user) render(Date.now());
    }, 0);
  }
}

// Shows the activities whose name holds state.filter, and says how many.
export function applyFilter() {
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
    setText(none, tr("activities.noMatch", { filter: state.filter.trim() }));
  } else if (none) {
    none.remove();
  }
  renderFilterCount(shown, all);
}

function renderFilterCount(shown, all) {
  setText(
    $("filter-count"),
    state.filter.trim() === ""
      ? all > 0
        ? tr("activities.inAll", { count: number(all) })
        : ""
      : tr("activities.shownOf", { shown: number(shown), all: number(all) }),
  );
}

// Sign-out: no node of the last user's list is kept. A batch still pending draws nothing, as
// nobody is signed in.
export function forget() {
  view.nodes = new Map();
  $("activities").replaceChildren();
}
