// The copy of the household's completions kept on this device (IndexedDB), so that a repeat
// visit asks the service only for what is new since it: the rows with their positions, and the
// position and generation of the last reply. The copy is only a starting point: the page still
// makes the incremental request before it calls anything "Up to date", and a 409 to it (a
// completion removed or changed, the rows renumbered) replaces the copy by a full load.
// IndexedDB is per origin, and so is the copy: the completions are the whole household's, not
// the signed-in user's.
//
// The decisions (what a stored copy must look like to be used, what to write after a pull) are
// here, over a small store: `read()` gives { meta, rows } (rows by position), and
// `write({ clear, expect, rows, meta })` does in one transaction: forget everything when
// `clear`; else when `expect` is given and the stored meta is not that (another tab changed the
// copy meanwhile), forget everything and write nothing more; then add `rows` and set `meta`
// (null: leave it as it is). `indexedDbStore()` is that store in the browser; the tests use one
// in memory. Any failure of the store reads as "no copy": the page then works as without one.

export const VERSION = 1; // of the layout; a copy of another one is dropped
// Rows put, or read, in one go: each is copied on the page's own thread, so a full write or read
// goes a slice at a time, the next asked for when the one before has landed, in one transaction.
export const SLICE = 500;

// The stored meta a copy is kept with.
function metaOf(held, count) {
  return { version: VERSION, position: held.position, generation: held.generation, count };
}

function goodRow(row) {
  return (
    row !== null &&
    typeof row === "object" &&
    Number.isInteger(row.position) &&
    Number.isInteger(row.uid) &&
    Number.isInteger(row.tid) &&
    typeof row.time === "string" &&
    Number.isFinite(row.pointsGained)
  );
}

// What a stored copy gives the page to start from: { held: { position, generation }, rows }, or
// null when it is not whole (a write that stopped half way leaves no meta, or a count that does
// not match), of another layout, or damaged. Rows after the meta's position (a write of another
// tab under way) are left out: the incremental request brings them.
export function startingPoint(stored) {
  const meta = stored?.meta;
  if (
    !meta ||
    meta.version !== VERSION ||
    !Number.isInteger(meta.position) ||
    meta.position < 0 ||
    !Number.isInteger(meta.generation) ||
    !Number.isInteger(meta.count) ||
    !Array.isArray(stored.rows)
  ) {
    return null;
  }
  const rows = [];
  let last = 0;
  for (const row of stored.rows) {
    if (!goodRow(row) || row.position <= last) return null;
    if (row.position > meta.position) break;
    last = row.position;
    rows.push(row);
  }
  if (rows.length !== meta.count) return null;
  return { held: { position: meta.position, generation: meta.generation }, rows };
}

// Whether a write that expects `expect` ({ position, generation } the page started from) may
// add to what is stored as `meta`.
export function fits(meta, expect) {
  return (
    !!meta &&
    meta.version === VERSION &&
    meta.position === expect.position &&
    meta.generation === expect.generation
  );
}

// The writes that keep the copy in step after a pull (sync.js's readCompletions, as pulled from
// `from`, the { position, generation } the page held before it) when the page now holds `count`
// rows. A full load is written anew in one transaction (a tab closed during it leaves what was
// there before, which the next visit's request then finds out of date). New rows are added with
// the meta, and only onto the copy they follow. Nothing else writes.
export function writesAfter(read, from, count) {
  if (read.kind === "full") {
    return [{ clear: true, rows: read.rows, meta: metaOf(read.held, count) }];
  }
  if (read.kind === "added" && from) {
    const same =
      read.rows.length === 0 &&
      read.held.position === from.position &&
      read.held.generation === from.generation;
    if (same) return [];
    return [{ expect: from, rows: read.rows, meta: metaOf(read.held, count) }];
  }
  return [];
}

// Whether the copy stays over a sign-out: the completions are the household's, and any member
// who signs in next sees all of them anyway, so on a device that keeps its user ("Keep me
// signed in") it stays, and the next sign-in starts from it. Without that box the device may be
// a shared computer, where nothing of the household should outlive the session: it goes.
export function keptOverSignOut(userWasKept) {
  return userWasKept;
}

// The stored copy, through `store`: a starting point, or null (none, not whole, or the store
// failed).
export async function loadCopy(store) {
  if (!store) return null;
  try {
    return startingPoint(await store.read());
  } catch {
    return null;
  }
}

// Does `writes` in order; stops at the first that fails (a full write then has no meta and is
// not used). Gives whether all went through.
export async function saveCopy(store, writes) {
  if (!store) return false;
  try {
    for (const w of writes) await store.write(w);
    return true;
  } catch {
    return false;
  }
}

export async function dropCopy(store) {
  return saveCopy(store, [{ clear: true, rows: [], meta: null }]);
}

// ---- The store in the browser: one database with a store of rows keyed by position and one of
// the meta under a single key. Thin: every decision is above.

const DB_NAME = "scorekeeper.completions";
const ROWS = "rows";
const META = "meta";
const META_KEY = "copy";

function finished(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("aborted"));
  });
}

// The store on IndexedDB, or null where there is none. Opening is lazy and once: a failure to
// open makes every later call fail, which the functions above read as "no copy".
export function indexedDbStore(factory = globalThis.indexedDB) {
  if (!factory) return null;
  let opened = null;
  const open = () => {
    opened ??= new Promise((resolve, reject) => {
      const request = factory.open(DB_NAME, 1);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(ROWS))
          db.createObjectStore(ROWS, { keyPath: "position" });
        if (!db.objectStoreNames.contains(META)) db.createObjectStore(META);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error("blocked"));
    });
    return opened;
  };
  return {
    // The meta and the rows in one transaction (so that another tab's write is not seen half
    // done), the rows a slice per request, each asked for when the one before has arrived.
    async read() {
      const db = await open();
      const tx = db.transaction([ROWS, META], "readonly");
      const rowStore = tx.objectStore(ROWS);
      const rows = [];
      let meta = null;
      tx.objectStore(META).get(META_KEY).onsuccess = (e) => {
        meta = e.target.result ?? null;
      };
      const next = (after) => {
        const range = after === null ? null : IDBKeyRange.lowerBound(after, true);
        rowStore.getAll(range, SLICE).onsuccess = (e) => {
          const part = e.target.result;
          for (const row of part) rows.push(row);
          if (part.length === SLICE) next(part.at(-1).position);
        };
      };
      next(null);
      await finished(tx);
      return { meta, rows };
    },
    async write({ clear = false, expect = null, rows, meta }) {
      const db = await open();
      const tx = db.transaction([ROWS, META], "readwrite");
      const rowStore = tx.objectStore(ROWS);
      const metaStore = tx.objectStore(META);
      const put = (from = 0) => {
        const part = rows.slice(from, from + SLICE);
        part.forEach((row, i) => {
          const request = rowStore.put(row);
          if (i === part.length - 1 && from + SLICE < rows.length) {
            request.onsuccess = () => put(from + SLICE);
          }
        });
        if (from + SLICE >= rows.length && meta) metaStore.put(meta, META_KEY);
      };
      if (clear) {
        rowStore.clear();
        metaStore.delete(META_KEY);
        put();
      } else if (expect) {
        const request = metaStore.get(META_KEY);
        request.onsuccess = () => {
          if (fits(request.result, expect)) {
            put();
          } else {
            rowStore.clear();
            metaStore.delete(META_KEY);
          }
        };
      } else {
        put();
      }
      await finished(tx);
    },
  };
}
