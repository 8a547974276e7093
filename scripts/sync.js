// Keeping the ledger up to date through /household/completions, when the household layer is on:
// the first load asks for every completion (after=0), every later one only for those after the
// position the page holds, with the generation it was given. When the service answers 409 (a
// completion was removed or changed, or the rows were renumbered), the page loads everything
// once more and builds its ledger anew. Without the layer the page reads /getHistory as before.
// No DOM: checked under node, with a stand-in for the service.

import { explain, unanswered } from "./api.js";
import { loadCopy, writesAfter } from "./completions_store.js";
import { t } from "./i18n.js";
import { Ledger } from "./ledger.js";

// What the page holds of the completions: { position, generation } of the last reply, or null
// before the first load (and after a change that calls for a full one).
export function completionsPath(held) {
  return held
    ? `/household/completions?after=${held.position}&generation=${held.generation}`
    : "/household/completions?after=0";
}

// A completion row of the reply, in the form the ledger takes (/getHistory's fields) with its
// position.
function readRow(item) {
  if (!item || !Number.isInteger(item.position)) return null;
  return {
    position: item.position,
    uid: item.uid,
    tid: item.tid,
    time: item.time,
    pointsGained: item.pointsGained,
  };
}

// What one reply of the completions route means, for a request made with `held`:
//   { kind: "full" | "added", rows, held }   the rows to build from, or to add; what to hold next
//   { kind: "changed" }                      409: load everything again
//   { kind: "no-tables", command }           the database has no household tables yet
//   { kind: "failed", text }                 nothing changes; `text` says why
export function readCompletions(reply, held) {
  if (unanswered(reply)) return { kind: "failed", text: explain("getHistory", reply).text };
  const data = reply.data;
  if (reply.status === 409 && held) return { kind: "changed" };
  if (reply.status === 404 && typeof data?.command === "string") {
    return { kind: "no-tables", command: data.command };
  }
  if (reply.status !== 200 || reply.malformed) {
    const why = typeof data?.error === "string" ? `: ${data.error.replace(/\.$/, "")}` : "";
    return { kind: "failed", text: t("sync.failed", { status: reply.status, why }) };
  }
  const bad = { kind: "failed", text: t("sync.unreadable") };
  if (
    !data ||
    !Array.isArray(data.completions) ||
    !Number.isInteger(data.position) ||
    !Number.isInteger(data.generation)
  ) {
    return bad;
  }
  const rows = [];
  let last = held ? held.position : 0;
  for (const item of data.completions) {
    const row = readRow(item);
    // In position order, each after what the page holds: anything else would leave the ledger
    // with a gap or a row twice.
    if (!row || row.position <= last) return bad;
    last = row.position;
    rows.push(row);
  }
  if (data.position < last) return bad;
  return {
    kind: held ? "added" : "full",
    rows,
    held: { position: data.position, generation: data.generation },
  };
}

// Asks for what is new since `held` through `get(path)` (api.call for a GET), and on a 409
// once more from the start. Gives what readCompletions gives for the last reply, and `requests`:
// how many were made.
export async function pullCompletions(held, get) {
  let read = readCompletions(await get(completionsPath(held)), held);
  if (read.kind !== "changed") return { ...read, requests: 1 };
  read = readCompletions(await get(completionsPath(null)), null);
  return { ...read, requests: 2 };
}

// The ledger after a pull: built anew from a full load, `ledger` itself with the new rows added
// after an "added" one (or built anew with them, when they are too many to add in one go), and
// `ledger` unchanged otherwise.
export async function ledgerAfter(ledger, read) {
  if (read.kind === "full") return Ledger.build(read.rows);
  if (read.kind === "added" && read.rows.length > 0) {
    return Ledger.renewed(ledger, ledger.rows.concat(read.rows));
  }
  return ledger;
}

// One sync, as the page makes it: from what it holds (`held` and its `ledger`), or, holding
// nothing yet (a new visit, a sign-in), from the copy kept on this device in `store`
// (completions_store.js), asking only for what came after it. Gives what pullCompletions gives,
// with `ledger` (null unless the service answered with rows to use: a copy alone is never
// taken for the completions as they are) and `writes`, what keeps the copy in step.
export async function syncCompletions(held, ledger, get, store) {
  let from = held;
  let start = ledger;
  if (!from) {
    const copy = await loadCopy(store);
    if (copy) {
      from = copy.held;
      start = await Ledger.build(copy.rows);
    }
  }
  const read = await pullCompletions(from, get);
  if (read.kind !== "full" && read.kind !== "added") return { ...read, ledger: null, writes: [] };
  const next = await ledgerAfter(start, read);
  return { ...read, ledger: next, writes: writesAfter(read, from, next.rows.length) };
}
