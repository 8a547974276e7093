// The chart's axis and value labels.

import assert from "node:assert/strict";
import { test } from "node:test";

import { niceStep, pickValueLabels } from "../../../scripts/bar_chart.js";

test("the value axis uses round steps", () => {
  const cases = [
    [0, 1],
    [3, 1],
    [8, 2],
    [20, 5],
    [35, 10],
    [150, 50],
    [999, 500],
  ];
  for (const [span, want] of cases) {
    assert.equal(niceStep(span), want, String(span));
  }
});

test("value labels on the chart never overlap", () => {
  const values = [120, 130, 0, 5, 140, 150, 160, 999, 998];
  const xs = values.map((_, i) => 40 + i * 12);
  const chosen = [...pickValueLabels(xs, values, 12)];
  assert.ok(chosen.includes(values.length - 1), "today is labelled");
  const spans = chosen
    .map((i) => [
      xs[i] - (String(values[i]).length * 6.4 + 2) / 2,
      xs[i] + (String(values[i]).length * 6.4 + 2) / 2,
    ])
    .sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < spans.length; i++) {
    assert.ok(spans[i][0] >= spans[i - 1][1], JSON.stringify(spans));
  }
});
