// How people and activities are named.

import assert from "node:assert/strict";
import { test } from "node:test";

import { activityName, nameFor, parseMembers, rosterNames, who } from "../../../scripts/names.js";

test("names: the roster, then names remembered here, then numbers", () => {
  const members = parseMembers({
    members: [
      { uid: 2, name: "alice", role: "member" },
      { uid: 1, name: "demo", role: "admin" },
      { uid: "3", name: "x", role: "member" },
      { uid: 4, name: "", role: "member" },
      { uid: 5, name: "eve" },
      null,
    ],
  });
  assert.deepEqual(members, [
    { uid: 1, name: "demo", role: "admin" },
    { uid: 2, name: "alice", role: "member" },
    { uid: 5, name: "eve", role: "" },
  ]);
  assert.equal(parseMembers([{ uid: 1, name: "demo" }]), null);
  assert.equal(parseMembers({ members: {} }), null);
  assert.equal(parseMembers(null), null);
  const roster = rosterNames(members.slice(0, 2));
  assert.deepEqual(
    [...roster],
    [
      [1, "demo"],
      [2, "alice"],
    ],
  );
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
