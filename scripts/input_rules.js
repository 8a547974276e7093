// What the page's forms accept, and the message for what they do not. No DOM: checked under node.

import { t } from "./i18n.js";

// A whole number of points as the page accepts it: optional minus sign, digits, within the range
// the service stores (signed 64-bit; kept to JavaScript's safe integers so nothing is rounded).
export function parsePoints(text) {
  const trimmed = String(text).trim();
  if (!/^-?\d+$/.test(trimmed)) {
    return null;
  }
  const value = Number(trimmed);
  return Number.isSafeInteger(value) ? value : null;
}

// Checks the add-activity form. Gives { name, points } or { error } with a message for the user.
export function checkActivity(nameText, pointsText) {
  const name = String(nameText).trim();
  if (name === "") {
    return { error: t("input.noName") };
  }
  if (String(pointsText).trim() === "") {
    return { error: t("input.noPoints") };
  }
  const points = parsePoints(pointsText);
  if (points === null) {
    return { error: t("input.notWhole") };
  }
  return { name, points };
}
