// What each reply means for the user, and how list replies are read.

import assert from "node:assert/strict";
import { test } from "node:test";

import { explain, readList } from "../../../scripts/api.js";

const reply = (status, extra = {}) => ({
  status,
  data: null,
  text: "",
  malformed: false,
  unreachable: false,
  ...extra,
});

test("every reply gets a message", () => {
  const cases = [
    ["login", reply(200), true, "Signed in."],
    ["login", reply(404), false, "Wrong name or password."],
    ["login", reply(400), false, "(400)"],
    ["login", reply(500), false, "(500)"],
    ["addTask", reply(304), false, "Not saved"],
    ["completeTask", reply(304), false, "Not saved"],
    ["getTasks", reply(404), true, "could not be read"],
    ["getHistory", reply(500), false, "(500)"],
    [
      "addTask",
      reply(0, { unreachable: true }),
      false,
      "Not saved: the scoreboard computer is not answering",
    ],
    [
      "completeTask",
      reply(0, { unreachable: true }),
      false,
      "Not saved: the scoreboard computer is not answering",
    ],
    [
      "completeTask",
      reply(502, { malformed: true }),
      false,
      "Not saved: the scoreboard computer is not answering",
    ],
    ["completeTask", reply(503), false, "not answering"],
    ["completeTask", reply(504), false, "not answering"],
    ["login", reply(502), false, "Cannot sign in: the scoreboard computer is not answering"],
    [
      "getHistory",
      reply(504),
      false,
      "history could not be loaded: the scoreboard computer is not answering",
    ],
    ["addTask", reply(501), false, "unexpected reply (status 501)"],
    ["login", reply(200, { malformed: true }), false, "cannot read"],
  ];
  for (const [operation, r, ok, text] of cases) {
    const got = explain(operation, r, "Run");
    assert.equal(got.ok, ok, `${operation} ${r.status}`);
    assert.ok(got.text.includes(text), `${operation} ${r.status}: ${got.text}`);
  }
});

test("a list reply gives its list, or nothing to change", () => {
  const cases = [
    [
      "200 wraps the list",
      reply(200, { text: '{"tasks":[{"tid":1}]}' }),
      null,
      true,
      [{ tid: 1 }],
      false,
    ],
    [
      "404 is the bare list before a bad row",
      reply(404, { text: '[{"tid":2}]' }),
      null,
      true,
      [{ tid: 2 }],
      false,
    ],
    ["an empty 200 is an empty list", reply(200, { text: "" }), null, true, [], false],
    ["a list that is not one is empty", reply(200, { text: '{"tasks":7}' }), null, true, [], false],
    [
      "the same body is not read again",
      reply(200, { text: '{"tasks":[]}' }),
      '{"tasks":[]}',
      true,
      null,
      true,
    ],
    ["a body that is not JSON", reply(200, { text: "{" }), null, false, null, false],
    ["a failed load", reply(500, { text: "{}" }), null, false, null, false],
    ["no reply at all", reply(0, { unreachable: true }), null, false, null, false],
  ];
  for (const [name, r, previous, ok, list, same] of cases) {
    const got = readList("getTasks", r, "tasks", previous);
    assert.equal(got.outcome.ok, ok, name);
    assert.deepEqual(got.list, list, name);
    assert.equal(got.same, same, name);
  }
});
