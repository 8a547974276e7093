// Ticks waiting to be sent: a Done (or an Undo) that the service did not answer is kept on this
// device, in localStorage so that closing the tab loses nothing, with the time it was made. That
// time is what the completion carries: the service stores the time the page sends, unchanged, so a
// tick sent an hour late still counts for the moment it was made.
//
// Never twice: a tick whose request went out may have been stored even though its reply was lost.
// Before a tick is sent again it is looked for in the completions the service lists (same user,
// activity, time and points; the time is the page's own to the millisecond, so no other
// completion has all four); one that is there is done, not resent. The sending itself is the
// page's (sending.js); the decisions are here, without the DOM, checked under node.

const QUEUE_KEY = "scorekeeper.waiting";

// A tick as kept: the completion's four values, the activity's name for showing it, and whether a
// request for it has gone out (its reply may have been lost).
export function makeTick(uid, tid, pointsGained, name, nowMs) {
  return { uid, tid, time: new Date(nowMs).toISOString(), pointsGained, name, tried: false };
}

// The key under which a completion and a tick are the same.
export const completionKey = (c) => `${c.uid} ${c.tid} ${c.time} ${c.pointsGained}`;

function isTick(t) {
  return (
    t &&
    Number.isInteger(t.uid) &&
    Number.isInteger(t.tid) &&
    Number.isInteger(t.pointsGained) &&
    typeof t.time === "string" &&
    t.time !== ""
  );
}

// The ticks kept on this device, oldest first; storage that is off or damaged reads as none.
export function recallTicks(storage = globalThis.localStorage) {
  try {
    const list = JSON.parse(storage.getItem(QUEUE_KEY) ?? "[]");
    return Array.isArray(list)
      ? list.filter(isTick).map((t) => ({
          ...t,
          name: typeof t.name === "string" ? t.name : "",
          tried: t.tried === true,
        }))
      : [];
  } catch {
    return [];
  }
}

// Keeps `ticks`; gives false when the storage refused them (off, or full), so that the page can
// say that a tick would not survive a reload.
export function saveTicks(ticks, storage = globalThis.localStorage) {
  try {
    if (ticks.length === 0) storage.removeItem(QUEUE_KEY);
    else storage.setItem(QUEUE_KEY, JSON.stringify(ticks));
    return true;
  } catch {
    return false;
  }
}

// What a reply to /completeTask means for a tick:
//   "stored"      200: the service stored it;
//   "refused"     the service answered and stored nothing (304: the insert failed; 400: it could
//                 not read the body; 500: it failed while handling it): the tick goes, with the
//                 service's message, and Done can be pressed again;
//   "unanswered"  no reply (no network), or the proxy's 502/503/504 (the computer or the service
//                 is not answering), or any other status, which the service itself never gives
//                 here: the tick waits and is sent again later, after the look in the completions.
export function verdict(reply) {
  if (reply.unreachable) return "unanswered";
  if (reply.status === 200) return "stored";
  if ([304, 400, 500].includes(reply.status)) return "refused";
  return "unanswered";
}

// Splits `ticks` by the completions the service lists (`rows`, as /getHistory gives them): those
// found there were stored already (their reply was lost) and go; the others still wait. Only a
// tick whose request went out can be among the stored ones.
export function settle(ticks, rows) {
  const tried = new Set(ticks.filter((t) => t.tried).map(completionKey));
  const found = new Set();
  if (tried.size > 0) {
    for (const row of rows) {
      const key = completionKey(row);
      if (tried.has(key)) found.add(key);
    }
  }
  return {
    stored: ticks.filter((t) => found.has(completionKey(t))),
    waiting: ticks.filter((t) => !found.has(completionKey(t))),
  };
}

// The ticks with `tick` replaced by `change(tick)`, or left out when that gives null.
export function updateTick(ticks, tick, change) {
  const key = completionKey(tick);
  return ticks.flatMap((t) => {
    if (completionKey(t) !== key) return [t];
    const next = change(t);
    return next ? [next] : [];
  });
}
