// What the activities, the leaderboard and the history show, row by row.

import assert from "node:assert/strict";
import { test } from "node:test";

import { Ledger } from "../../../scripts/ledger.js";
import { parseMembers, rosterNames } from "../../../scripts/names.js";
import { activityRows, boardRows, historyRows } from "../../../scripts/rows.js";
import { iso, now } from "./moments.mjs";

const nobody = { me: undefined, roster: null, remembered: null };

test("history comes newest first with activity names joined", () => {
  const tasks = [
    { tid: 1, name: "Run", points: 10 },
    { tid: 2, name: "Read", points: 5 },
  ];
  const history = [
    { uid: 1, tid: 1, time: iso(-2, 9), pointsGained: 10 },
    { uid: 2, tid: 2, time: "", pointsGained: 5 },
    { uid: 1, tid: 9, time: iso(0, 8), pointsGained: 3 },
    { uid: 2, tid: 2, time: iso(-2, 9), pointsGained: 5 },
  ];
  const got = historyRows(new Ledger(history), tasks, nobody, Infinity, now).map((h) => [
    h.activity,
    h.who,
  ]);
  assert.deepEqual(got, [
    ["Activity #9", "User #1"],
    ["Read", "User #2"],
    ["Run", "User #1"],
    ["Read", "User #2"],
  ]);
  assert.deepEqual(historyRows(new Ledger(), [], nobody, Infinity, now), []);
});

test("the history shows as many entries as asked, its own marked, undone pairs once", () => {
  const row = (uid, tid, hour, points) => ({ uid, tid, time: iso(0, hour), pointsGained: points });
  const history = [row(1, 1, 9, 10), row(2, 1, 10, 10), row(1, 1, 11, -10), row(1, 2, 12, 5)];
  const known = { me: 1, roster: null, remembered: null };
  const rows = historyRows(new Ledger(history), [], known, Infinity, now);
  assert.deepEqual(
    rows.map((h) => [h.index, h.who, h.mine, h.undone, h.undoable]),
    [
      [3, "You", true, false, true],
      [1, "User #2", false, false, false],
      [0, "You", true, true, false],
    ],
  );
  assert.deepEqual(
    historyRows(new Ledger(history), [], known, 2, now).map((h) => h.index),
    [3, 1],
  );
});

test("the leaderboard sums points per user, with names where they are known", () => {
  const history = [
    { uid: 1, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 2, time: "", pointsGained: 5 },
    { uid: 3, tid: 2, time: "", pointsGained: 10 },
  ];
  const board = boardRows(
    new Ledger(history),
    "all",
    { me: 3, roster: null, remembered: null },
    now,
  );
  assert.deepEqual(
    board.map((r) => [r.rank, r.label, r.points, r.completions, r.me]),
    [
      [1, "User #2", 15, 2, false],
      [2, "User #1", 10, 1, false],
      [3, "You", 10, 1, true],
    ],
  );
  const roster = rosterNames(
    parseMembers({
      members: [
        { uid: 1, name: "demo", role: "admin" },
        { uid: 2, name: "alice", role: "member" },
      ],
    }),
  );
  const known = { me: 1, roster, remembered: new Map([[2, "old alice"]]) };
  const named = boardRows(
    new Ledger([{ uid: 2, tid: 1, time: "", pointsGained: 1 }]),
    "all",
    known,
    now,
  );
  assert.equal(named[0].label, "alice");
});

test("each activity says when it was last done, and by whom", () => {
  const tasks = [
    { tid: 1, name: "Run", points: 10 },
    { tid: 2, name: "", points: 5 },
    { tid: 3, name: "Read", points: 1 },
  ];
  const history = [
    { uid: 1, tid: 1, time: iso(-3, 10), pointsGained: 1 },
    { uid: 2, tid: 1, time: iso(-1, 10), pointsGained: 1 },
    { uid: 3, tid: 2, time: "garbled", pointsGained: 1 },
    { uid: 1, tid: 3, time: iso(0, 17), pointsGained: 1 },
  ];
  const known = { me: 1, roster: null, remembered: new Map([[2, "eve"]]) };
  const rows = activityRows(tasks, new Ledger(history), known, now);
  assert.deepEqual(
    rows.map((r) => [r.tid, r.name, r.points, r.last]),
    [
      [1, "Run", 10, "Last done yesterday by eve"],
      [2, "", 5, ""],
      [3, "Read", 1, "Last done 1 h ago by you"],
    ],
  );
});
