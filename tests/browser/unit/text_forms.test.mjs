// How points and moments are written.

import assert from "node:assert/strict";
import { test } from "node:test";

import { ago, describeWhen, signed } from "../../../scripts/text_forms.js";
import { day, now } from "./moments.mjs";

test("how long ago a moment was", () => {
  const minute = 60_000;
  const cases = [
    [now - 20_000, "just now"],
    [now - 5 * minute, "5 min ago"],
    [now - 3 * 60 * minute, "3 h ago"],
    [now - 30 * 60 * minute, "yesterday"],
    [now - 4 * 24 * 60 * minute, "4 days ago"],
  ];
  for (const [ms, want] of cases) {
    assert.equal(ago(ms, now), want);
  }
});

test("a history moment names today and yesterday by their local day", () => {
  assert.match(describeWhen(day(0, 0), now), /^Today, /);
  assert.match(describeWhen(day(-1, 23), now), /^Yesterday, /);
  assert.doesNotMatch(describeWhen(day(-2, 12), now), /^(Today|Yesterday)/);
});

test("points carry their sign", () => {
  assert.deepEqual([10, -5, 0].map(signed), ["+10", "-5", "0"]);
});
