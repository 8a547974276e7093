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

// The history newest first, each entry with its activity's name (or a placeholder for an
// activity that is no longer listed). Entries whose time cannot be read go last; among equal
// times the later row, which the service stored later, comes first.
export function historyNewestFirst(history, tasks) {
  const names = new Map((tasks ?? []).map((t) => [t.tid, t.name]));
  return (history ?? [])
    .map((h, index) => ({
      ...h,
      index,
      ms: timeOf(h.time),
      activity: names.has(h.tid) ? names.get(h.tid) : `Activity #${h.tid}`,
    }))
    .sort((a, b) => {
      if (a.ms !== b.ms) {
        if (a.ms === null) return 1;
        if (b.ms === null) return -1;
        return b.ms - a.ms;
      }
      return b.index - a.index;
    });
}

// Points and completions per user, highest total first (ties: fewer completions, then lower
// number). Only the signed-in user's name is known to the page: the others are "User #n".
export function leaderboard(history, myUid) {
  const byUser = new Map();
  for (const h of history ?? []) {
    const row = byUser.get(h.uid) ?? { uid: h.uid, points: 0, completions: 0 };
    row.points += h.pointsGained;
    row.completions += 1;
    byUser.set(h.uid, row);
  }
  return [...byUser.values()]
    .sort((a, b) => b.points - a.points || a.completions - b.completions || a.uid - b.uid)
    .map((row, i) => ({
      ...row,
      rank: i + 1,
      label: row.uid === myUid ? "You" : `User #${row.uid}`,
      me: row.uid === myUid,
    }));
}

export function totalFor(history, uid) {
  let total = 0;
  for (const h of history ?? []) {
    if (h.uid === uid) {
      total += h.pointsGained;
    }
  }
  return total;
}

// The local calendar day of a moment, as "YYYY-MM-DD".
export function dayKey(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The user's points on each of the last `days` local days, oldest first, today last. Entries
// whose time cannot be read, or that lie outside the window (also in the future), are left out.
export function pointsPerDay(history, uid, nowMs, days = 30) {
  const series = [];
  const index = new Map();
  const today = new Date(nowMs);
  for (let back = days - 1; back >= 0; back--) {
    // Step by calendar days, not by 24 hours, so a change of daylight saving time keeps one bar
    // per day.
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, 12);
    const key = dayKey(d.getTime());
    index.set(key, series.length);
    series.push({ day: key, date: d, points: 0 });
  }
  for (const h of history ?? []) {
    if (h.uid !== uid) continue;
    const ms = timeOf(h.time);
    if (ms === null) continue;
    const at = index.get(dayKey(ms));
    if (at !== undefined) {
      series[at].points += h.pointsGained;
    }
  }
  return series;
}

// The points a user gained today (local day).
export function pointsToday(history, uid, nowMs) {
  const series = pointsPerDay(history, uid, nowMs, 1);
  return series[0].points;
}

// Consecutive days up to today (or up to yesterday, when nothing is done yet today) on which the
// user completed something.
export function streakDays(history, uid, nowMs) {
  const series = pointsPerDay(history, uid, nowMs, 366);
  const active = new Set();
  for (const h of history ?? []) {
    const ms = h.uid === uid ? timeOf(h.time) : null;
    if (ms !== null) active.add(dayKey(ms));
  }
  let i = series.length - 1;
  if (!active.has(series[i].day)) i--;
  let streak = 0;
  while (i >= 0 && active.has(series[i].day)) {
    streak++;
    i--;
  }
  return streak;
}

// For each activity number, its latest completion with a readable time: { uid, ms }.
export function lastDone(history) {
  const latest = new Map();
  for (const h of history ?? []) {
    const ms = timeOf(h.time);
    if (ms === null) continue;
    const seen = latest.get(h.tid);
    if (!seen || ms >= seen.ms) latest.set(h.tid, { uid: h.uid, ms });
  }
  return latest;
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
