// What the page keeps in the browser: the signed-in user in this tab only (sessionStorage), or on
// this device (localStorage) when "Keep me signed in" is ticked; the service keeps no session, so
// signing out is forgetting the user here, in both. On this browser
// (localStorage) the names of those who signed in and the leaderboard's period. Each function
// takes the storage it uses, the browser's by default, so that it can be checked under node.
// Storage can be off (private windows) or hold a damaged entry: either reads as none.

const USER_KEY = "scorekeeper.user"; // in both storages; also read by frontend/index.html's inline script
const NAMES_KEY = "scorekeeper.names";
const PERIOD_KEY = "scorekeeper.period";
const PERIODS = ["week", "month", "all"];

function load(storage, key, fallback) {
  try {
    const value = JSON.parse(storage.getItem(key) ?? "null");
    return value ?? fallback;
  } catch {
    return fallback; // storage off (private windows) or a damaged entry: as good as none
  }
}

function store(storage, key, value) {
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage can be off; the page still works until it is reloaded.
  }
}

// The signed-in user ({ uid, name, role }), or null to forget it. `keep` keeps it on this device
// (`device`, over new tabs and app launches), else in this tab only (`tab`); the other storage
// forgets it, so that unticking the box at the next sign-in leaves nothing behind.
export function saveUser(
  user,
  keep = false,
  tab = globalThis.sessionStorage,
  device = globalThis.localStorage,
) {
  const value = user ? { uid: user.uid, name: user.name, role: user.role } : null;
  store(keep ? device : tab, USER_KEY, value);
  store(keep ? tab : device, USER_KEY, null);
}

// The signed-in user of this tab, else the one kept on this device; null when neither.
export function recallUser(tab = globalThis.sessionStorage, device = globalThis.localStorage) {
  for (const storage of [tab, device]) {
    const user = load(storage, USER_KEY, null);
    if (user && Number.isInteger(user.uid) && typeof user.name === "string") return user;
  }
  return null;
}

// Whether the user is kept on this device (for the box at the next sign-in).
export function userIsKept(device = globalThis.localStorage) {
  return load(device, USER_KEY, null) !== null;
}

// Names of those who signed in on this browser: a Map uid -> name.
export function saveNames(names, storage = globalThis.localStorage) {
  store(storage, NAMES_KEY, Object.fromEntries(names));
}

export function recallNames(storage = globalThis.localStorage) {
  const saved = load(storage, NAMES_KEY, {});
  const names = new Map();
  for (const [uid, name] of Object.entries(saved && typeof saved === "object" ? saved : {})) {
    if (/^-?\d+$/.test(uid) && typeof name === "string") names.set(Number(uid), name);
  }
  return names;
}

// The leaderboard's period: "week", "month" or "all".
export function savePeriod(period, storage = globalThis.localStorage) {
  store(storage, PERIOD_KEY, period);
}

export function recallPeriod(storage = globalThis.localStorage) {
  const period = load(storage, PERIOD_KEY, "all");
  return PERIODS.includes(period) ? period : "all";
}
