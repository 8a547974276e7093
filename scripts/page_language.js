// The page's own markup in the page's language: every element of frontend/index.html that holds
// a text carries its key (data-i18n for its text, data-i18n-label for its aria-label,
// data-i18n-placeholder for its placeholder), and the switch in the footer chooses another
// language, kept on this browser. A change reloads the page, so that nothing drawn in the old
// language stays behind.

import { $ } from "./dom.js";
import { LANGUAGE_NAMES, pickLanguage, recallLanguage, saveLanguage, t } from "./i18n.js";
import { state } from "./state.js";

// Chooses the page's language (the switch's, else the browser's) and writes the markup's texts.
export function applyLanguage() {
  state.language = pickLanguage(globalThis.navigator?.languages, recallLanguage());
  document.documentElement.lang = state.language;
  for (const node of document.querySelectorAll("[data-i18n]")) {
    node.textContent = t(node.dataset.i18n);
  }
  for (const node of document.querySelectorAll("[data-i18n-label]")) {
    node.setAttribute("aria-label", t(node.dataset.i18nLabel));
  }
  for (const node of document.querySelectorAll("[data-i18n-placeholder]")) {
    node.setAttribute("placeholder", t(node.dataset.i18nPlaceholder));
  }
  const choice = $("language");
  choice.replaceChildren(
    ...Object.entries(LANGUAGE_NAMES).map(([code, name]) => {
      const option = new Option(name, code, false, code === state.language);
      option.lang = code;
      return option;
    }),
  );
  choice.addEventListener("change", () => {
    saveLanguage(choice.value);
    location.reload();
  });
}
