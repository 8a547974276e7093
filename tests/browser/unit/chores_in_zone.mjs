// Run by chores.test.mjs in a child process whose TZ is the time zone under test, so that each
// zone gets a process of its own (the dates of a process follow the zone it started in). Reads
// a list of cases as JSON on standard input, each { rule, done: [[uid, time, points], ...],
// now }, and prints for each what the page would show: the due day ("YYYY-MM-DD") and whether
// it is "due" today, "overdue" or "later".

import { readFileSync } from "node:fs";

import { nextDue, todayChores } from "../../../scripts/chores.js";
import { DAY_MS, dayNumberOf } from "../../../scripts/days.js";
import { Ledger } from "../../../scripts/ledger.js";

const cases = JSON.parse(readFileSync(0, "utf8"));
const text = (day) => new Date(day * DAY_MS).toISOString().slice(0, 10);
const results = cases.map(({ rule, done, now }) => {
  const ledger = new Ledger(
    done.map(([uid, time, pointsGained]) => ({ uid, tid: rule.tid, time, pointsGained })),
  );
  const nowMs = Date.parse(now);
  const next = nextDue(rule, ledger);
  const shown = todayChores(
    [{ tid: rule.tid, name: "x", points: 1 }],
    new Map([[rule.tid, rule]]),
    ledger,
    1,
    nowMs,
  );
  const today = dayNumberOf(nowMs);
  let state = "later";
  if (shown.length === 1) state = shown[0].overdue ? "overdue" : "due";
  return { due: next ? text(next.due) : null, state, today: text(today) };
});
process.stdout.write(JSON.stringify(results));
