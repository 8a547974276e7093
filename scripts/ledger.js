// The ledger: every figure of the page comes from one Ledger, fed the rows of /getHistory in the
// order the service lists them (the order they were recorded). Each row is looked at once, when it
// is added; a refresh that brings more rows at the end adds only those. No DOM: checked under node.
//
// Undo. The API cannot delete, so the page undoes a completion by recording its reversal: the
// same user and activity, the points negated, at the current time. The rule that pairs them: a
// row with points p (not 0) reverses the latest earlier row of the same user and activity that
// is still in force, when that row has the points -p. Both then count for nothing anywhere: not
// in totals, today, streaks, the chart, the leaderboard, counts of completions or "last done".
// The history shows the pair once, as the reversed entry marked undone. A row that finds no such
// partner is an ordinary completion, whatever its sign.

import {
  cachedDayNumberOf,
  DAY_MS,
  dateOfDay,
  dayKey,
  dayNumberOf,
  periodStart,
  timeOf,
} from "./days.js";
import { yieldToMain } from "./yield_to_main.js";

// Rows worked through between two pauses of a build; a refresh that adds more builds anew.
const SLICE = 2500;

export class Ledger {
  constructor(rows = []) {
    this.reset();
    this.append(rows);
  }

  reset() {
    this.rows = []; // as received: { uid, tid, time, pointsGained }
    this.entries = []; // one per row: { index, uid, tid, time, ms, day, points, undoneBy, undoes }
    this.newestFirst = []; // the entries the history shows (reversals folded in), newest first
    this.open = new Map(); // "uid tid" -> indices of the entries in force, in recorded order
    this.byTask = new Map(); // tid -> indices of the entries that are not reversals
    this.users = new Map(); // uid -> { uid, total, count, days: Map(day -> { points, count }) }
    this.latest = new Map(); // tid -> index of the latest entry in force with a readable time
  }

  // Takes a new list of rows. When it is the old one with rows added at the end (the usual case:
  // the history only grows), only those are added; otherwise everything is worked out anew.
  // Gives true when anything changed.
  update(rows) {
    const list = rows ?? [];
    const old = this.rows;
    if (this.extendedBy(list)) {
      if (list.length === old.length) return false;
      this.append(list.slice(old.length));
      return true;
    }
    this.reset();
    this.append(list);
    return true;
  }

  // Whether `list` is the rows so far, perhaps with more at the end.
  extendedBy(list) {
    const old = this.rows;
    const same = (a, b) =>
      a &&
      b &&
      a.uid === b.uid &&
      a.tid === b.tid &&
      a.time === b.time &&
      a.pointsGained === b.pointsGained;
    if (list.length < old.length) return false;
    for (let i = 0; i < old.length; i++) if (!same(list[i], old[i])) return false;
    return true;
  }

  // A ledger of many rows, built in slices with a pause between them, so that the page stays
  // responsive while a year of history is worked through.
  static async build(rows, slice = SLICE, pause = yieldToMain) {
    const ledger = new Ledger();
    const fresh = [];
    for (let start = 0; start < rows.length; start += slice) {
      if (start > 0 || rows.length > slice) await pause();
      for (const row of rows.slice(start, start + slice)) {
        const entry = ledger.#add(row);
        if (entry.undoes < 0) fresh.push(entry);
      }
    }
    ledger.#place(fresh);
    return ledger;
  }

  // The ledger for a newly loaded list of rows: `ledger` itself with the new rows added, when the
  // list is its rows with a few more at the end (the usual refresh); else a new one, built in
  // slices, for the caller to swap in whole.
  static async renewed(ledger, rows) {
    const added = rows.length - ledger.rows.length;
    if (added <= SLICE && ledger.extendedBy(rows)) {
      ledger.update(rows);
      return ledger;
    }
    return Ledger.build(rows);
  }

  append(rows) {
    if (rows.length === 0) return;
    const fresh = [];
    for (const row of rows) {
      const entry = this.#add(row);
      if (entry.undoes < 0) fresh.push(entry);
    }
    this.#place(fresh);
  }

