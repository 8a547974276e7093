// The completions sync against a stand-in for the service's /household/completions: only what
// is new on each pull, a full load once after a removal or a renumbering, and always the same
// figures as a ledger built from the whole table.

import assert from "node:assert/strict";
import { test } from "node:test";

import { Ledger } from "../../../scripts/ledger.js";
import {
  completionsPath,
  ledgerAfter,
  pullCompletions,
  readCompletions,
  syncCompletions,
} from "../../../scripts/sync.js";
import { MemoryStore } from "./memory_store.mjs";
import { iso, now } from "./moments.mjs";

// The service's table of completions, with its rowids and its generation, answering the route
// as the service does (and counting what it sent).
class Service {
  constructor() {
    this.rows = []; // { position, uid, tid, time, pointsGained }, by position
    this.next = 1;
    this.generation = 1;
    this.sent = [];
  }
  add(uid, tid, time, pointsGained) {
    this.rows.push({ position: this.next++, uid, tid, time, pointsGained });
  }
  remove(position) {
    this.rows = this.rows.filter((r) => r.position !== position);
    this.generation++;
  }
  // A vacuum of a table without an explicit key: the rows numbered anew from 1.
  renumber() {
    this.rows = this.rows.map((r, i) => ({ ...r, position: i + 1 }));
    this.next = this.rows.length + 1;
  }
  async get(path) {
    const url = new URL(path, "http://x");
    assert.equal(url.pathname, "/household/completions");
    const after = Number(url.searchParams.get("after"));
    const generation = url.searchParams.get("generation");
    const max = this.rows.length ? this.rows.at(-1).position : 0;
    let status = 200;
    let body;
    if (after !== 0 && (Number(generation) !== this.generation || after > max)) {
      status = 409;
      body = { error: "The completions changed since this position.", generation: this.generation };
    } else {
      const completions = this.rows.filter((r) => r.position > after);
      body = {
        generation: this.generation,
        position: completions.length ? completions.at(-1).position : after,
        completions,
      };
    }
    const text = JSON.stringify(body);
    this.sent.push({ path, status, bytes: text.length });
    return { status, data: JSON.parse(text), text, malformed: false, unreachable: false };
  }
}

// Every figure the page shows, from a ledger.
function figures(ledger) {
  const users = [...ledger.users.keys()].sort((a, b) => a - b);
  return {
    totals: users.map((uid) => [uid, ledger.total(uid), ledger.streak(uid, now)]),
    series: users.map((uid) => ledger.series(uid, now, 30).map((s) => s.points)),
    board: ["week", "month", "all"].map((p) => ledger.board(p, now)),
    last: [1, 2, 3].map((tid) => ledger.lastDone(tid)),
    history: ledger.newestFirst.map((e) => [e.uid, e.tid, e.time, e.points, e.undoneBy >= 0]),
  };
}

// The page's side: what it holds, and one pull as loading.js makes it.
function page(service) {
  const held = { held: null, ledger: new Ledger() };
  return {
    held,
    async pull() {
      const read = await pullCompletions(held.held, (p) => service.get(p));
      held.ledger = await ledgerAfter(held.ledger, read);
      if (read.held) held.held = read.held;
      return read;
    },
  };
}

const fullLedger = (service) => new Ledger(service.rows);
const startingCopy = (store) => store.meta !== null && store.rows.size > 0;

test("the paths: everything first, then after the position held, with its generation", () => {
  assert.equal(completionsPath(null), "/household/completions?after=0");
  assert.equal(
    completionsPath({ position: 20013, generation: 7 }),
    "/household/completions?after=20013&generation=7",
  );
});

