// Pure figures computed from the API's lists: no DOM, no fetch, so they can be checked alone.

// A whole number of points as the page accepts it: optional minus sign, digits, within the range
// the service stores (signed 64-bit; kept to JavaScript's safe integers so nothing is rounded).
export function parsePoints(text) {
  const trimmed = String(text).trim();
  if (!/^-?\d+$/.test(trimmed)) {
    return null;
  }
  const value = Number(trimmed);
  return Number.isSafeInteger(value) ? value : null;
}

// Checks the add-activity form. Gives { name, points } or { error } with a message for the user.
export function checkActivity(nameText, pointsText) {
  const name = String(nameText).trim();
  if (name === "") {
    return { error: "Give the activity a name." };
  }
  if (String(pointsText).trim() === "") {
    return { error: "Give the activity a number of points." };
  }
  const points = parsePoints(pointsText);
  if (points === null) {
    return { error: "Points must be a whole number, such as 5 or 20." };
  }
  return { name, points };
}

// Milliseconds since the epoch for a stored time text, or null when it is not a time.
export function timeOf(text) {
  if (typeof text !== "string" || text === "") {
    return null;
  }
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

// ---- days ---------------------------------------------------------------------------------------
// A local calendar day is kept as a day number: the days from 1970-01-01 to that date (the date as
// the browser's time zone sees the moment). Day numbers step by calendar days, so a change of
// daylight saving time keeps one day per date.

export const DAY_MS = 86_400_000;

export function dayNumberOf(ms) {
  const d = new Date(ms);
  return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / DAY_MS);
}

// Local noon of a day number, for formatting its date.
export function dateOfDay(day) {
  const u = new Date(day * DAY_MS);
  return new Date(u.getUTCFullYear(), u.getUTCMonth(), u.getUTCDate(), 12);
}

