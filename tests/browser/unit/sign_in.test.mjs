// Signing in by the roster: which name is sent for what was typed.

import assert from "node:assert/strict";
import { test } from "node:test";

import { nameToSend } from "../../../scripts/sign_in.js";

const members = [
  { uid: 1, name: "Anna" },
  { uid: 2, name: "ben" },
  { uid: 3, name: "Zoë" },
  { uid: 4, name: "Max" },
  { uid: 5, name: "MAX" },
];

test("a typed name is sent as the one member it matches without regard to case", () => {
  const cases = [
    ["exact", "Anna", "Anna"],
    ["other case", "anna", "Anna"],
    ["blanks around", "  ANNA ", "Anna"],
    ["lower case member", "Ben", "ben"],
    ["beyond ASCII", "ZOË", "Zoë"],
    ["exact among two alike", "MAX", "MAX"],
    ["two alike: sent as typed", "max", "max"],
    ["no member: sent as typed", "Annabel", "Annabel"],
    ["nothing typed", "  ", ""],
  ];
  for (const [name, typed, want] of cases) {
    assert.equal(nameToSend(typed, members), want, name);
  }
  assert.equal(nameToSend(" anna ", null), "anna", "without a roster, only trimmed");
});
