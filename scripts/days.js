// Moments and local calendar days. A moment is milliseconds since the epoch; a local calendar day
// is kept as a day number: the days from 1970-01-01 to that date (the date as the browser's time
// zone sees the moment). Day numbers step by calendar days, so a change of daylight saving time
// keeps one day per date. No DOM: checked under node.

export const DAY_MS = 86_400_000;

// Milliseconds since the epoch for a stored time text, or null when it is not a time.
export function timeOf(text) {
  if (typeof text !== "string" || text === "") {
    return null;
  }
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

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

// dayNumberOf for the many rows of a history. Every time-zone offset is a whole number of quarter
// hours, so all moments of one quarter hour fall on the same local day: the day is worked out
// once per quarter hour, not once per row. The cache is this module's own mutable state, kept
// here rather than in the page's state because it only remembers a pure function's results.
const QUARTER_MS = 900_000;
const dayCache = new Map();
export function cachedDayNumberOf(ms) {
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
