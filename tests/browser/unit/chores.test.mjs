// Repeating chores: due days across month ends, leap days and daylight-saving changes, in two
// time zones; one overdue entry however long a chore was missed; turns; undo bringing a chore
// back; the order of "Today"; the admin form's checks.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  assigneeOf,
  dayOfText,
  dueDay,
  dueText,
  parseChores,
  ruleFromForm,
  ruleText,
  todayChores,
  weekdayOf,
  weekdaysText,
  whoText,
} from "../../../scripts/chores.js";
import { DAY_MS, dayNumberOf } from "../../../scripts/days.js";
import { Ledger } from "../../../scripts/ledger.js";
import { day, iso, now } from "./moments.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const d = (text) => dayOfText(text);
const text = (dayNumber) =>
  dayNumber === null ? null : new Date(dayNumber * DAY_MS).toISOString().slice(0, 10);
const rule = (fields) => ({
  tid: 1,
  repeat: "none",
  every: 0,
  weekdays: 0,
  assign: "anyone",
  assignee: 0,
  turns: [],
  since: "2026-12-01",
  ...fields,
});
const MON = 1;
const TUE = 2;
const WED = 4;
const THU = 8;
const SUN = 64;

test("calendar days written YYYY-MM-DD, and their weekdays", () => {
  const cases = [
    ["1970-01-01", 0, 3], // a Thursday
    ["2027-01-04", 20_822, 0], // a Monday
    ["2028-02-29", 21_243, 1], // a Tuesday
    ["2027-02-29", null], // no leap day in 2027
    ["2027-13-01", null],
    ["2027-1-01", null],
    ["", null],
    [null, null],
  ];
  for (const [written, want, weekday] of cases) {
    assert.equal(dayOfText(written), want, String(written));
    if (want !== null) assert.equal(weekdayOf(want), weekday, written);
  }
  assert.equal(weekdayOf(-1), 2); // 1969-12-31, a Wednesday
});

test("the due day of a rule, from the last completion's day or from since", () => {
  // [rule fields, day of the last completion or null, due day or null]
  const cases = [
    [{ repeat: "days", every: 1 }, "2027-01-31", "2027-02-01"],
    [{ repeat: "days", every: 30 }, "2027-01-31", "2027-03-02"],
    [{ repeat: "days", every: 1 }, "2027-02-28", "2027-03-01"],
    [{ repeat: "days", every: 1 }, "2028-02-28", "2028-02-29"],
    [{ repeat: "days", every: 1 }, "2028-02-29", "2028-03-01"],
    [{ repeat: "days", every: 365 }, "2028-02-29", "2029-02-28"],
    [{ repeat: "days", every: 7 }, "2027-12-28", "2028-01-04"],
    [{ repeat: "days", every: 3, since: "2027-05-05" }, null, "2027-05-05"],
    [{ repeat: "days", every: 3, since: "2027-02-30" }, null, null],
    [{ repeat: "days", every: 0 }, "2027-01-31", null],
    [{ repeat: "weekdays", weekdays: MON }, "2027-01-04", "2027-01-11"], // not the same Monday
    [{ repeat: "weekdays", weekdays: MON | THU }, "2027-01-04", "2027-01-07"],
    [{ repeat: "weekdays", weekdays: MON | THU }, "2027-01-07", "2027-01-11"],
    [{ repeat: "weekdays", weekdays: TUE }, "2028-02-28", "2028-02-29"],
    [{ repeat: "weekdays", weekdays: SUN }, "2027-12-31", "2028-01-02"],
    [{ repeat: "weekdays", weekdays: WED, since: "2027-01-06" }, null, "2027-01-06"],
    [{ repeat: "weekdays", weekdays: WED, since: "2027-01-07" }, null, "2027-01-13"],
    [{ repeat: "weekdays", weekdays: 0 }, "2027-01-04", null],
    [{ repeat: "none" }, "2027-01-04", null],
  ];
  for (const [fields, last, want] of cases) {
    const got = dueDay(rule(fields), last === null ? null : { uid: 1, day: d(last) });
    assert.equal(text(got), want, `${JSON.stringify(fields)} after ${last}`);
  }
});

