// Messages to the user: one at a time, laid over the header: it covers the product name and the
// sign-out button for a few seconds, never the lists that the user acts on next.

import { $ } from "./dom.js";
import { t } from "./i18n.js";
import { state } from "./state.js";

// Shows `text` at `level` ("success", "warning", "error") in place of the message before;
// `action` ({ label, run }) adds a button. A success fades by itself, later with an action.
export function say(level, text, action = null) {
  if (!text) return;
  const box = $("messages");
  box.replaceChildren();
  clearTimeout(state.messageTimer);
  const item = document.createElement("div");
  item.className = `message ${level}`;
  item.setAttribute("role", level === "error" ? "alert" : "status");
  const span = document.createElement("span");
  span.className = "message-text";
  span.textContent = text;
  item.append(span);
  if (action) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "message-action";
    button.textContent = action.label;
    button.addEventListener("click", () => {
      item.remove();
      action.run();
    });
    item.append(button);
  }
  const close = document.createElement("button");
  close.type = "button";
  close.className = "dismiss";
  close.setAttribute("aria-label", t("message.dismiss"));
  close.textContent = "×";
  close.addEventListener("click", () => item.remove());
  item.append(close);
  box.append(item);
  if (level === "success") {
    // Not while the keyboard is in it: a message goes only when nobody is using it.
    const fade = () => {
      if (item.contains(document.activeElement)) state.messageTimer = setTimeout(fade, 2000);
      else item.remove();
    };
    state.messageTimer = setTimeout(fade, action ? 10_000 : 5000);
  }
}

// Shows the message of an outcome of api.explain, when it has one; gives whether it was ok.
export function report(outcome) {
  if (outcome.text) say(outcome.level, outcome.text);
  return outcome.ok;
}
