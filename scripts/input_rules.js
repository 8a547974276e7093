// What the page's forms accept, and the message for what they do not. No DOM: checked under node.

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
    return { error: "Give the activity a name." };
  }
  if (String(pointsText).trim() === "") {
    return { error: "Give the activity a number of points." };
  }
  const points = parsePoints(pointsText);
  if (points === null) {
    return { error: "Points must be a whole number, such as 5 or 20." };
  }
  return { name, points };
}
