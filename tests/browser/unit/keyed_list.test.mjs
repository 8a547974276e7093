// The keyed list that the activities and the history are kept in, on a stand-in for a list
// element that has the few members reconcile uses and, like the DOM, refuses to insert before a
// node that is not its child.

import assert from "node:assert/strict";
import { test } from "node:test";

import { reconcile } from "../../../scripts/keyed_list.js";

class FakeNode {
  constructor(label = "") {
    this.label = label;
    this.dataset = {};
    this.parent = null;
    this.kids = [];
  }
  get firstChild() {
    return this.kids[0] ?? null;
  }
  get nextSibling() {
    const siblings = this.parent?.kids ?? [];
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }
  remove() {
    if (!this.parent) return;
    this.parent.kids.splice(this.parent.kids.indexOf(this), 1);
    this.parent = null;
  }
  insertBefore(node, ref) {
    if (ref !== null && ref.parent !== this) throw new Error("NotFoundError: not a child");
    node.remove();
    this.kids.splice(ref === null ? this.kids.length : this.kids.indexOf(ref), 0, node);
    node.parent = this;
    return node;
  }
  append(node) {
    return this.insertBefore(node, null);
  }
}

// A list's reconcile options over items { id, text }, counting the fills.
function options(budget = Infinity) {
  const fills = { fresh: 0, again: 0 };
  return {
    fills,
    key: (item) => item.id,
    sig: (item) => item.text,
    fill: (item, node) => {
      fills[node ? "again" : "fresh"]++;
      const target = node ?? new FakeNode();
      target.label = item.text;
      return target;
    },
    budget,
  };
}

const items = (...pairs) => pairs.map(([id, text]) => ({ id, text }));
const labels = (list) => list.kids.map((n) => n.label);

test("a keyed list replaces its placeholder and keeps the nodes of items still there", () => {
  const list = new FakeNode("list");
  list.append(new FakeNode("Loading…")); // no key: a placeholder
  const first = options();
  let { cache, done } = reconcile(
    list,
    items(["a", "A"], ["b", "B"], ["c", "C"]),
    new Map(),
    first,
  );
  assert.equal(done, true);
  assert.deepEqual(labels(list), ["A", "B", "C"]);
  assert.deepEqual(
    list.kids.map((n) => n.dataset.key),
    ["a", "b", "c"],
  );
  assert.deepEqual(first.fills, { fresh: 3, again: 0 });

  const [nodeA, , nodeC] = list.kids;
  const second = options();
  ({ cache, done } = reconcile(list, items(["c", "C"], ["d", "D"], ["a", "A2"]), cache, second));
  assert.equal(done, true);
  assert.deepEqual(labels(list), ["C", "D", "A2"]);
  assert.equal(list.kids[0], nodeC, "an unchanged item keeps its node");
  assert.equal(list.kids[2], nodeA, "a changed item keeps its node, filled again");
  assert.deepEqual(second.fills, { fresh: 1, again: 1 });
  assert.deepEqual([...cache.keys()], ["c", "d", "a"]);

  const third = options();
  const before = [...list.kids];
  ({ cache, done } = reconcile(list, items(["c", "C"], ["d", "D"], ["a", "A2"]), cache, third));
  assert.deepEqual(third.fills, { fresh: 0, again: 0 }, "nothing changed: nothing filled");
  assert.deepEqual(list.kids, before);
});

test("a keyed list drops what follows its items, and an empty list empties it", () => {
  const list = new FakeNode("list");
  let { cache } = reconcile(list, items(["a", "A"], ["b", "B"]), new Map(), options());
  list.append(new FakeNode("No activity matches")); // a note after the items
  ({ cache } = reconcile(list, items(["b", "B"]), cache, options()));
  assert.deepEqual(labels(list), ["B"]);
  ({ cache } = reconcile(list, [], cache, options()));
  assert.deepEqual(labels(list), []);
  assert.equal(cache.size, 0);
});

test("a keyed list makes at most its budget of new nodes a call, and finishes in later calls", () => {
  const list = new FakeNode("list");
  const all = items(["a", "A"], ["b", "B"], ["c", "C"], ["d", "D"], ["e", "E"]);
  const made = [];
  let cache = new Map();
  let done = false;
  let calls = 0;
  while (!done) {
    const o = options(2);
    ({ cache, done } = reconcile(list, all, cache, o));
    made.push(o.fills.fresh);
    assert.ok(++calls <= 3, "finishes in three calls");
  }
  assert.deepEqual(made, [2, 2, 1]);
  assert.deepEqual(labels(list), ["A", "B", "C", "D", "E"]);
  assert.equal(cache.size, 5);
});
