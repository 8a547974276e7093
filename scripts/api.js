// The five routes of the service, and what each of their replies means for the person using the
// page. Every reply gets a message; none is dropped silently. Then the household layer's routes
// under /household/, which the service has only when the layer is on (sync.js reads the
// completions route).

import { t } from "./i18n.js";

// Sends one request; never throws. Gives { status, data, text, malformed, unreachable }: status 0
// and unreachable when no reply came at all. `text` is the body as received, so that a caller can
// tell that a list has not changed without looking at its rows; `parse: false` skips the JSON
// parsing (data stays null) for a caller that does that itself; `timeout` (milliseconds) gives up
// on a reply that does not come, as if none had come.
export async function call(method, path, body = undefined, { parse = true, timeout = 0 } = {}) {
  let response;
  try {
    response = await fetch(path, {
      method,
      cache: "no-store",
      signal: timeout > 0 ? AbortSignal.timeout(timeout) : undefined,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    return { status: 0, data: null, text: "", malformed: false, unreachable: true };
  }
  let text = "";
  try {
    text = await response.text();
  } catch {
    // A connection cut in the middle of the body: treat it like a reply that did not parse.
    return { status: response.status, data: null, text: "", malformed: true, unreachable: false };
  }
  let data = null;
  let malformed = false;
  if (parse && text !== "") {
    try {
      data = JSON.parse(text);
    } catch {
      malformed = true;
    }
  }
  return { status: response.status, data, text, malformed, unreachable: false };
}

export const login = (name, password) => call("POST", "/login", { name, password });
export const getTasks = () => call("GET", "/getTasks");
export const getHistory = (options) => call("GET", "/getHistory", undefined, options);
export const addTask = (name, points) => call("POST", "/addTask", { name, points });
// A tick that gets no reply within 20 s waits on the device (offline_queue.js); whether it was
// stored after all is seen in the completions before it is sent again.
export const completeTask = (uid, tid, time, pointsGained) =>
  call("POST", "/completeTask", { uid, tid, time, pointsGained }, { timeout: 20_000 });

export const getRoster = () => call("GET", "/household/roster");
export const getChores = () => call("GET", "/household/chores");
export const setChore = (rule) => call("POST", "/household/chores", rule);

// Whether a household reply says that the database has no household tables yet: a 404 whose
// JSON names the tool's command that adds them. Gives that command, or "".
export const missingTables = (reply) =>
  reply.status === 404 && typeof reply.data?.command === "string" ? reply.data.command : "";

// What the reply to a changed repeat rule means: the service's own message when it refused it.
export function explainChore(reply, what) {
  if (unanswered(reply)) return { ok: false, level: "error", text: t("api.notAnswering.setChore") };
  if (reply.status === 200 && !reply.malformed) {
    return { ok: true, level: "success", text: t("api.chore.saved", { name: what }) };
  }
  // The service's own reason is English, as every reply of the service is.
  const why =
    typeof reply.data?.error === "string"
      ? reply.data.error
      : t("api.unexpected", { status: reply.status });
  return { ok: false, level: "error", text: t("api.chore.notSaved", { why }) };
}

// No reply at all (no network, or the computer is off), or the proxy's own reply for a service
// that does not answer: the same plain message, whatever the proxy's page says.
const NOT_ANSWERING = new Set([502, 503, 504]);

// Whether a reply is no answer of the service's own: nothing came back, or the proxy in front of
// it says that it does not answer.
export const unanswered = (reply) => reply.unreachable || NOT_ANSWERING.has(reply.status);

// The statuses each operation's replies can have, with whether each is a success and its level;
// the text is the table's "api.<operation>.<status>" (i18n.js).
const KNOWN = {
  login: {
    200: [true, "success"],
    404: [false, "error"],
    400: [false, "error"],
    500: [false, "error"],
  },
  addTask: {
    200: [true, "success"],
    304: [false, "error"],
    400: [false, "error"],
    500: [false, "error"],
  },
  completeTask: {
    200: [true, "success"],
    304: [false, "error"],
    400: [false, "error"],
    500: [false, "error"],
  },
  getTasks: { 200: [true, "success"], 404: [true, "warning"], 500: [false, "error"] },
  getHistory: { 200: [true, "success"], 404: [true, "warning"], 500: [false, "error"] },
};

// What a reply means: { ok, level: "success" | "warning" | "error", text }. `what` names the
// thing involved (an activity name) where the message can use it.
export function explain(operation, reply, what = "") {
  if (unanswered(reply)) {
    const key = `api.notAnswering.${operation}`;
    return {
      ok: false,
      level: "error",
      text: t(KNOWN[operation] ? key : "api.notAnswering.getTasks"),
    };
  }
  const s = reply.status;
  const known = KNOWN[operation]?.[s];
  if (known && !(reply.malformed && known[0])) {
    // A list that loaded says nothing; its 404 says what is missing.
    const silent = known[0] && known[1] === "success" && operation.startsWith("get");
    const quoted = what ? t("api.quoted", { what }) : t("api.it");
    return {
      ok: known[0],
      level: known[1],
      text: silent ? "" : t(`api.${operation}.${s}`, { what: quoted }),
    };
  }
  if (reply.malformed) {
    return { ok: false, level: "error", text: t("api.malformed", { status: s }) };
  }
  return { ok: false, level: "error", text: t("api.unexpected", { status: s }) };
}

// Reads a list reply of `operation` ("getTasks", "getHistory") asked for with `parse: false`:
// the list is under `key` in a 200's JSON, and a 404's JSON is the bare list of the rows read
// before a bad one. A body unchanged since `previousText` is not parsed again. Gives { outcome,
// list, same }: `list` is null when the reply is not ok or the body is the same.
export function readList(operation, reply, key, previousText) {
  if (reply.status === 200 || reply.status === 404) {
    if (reply.text === previousText && previousText !== null) {
      return { outcome: explain(operation, reply), list: null, same: true };
    }
    try {
      reply.data = reply.text === "" ? null : JSON.parse(reply.text);
    } catch {
      reply.malformed = true;
    }
  }
  const outcome = explain(operation, reply);
  if (!outcome.ok) return { outcome, list: null, same: false };
  const list = reply.status === 200 ? reply.data?.[key] : reply.data;
  return { outcome, list: Array.isArray(list) ? list : [], same: false };
}
