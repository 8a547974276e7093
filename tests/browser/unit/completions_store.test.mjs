// The decisions about the copy of the completions kept on the device: which stored copy is used
// as a starting point, what is written after each kind of pull, that a failed write leaves the
// copy as it was and one made onto a copy another tab changed leaves nothing to be used, and
// what a sign-out keeps.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  dropCopy,
  keptOverSignOut,
  loadCopy,
  saveCopy,
  SLICE,
  startingPoint,
  VERSION,
  writesAfter,
} from "../../../scripts/completions_store.js";
import { MemoryStore } from "./memory_store.mjs";
import { iso } from "./moments.mjs";

const row = (position, pointsGained = 5) => ({
  position,
  uid: 1 + (position % 3),
  tid: 1 + (position % 4),
  time: iso(-(position % 30), 9),
  pointsGained,
});
const rows = (n, from = 1) => Array.from({ length: n }, (_, i) => row(from + i));
const meta = (position, generation, count, extra = {}) => ({
  version: VERSION,
  position,
  generation,
  count,
  ...extra,
});

test("which stored copy is a starting point", () => {
  // [label, stored, held expected or null, rows expected]
  const cases = [
    ["whole", { meta: meta(3, 2, 3), rows: rows(3) }, { position: 3, generation: 2 }, 3],
    ["empty table", { meta: meta(0, 1, 0), rows: [] }, { position: 0, generation: 1 }, 0],
    // The position may be beyond the last row (the newest removed): it is the reply's.
    ["position after its rows", { meta: meta(9, 2, 3), rows: rows(3) }, { position: 9 }, 3],
    ["a tab's rows after it", { meta: meta(2, 2, 2), rows: rows(4) }, { position: 2 }, 2],
    ["nothing stored", { meta: null, rows: [] }, null],
    ["rows without meta", { meta: null, rows: rows(3) }, null],
    ["another layout", { meta: meta(3, 2, 3, { version: VERSION + 1 }), rows: rows(3) }, null],
    ["a row missing", { meta: meta(3, 2, 3), rows: [row(1), row(3)] }, null],
    ["a row too many", { meta: meta(3, 2, 2), rows: rows(3) }, null],
    ["out of order", { meta: meta(3, 2, 3), rows: [row(2), row(1), row(3)] }, null],
    ["a damaged row", { meta: meta(2, 2, 2), rows: [row(1), { ...row(2), uid: "1" }] }, null],
    ["a row without time", { meta: meta(1, 2, 1), rows: [{ ...row(1), time: null }] }, null],
    ["negative position", { meta: meta(-1, 2, 0), rows: [] }, null],
    ["generation not a number", { meta: meta(3, "2", 3), rows: rows(3) }, null],
    ["rows not a list", { meta: meta(3, 2, 3), rows: {} }, null],
    ["not an object", null, null],
  ];
  for (const [label, stored, held, count] of cases) {
    const start = startingPoint(stored);
    if (!held) {
      assert.equal(start, null, label);
      continue;
    }
    assert.ok(start, label);
    for (const [k, v] of Object.entries(held)) assert.equal(start.held[k], v, label);
    assert.equal(start.rows.length, count, label);
    assert.deepEqual(start.rows, stored.rows.slice(0, count), label);
  }
});

test("what is written after each kind of pull", () => {
  const from = { position: 10, generation: 3 };
  const full = { kind: "full", rows: rows(2 * SLICE + 1), held: { position: 4002, generation: 4 } };
  // Everything forgotten and written anew, in one transaction.
  assert.deepEqual(writesAfter(full, from, full.rows.length), [
    { clear: true, rows: full.rows, meta: meta(4002, 4, 2 * SLICE + 1) },
  ]);

  const added = { kind: "added", rows: [row(11), row(12)], held: { position: 12, generation: 3 } };
  assert.deepEqual(writesAfter(added, from, 12), [
    { expect: from, rows: added.rows, meta: meta(12, 3, 12) },
  ]);
  // Nothing new: nothing to write. A moved position without rows (the newest removed is a 409,
  // but a reply may still say so) is written.
  assert.deepEqual(writesAfter({ kind: "added", rows: [], held: { ...from } }, from, 10), []);
  const moved = { kind: "added", rows: [], held: { position: 11, generation: 3 } };
  assert.deepEqual(writesAfter(moved, from, 10), [
    { expect: from, rows: [], meta: meta(11, 3, 10) },
  ]);
  for (const kind of ["changed", "failed", "no-tables"]) {
    assert.deepEqual(writesAfter({ kind, text: "x", command: "x" }, from, 10), [], kind);
  }
});

test("the copy through the store: whole, added to, changed by another tab, failed, dropped", async () => {
  const store = new MemoryStore();
  const full = {
    kind: "full",
    rows: rows(SLICE + 5),
    held: { position: SLICE + 5, generation: 1 },
  };
  assert.ok(await saveCopy(store, writesAfter(full, null, full.rows.length)));
  let copy = await loadCopy(store);
  assert.deepEqual(copy.held, full.held);
  assert.deepEqual(copy.rows, full.rows);

  // Added onto it.
  const from = copy.held;
  const added = {
    kind: "added",
    rows: rows(2, SLICE + 6),
    held: { position: SLICE + 7, generation: 1 },
  };
  assert.ok(await saveCopy(store, writesAfter(added, from, SLICE + 7)));
  copy = await loadCopy(store);
  assert.equal(copy.rows.length, SLICE + 7);
  assert.deepEqual(copy.held, added.held);

  // Another tab wrote meanwhile: an addition made from the old position finds the copy moved
  // on, and drops it rather than leave a gap or a row twice.
  assert.ok(await saveCopy(store, writesAfter(added, from, SLICE + 7)));
  assert.equal(await loadCopy(store), null);

  // A full write that fails (a full disk, the tab closed) leaves what was there before.
  assert.ok(await saveCopy(store, writesAfter(full, null, full.rows.length)));
  const other = { kind: "full", rows: rows(7, 3), held: { position: 9, generation: 2 } };
  store.failAt = store.writes + 1;
  assert.equal(await saveCopy(store, writesAfter(other, null, 7)), false);
  assert.deepEqual((await loadCopy(store)).held, full.held);
  assert.ok(await saveCopy(store, writesAfter(other, null, 7)));
  copy = await loadCopy(store);
  assert.deepEqual([copy.held, copy.rows], [other.held, other.rows]);

  assert.ok(await saveCopy(store, writesAfter(full, null, full.rows.length)));
  assert.ok(await loadCopy(store));
  assert.ok(await dropCopy(store));
  assert.equal(await loadCopy(store), null);
  assert.equal(store.rows.size, 0);
});

test("without a store, or with one that fails, there is no copy and nothing breaks", async () => {
  const broken = {
    read: async () => {
      throw new Error("InvalidStateError");
    },
    write: async () => {
      throw new Error("InvalidStateError");
    },
  };
  for (const store of [null, broken]) {
    assert.equal(await loadCopy(store), null);
    assert.equal(await saveCopy(store, [{ clear: true, rows: [], meta: null }]), false);
    assert.equal(await dropCopy(store), false);
  }
});

test("a sign-out keeps the copy only on a device that keeps its user", () => {
  assert.equal(keptOverSignOut(true), true);
  assert.equal(keptOverSignOut(false), false);
});
