// The header's signed-in user, and the page's signed-in look (the `signed-in` class on <html>,
// which the inline script of frontend/index.html sets early from the stored user).

import { $, setText } from "../dom.js";
import { state } from "../state.js";

export function render() {
  const signedIn = state.user !== null;
  document.documentElement.classList.toggle("signed-in", signedIn);
  if (signedIn) {
    setText($("who-name"), state.user.name);
    setText($("who-role"), state.user.role);
    setText($("who-initial"), (state.user.name.trim()[0] ?? "?").toUpperCase());
  }
}
