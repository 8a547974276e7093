// Small helpers for making and changing the page's nodes.

import { signed } from "./text_forms.js";

export const $ = (id) => document.getElementById(id);

export function text(tag, content, className = "") {
  const node = document.createElement(tag);
  node.textContent = content;
  if (className) node.className = className;
  return node;
}

// Changes the text only when it differs, so that an unchanged node is not touched.
export function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

export function setPoints(node, points) {
  setText(node, signed(points));
  node.className = `points${points < 0 ? " negative" : ""}`;
}

// A list that holds only a note ("Loading…"); left alone when it already holds that note.
export function placeholder(list, note) {
  if (
    list.childElementCount === 1 &&
    list.firstChild.classList.contains("empty") &&
    list.firstChild.textContent === note
  )
    return;
  list.replaceChildren(text("li", note, "empty"));
}
