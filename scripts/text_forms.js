// How the page writes points and moments. No DOM: checked under node.

import { dayNumberOf } from "./days.js";
import { formats, plural, t } from "./i18n.js";

// Points with their sign, in the page's language: "+10", "-5", "0", "+1,250".
export const signed = (points) => formats().signed.format(points);

// The time of day of a moment, in the page language's form ("14:05", "2:05 PM").
export const clockTime = (ms) => formats().time.format(new Date(ms));

// A moment of the history: "Today, 14:05", "Yesterday, 09:30", else its date and time (with the
// year only when it is not this year's).
export function describeWhen(ms, nowMs) {
  const then = new Date(ms);
  const days = dayNumberOf(nowMs) - dayNumberOf(ms);
  const f = formats();
  if (days === 0) return t("when.today", { time: f.time.format(then) });
  if (days === 1) return t("when.yesterday", { time: f.time.format(then) });
  return then.getFullYear() === new Date(nowMs).getFullYear()
    ? f.thisYear.format(then)
    : f.otherYear.format(then);
}

// "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago" for a moment before `nowMs`.
export function ago(ms, nowMs) {
  const minutes = Math.floor((nowMs - ms) / 60000);
  if (minutes < 1) return t("ago.now");
  if (minutes < 60) return plural("ago.minutes", minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return plural("ago.hours", hours);
  const days = Math.floor(hours / 24);
  return days === 1 ? t("ago.yesterday") : plural("ago.days", days);
}
