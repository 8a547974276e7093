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

// The rule for names that the database tool applies too: at most this many characters (code
// points, not UTF-16 units), and none of the invisible ones (controls, format characters such as
// zero-width and direction marks, line and paragraph separators), which would let two names look
// alike or a name show differently from what it is.
export const maxNameLength = 64;
const invisible = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;

// Checks the add-activity form. Gives { name, points } or { error } with a message for the user.
export function checkActivity(nameText, pointsText) {
  const name = String(nameText).trim();
  if (name === "") {
    return { error: t("input.noName") };
  }
  if ([...name].length > maxNameLength) {
    return { error: t("input.nameTooLong", { count: maxNameLength }) };
  }
  if (invisible.test(name)) {
    return { error: t("input.nameInvisible") };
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