test("whom a chore falls to: anyone, a member, the next in turn", () => {
  const turns = rule({ assign: "turns", turns: [3, 1, 2] });
  // [rule, last doer or null, want]
  const cases = [
    [rule({}), 2, null],
    [rule({ assign: "member", assignee: 2 }), 1, 2],
    [turns, null, 3], // never done: the first in the list
    [turns, 3, 1],
    [turns, 1, 2],
    [turns, 2, 3], // wraps around
    [turns, 9, 3], // done by someone not in the list: the first
    [rule({ assign: "turns", turns: [4] }), 4, 4],
  ];
  for (const [r, by, want] of cases) {
    const last = by === null ? null : { uid: by, day: 0 };
    assert.equal(assigneeOf(r, last), want, `${JSON.stringify(r.turns)} after ${by}`);
  }
});

// The zones' own dates, from child processes started in them. Each case is a rule, its
// completions (instants in UTC) and the moment of looking; each zone sees its own calendar days.
test("due days follow the calendar days of the browser's time zone, across DST", () => {
  const daily = rule({ repeat: "days", every: 1 });
  const cases = [
    {
      // Berlin springs forward in the night to Sunday 28 March 2027: done at 23:30 on the
      // Saturday, looked at 23:30 on the Sunday, only 23 hours later, it is due that day.
      label: "Berlin, the short day",
      rule: daily,
      done: [[1, "2027-03-27T22:30:00.000Z", 5]],
      now: "2027-03-28T21:30:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-03-28", state: "due" },
        "America/New_York": { due: "2027-03-28", state: "due" },
      },
    },
    {
      // Berlin falls back on Sunday 31 October 2027: done at 00:30 that day, looked at 23:59,
      // 24.5 hours later, it is still the same calendar day, so not yet due there.
      label: "Berlin, the long day",
      rule: daily,
      done: [[1, "2027-10-30T22:30:00.000Z", 5]],
      now: "2027-10-31T22:59:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-11-01", state: "later" },
        "America/New_York": { due: "2027-10-31", state: "due" },
      },
    },
    {
      // New York springs forward on Sunday 14 March 2027.
      label: "New York, the short day",
      rule: daily,
      done: [[1, "2027-03-14T04:30:00.000Z", 5]],
      now: "2027-03-15T03:30:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-03-15", state: "due" },
        "America/New_York": { due: "2027-03-14", state: "due" },
      },
    },
    {
      // New York falls back on Sunday 7 November 2027; every 2 days, missed for a week.
      label: "New York, missed over the long day",
      rule: rule({ repeat: "days", every: 2 }),
      done: [[1, "2027-11-06T03:30:00.000Z", 5]],
      now: "2027-11-12T15:00:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-11-08", state: "overdue" },
        "America/New_York": { due: "2027-11-07", state: "overdue" },
      },
    },
    {
      // Sundays, the week across Berlin's change of clocks.
      label: "weekly on Sundays",
      rule: rule({ repeat: "weekdays", weekdays: SUN }),
      done: [[1, "2027-03-21T09:00:00.000Z", 5]],
      now: "2027-03-28T08:00:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-03-28", state: "due" },
        "America/New_York": { due: "2027-03-28", state: "due" },
      },
    },
    {
      // Never done, from its `since` day; and a completion late in the UTC evening.
      label: "never done, from since",
      rule: rule({ repeat: "days", every: 4, since: "2027-03-28" }),
      done: [],
      now: "2027-03-27T23:30:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-03-28", state: "due" },
        "America/New_York": { due: "2027-03-28", state: "later" },
      },
    },
    {
      label: "late in the UTC evening",
      rule: daily,
      done: [[1, "2027-01-10T23:30:00.000Z", 5]],
      now: "2027-01-11T12:00:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-01-12", state: "later" },
        "America/New_York": { due: "2027-01-11", state: "due" },
      },
    },
    {
      // An undo at once: the pair counts for nothing, so the chore is due from since again.
      label: "done and undone",
      rule: rule({ repeat: "days", every: 7, since: "2027-01-11" }),
      done: [
        [1, "2027-01-11T10:00:00.000Z", 5],
        [1, "2027-01-11T10:00:05.000Z", -5],
      ],
      now: "2027-01-12T10:00:00.000Z",
      want: {
        "Europe/Berlin": { due: "2027-01-11", state: "overdue" },
        "America/New_York": { due: "2027-01-11", state: "overdue" },
      },
    },
  ];
  for (const zone of ["Europe/Berlin", "America/New_York"]) {
    const output = execFileSync(process.execPath, [path.join(here, "chores_in_zone.mjs")], {
      input: JSON.stringify(cases),
      env: { ...process.env, TZ: zone },
    });
    const results = JSON.parse(output);
    cases.forEach((c, i) => {
      const { due, state } = results[i];
      assert.deepEqual({ due, state }, c.want[zone], `${c.label} in ${zone}`);
    });
  }
});

