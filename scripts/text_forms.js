// How the page writes points and moments. No DOM: checked under node.

import { dayNumberOf } from "./days.js";

// Points with their sign: "+10", "-5", "0".
export const signed = (points) => `${points > 0 ? "+" : ""}${points}`;

const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });
const thisYearFormat = new Intl.DateTimeFormat(undefined, {
  day: "numeric",
  month: "short",
  hour: "numeric",
  minute: "2-digit",
});
const otherYearFormat = new Intl.DateTimeFormat(undefined, {
  dateStyle: "medium",
  timeStyle: "short",
});

// The time of day of a moment, in the browser's own form ("14:05", "2:05 PM").
export const clockTime = (ms) => timeFormat.format(new Date(ms));

// A moment of the history: "Today, 14:05", "Yesterday, 09:30", else its date and time (with the
// year only when it is not this year's).
export function describeWhen(ms, nowMs) {
  const then = new Date(ms);
  const days = dayNumberOf(nowMs) - dayNumberOf(ms);
  if (days === 0) return `Today, ${timeFormat.format(then)}`;
  if (days === 1) return `Yesterday, ${timeFormat.format(then)}`;
  return then.getFullYear() === new Date(nowMs).getFullYear()
    ? thisYearFormat.format(then)
    : otherYearFormat.format(then);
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
