// How people and activities are named.

import assert from "node:assert/strict";
import { test } from "node:test";

import { activityName, nameFor, parseRoster, who } from "../../../scripts/names.js";

test("names: the roster, then names remembered here, then numbers", () => {
  const roster = parseRoster([
    { UID: 1, Name: "demo" },
    { UID: 2, Name: "alice" },
    { UID: "3", Name: "x" },
    { UID: 4, Name: "" },
    null,
  ]);
  assert.deepEqual(
    [...roster],
    [
      [1, "demo"],
      [2, "alice"],
    ],
  );
  assert.equal(parseRoster({ UID: 1 }), null);
  assert.equal(parseRoster(null), null);
  const remembered = new Map([
    [2, "old alice"],
    [5, "eve"],
  ]);
  assert.equal(nameFor(2, roster, remembered), "alice");
  assert.equal(nameFor(5, roster, remembered), "eve");
  assert.equal(nameFor(5, null, remembered), "eve");
  assert.equal(nameFor(7, null, null), "User #7");
  assert.equal(who(1, { me: 1, roster, remembered }), "You");
  assert.equal(who(2, { me: 1, roster, remembered }), "alice");
});

test("an activity is named by the list, with placeholders for none", () => {
  const titles = new Map([
    [1, "Run"],
    [2, ""],
  ]);
  assert.deepEqual(
    [1, 2, 9].map((tid) => activityName(titles, tid)),
    ["Run", "(no name)", "Activity #9"],
  );
});
