// The header's signed-in user, and the page's signed-in look (the `signed-in` class on <html>,
// which the inline script of frontend/index.html sets early from the stored user).

import { $, setText } from "../dom.js";
import { t } from "../i18n.js";
import { state } from "../state.js";

export function render() {
  const signedIn = state.user !== null;
  document.documentElement.classList.toggle("signed-in", signedIn);
  if (signedIn) {
    setText($("who-name"), state.user.name);
    // The two roles the database tool gives; another stays as the service names it.
    const role = state.user.role;
    setText($("who-role"), role === "admin" || role === "member" ? t(`role.${role}`) : role);
    setText($("who-initial"), (state.user.name.trim()[0] ?? "?").toUpperCase());
  }
}
