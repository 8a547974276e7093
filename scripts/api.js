// The five routes of the service, and what each of their replies means for the person using the
// page. Every reply gets a message; none is dropped silently.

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

// No reply at all (no network, or the computer is off), or the proxy's own reply for a service
// that does not answer: the same plain message, whatever the proxy's page says.
const NOT_ANSWERING = new Set([502, 503, 504]);
const notAnswering = {
  login: "Cannot sign in: the scoreboard computer is not answering. Try again in a moment.",
  addTask: "Not saved: the scoreboard computer is not answering. Try again when it is back.",
  completeTask: "Not saved: the scoreboard computer is not answering.",
  getTasks: "The activities could not be loaded: the scoreboard computer is not answering.",
  getHistory: "The history could not be loaded: the scoreboard computer is not answering.",
};

// Whether a reply is no answer of the service's own: nothing came back, or the proxy in front of
// it says that it does not answer.
export const unanswered = (reply) => reply.unreachable || NOT_ANSWERING.has(reply.status);

// What a reply means: { ok, level: "success" | "warning" | "error", text }. `what` names the
// thing involved (an activity name) where the message can use it.
export function explain(operation, reply, what = "") {
  if (unanswered(reply)) {
    return {
      ok: false,
      level: "error",
      text: notAnswering[operation] ?? notAnswering.getTasks,
    };
  }
  const s = reply.status;
  const quotedWhat = what ? `“${what}”` : "it";
  const table = {
    login: {
      200: { ok: true, level: "success", text: "Signed in." },
      404: { ok: false, level: "error", text: "Wrong name or password." },
      400: {
        ok: false,
        level: "error",
        text: "The service could not read the sign-in request (400).",
      },
      500: {
        ok: false,
        level: "error",
        text: "The service could not check the sign-in: its database is not available (500). Try again later.",
      },
    },
    addTask: {
      200: { ok: true, level: "success", text: `Added ${quotedWhat}.` },
      304: {
        ok: false,
        level: "error",
        text: `Not saved: the service did not store ${quotedWhat}. Try again.`,
      },
      400: {
        ok: false,
        level: "error",
        text: "The service could not read the new activity (400).",
      },
      500: {
        ok: false,
        level: "error",
        text: "The service failed while adding the activity (500).",
      },
    },
    completeTask: {
      200: { ok: true, level: "success", text: `Done: ${quotedWhat}.` },
      304: {
        ok: false,
        level: "error",
        text: `Not saved: the service did not record ${quotedWhat}. Try again.`,
      },
      400: { ok: false, level: "error", text: "The service could not read the completion (400)." },
      500: {
        ok: false,
        level: "error",
        text: "The service failed while recording the completion (500).",
      },
    },
    getTasks: {
      200: { ok: true, level: "success", text: "" },
      404: {
        ok: true,
        level: "warning",
        text: "Some activities could not be read from the database; the list shows those before the first bad row.",
      },
      500: {
        ok: false,
        level: "error",
        text: "The activities could not be loaded: the service's database is not available (500).",
      },
    },
    getHistory: {
      200: { ok: true, level: "success", text: "" },
      404: {
        ok: true,
        level: "warning",
        text: "Some completions could not be read from the database; the history shows those before the first bad row.",
      },
      500: {
        ok: false,
        level: "error",
        text: "The history could not be loaded: the service's database is not available (500).",
      },
    },
  };
  const known = table[operation]?.[s];
  if (known && !(reply.malformed && known.ok)) {
    return known;
  }
  if (reply.malformed) {
    return {
      ok: false,
      level: "error",
      text: `The service sent a reply the page cannot read (status ${s}).`,
    };
  }
  return { ok: false, level: "error", text: `The service gave an unexpected reply (status ${s}).` };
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
