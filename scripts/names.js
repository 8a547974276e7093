// How the page names people and activities. Names of other users come from the roster that the
// database tool publishes (/scripts/roster.json) and from the names that signed in on this browser
// (localStorage). No DOM: checked under node.

import { t } from "./i18n.js";

// The roster that the database tool publishes (/scripts/roster.json): [{ "UID": n, "Name": "…" }].
// Gives a Map uid -> name, or null when the text is not such a list.
export function parseRoster(data) {
  if (!Array.isArray(data)) return null;
  const names = new Map();
  for (const item of data) {
    if (
      item &&
      Number.isInteger(item.UID) &&
      typeof item.Name === "string" &&
      item.Name.trim() !== ""
    ) {
      names.set(item.UID, item.Name);
    }
  }
  return names;
}

// A user's name for the page: the roster's, else the one remembered from a sign-in on this
// browser, else "User #n".
export function nameFor(uid, roster, remembered) {
  return roster?.get(uid) ?? remembered?.get(uid) ?? t("names.user", { uid });
}

// "You" for the signed-in user `me`, otherwise the best name known for the number. `known` is
// { me, roster, remembered }, as state.js's knownNames() gives it.
export function who(uid, known) {
  return uid === known.me ? t("names.you") : nameFor(uid, known.roster, known.remembered);
}

// An activity's name as shown: the empty name the service allows reads as "(no name)".
export const activityTitle = (name) => name || t("names.noName");

// The name of activity `tid` by `titles` (Map tid -> name from /getTasks), or "Activity #n" for
// one that is no longer listed.
export function activityName(titles, tid) {
  return titles.has(tid) ? activityTitle(titles.get(tid)) : t("names.activity", { tid });
}