test("after additions, undos, a removal and a renumbering the figures are a full load's", async () => {
  const service = new Service();
  for (let i = 0; i < 300; i++) service.add(1 + (i % 3), 1 + (i % 3), iso(-40 + (i % 40), 9), 5);
  const p = page(service);
  // [what happens in the service, the kind of pull the page then makes, requests it takes]
  const steps = [
    ["nothing yet", () => {}, "full", 1],
    ["idle", () => {}, "added", 1],
    ["a completion", () => service.add(1, 2, iso(0, 10), 7), "added", 1],
    ["its undo", () => service.add(1, 2, iso(0, 11), -7), "added", 1],
    [
      "two at once",
      () => {
        service.add(2, 3, iso(0, 12), 4);
        service.add(3, 1, iso(0, 13), 5);
      },
      "added",
      1,
    ],
    ["a removal in the middle", () => service.remove(150), "full", 2],
    ["idle after it", () => {}, "added", 1],
    ["the newest removed", () => service.remove(service.rows.at(-1).position), "full", 2],
    // A vacuum numbers the rows anew without touching the generation: the position held is
    // then from the future. (Rows added after it up to that position would go unseen: a tool
    // that renumbers must bump the generation.)
    ["a renumbering (a vacuum)", () => service.renumber(), "full", 2],
    ["one more after it", () => service.add(2, 1, iso(0, 14), 5), "added", 1],
  ];
  for (const [label, change, kind, requests] of steps) {
    change();
    const read = await p.pull();
    assert.equal(read.kind, kind, label);
    assert.equal(read.requests, requests, label);
    assert.deepEqual(figures(p.held.ledger), figures(fullLedger(service)), label);
    assert.equal(p.held.held.position, service.rows.at(-1).position, label);
  }
});

test("a renumbering below the position held is noticed as a position from the future", async () => {
  const service = new Service();
  for (let i = 0; i < 10; i++) service.add(1, 1, iso(-i, 9), 1);
  const p = page(service);
  await p.pull();
  // Rows 1 to 5 removed by hand and the table vacuumed; the trigger bumps the generation too,
  // but even a file whose generation stayed is caught by its largest position.
  service.rows = service.rows.slice(5);
  service.renumber();
  const read = await p.pull();
  assert.equal(read.kind, "full");
  assert.deepEqual(figures(p.held.ledger), figures(fullLedger(service)));
});

test("an idle pull of a year of completions sends only the envelope", async () => {
  const service = new Service();
  for (let i = 0; i < 20_000; i++) service.add(1 + (i % 5), 1 + (i % 20), iso(-(i % 365), 9), 5);
  const p = page(service);
  await p.pull();
  assert.ok(service.sent[0].bytes > 1_000_000, `${service.sent[0].bytes}`);
  await p.pull();
  service.add(1, 1, iso(0, 10), 5);
  await p.pull();
  assert.deepEqual(
    service.sent.slice(1).map((s) => s.path),
    [
      "/household/completions?after=20000&generation=1",
      "/household/completions?after=20000&generation=1",
    ],
  );
  for (const s of service.sent.slice(1)) assert.ok(s.bytes < 300, `${s.path}: ${s.bytes} bytes`);
  assert.equal(p.held.ledger.rows.length, 20_001);
});

// A visit of the page (a reload, a new tab, a sign-in): nothing held in memory, the device's
// store of the copy; one sync as loading.js makes it, and its writes.
async function visit(service, store) {
  const read = await syncCompletions(null, new Ledger(), (p) => service.get(p), store);
  for (const w of read.writes) await store.write(w);
  return read;
}

test("a visit starts from the copy on the device and asks only for what is new", async () => {
  const service = new Service();
  for (let i = 0; i < 300; i++) service.add(1 + (i % 3), 1 + (i % 3), iso(-40 + (i % 40), 9), 5);
  const store = new MemoryStore();
  // [what happens in the service before the visit, paths the visit asks for, kind]
  const steps = [
    ["the first visit", () => {}, ["after=0"], "full"],
    ["nothing new", () => {}, ["after=N&generation=N"], "added"],
    ["a completion", () => service.add(1, 2, iso(0, 10), 7), ["after=N&generation=N"], "added"],
    ["its undo", () => service.add(1, 2, iso(0, 11), -7), ["after=N&generation=N"], "added"],
    ["a removal", () => service.remove(100), ["after=N&generation=N", "after=0"], "full"],
    ["after the reload", () => service.add(3, 3, iso(0, 12), 2), ["after=N&generation=N"], "added"],
    ["a renumbering", () => service.renumber(), ["after=N&generation=N", "after=0"], "full"],
    ["the copy lost", () => store.rows.clear(), ["after=0"], "full"],
  ];
  for (const [label, change, paths, kind] of steps) {
    change();
    const sent = service.sent.length;
    const read = await visit(service, store);
    assert.equal(read.kind, kind, label);
    assert.deepEqual(
      service.sent.slice(sent).map((s) => s.path.replace(/=[1-9]\d*/g, "=N").split("?")[1]),
      paths,
      label,
    );
    assert.deepEqual(figures(read.ledger), figures(fullLedger(service)), label);
    assert.deepEqual(read.held, {
      position: service.rows.at(-1).position,
      generation: service.generation,
    });
  }
});

