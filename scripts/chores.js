// Repeating chores: when each activity with a repeat rule is due, and whose it is. The rules come
// from /household/chores; the completions that count are the ledger's, so a completion taken
// back by its undo counts for nothing here either. Days are the browser's calendar days (day
// numbers of days.js), never periods of 24 hours: a chore done at 23:30 the evening before a
// change of daylight saving time is due again the next calendar day all the same. No DOM:
// checked under node.

import { DAY_MS, dateOfDay, dayNumberOf } from "./days.js";
import { formats, plural, t } from "./i18n.js";

export const REPEATS = ["none", "days", "weekdays"];
export const ASSIGNS = ["anyone", "member", "turns"];
export const WEEKDAYS = [
  "Monday",
  "Tuesday",
  "Wednesday",
  "Thursday",
  "Friday",
  "Saturday",
  "Sunday",
];
export const ALL_WEEKDAYS = 127; // bit 0 Monday ... bit 6 Sunday

// The day number of a calendar day written "YYYY-MM-DD", or null when it is no such day.
export function dayOfText(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === "string" ? text : "");
  if (!m) return null;
  const [year, month, date] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const d = new Date(0);
  d.setUTCFullYear(year, month, date);
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month || d.getUTCDate() !== date) {
    return null;
  }
  return Math.round(d.getTime() / DAY_MS);
}

// The weekday of a day number: 0 Monday ... 6 Sunday (day 0, 1970-01-01, was a Thursday).
export const weekdayOf = (day) => (((day + 3) % 7) + 7) % 7;

// The rules of a /household/chores reply ({ chores: [...] }): a Map tid -> rule, leaving out
// an entry that does not read as a rule. Null when the reply is not such a list at all.
export function parseChores(data) {
  if (!data || !Array.isArray(data.chores)) return null;
  const rules = new Map();
  for (const c of data.chores) {
    if (!c || !Number.isInteger(c.tid)) continue;
    if (!REPEATS.includes(c.repeat) || !ASSIGNS.includes(c.assign)) continue;
    const turns = Array.isArray(c.turns) ? c.turns.filter(Number.isInteger) : [];
    rules.set(c.tid, {
      tid: c.tid,
      repeat: c.repeat,
      every: Number.isInteger(c.every) ? c.every : 0,
      weekdays: Number.isInteger(c.weekdays) ? c.weekdays & ALL_WEEKDAYS : 0,
      assign: c.assign,
      assignee: Number.isInteger(c.assignee) ? c.assignee : 0,
      turns,
      since: typeof c.since === "string" ? c.since : "",
    });
  }
  return rules;
}

// The day a rule makes a chore due, given the last completion that counts ({ uid, day }, or null
// when it was never done): "days" N days after that day, "weekdays" the first chosen weekday
// after it; never done, on (or for weekdays from) the rule's `since`. Null: it is never due.
export function dueDay(rule, last) {
  if (rule.repeat === "days") {
    if (!(rule.every >= 1)) return null;
    return last ? last.day + rule.every : dayOfText(rule.since);
  }
  if (rule.repeat === "weekdays") {
    let day = last ? last.day + 1 : dayOfText(rule.since);
    if (day === null || (rule.weekdays & ALL_WEEKDAYS) === 0) return null;
    while (!(rule.weekdays & (1 << weekdayOf(day)))) day++;
    return day;
  }
  return null;
}

// Whom a chore falls to: a user number, or null for anyone. In turns, the next in the list after
// whoever did it last; the first when it was never done or the last doer is not in the list.
export function assigneeOf(rule, last) {
  if (rule.assign === "member") return rule.assignee || null;
  if (rule.assign === "turns" && rule.turns.length > 0) {
    const at = last ? rule.turns.indexOf(last.uid) : -1;
    return rule.turns[(at + 1) % rule.turns.length];
  }
  return null;
}

// The last completion of activity `tid` that counts, by the ledger: the latest in force (undone
// pairs left out), as { uid, day } on the browser's calendar, or null.
export function lastCounted(ledger, tid) {
  const last = ledger.lastDone(tid);
  return last && last.ms !== null ? { uid: last.uid, day: dayNumberOf(last.ms) } : null;
}