  #add(row) {
    const index = this.rows.length;
    this.rows.push(row);
    const ms = timeOf(row.time);
    const points = Number.isFinite(row.pointsGained) ? row.pointsGained : 0;
    const entry = {
      index,
      uid: row.uid,
      tid: row.tid,
      time: row.time,
      ms,
      day: ms === null ? null : cachedDayNumberOf(ms),
      points,
      undoneBy: -1,
      undoes: -1,
    };
    this.entries.push(entry);
    const key = Ledger.#key(row.uid, row.tid);
    let open = this.open.get(key);
    if (!open) {
      open = [];
      this.open.set(key, open);
    }
    const target = open.length > 0 ? this.entries[open[open.length - 1]] : null;
    if (points !== 0 && target && target.points === -points) {
      open.pop();
      target.undoneBy = index;
      entry.undoes = target.index;
      this.#count(target, -1);
      if (this.latest.get(target.tid) === target.index) this.#findLatest(target.tid);
      return entry;
    }
    open.push(index);
    let same = this.byTask.get(row.tid);
    if (!same) {
      same = [];
      this.byTask.set(row.tid, same);
    }
    same.push(index);
    this.#count(entry, 1);
    if (ms !== null) {
      const seen = this.latest.get(row.tid);
      if (seen === undefined || ms >= this.entries[seen].ms) this.latest.set(row.tid, index);
    }
    return entry;
  }

  // The key of a user and an activity: a number when both are small (the usual case), else text.
  static #key(uid, tid) {
    return Number.isInteger(uid) &&
      Number.isInteger(tid) &&
      uid >= 0 &&
      tid >= 0 &&
      uid < 2 ** 26 &&
      tid < 2 ** 26
      ? uid * 2 ** 26 + tid
      : `${uid} ${tid}`;
  }

  // Adds (sign 1) or takes back (sign -1) what one entry counts for.
  #count(entry, sign) {
    let user = this.users.get(entry.uid);
    if (!user) {
      user = { uid: entry.uid, total: 0, count: 0, days: new Map() };
      this.users.set(entry.uid, user);
    }
    user.total += sign * entry.points;
    user.count += sign;
    if (entry.day !== null) {
      let day = user.days.get(entry.day);
      if (!day) {
        day = { points: 0, count: 0 };
        user.days.set(entry.day, day);
      }
      day.points += sign * entry.points;
      day.count += sign;
      if (day.count === 0) user.days.delete(entry.day);
    }
  }

  #findLatest(tid) {
    let best = -1;
    for (const i of this.byTask.get(tid) ?? []) {
      const e = this.entries[i];
      if (e.undoneBy < 0 && e.ms !== null && (best < 0 || e.ms >= this.entries[best].ms)) best = i;
    }
    if (best < 0) this.latest.delete(tid);
    else this.latest.set(tid, best);
  }

  // Newest first; entries whose time cannot be read go last; among equal times the later row,
  // which the service stored later, comes first.
  static #before(a, b) {
    if (a.ms !== b.ms) {
      if (a.ms === null) return 1;
      if (b.ms === null) return -1;
      return b.ms - a.ms;
    }
    return b.index - a.index;
  }

  #place(fresh) {
    const list = this.newestFirst;
    if (fresh.length > 64 || list.length === 0) {
      // Rows come oldest first, so the reversed list is nearly sorted and the sort is quick.
      this.newestFirst = list.concat(fresh.reverse()).sort(Ledger.#before);
      return;
    }
    for (const entry of fresh) {
      let lo = 0;
      let hi = list.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (Ledger.#before(list[mid], entry) <= 0) lo = mid + 1;
        else hi = mid;
      }
      list.splice(lo, 0, entry);
    }
  }

  // ---- figures ----

  total(uid) {
    return this.users.get(uid)?.total ?? 0;
  }

  pointsOn(uid, day) {
    return this.users.get(uid)?.days.get(day)?.points ?? 0;
  }

  // The user's points on each of the last `days` local days, oldest first, today last.
  series(uid, nowMs, days = 30) {
    const today = dayNumberOf(nowMs);
    const out = [];
    for (let d = today - days + 1; d <= today; d++) {
      const date = dateOfDay(d);
      out.push({ day: dayKey(date.getTime()), date, points: this.pointsOn(uid, d) });
    }
    return out;
  }

  // Consecutive days up to today (or up to yesterday, when nothing is done yet today) on which the
  // user has a completion in force. No limit on the length.
  streak(uid, nowMs) {
    const days = this.users.get(uid)?.days;
    if (!days) return 0;
    let d = dayNumberOf(nowMs);
    if (!days.has(d)) d--;
    let streak = 0;
    while (days.has(d)) {
      streak++;
      d--;
    }
    return streak;
  }

  // Points and completions per user within a period ("week", "month" or "all"), highest total
  // first (ties: fewer completions, then lower number). Users with nothing in the period are left
  // out.
  board(period, nowMs) {
    const start = periodStart(period, dayNumberOf(nowMs));
    const rows = [];
    for (const user of this.users.values()) {
      let points = user.total;
      let completions = user.count;
      if (start !== -Infinity) {
        points = 0;
        completions = 0;
        for (const [day, v] of user.days) {
          if (day >= start) {
            points += v.points;
            completions += v.count;
          }
        }
      }
      if (completions > 0) rows.push({ uid: user.uid, points, completions });
    }
    rows.sort((a, b) => b.points - a.points || a.completions - b.completions || a.uid - b.uid);
    return rows.map((row, i) => ({ ...row, rank: i + 1 }));
  }

  // The latest completion in force of an activity: { uid, ms } or undefined.
  lastDone(tid) {
    const i = this.latest.get(tid);
    return i === undefined ? undefined : { uid: this.entries[i].uid, ms: this.entries[i].ms };
  }

  // Whether the page offers Undo on an entry: the user's own, still in force, not worth 0 points,
  // the latest of its activity by that user (the one a reversal would pair with), and recorded
  // within the last `withinMs`.
  undoable(entry, uid, nowMs, withinMs = 7 * DAY_MS) {
    if (entry.uid !== uid || entry.undoneBy >= 0 || entry.undoes >= 0 || entry.points === 0) {
      return false;
    }
    if (entry.ms === null || nowMs - entry.ms > withinMs) return false;
    const open = this.open.get(Ledger.#key(entry.uid, entry.tid));
    return open !== undefined && open[open.length - 1] === entry.index;
  }
}