test("a copy is never used without the service's answer", async () => {
  const service = new Service();
  for (let i = 0; i < 10; i++) service.add(1, 1, iso(-i, 9), 1);
  const store = new MemoryStore();
  await visit(service, store);
  const down = async () => ({
    status: 0,
    data: null,
    text: "",
    malformed: false,
    unreachable: true,
  });
  const read = await syncCompletions(null, new Ledger(), down, store);
  assert.equal(read.kind, "failed");
  assert.equal(read.ledger, null);
  assert.deepEqual(read.writes, []);
  assert.ok(startingCopy(store), "the copy stays for the next visit");
});

test("a repeat visit with a year on the device moves only the envelope", async () => {
  const service = new Service();
  for (let i = 0; i < 20_000; i++) service.add(1 + (i % 5), 1 + (i % 20), iso(-(i % 365), 9), 5);
  const store = new MemoryStore();
  await visit(service, store);
  service.add(2, 3, iso(0, 10), 5);
  const read = await visit(service, store);
  const repeat = service.sent.slice(1);
  assert.deepEqual(
    repeat.map((s) => s.path),
    ["/household/completions?after=20000&generation=1"],
  );
  assert.ok(repeat[0].bytes < 400, `${repeat[0].bytes} bytes`);
  assert.equal(read.ledger.rows.length, 20_001);
  assert.deepEqual(figures(read.ledger), figures(fullLedger(service)));
});

test("what a reply means", () => {
  const held = { position: 5, generation: 2 };
  const reply = (status, data, extra = {}) => ({
    status,
    data,
    text: JSON.stringify(data),
    malformed: false,
    unreachable: false,
    ...extra,
  });
  const row = (position) => ({ position, uid: 1, tid: 1, time: iso(0, 9), pointsGained: 3 });
  const page = (position, rows) => ({ generation: 2, position, completions: rows });
  // [reply, held, kind]
  const cases = [
    [reply(200, page(7, [row(6), row(7)])), held, "added"],
    [reply(200, page(5, [])), held, "added"],
    [reply(200, page(7, [row(6), row(7)])), null, "full"],
    [reply(409, { error: "changed", generation: 3 }), held, "changed"],
    [reply(409, { error: "changed", generation: 3 }), null, "failed"], // even the full load
    [reply(404, { error: "no tables", command: "scorekeeper-db upgrade" }), held, "no-tables"],
    [reply(404, null, { text: "404 page not found", malformed: true }), held, "failed"],
    [reply(500, { error: "database" }), held, "failed"],
    [reply(200, page(7, [row(7), row(6)])), held, "failed"], // out of order
    [reply(200, page(7, [row(5), row(7)])), held, "failed"], // one the page holds already
    [reply(200, page(6, [row(7)])), held, "failed"], // position behind its rows
    [reply(200, { generation: 2, position: 5 }), held, "failed"],
    [reply(200, page(7, [{ uid: 1 }])), held, "failed"],
    [reply(200, null, { malformed: true }), held, "failed"],
    [{ status: 0, data: null, text: "", malformed: false, unreachable: true }, held, "failed"],
  ];
  for (const [r, h, kind] of cases) {
    const read = readCompletions(r, h);
    assert.equal(read.kind, kind, `${r.status} ${r.text}`);
    if (kind === "failed") assert.ok(read.text, r.text);
  }
  const added = readCompletions(reply(200, page(7, [row(6), row(7)])), held);
  assert.deepEqual(added.held, { position: 7, generation: 2 });
  assert.deepEqual(
    added.rows.map((r) => r.position),
    [6, 7],
  );
  assert.match(readCompletions(reply(500, { error: "database" }), held).text, /500.*database/);
});