// What "Today" shows: each repeating chore due today or before, one entry however many days or
// weeks it was missed. Those for the signed-in user `me` first, then those for anyone, then
// those for others; within each, the longest overdue first, then by name.
// Each: { tid, name, points, due, overdue, assignee (uid or null), mine, rank }.
export function todayChores(tasks, rules, ledger, me, nowMs) {
  const today = dayNumberOf(nowMs);
  const out = [];
  for (const task of tasks) {
    const rule = rules?.get(task.tid);
    if (!rule || rule.repeat === "none") continue;
    const last = lastCounted(ledger, task.tid);
    const due = dueDay(rule, last);
    if (due === null || due > today) continue;
    const assignee = assigneeOf(rule, last);
    const rank = assignee === me ? 0 : assignee === null ? 1 : 2;
    out.push({
      tid: task.tid,
      name: task.name,
      points: task.points,
      due,
      overdue: due < today,
      assignee,
      turns: rule.assign === "turns",
      mine: rank === 0,
      rank,
    });
  }
  return out.sort(
    (a, b) => a.rank - b.rank || a.due - b.due || a.name.localeCompare(b.name) || a.tid - b.tid,
  );
}

// The next day a chore is due, for the activity list: { due, assignee } or null when it does
// not repeat.
export function nextDue(rule, ledger) {
  if (!rule || rule.repeat === "none") return null;
  const last = lastCounted(ledger, rule.tid);
  const due = dueDay(rule, last);
  return due === null ? null : { due, assignee: assigneeOf(rule, last) };
}

// A day number as the page writes it, in its language: "Mon 4 Jan", "Mo., 4. Jan.".
export const dayText = (day) => formats().weekdayDay.format(dateOfDay(day));

// When a due chore is due, in words: "Due today" or "Overdue since Mon 4 Jan".
export const dueText = (due, today) =>
  due < today ? t("chores.overdueSince", { day: dayText(due) }) : t("chores.dueToday");

// The chosen weekdays in words: "Mondays and Thursdays", "every day".
export function weekdaysText(mask) {
  if ((mask & ALL_WEEKDAYS) === ALL_WEEKDAYS) return t("chores.everyDayLower");
  const plurals = t("chores.weekdayPlurals").split(",");
  const names = plurals.filter((_, i) => mask & (1 << i));
  return formats().list.format(names);
}

// A rule in words for the activity list: "Every 3 days · in turns: Ann, Bob". `nameOf(uid)`
// names a user.
export function ruleText(rule, nameOf) {
  if (!rule || rule.repeat === "none") {
    if (rule?.assign === "member") return t("chores.forName", { name: nameOf(rule.assignee) });
    return "";
  }
  const repeat =
    rule.repeat === "days"
      ? rule.every === 1
        ? t("chores.daily")
        : plural("chores.everyDays", rule.every)
      : t("chores.onDays", { days: weekdaysText(rule.weekdays) });
  if (rule.assign === "member") {
    return t("chores.repeatFor", { repeat, name: nameOf(rule.assignee) });
  }
  if (rule.assign === "turns") {
    return t("chores.repeatTurns", { repeat, names: rule.turns.map(nameOf).join(", ") });
  }
  return t("chores.repeatAnyone", { repeat });
}

// Whom a chore is for, in words: "Your turn", "For you", "Anyone", "Zoë's turn", "For Zoë".
export function whoText(chore, me, nameOf) {
  if (chore.assignee === null) return t("chores.anyone");
  if (chore.assignee === me) return t(chore.turns ? "chores.yourTurn" : "chores.forYou");
  const name = nameOf(chore.assignee);
  return t(chore.turns ? "chores.theirTurn" : "chores.forName", { name });
}

// The rule the admin's form describes, checked before it is sent: { rule } to POST to
// /household/chores, or { error } naming what to mend. `form` is { tid, repeat, every (text),
// weekdays (mask), assign, assignee, turns (uids in order), since ("YYYY-MM-DD") }.
export function ruleFromForm(form) {
  const rule = {
    tid: form.tid,
    repeat: form.repeat,
    every: 0,
    weekdays: 0,
    assign: form.assign,
    assignee: 0,
    turns: [],
    since: form.since,
  };
  if (form.repeat === "days") {
    const text = String(form.every ?? "").trim();
    if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > 3660) {
      return { error: t("chores.errEvery") };
    }
    rule.every = Number(text);
  } else if (form.repeat === "weekdays") {
    if ((form.weekdays & ALL_WEEKDAYS) === 0) return { error: t("chores.errWeekday") };
    rule.weekdays = form.weekdays & ALL_WEEKDAYS;
  } else if (form.repeat !== "none") {
    return { error: t("chores.errRepeat") };
  }
  if (form.assign === "member") {
    if (!Number.isInteger(form.assignee) || form.assignee <= 0) {
      return { error: t("chores.errMember") };
    }
    rule.assignee = form.assignee;
  } else if (form.assign === "turns") {
    const turns = form.turns ?? [];
    if (turns.length === 0) return { error: t("chores.errTurns") };
    rule.turns = [...turns];
  } else if (form.assign !== "anyone") {
    return { error: t("chores.errAssign") };
  }
  return { rule };
}
