// The chart of the user's points per day over the last 30 days, drawn at the box's own width.

import { renderChart } from "../bar_chart.js";
import { $, setText, text } from "../dom.js";
import { plural, t } from "../i18n.js";
import { state } from "../state.js";

const view = state.views.chart;

export function render(now) {
  const box = $("chart");
  if (!state.historyLoaded) {
    view.sig = "";
    const note = t(state.historyFailed ? "chart.failed" : "common.loading");
    if (box.textContent !== note) box.replaceChildren(text("p", note, "empty chart-note"));
    setText($("chart-sum"), "");
    return;
  }
  const series = state.ledger.series(state.user.uid, now, 30);
  // Drawn at the box's own width (kept by a ResizeObserver, so drawing forces no layout), so that
  // its text stays readable on a phone.
  const width = Math.max(300, Math.round(view.width || 640));
  const sig = `${width} ${series[series.length - 1].day} ${series.map((s) => s.points).join(",")}`;
  if (sig !== view.sig) {
    view.sig = sig;
    box.replaceChildren(renderChart(series, { title: t("chart.perDay"), width }));
  }
  const sum = series.reduce((a, s) => a + s.points, 0);
  setText($("chart-sum"), plural("chart.sum", sum));
}

// Keeps the box's width for drawing, and draws again when it changes: the first width at once;
// while a window is being resized, once it rests.
export function watchWidth() {
  let resizeTimer = null;
  new ResizeObserver((entries) => {
    const width = entries[entries.length - 1].contentRect.width;
    if (!width || Math.round(width) === Math.round(view.width)) return;
    const first = view.width === 0;
    view.width = width;
    clearTimeout(resizeTimer);
    if (first) state.user && render(Date.now());
    else resizeTimer = setTimeout(() => state.user && render(Date.now()), 150);
  }).observe($("chart"));
}

// Sign-out: the next user's chart is drawn anew; the width stays, as the box does.
export function forget() {
  view.sig = "";
  $("chart").replaceChildren();
}
