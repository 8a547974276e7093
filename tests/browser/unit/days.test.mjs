// Local days and the leaderboard's periods.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  cachedDayNumberOf,
  dayKey,
  dayNumberOf,
  periodStart,
  timeOf,
} from "../../../scripts/days.js";
import { day } from "./moments.mjs";

test("periods start on Monday and on the 1st", () => {
  const today = dayNumberOf(new Date(2026, 11, 23, 12).getTime()); // a Wednesday
  assert.equal(periodStart("week", today), dayNumberOf(new Date(2026, 11, 21, 12).getTime()));
  assert.equal(periodStart("month", today), dayNumberOf(new Date(2026, 11, 1, 12).getTime()));
  assert.equal(periodStart("all", today), -Infinity);
});

test("the day of a moment is its local calendar day, cached or not", () => {
  const moments = [day(0, 0), day(0, 23), day(-1, 23), day(1, 0), day(-400, 12)];
  for (const ms of moments) {
    const d = new Date(ms);
    const want = dayNumberOf(new Date(d.getFullYear(), d.getMonth(), d.getDate(), 12).getTime());
    assert.equal(dayNumberOf(ms), want, dayKey(ms));
    assert.equal(cachedDayNumberOf(ms), want, dayKey(ms));
  }
  assert.equal(dayNumberOf(day(1, 0)) - dayNumberOf(day(0, 23)), 1);
  assert.equal(dayKey(day(0, 9)), "2026-12-21");
});

test("a stored time text is a moment, or nothing", () => {
  const cases = [
    ["2026-12-21T10:00:00.000Z", Date.UTC(2026, 11, 21, 10)],
    ["", null],
    ["not a time", null],
    [null, null],
    [42, null],
  ];
  for (const [text, want] of cases) {
    assert.equal(timeOf(text), want, JSON.stringify(text));
  }
});
