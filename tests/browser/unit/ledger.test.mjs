// The ledger's figures, the undo rule, and keeping it up to date as the history grows.

import assert from "node:assert/strict";
import { test } from "node:test";

import { dayKey, dayNumberOf } from "../../../scripts/days.js";
import { Ledger } from "../../../scripts/ledger.js";
import { historyRows } from "../../../scripts/rows.js";
import { iso, now } from "./moments.mjs";

test("the total sums a user's points", () => {
  const history = [
    { uid: 1, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 2, time: "", pointsGained: 5 },
    { uid: 3, tid: 2, time: "", pointsGained: 10 },
  ];
  const ledger = new Ledger(history);
  assert.equal(ledger.total(2), 15);
  assert.equal(ledger.total(7), 0);
});

test("points per day cover the last 30 local days, today last", () => {
  const history = [
    { uid: 1, tid: 1, time: iso(0, 9), pointsGained: 4 },
    { uid: 1, tid: 1, time: iso(0, 17), pointsGained: 6 },
    { uid: 1, tid: 1, time: iso(-29, 12), pointsGained: 2 },
    { uid: 1, tid: 1, time: iso(-30, 12), pointsGained: 100 }, // one day too old
    { uid: 1, tid: 1, time: iso(1, 12), pointsGained: 100 }, // tomorrow
    { uid: 2, tid: 1, time: iso(0, 9), pointsGained: 100 }, // someone else
    { uid: 1, tid: 1, time: "not a time", pointsGained: 100 },
  ];
  const series = new Ledger(history).series(1, now, 30);
  assert.equal(series.length, 30);
  assert.equal(series[29].day, dayKey(now));
  assert.equal(series[29].points, 10);
  assert.equal(series[0].points, 2);
  assert.equal(
    series.reduce((a, s) => a + s.points, 0),
    12,
  );
  assert.equal(new Set(series.map((s) => s.day)).size, 30);
});

test("a streak counts days in a row up to today or yesterday", () => {
  const on = (...offsets) =>
    offsets.map((o) => ({ uid: 1, tid: 1, time: iso(o, 10), pointsGained: 1 }));
  const cases = [
    [on(0, -1, -2), 3],
    [on(-1, -2), 2],
    [on(0, -2), 1],
    [on(-2, -3), 0],
    [[], 0],
  ];
  for (const [history, want] of cases) {
    assert.equal(
      new Ledger(history).streak(1, now),
      want,
      JSON.stringify(history.map((h) => h.time)),
    );
  }
});

test("a streak has no upper limit", () => {
  const history = [];
  for (let d = 0; d < 800; d++) {
    history.push({ uid: 1, tid: 1, time: iso(-d, 10), pointsGained: 1 });
  }
  assert.equal(new Ledger(history).streak(1, now), 800);
  assert.equal(new Ledger(history).total(1), 800);
});

test("each activity's latest completion in force with a readable time", () => {
  const history = [
    { uid: 1, tid: 1, time: iso(-3, 10), pointsGained: 1 },
    { uid: 2, tid: 1, time: iso(-1, 10), pointsGained: 1 },
    { uid: 1, tid: 1, time: iso(-2, 10), pointsGained: 1 },
    { uid: 3, tid: 2, time: "garbled", pointsGained: 1 },
  ];
  const ledger = new Ledger(history);
  assert.deepEqual(ledger.lastDone(1), { uid: 2, ms: Date.parse(iso(-1, 10)) });
  assert.equal(ledger.lastDone(2), undefined);
});

test("an undo is a reversing completion that pairs with the latest one in force", () => {
  const row = (uid, tid, offset, points) => ({
    uid,
    tid,
    time: iso(offset, 10),
    pointsGained: points,
  });
  const history = [
    row(1, 1, -1, 10), // yesterday
    row(1, 1, 0, 10), // today
    row(2, 1, 0, 10), // someone else's
    row(1, 1, 0, -10), // undoes today's, not yesterday's, nor user 2's
    row(1, 2, 0, -5), // a penalty with nothing to undo: an ordinary completion
    row(1, 2, 0, 5), // which this undoes
    row(1, 3, 0, 0), // worth nothing: never a reversal
    row(1, 3, 0, 0),
  ];
  const ledger = new Ledger(history);
  assert.equal(ledger.total(1), 10);
  assert.equal(ledger.pointsOn(1, dayNumberOf(now)), 0);
  assert.equal(ledger.streak(1, now), 2); // the two 0-point completions keep today active
  assert.deepEqual(
    ledger.board("all", now).map((r) => [r.uid, r.points, r.completions]),
    [
      [2, 10, 1],
      [1, 10, 3],
    ],
  );
  // The history shows each pair once, as the reversed entry, marked undone.
  const shown = ledger.newestFirst.map((e) => [e.index, e.undoneBy >= 0]);
  assert.deepEqual(
    shown
      .filter(([, undone]) => undone)
      .map(([i]) => i)
      .sort(),
    [1, 4],
  );
  assert.equal(shown.length, 6);
  // "Last done" of activity 1 is user 2's, the latest in force.
  assert.equal(ledger.lastDone(1).uid, 2);
  // Undo is offered on the latest completion in force only, and never on 0 points.
  const offered = ledger.entries.filter((e) => ledger.undoable(e, 1, now)).map((e) => e.index);
  assert.deepEqual(offered, [0]);
  // Undoing the yesterday one too leaves user 1 with the 0-point ones only.
  ledger.update([...history, row(1, 1, 0, -10)]);
  assert.equal(ledger.total(1), 0);
  assert.equal(ledger.lastDone(1).uid, 2);
  assert.equal(ledger.streak(1, now), 1);
  // As the history lists them: two pairs, each shown once, marked undone.
  const known = { me: 1, roster: null, remembered: null };
  assert.equal(
    historyRows(new Ledger(history), [], known, Infinity, now).filter((h) => h.undone).length,
    2,
  );
});

