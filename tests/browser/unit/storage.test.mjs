// What the page keeps in the browser's storage, on a stand-in for it.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  recallNames,
  recallPeriod,
  recallUser,
  saveNames,
  savePeriod,
  saveUser,
} from "../../../scripts/storage.js";

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}

const broken = {
  getItem() {
    throw new Error("storage is off");
  },
  setItem() {
    throw new Error("storage is off");
  },
  removeItem() {
    throw new Error("storage is off");
  },
};

test("the signed-in user is kept with number, name and role only, and forgotten", () => {
  const storage = memoryStorage();
  saveUser({ uid: 3, name: "eve", role: "member", password: "x" }, storage);
  assert.deepEqual(recallUser(storage), { uid: 3, name: "eve", role: "member" });
  saveUser(null, storage);
  assert.equal(recallUser(storage), null);
  assert.equal(storage.map.size, 0);
});

test("a damaged or missing entry reads as none", () => {
  const cases = [
    [
      "not JSON",
      memoryStorage({
        "scorekeeper.user": "{",
        "scorekeeper.names": "{",
        "scorekeeper.period": "{",
      }),
    ],
    [
      "wrong shapes",
      memoryStorage({
        "scorekeeper.user": '{"uid":"3","name":"eve"}',
        "scorekeeper.names": "[7]",
        "scorekeeper.period": '"year"',
      }),
    ],
    ["empty", memoryStorage()],
    ["storage off", broken],
  ];
  for (const [name, storage] of cases) {
    assert.equal(recallUser(storage), null, name);
    assert.deepEqual([...recallNames(storage)], [], name);
    assert.equal(recallPeriod(storage), "all", name);
  }
  assert.doesNotThrow(() => saveUser({ uid: 1, name: "a", role: "member" }, broken));
});

test("remembered names keep numeric keys only; the period one of three", () => {
  const storage = memoryStorage({
    "scorekeeper.names": '{"2":"alice","-1":"neg","x":"bad","4":5}',
  });
  assert.deepEqual(
    new Map(recallNames(storage)),
    new Map([
      [2, "alice"],
      [-1, "neg"],
    ]),
  );
  saveNames(new Map([[5, "eve"]]), storage);
  assert.deepEqual([...recallNames(storage)], [[5, "eve"]]);
  for (const period of ["week", "month", "all"]) {
    savePeriod(period, storage);
    assert.equal(recallPeriod(storage), period);
  }
});