// The local calendar day of a moment, as "YYYY-MM-DD".
export function dayKey(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Every time-zone offset is a whole number of quarter hours, so all moments of one quarter hour
// fall on the same local day: the day is worked out once per quarter hour, not once per row.
const QUARTER_MS = 900_000;
const dayCache = new Map();
function cachedDay(ms) {
  const q = Math.floor(ms / QUARTER_MS);
  let day = dayCache.get(q);
  if (day === undefined) {
    if (dayCache.size > 200_000) dayCache.clear();
    day = dayNumberOf(q * QUARTER_MS);
    dayCache.set(q, day);
  }
  return day;
}

// The first day of the period that contains `today`: "week" starts on Monday, "month" on the 1st,
// "all" has no start.
export function periodStart(period, today) {
  if (period === "week") return today - ((today + 3) % 7); // day 0, 1970-01-01, was a Thursday
  if (period === "month") {
    const d = dateOfDay(today);
    return dayNumberOf(new Date(d.getFullYear(), d.getMonth(), 1, 12).getTime());
  }
  return -Infinity;
}

// Lets the browser handle input and draw before the next slice of work.
export function yieldToMain() {
  if (globalThis.scheduler?.yield) return globalThis.scheduler.yield();
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// ---- the ledger ---------------------------------------------------------------------------------
// Every figure of the page comes from one Ledger, fed the rows of /getHistory in the order the
// service lists them (the order they were recorded). Each row is looked at once, when it is
// added; a refresh that brings more rows at the end adds only those.
//
// Undo. The API cannot delete, so the page undoes a completion by recording its reversal: the
// same user and activity, the points negated, at the current time. The rule that pairs them: a
// row with points p (not 0) reverses the latest earlier row of the same user and activity that
// is still in force, when that row has the points -p. Both then count for nothing anywhere: not
// in totals, today, streaks, the chart, the leaderboard, counts of completions or "last done".
// The history shows the pair once, as the reversed entry marked undone. A row that finds no such
// partner is an ordinary completion, whatever its sign.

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
    this.version = 0;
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
      a && b && a.uid === b.uid && a.tid === b.tid && a.time === b.time && a.pointsGained === b.pointsGained;
    if (list.length < old.length) return false;
    for (let i = 0; i < old.length; i++) if (!same(list[i], old[i])) return false;
    return true;
  }

  // A ledger of many rows, built in slices with a pause between them, so that the page stays
  // responsive while a year of history is worked through.
  static async build(rows, slice = 2500, pause = yieldToMain) {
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
    ledger.version++;
    return ledger;
  }

  append(rows) {
    if (rows.length === 0) return;
    const fresh = [];
    for (const row of rows) {
      const entry = this.#add(row);
      if (entry.undoes < 0) fresh.push(entry);
    }
    this.#place(fresh);
    this.version++;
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
      day: ms === null ? null : cachedDay(ms),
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
    return Number.isInteger(uid) && Number.isInteger(tid) && uid >= 0 && tid >= 0 && uid < 2 ** 26 && tid < 2 ** 26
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
    if (entry.uid !== uid || entry.undoneBy >= 0 || entry.undoes >= 0 || entry.points === 0) return false;
    if (entry.ms === null || nowMs - entry.ms > withinMs) return false;
    const open = this.open.get(Ledger.#key(entry.uid, entry.tid));
    return open !== undefined && open[open.length - 1] === entry.index;
  }

  // The reversal's moment, for the history's "undone" note.
  undoneAt(entry) {
    return entry.undoneBy < 0 ? null : this.entries[entry.undoneBy].ms;
  }
}

// ---- the same figures one call at a time (each builds a ledger; the page keeps one) -----------

// The history newest first, each entry with its activity's name (or a placeholder for an
// activity that is no longer listed); reversed pairs appear once, marked undone.
export function historyNewestFirst(history, tasks) {
  const names = new Map((tasks ?? []).map((t) => [t.tid, t.name]));
  return new Ledger(history ?? []).newestFirst.map((e) => ({
    ...e,
    pointsGained: e.points,
    undone: e.undoneBy >= 0,
    activity: names.has(e.tid) ? names.get(e.tid) : `Activity #${e.tid}`,
  }));
}

// The leaderboard of all time; `nameOf(uid)` gives a user's name (default "User #n").
export function leaderboard(history, myUid, nameOf = (uid) => `User #${uid}`, period = "all", nowMs = Date.now()) {
  return new Ledger(history ?? []).board(period, nowMs).map((row) => ({
    ...row,
    label: row.uid === myUid ? "You" : nameOf(row.uid),
    me: row.uid === myUid,
  }));
}

export const totalFor = (history, uid) => new Ledger(history ?? []).total(uid);
export const pointsPerDay = (history, uid, nowMs, days = 30) => new Ledger(history ?? []).series(uid, nowMs, days);
export const pointsToday = (history, uid, nowMs) => new Ledger(history ?? []).pointsOn(uid, dayNumberOf(nowMs));
export const streakDays = (history, uid, nowMs) => new Ledger(history ?? []).streak(uid, nowMs);

// For each activity number, its latest completion in force with a readable time: { uid, ms }.
export function lastDone(history) {
  const ledger = new Ledger(history ?? []);
  const out = new Map();
  for (const tid of ledger.latest.keys()) out.set(tid, ledger.lastDone(tid));
  return out;
}

// ---- names --------------------------------------------------------------------------------------

// The roster that the database tool publishes (/scripts/roster.json): [{ "UID": n, "Name": "…" }].
// Gives a Map uid -> name, or null when the text is not such a list.
export function parseRoster(data) {
  if (!Array.isArray(data)) return null;
  const names = new Map();
  for (const item of data) {
    if (item && Number.isInteger(item.UID) && typeof item.Name === "string" && item.Name.trim() !== "") {
      names.set(item.UID, item.Name);
    }
  }
  return names;
}

// A user's name for the page: the roster's, else the one remembered from a sign-in on this
// browser, else "User #n".
export function nameFor(uid, roster, remembered) {
  return roster?.get(uid) ?? remembered?.get(uid) ?? `User #${uid}`;
}

// "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago" for a moment before `nowMs`.
export function ago(ms, nowMs) {
  const minutes = Math.floor((nowMs - ms) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? "yesterday" : `${days} days ago`;
}
