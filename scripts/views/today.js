// "Today": the repeating chores due today or overdue, the signed-in user's first, each with a
// one-tap Done (handled by actions.complete, through the one listener app.js puts on the list).
// It shows only when the household layer is on; without its tables, it says what adds them.

import { todayChores, dueText, whoText } from "../chores.js";
import { dayNumberOf } from "../days.js";
import { $, placeholder, setPoints, setText, text } from "../dom.js";
import { number, t } from "../i18n.js";
import { reconcile } from "../keyed_list.js";
import { activityTitle, nameFor } from "../names.js";
import { choresEditable, state } from "../state.js";

const view = state.views.today;

function fill(c, li) {
  if (!li) {
    li = document.createElement("li");
    const name = document.createElement("span");
    name.className = "activity-name";
    name.append(text("span", "", "activity-title"), text("span", "", "today-when"));
    const done = document.createElement("button");
    done.type = "button";
    done.className = "done";
    done.textContent = t("activities.done");
    li.append(name, text("span", ""), done);
  }
  li.className = `activity today-item${c.mine ? " mine" : ""}${c.overdue ? " overdue" : ""}`;
  setText(li.querySelector(".activity-title"), c.title);
  setText(li.querySelector(".today-when"), t("today.when", { when: c.when, who: c.who }));
  setPoints(li.children[1], c.points);
  const done = li.querySelector("button.done");
  done.dataset.tid = String(c.tid);
  done.setAttribute(
    "aria-label",
    t("activities.doneLabel", { name: c.title, points: number(c.points) }),
  );
  return li;
}

export function render(now) {
  const card = $("today-card");
  const household = state.household;
  card.hidden = household.on !== true;
  if (card.hidden) return;
  const list = $("due");
  const note = $("today-note");
  if (household.tables === false) {
    view.nodes = new Map();
    list.replaceChildren();
    setText(note, t("today.noTables", { command: household.command }));
    return;
  }
  if (!state.tasksLoaded || !state.historyLoaded) {
    view.nodes = new Map();
    setText(note, "");
    placeholder(list, t(state.historyFailed ? "today.failed" : "common.loading"));
    return;
  }
  const me = state.user.uid;
  const today = dayNumberOf(now);
  const nameOf = (uid) => nameFor(uid, state.roster, state.remembered);
  const due = todayChores(state.tasks, state.chores, state.ledger, me, now).map((c) => ({
    ...c,
    title: activityTitle(c.name),
    when: dueText(c.due, today),
    who: whoText(c, me, nameOf),
  }));
  if (due.length === 0) {
    view.nodes = new Map();
    setText(note, "");
    let none = t("today.none");
    if (state.chores.size === 0) {
      none = t(choresEditable() ? "today.noRulesAdmin" : "today.noRules");
    }
    placeholder(list, none);
    return;
  }
  const mine = due.filter((c) => c.rank < 2).length;
  setText(note, t("today.note", { mine: number(mine), others: number(due.length - mine) }));
  view.nodes = reconcile(list, due, view.nodes, {
    key: (c) => String(c.tid),
    sig: (c) => `${c.title}\u0000${c.points}\u0000${c.when}\u0000${c.who}\u0000${c.rank}`,
    fill,
  }).cache;
}

// Sign-out: no node of the last user's chores is kept.
export function forget() {
  view.nodes = new Map();
  $("due").replaceChildren();
}
