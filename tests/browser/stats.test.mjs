// The page's own figures and messages, checked without a browser.

import assert from "node:assert/strict";
import { test } from "node:test";

import { explain } from "../../scripts/api.js";
import { niceStep } from "../../scripts/chart.js";
import {
  ago,
  checkActivity,
  dayKey,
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

test("the leaderboard sums points per user and names only the signed-in one", () => {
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
