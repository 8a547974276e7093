// Signing in by picking a name: with the household layer on, the service's roster
// (GET /household/roster) lists the members, the sign-in form offers them in a list, and the
// member types only the password. The service matches names byte for byte, so a name typed by
// hand that matches exactly one member's without regard to case is sent as that member's name:
// "anna" signs in as "Anna". Without the layer (a plain 404) the form asks for the name as before.
// nameToSend needs no DOM and is checked under node.

import { $ } from "./dom.js";
import { t } from "./i18n.js";
import { loadRoster } from "./loading.js";
import { state } from "./state.js";

const SOMEONE_ELSE = ""; // the list's last choice: type the name by hand

// The name to send for the name typed (trimmed): the typed name when a member has exactly it or
// when no members are known; the member's own name when exactly one matches it without regard to
// case; else the typed name, which the service will refuse like any unknown name.
export function nameToSend(typed, members) {
  const name = typed.trim();
  if (!members || members.some((m) => m.name === name)) return name;
  const folded = name.toLocaleLowerCase();
  const alike = members.filter((m) => m.name.toLocaleLowerCase() === folded);
  return alike.length === 1 ? alike[0].name : name;
}

// Asks the service for its roster (loading.js) and shows the list on the sign-in form when the
// household layer gives one.
export async function loadSignInNames() {
  await loadRoster();
  showNames();
}

// The form as the known members make it: a list of names, or the name field alone.
export function showNames() {
  const members = state.household.on ? state.members : [];
  const pick = $("sign-in-member");
  const box = $("sign-in-pick");
  box.hidden = members.length === 0;
  if (members.length > 0) {
    const chosen = pick.options.length > 0 ? pick.value : null; // none yet: the first member
    const options = members.map((m) => new Option(m.name, m.name));
    options.push(new Option(t("signIn.someoneElse"), SOMEONE_ELSE));
    pick.replaceChildren(...options);
    if (chosen !== null && [...pick.options].some((o) => o.value === chosen)) pick.value = chosen;
  }
  followPick();
}

// The list's choice decides whether the name is typed.
export function followPick() {
  const listed = !$("sign-in-pick").hidden && $("sign-in-member").value !== SOMEONE_ELSE;
  $("sign-in-name-field").hidden = listed;
}

// The name the form gives: the picked member's, or the typed one as nameToSend makes it.
export function chosenName() {
  if (!$("sign-in-pick").hidden && $("sign-in-member").value !== SOMEONE_ELSE) {
    return $("sign-in-member").value;
  }
  return nameToSend($("sign-in-name").value, state.household.on ? state.members : null);
}
