// A stand-in for the device's store of the completions copy (completions_store.js's
// indexedDbStore), in memory, with the same transactions; `failAt` makes the n-th write (from 1)
// fail as a full disk would, before it changes anything.
import { fits } from "../../../scripts/completions_store.js";

export class MemoryStore {
  constructor() {
    this.rows = new Map(); // position -> row
    this.meta = null;
    this.writes = 0;
    this.failAt = 0;
  }
  async read() {
    const rows = [...this.rows.values()].sort((a, b) => a.position - b.position);
    return structuredClone({ meta: this.meta, rows });
  }
  async write({ clear = false, expect = null, rows, meta }) {
    this.writes++;
    if (this.writes === this.failAt) throw new Error("QuotaExceededError");
    if (clear || (expect && !fits(this.meta, expect))) {
      this.rows.clear();
      this.meta = null;
      if (!clear) return;
    }
    for (const row of rows) this.rows.set(row.position, structuredClone(row));
    if (meta) this.meta = structuredClone(meta);
  }
}
