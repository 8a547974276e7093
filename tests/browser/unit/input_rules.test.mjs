// What the add-activity form accepts.

import assert from "node:assert/strict";
import { test } from "node:test";

import { checkActivity, parsePoints } from "../../../scripts/input_rules.js";

test("points must be whole numbers", () => {
  const cases = [
    ["5", 5],
    [" 12 ", 12],
    ["-3", -3],
    ["0", 0],
    ["2.5", null],
    ["1e2", null],
    ["", null],
    ["five", null],
    ["+4", null],
    ["9007199254740993", null],
  ];
  for (const [text, want] of cases) {
    assert.equal(parsePoints(text), want, JSON.stringify(text));
  }
});

const invisibleError =
  "The name holds an invisible character (a control, zero-width or direction mark); type it again without it.";

test("a new activity needs a name and whole points, by the tool's rule for names", () => {
  const cases = [
    [["Run", "10"], { name: "Run", points: 10 }],
    [["  Read  ", "5"], { name: "Read", points: 5 }],
    [["", "5"], { error: "Give the activity a name." }],
    [["   ", "5"], { error: "Give the activity a name." }],
    [["Run", ""], { error: "Give the activity a number of points." }],
    [["Run", "1.5"], { error: "Points must be a whole number, such as 5 or 20." }],
    [["a".repeat(64), "1"], { name: "a".repeat(64), points: 1 }],
    [["é".repeat(64), "1"], { name: "é".repeat(64), points: 1 }],
    [["😀".repeat(64), "1"], { name: "😀".repeat(64), points: 1 }],
    [["a".repeat(65), "1"], { error: "Keep the name to 64 characters or fewer." }],
    [["b\u200bob", "1"], { error: invisibleError }],
    [["\u202ebob", "1"], { error: invisibleError }],
    [["a\u0007b", "1"], { error: invisibleError }],
    [["a\u2028b", "1"], { error: invisibleError }],
  ];
  for (const [[name, points], want] of cases) {
    assert.deepEqual(checkActivity(name, points), want, `${name}/${points}`);
  }
});