// Completions at local moments (moments.mjs: day 0 is Monday 2026-12-21), whatever the zone.
const row = (uid, tid, offset, points, hour = 10) => ({
  uid,
  tid,
  time: iso(offset, hour),
  pointsGained: points,
});
const tasks = [
  { tid: 1, name: "Hoover", points: 10 },
  { tid: 2, name: "Bins", points: 5 },
  { tid: 3, name: "Plants", points: 2 },
  { tid: 4, name: "Cook", points: 20 },
  { tid: 5, name: "Windows", points: 8 },
];

test("weeks missed make one overdue entry, since the day it fell due", () => {
  const rules = new Map([[1, rule({ tid: 1, repeat: "days", every: 7 })]]);
  const ledger = new Ledger([row(2, 1, -40, 10)]);
  const shown = todayChores(tasks, rules, ledger, 1, now);
  assert.equal(shown.length, 1);
  assert.equal(shown[0].due, dayNumberOf(day(-33)));
  assert.equal(shown[0].overdue, true);
  assert.equal(dueText(shown[0].due, dayNumberOf(now)), "Overdue since Wed 18 Nov");
  assert.equal(dueText(dayNumberOf(now), dayNumberOf(now)), "Due today");
});

test("a done chore leaves Today until due again; its undo brings it back", () => {
  const rules = new Map([
    [1, rule({ tid: 1, repeat: "days", every: 2 })],
    [2, rule({ tid: 2, repeat: "weekdays", weekdays: MON, since: "2026-12-21" })], // a Monday
  ]);
  const ledger = new Ledger([row(1, 1, -2, 10)]);
  const ids = () => todayChores(tasks, rules, ledger, 1, now).map((c) => c.tid);
  assert.deepEqual(ids(), [2, 1]); // both due today: by name
  ledger.append([row(1, 1, 0, 10, 9), row(2, 2, 0, 5, 9)]);
  assert.deepEqual(ids(), []);
  ledger.append([row(1, 1, 0, -10, 11)]); // the undo of the first
  assert.deepEqual(ids(), [1]);
  assert.equal(todayChores(tasks, rules, ledger, 1, now)[0].overdue, false); // due on day 0
  // Tomorrow for the daily one, next Monday for the weekly one.
  assert.deepEqual(
    todayChores(tasks, rules, ledger, 1, day(6)).map((c) => c.tid),
    [1],
  );
  assert.deepEqual(
    todayChores(tasks, rules, ledger, 1, day(7)).map((c) => c.tid),
    [1, 2],
  );
});

test("turns move on with each completion that counts, and back with its undo", () => {
  const rules = new Map([
    [1, rule({ tid: 1, repeat: "days", every: 1, assign: "turns", turns: [1, 2, 3] })],
  ]);
  const ledger = new Ledger([]);
  const turn = (at = now) => todayChores(tasks, rules, ledger, 1, at)[0]?.assignee ?? null;
  assert.equal(turn(), 1);
  ledger.append([row(1, 1, -3, 10)]);
  assert.equal(turn(), 2);
  ledger.append([row(2, 1, -2, 10)]);
  assert.equal(turn(), 3);
  ledger.append([row(3, 1, -1, 10)]);
  assert.equal(turn(), 1); // wrapped around
  ledger.append([row(3, 1, -1, -10, 11)]); // undone: the third's turn again
  assert.equal(turn(), 3);
});

