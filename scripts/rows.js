// What each list of the page shows, worked out without the DOM: one plain object per row, which
// the list's view turns into nodes and compares by signature. `known` is { me, roster,
// remembered } (state.js's knownNames()). Checked under node.

import { t } from "./i18n.js";
import { activityName, who } from "./names.js";
import { ago, describeWhen } from "./text_forms.js";

// The activities, each with when it was last done and by whom.
export function activityRows(tasks, ledger, known, now) {
  return tasks.map((task) => {
    const last = ledger.lastDone(task.tid);
    return {
      tid: task.tid,
      name: task.name,
      points: task.points,
      last: last
        ? t("activities.lastDone", {
            ago: ago(last.ms, now),
            who: last.uid === known.me ? t("activities.byYou") : who(last.uid, known),
          })
        : "",
    };
  });
}

// The leaderboard of a period, each row labelled with its user's name ("You" for the signed-in
// user, who is marked `me`).
export function boardRows(ledger, period, known, now) {
  return ledger
    .board(period, now)
    .map((row) => ({ ...row, label: who(row.uid, known), me: row.uid === known.me }));
}

// The newest `count` entries of the history, each with its activity's name from `tasks`; a
// reversed pair is one entry, marked undone. Undo is offered where the ledger allows it.
export function historyRows(ledger, tasks, known, count, now) {
  const titles = new Map(tasks.map((t) => [t.tid, t.name]));
  return ledger.newestFirst.slice(0, count).map((e) => ({
    index: e.index,
    ms: e.ms,
    time: e.time,
    points: e.points,
    mine: e.uid === known.me,
    undone: e.undoneBy >= 0,
    undoable: ledger.undoable(e, known.me, now),
    who: who(e.uid, known),
    activity: activityName(titles, e.tid),
    when: e.ms === null ? "" : describeWhen(e.ms, now),
  }));
}
