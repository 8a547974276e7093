// The ticks kept on this device until the service has them: what is kept, what a reply means for
// a tick, and which ticks a look in the completions shows to be stored already.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  completionKey,
  makeTick,
  recallTicks,
  saveTicks,
  settle,
  updateTick,
  verdict,
} from "../../../scripts/offline_queue.js";

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}

const made = Date.UTC(2026, 11, 21, 9, 30, 15, 123);

test("a tick carries the moment it was made, as the completion's time", () => {
  const tick = makeTick(2, 7, 10, "Wash the dishes", made);
  assert.deepEqual(tick, {
    uid: 2,
    tid: 7,
    time: "2026-12-21T09:30:15.123Z",
    pointsGained: 10,
    name: "Wash the dishes",
    tried: false,
  });
  assert.equal(completionKey(tick), "2 7 2026-12-21T09:30:15.123Z 10");
});

test("kept ticks survive a new page, in their order, and damaged ones read as none", () => {
  const storage = memoryStorage();
  const a = makeTick(1, 1, 5, "A", made);
  const b = { ...makeTick(1, 2, -5, "B", made + 1), tried: true };
  assert.equal(saveTicks([a, b], storage), true);
  assert.deepEqual(recallTicks(storage), [a, b]);
  assert.equal(saveTicks([], storage), true);
  assert.equal(storage.map.size, 0, "no ticks left: nothing stays in the storage");

  const cases = [
    ["not JSON", "{"],
    ["not a list", '{"uid":1}'],
    [
      "entries without a time or with text numbers",
      '[{"uid":1,"tid":1,"pointsGained":1},{"uid":"1","tid":1,"time":"x","pointsGained":1}]',
    ],
  ];
  for (const [name, text] of cases) {
    assert.deepEqual(recallTicks(memoryStorage({ "scorekeeper.waiting": text })), [], name);
  }
  const full = {
    getItem: () => null,
    setItem: () => {
      throw new Error("quota");
    },
    removeItem() {},
  };
  assert.equal(saveTicks([a], full), false, "a refusing storage is reported");
  assert.deepEqual(
    recallTicks({
      getItem() {
        throw new Error("off");
      },
    }),
    [],
  );
});

test("what each reply means for a tick", () => {
  const cases = [
    [{ status: 200 }, "stored"],
    [{ status: 304 }, "refused"],
    [{ status: 400 }, "refused"],
    [{ status: 0, unreachable: true }, "unanswered"],
    [{ status: 502 }, "unanswered"],
    [{ status: 503 }, "unanswered"],
    [{ status: 504 }, "unanswered"],
    [{ status: 500 }, "refused"],
    [{ status: 401 }, "unanswered"],
    [{ status: 404 }, "unanswered"],
  ];
  for (const [reply, want] of cases) {
    assert.equal(verdict({ unreachable: false, ...reply }), want, `status ${reply.status}`);
  }
});

test("a tick whose reply was lost is found in the completions, not sent twice", () => {
  const lost = { ...makeTick(1, 3, 10, "Lost reply", made), tried: true };
  const unsent = { ...makeTick(1, 3, 10, "Never sent", made + 5), tried: true };
  const never = makeTick(1, 3, 10, "Not tried", made + 9);
  const rows = [
    { uid: 2, tid: 3, time: lost.time, pointsGained: 10 }, // another user at the same moment
    { uid: 1, tid: 3, time: lost.time, pointsGained: -10 }, // other points
    { uid: 1, tid: 4, time: lost.time, pointsGained: 10 }, // another activity
    { uid: 1, tid: 3, time: lost.time, pointsGained: 10 }, // the lost one
    { uid: 1, tid: 3, time: never.time, pointsGained: 10 }, // a row like one never sent
  ];
  const { stored, waiting } = settle([lost, unsent, never], rows);
  assert.deepEqual(stored, [lost]);
  assert.deepEqual(waiting, [unsent, never], "a tick never sent cannot be stored; order kept");
  assert.deepEqual(settle([lost], []), { stored: [], waiting: [lost] });
});

test("a tick changes or goes by its key, the others stay", () => {
  const a = makeTick(1, 1, 5, "A", made);
  const b = makeTick(1, 2, 5, "B", made);
  const tried = updateTick([a, b], { ...b }, (t) => ({ ...t, tried: true }));
  assert.deepEqual(tried, [a, { ...b, tried: true }]);
  assert.deepEqual(
    updateTick(tried, b, () => null),
    [a],
  );
  assert.deepEqual(
    updateTick([a], b, () => null),
    [a],
  );
});