test("a refresh that brings rows at the end adds only those, with the same figures as anew", () => {
  const rows = [];
  for (let i = 0; i < 400; i++) {
    rows.push({
      uid: 1 + (i % 3),
      tid: 1 + (i % 7),
      time: iso(-Math.floor((400 - i) / 2), 10),
      pointsGained: 1 + (i % 4),
    });
  }
  rows.push({ uid: 1, tid: 1, time: iso(0, 11), pointsGained: -rows[399].pointsGained });
  const grown = new Ledger(rows.slice(0, 300));
  assert.equal(grown.update(rows.slice(0, 300)), false);
  assert.equal(grown.update(rows), true);
  const fresh = new Ledger(rows);
  for (const uid of [1, 2, 3]) {
    assert.equal(grown.total(uid), fresh.total(uid));
    assert.equal(grown.streak(uid, now), fresh.streak(uid, now));
    assert.deepEqual(grown.series(uid, now), fresh.series(uid, now));
  }
  assert.deepEqual(
    grown.newestFirst.map((e) => e.index),
    fresh.newestFirst.map((e) => e.index),
  );
  // A list that is not the old one with more at the end is worked out anew.
  assert.equal(grown.update(rows.slice(1)), true);
  assert.equal(grown.rows.length, rows.length - 1);
});

test("a loaded list renews the ledger in place only when a few rows were added at the end", async () => {
  const rows = [];
  for (let i = 0; i < 6000; i++) {
    rows.push({
      uid: 1 + (i % 2),
      tid: 1 + (i % 5),
      time: iso(-(i % 90), 10),
      pointsGained: 1 + (i % 3),
    });
  }
  const cases = [
    ["a few rows more", rows.slice(0, 3000), rows.slice(0, 3010), true],
    ["the same rows", rows.slice(0, 3000), rows.slice(0, 3000), true],
    ["too many rows more", rows.slice(0, 100), rows.slice(0, 3000), false],
    ["a changed row", rows.slice(0, 3000), [rows[5], ...rows.slice(1, 3000)], false],
    ["fewer rows", rows.slice(0, 3000), rows.slice(0, 2000), false],
  ];
  for (const [name, before, after, inPlace] of cases) {
    const ledger = new Ledger(before);
    const renewed = await Ledger.renewed(ledger, after);
    assert.equal(renewed === ledger, inPlace, name);
    const fresh = new Ledger(after);
    assert.equal(renewed.rows.length, after.length, name);
    for (const uid of [1, 2]) assert.equal(renewed.total(uid), fresh.total(uid), name);
    assert.deepEqual(
      renewed.newestFirst.map((e) => e.index),
      fresh.newestFirst.map((e) => e.index),
      name,
    );
  }
});

test("a ledger built in slices has the figures of one built at once", async () => {
  const rows = [];
  for (let i = 0; i < 1000; i++) {
    rows.push({
      uid: 1 + (i % 3),
      tid: 1 + (i % 4),
      time: iso(-(i % 40), 9),
      pointsGained: i % 7 === 0 ? -(1 + (i % 3)) : 1 + (i % 3),
    });
  }
  let pauses = 0;
  const built = await Ledger.build(rows, 64, async () => pauses++);
  const whole = new Ledger(rows);
  assert.equal(pauses, Math.ceil(rows.length / 64));
  for (const uid of [1, 2, 3]) {
    assert.equal(built.total(uid), whole.total(uid));
    assert.equal(built.streak(uid, now), whole.streak(uid, now));
  }
  assert.deepEqual(
    built.newestFirst.map((e) => [e.index, e.undoneBy]),
    whole.newestFirst.map((e) => [e.index, e.undoneBy]),
  );
});

test("the board counts the days of its period only", () => {
  const history = [
    { uid: 1, tid: 1, time: iso(0, 9), pointsGained: 3 }, // Monday 21 December
    { uid: 2, tid: 1, time: iso(-1, 9), pointsGained: 5 }, // Sunday: last week, this month
    { uid: 3, tid: 1, time: iso(-30, 9), pointsGained: 50 }, // November
  ];
  const board = (period) => new Ledger(history).board(period, now).map((r) => [r.uid, r.points]);
  assert.deepEqual(board("week"), [[1, 3]]);
  assert.deepEqual(board("month"), [
    [2, 5],
    [1, 3],
  ]);
  assert.deepEqual(board("all"), [
    [3, 50],
    [2, 5],
    [1, 3],
  ]);
});
