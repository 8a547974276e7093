// The page's own figures and messages, checked without a browser.

import assert from "node:assert/strict";
import { test } from "node:test";

import { explain } from "../../scripts/api.js";
import { niceStep, pickValueLabels } from "../../scripts/chart.js";
import {
  ago,
  checkActivity,
  dayKey,
  dayNumberOf,
  Ledger,
  nameFor,
  parseRoster,
  periodStart,
  historyNewestFirst,
  lastDone,
  leaderboard,
  parsePoints,
  pointsPerDay,
  streakDays,
  totalFor,
} from "../../scripts/stats.js";

// Local noon of a day relative to 2026-12-21, so that no case depends on the time zone.
const day = (offset, hour = 12) => new Date(2026, 11, 21 + offset, hour).getTime();
const iso = (offset, hour) => new Date(day(offset, hour)).toISOString();
const now = day(0, 18);

test("points must be whole numbers", () => {
  const cases = [
    ["5", 5], [" 12 ", 12], ["-3", -3], ["0", 0],
    ["2.5", null], ["1e2", null], ["", null], ["five", null], ["+4", null], ["9007199254740993", null],
  ];
  for (const [text, want] of cases) {
    assert.equal(parsePoints(text), want, JSON.stringify(text));
  }
});

test("a new activity needs a name and whole points", () => {
  const cases = [
    [["Run", "10"], { name: "Run", points: 10 }],
    [["  Read  ", "5"], { name: "Read", points: 5 }],
    [["", "5"], { error: "Give the activity a name." }],
    [["   ", "5"], { error: "Give the activity a name." }],
    [["Run", ""], { error: "Give the activity a number of points." }],
    [["Run", "1.5"], { error: "Points must be a whole number, such as 5 or 20." }],
  ];
  for (const [[name, points], want] of cases) {
    assert.deepEqual(checkActivity(name, points), want, `${name}/${points}`);
  }
});

test("history comes newest first with activity names joined", () => {
  const tasks = [{ tid: 1, name: "Run", points: 10 }, { tid: 2, name: "Read", points: 5 }];
  const history = [
    { uid: 1, tid: 1, time: iso(-2, 9), pointsGained: 10 },
    { uid: 2, tid: 2, time: "", pointsGained: 5 },
    { uid: 1, tid: 9, time: iso(0, 8), pointsGained: 3 },
    { uid: 2, tid: 2, time: iso(-2, 9), pointsGained: 5 },
  ];
  const got = historyNewestFirst(history, tasks).map((h) => [h.activity, h.uid]);
  assert.deepEqual(got, [["Activity #9", 1], ["Read", 2], ["Run", 1], ["Read", 2]]);
  assert.deepEqual(historyNewestFirst(null, null), []);
});

test("the leaderboard sums points per user, with names where they are known", () => {
  const history = [
    { uid: 1, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 1, time: "", pointsGained: 10 },
    { uid: 2, tid: 2, time: "", pointsGained: 5 },
    { uid: 3, tid: 2, time: "", pointsGained: 10 },
  ];
  const board = leaderboard(history, 3);
  assert.deepEqual(
    board.map((r) => [r.rank, r.label, r.points, r.completions]),
    [[1, "User #2", 15, 2], [2, "User #1", 10, 1], [3, "You", 10, 1]],
  );
  assert.equal(totalFor(history, 2), 15);
  assert.equal(totalFor(history, 7), 0);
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
  const series = pointsPerDay(history, 1, now, 30);
  assert.equal(series.length, 30);
  assert.equal(series[29].day, dayKey(now));
  assert.equal(series[29].points, 10);
  assert.equal(series[0].points, 2);
  assert.equal(series.reduce((a, s) => a + s.points, 0), 12);
  assert.equal(new Set(series.map((s) => s.day)).size, 30);
});

test("a streak counts days in a row up to today or yesterday", () => {
  const on = (...offsets) => offsets.map((o) => ({ uid: 1, tid: 1, time: iso(o, 10), pointsGained: 1 }));
  const cases = [
    [on(0, -1, -2), 3],
    [on(-1, -2), 2],
    [on(0, -2), 1],
    [on(-2, -3), 0],
    [[], 0],
  ];
  for (const [history, want] of cases) {
    assert.equal(streakDays(history, 1, now), want, JSON.stringify(history.map((h) => h.time)));
  }
});

test("the value axis uses round steps", () => {
  const cases = [[0, 1], [3, 1], [8, 2], [20, 5], [35, 10], [150, 50], [999, 500]];
  for (const [span, want] of cases) {
    assert.equal(niceStep(span), want, String(span));
  }
});

test("every reply gets a message", () => {
  const reply = (status, extra = {}) => ({ status, data: null, malformed: false, unreachable: false, ...extra });
  const cases = [
    ["login", reply(200), true, "Signed in."],
    ["login", reply(404), false, "Wrong name or password."],
    ["login", reply(400), false, "(400)"],
    ["login", reply(500), false, "(500)"],
    ["addTask", reply(304), false, "Not saved"],
    ["completeTask", reply(304), false, "Not saved"],
    ["getTasks", reply(404), true, "could not be read"],
    ["getHistory", reply(500), false, "(500)"],
    ["addTask", reply(0, { unreachable: true }), false, "cannot be reached"],
    ["addTask", reply(502), false, "unexpected reply (status 502)"],
    ["login", reply(200, { malformed: true }), false, "cannot read"],
  ];
  for (const [operation, r, ok, text] of cases) {
    const got = explain(operation, r, "Run");
    assert.equal(got.ok, ok, `${operation} ${r.status}`);
    assert.ok(got.text.includes(text), `${operation} ${r.status}: ${got.text}`);
  }
});

