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
  userIsKept,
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
  const device = memoryStorage();
  saveUser({ uid: 3, name: "eve", role: "member", password: "x" }, false, storage, device);
  assert.deepEqual(recallUser(storage, device), { uid: 3, name: "eve", role: "member" });
  assert.equal(device.map.size, 0, "not kept on the device unless asked");
  saveUser(null, false, storage, device);
  assert.equal(recallUser(storage, device), null);
  assert.equal(storage.map.size, 0);
});

test("a user kept on this device is found by a new tab, and signing out forgets it", () => {
  const tab = memoryStorage();
  const device = memoryStorage();
  saveUser({ uid: 4, name: "ann", role: "admin" }, true, tab, device);
  assert.equal(tab.map.size, 0, "kept on the device only");
  assert.equal(userIsKept(device), true);
  const newTab = memoryStorage();
  assert.deepEqual(recallUser(newTab, device), { uid: 4, name: "ann", role: "admin" });
  // This tab's own sign-in comes before the device's.
  saveUser({ uid: 5, name: "bob", role: "member" }, false, newTab, memoryStorage());
  assert.equal(recallUser(newTab, device).name, "bob");
  // Signing in again without the box leaves nothing on the device.
  saveUser({ uid: 4, name: "ann", role: "admin" }, false, tab, device);
  assert.equal(userIsKept(device), false);
  saveUser({ uid: 4, name: "ann", role: "admin" }, true, tab, device);
  saveUser(null, true, tab, device);
  assert.equal(recallUser(tab, device), null);
  assert.equal(tab.map.size + device.map.size, 0);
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
  assert.doesNotThrow(() => saveUser({ uid: 1, name: "a", role: "member" }, true, broken, broken));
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
