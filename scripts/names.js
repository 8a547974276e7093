// How the page names people and activities. Names of other users come from the household's
// roster (/household/roster, when the service has the household layer on) and from the names
// that signed in on this browser (localStorage). No DOM: checked under node.

import { t } from "./i18n.js";

// The members of a /household/roster reply ({ members: [{ uid, name, role }] }), by number,
// leaving out an entry without a number or a name; null when the reply is not such a list.
export function parseMembers(data) {
  if (!data || !Array.isArray(data.members)) return null;
  return data.members
    .filter((m) => m && Number.isInteger(m.uid) && typeof m.name === "string" && m.name !== "")
    .map((m) => ({ uid: m.uid, name: m.name, role: typeof m.role === "string" ? m.role : "" }))
    .sort((a, b) => a.uid - b.uid);
}

// The roster's names: a Map uid -> name.
export const rosterNames = (members) => new Map(members.map((m) => [m.uid, m.name]));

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