test("each activity's latest completion, and how long ago it was", () => {
  const history = [
    { uid: 1, tid: 1, time: iso(-3, 10), pointsGained: 1 },
    { uid: 2, tid: 1, time: iso(-1, 10), pointsGained: 1 },
    { uid: 1, tid: 1, time: iso(-2, 10), pointsGained: 1 },
    { uid: 3, tid: 2, time: "garbled", pointsGained: 1 },
  ];
  const latest = lastDone(history);
  assert.equal(latest.get(1).uid, 2);
  assert.equal(latest.get(1).ms, day(-1, 10));
  assert.equal(latest.has(2), false);

  const minute = 60_000;
  const cases = [
    [now - 20_000, "just now"],
    [now - 5 * minute, "5 min ago"],
    [now - 3 * 60 * minute, "3 h ago"],
    [now - 30 * 60 * minute, "yesterday"],
    [now - 4 * 24 * 60 * minute, "4 days ago"],
  ];
  for (const [ms, want] of cases) {
    assert.equal(ago(ms, now), want);
  }
});

test("an undo is a reversing completion that pairs with the latest one in force", () => {
  const row = (uid, tid, offset, points) => ({ uid, tid, time: iso(offset, 10), pointsGained: points });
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
  assert.deepEqual(ledger.board("all", now).map((r) => [r.uid, r.points, r.completions]), [[2, 10, 1], [1, 10, 3]]);
  // The history shows each pair once, as the reversed entry, marked undone.
  const shown = ledger.newestFirst.map((e) => [e.index, e.undoneBy >= 0]);
  assert.deepEqual(shown.filter(([, undone]) => undone).map(([i]) => i).sort(), [1, 4]);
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
  assert.equal(historyNewestFirst(history, []).filter((h) => h.undone).length, 2);
});

test("a refresh that brings rows at the end adds only those, with the same figures as anew", () => {
  const rows = [];
  for (let i = 0; i < 400; i++) rows.push({ uid: 1 + (i % 3), tid: 1 + (i % 7), time: iso(-Math.floor((400 - i) / 2), 10), pointsGained: 1 + (i % 4) });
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
  assert.deepEqual(grown.newestFirst.map((e) => e.index), fresh.newestFirst.map((e) => e.index));
  // A list that is not the old one with more at the end is worked out anew.
  assert.equal(grown.update(rows.slice(1)), true);
  assert.equal(grown.rows.length, rows.length - 1);
});

test("a streak has no upper limit", () => {
  const history = [];
  for (let d = 0; d < 800; d++) history.push({ uid: 1, tid: 1, time: iso(-d, 10), pointsGained: 1 });
  assert.equal(streakDays(history, 1, now), 800);
  assert.equal(new Ledger(history).total(1), 800);
});

test("periods start on Monday and on the 1st", () => {
  const today = dayNumberOf(new Date(2026, 11, 23, 12).getTime()); // a Wednesday
  assert.equal(periodStart("week", today), dayNumberOf(new Date(2026, 11, 21, 12).getTime()));
  assert.equal(periodStart("month", today), dayNumberOf(new Date(2026, 11, 1, 12).getTime()));
  const history = [
    { uid: 1, tid: 1, time: iso(0, 9), pointsGained: 3 }, // Monday 21 December
    { uid: 2, tid: 1, time: iso(-1, 9), pointsGained: 5 }, // Sunday: last week, this month
    { uid: 3, tid: 1, time: iso(-30, 9), pointsGained: 50 }, // November
  ];
  const board = (period) => new Ledger(history).board(period, now).map((r) => [r.uid, r.points]);
  assert.deepEqual(board("week"), [[1, 3]]);
  assert.deepEqual(board("month"), [[2, 5], [1, 3]]);
  assert.deepEqual(board("all"), [[3, 50], [2, 5], [1, 3]]);
});

test("names: the roster, then names remembered here, then numbers", () => {
  const roster = parseRoster([{ UID: 1, Name: "demo" }, { UID: 2, Name: "alice" }, { UID: "3", Name: "x" }, { UID: 4, Name: "" }, null]);
  assert.deepEqual([...roster], [[1, "demo"], [2, "alice"]]);
  assert.equal(parseRoster({ UID: 1 }), null);
  assert.equal(parseRoster(null), null);
  const remembered = new Map([[2, "old alice"], [5, "eve"]]);
  assert.equal(nameFor(2, roster, remembered), "alice");
  assert.equal(nameFor(5, roster, remembered), "eve");
  assert.equal(nameFor(5, null, remembered), "eve");
  assert.equal(nameFor(7, null, null), "User #7");
  const board = leaderboard([{ uid: 2, tid: 1, time: "", pointsGained: 1 }], 1, (uid) => nameFor(uid, roster, remembered));
  assert.equal(board[0].label, "alice");
});

test("value labels on the chart never overlap", () => {
  const values = [120, 130, 0, 5, 140, 150, 160, 999, 998];
  const xs = values.map((_, i) => 40 + i * 12);
  const chosen = [...pickValueLabels(xs, values, 12)];
  assert.ok(chosen.includes(values.length - 1), "today is labelled");
  const spans = chosen.map((i) => [xs[i] - (String(values[i]).length * 6.4 + 2) / 2, xs[i] + (String(values[i]).length * 6.4 + 2) / 2]).sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < spans.length; i++) assert.ok(spans[i][0] >= spans[i - 1][1], JSON.stringify(spans));
});
