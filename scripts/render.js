// Drawing the whole page from the state: the header, then each panel of the dashboard when
// someone is signed in. Each panel's view exports render(now), and forget() when it keeps
// anything between drawings; a new panel joins the list below.

import { state } from "./state.js";
import * as activities from "./views/activities.js";
import * as board from "./views/board.js";
import * as chart from "./views/chart.js";
import * as figures from "./views/figures.js";
import * as history from "./views/history.js";
import * as today from "./views/today.js";
import * as user from "./views/user.js";
import * as waiting from "./views/waiting.js";

// In the order they are drawn.
const panels = [waiting, today, figures, activities, chart, board, history];

export function render() {
  user.render();
  if (!state.user) return;
  const now = Date.now();
  for (const panel of panels) panel.render(now);
}

// Sign-out: every panel drops what it kept of the last user's lists.
export function forgetPanels() {
  for (const panel of panels) panel.forget?.();
}