test("Today: mine first, then anyone's, then others'; the longest overdue first", () => {
  const rules = new Map([
    [1, rule({ tid: 1, repeat: "days", every: 1, assign: "member", assignee: 2 })],
    [2, rule({ tid: 2, repeat: "days", every: 1 })],
    [3, rule({ tid: 3, repeat: "days", every: 1, assign: "member", assignee: 1 })],
    [4, rule({ tid: 4, repeat: "days", every: 1, assign: "turns", turns: [2, 1] })],
    [5, rule({ tid: 5, repeat: "none", assign: "member", assignee: 1 })], // never due
  ]);
  const ledger = new Ledger([
    row(1, 1, -1, 10),
    row(1, 2, -1, 5),
    row(1, 3, -1, 2),
    row(2, 4, -5, 20), // overdue for days: my turn
    row(2, 5, -30, 8),
  ]);
  const shown = todayChores(tasks, rules, ledger, 1, now);
  assert.deepEqual(
    shown.map((c) => [c.tid, c.assignee, c.overdue]),
    [
      [4, 1, true],
      [3, 1, false],
      [2, null, false],
      [1, 2, false],
    ],
  );
  const nameOf = (uid) => ["", "Ann", "Zoë"][uid];
  assert.deepEqual(
    shown.map((c) => whoText(c, 1, nameOf)),
    ["Your turn", "For you", "Anyone", "For Zoë"],
  );
  assert.equal(whoText({ assignee: 2, turns: true }, 1, nameOf), "Zoë’s turn");
});

test("rules in words", () => {
  const nameOf = (uid) => ["", "Ann", "Zoë"][uid];
  const cases = [
    [rule({}), ""],
    [rule({ assign: "member", assignee: 2 }), "For Zoë"],
    [rule({ repeat: "days", every: 1 }), "Every day · anyone"],
    [
      rule({ repeat: "days", every: 3, assign: "turns", turns: [2, 1] }),
      "Every 3 days · in turns: Zoë, Ann",
    ],
    [
      rule({ repeat: "weekdays", weekdays: MON | THU, assign: "member", assignee: 1 }),
      "On Mondays and Thursdays · for Ann",
    ],
  ];
  for (const [r, want] of cases) assert.equal(ruleText(r, nameOf), want);
  assert.equal(weekdaysText(127), "every day");
  assert.equal(weekdaysText(SUN), "Sundays");
  assert.equal(weekdaysText(MON | WED | SUN), "Mondays, Wednesdays and Sundays");
});

test("the rules of a /household/chores reply; what does not read as one is left out", () => {
  const rules = parseChores({
    chores: [
      {
        tid: 3,
        repeat: "days",
        every: 3,
        weekdays: 0,
        assign: "turns",
        assignee: 0,
        turns: [1, 2],
        since: "2027-01-02",
      },
      {
        tid: 4,
        repeat: "monthly",
        every: 1,
        weekdays: 0,
        assign: "anyone",
        assignee: 0,
        turns: [],
        since: "2027-01-02",
      },
      { tid: "5", repeat: "days", every: 1, assign: "anyone" },
      null,
    ],
  });
  assert.deepEqual([...rules.keys()], [3]);
  assert.deepEqual(rules.get(3).turns, [1, 2]);
  assert.equal(parseChores({}), null);
  assert.equal(parseChores(null), null);
});

test("the admin's form: a rule to send, or what to mend", () => {
  const form = (fields) => ({
    tid: 7,
    repeat: "none",
    every: "",
    weekdays: 0,
    assign: "anyone",
    assignee: 0,
    turns: [],
    since: "2027-01-02",
    ...fields,
  });
  const sent = (fields) => ruleFromForm(form(fields)).rule;
  assert.deepEqual(sent({ repeat: "days", every: " 3 ", assign: "turns", turns: [2, 1] }), {
    tid: 7,
    repeat: "days",
    every: 3,
    weekdays: 0,
    assign: "turns",
    assignee: 0,
    turns: [2, 1],
    since: "2027-01-02",
  });
  assert.equal(sent({ repeat: "weekdays", every: "9", weekdays: MON | SUN }).every, 0);
  assert.equal(sent({ assign: "member", assignee: 2, turns: [1] }).turns.length, 0);
  const refused = [
    [{ repeat: "days", every: "0" }, /whole number from 1/],
    [{ repeat: "days", every: "-3" }, /whole number from 1/],
    [{ repeat: "days", every: "2.5" }, /whole number from 1/],
    [{ repeat: "days", every: "3661" }, /whole number from 1/],
    [{ repeat: "weekdays", weekdays: 0 }, /at least one weekday/],
    [{ repeat: "monthly" }, /how it repeats/],
    [{ assign: "member", assignee: 0 }, /member it falls to/],
    [{ assign: "turns", turns: [] }, /take turns/],
    [{ assign: "someone" }, /whom it falls to/],
  ];
  for (const [fields, want] of refused) {
    const got = ruleFromForm(form(fields));
    assert.equal(got.rule, undefined, JSON.stringify(fields));
    assert.match(got.error, want, JSON.stringify(fields));
  }
});
