// A list element kept as nodes keyed by item, so that a refresh changes only what changed: the
// focused control, the scroll position and everything unchanged stay. It touches only the nodes
// it is given (firstChild, nextSibling, insertBefore, remove, dataset), never `document`, so it is
// checked under node on a small stand-in for a list.

// Makes `list` hold one node per item, in order, keeping the node of every item that is still
// there (so that focus inside it survives) and filling a node anew only when its signature
// changed. `cache` maps keys to { node, sig } and is returned renewed. At most `budget` new nodes
// are made in one call: `done` is false when more are left for the next call.
export function reconcile(list, items, cache, { key, sig, fill, budget = Infinity }) {
  const next = new Map();
  let made = 0;
  let cursor = list.firstChild;
  // Placeholders ("Loading…") are not keyed: they go.
  while (cursor && !cursor.dataset.key) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
  for (const item of items) {
    const k = key(item);
    const s = sig(item);
    let record = cache.get(k);
    if (!record) {
      if (made >= budget) {
        // Out of budget: keep what is left as it is, for the next call to finish.
        for (const [ck, cr] of cache) if (!next.has(ck)) next.set(ck, cr);
        return { cache: next, done: false };
      }
      made++;
      record = { node: fill(item, null), sig: s };
      record.node.dataset.key = k;
    } else if (record.sig !== s) {
      fill(item, record.node);
      record.sig = s;
    }
    next.set(k, record);
    if (record.node === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(record.node, cursor);
  }
  while (cursor) {
    const after = cursor.nextSibling;
    cursor.remove();
    cursor = after;
  }
  return { cache: next, done: true };
}
