// The admin's dialog for an activity's repeat rule: how it repeats (not, every N days, on chosen
// weekdays) and whom it falls to (anyone, one member, members in turn, in the order they are
// ticked). A native modal <dialog>: it keeps the keyboard inside, and Escape closes it. What Save
// does is actions.saveChore's.

import { ALL_WEEKDAYS } from "../chores.js";
import { $, setText } from "../dom.js";
import { t } from "../i18n.js";
import { activityTitle, nameFor } from "../names.js";
import { state } from "../state.js";

const view = state.views.editor;
const radios = (name) => [...document.querySelectorAll(`#chore-form input[name="${name}"]`)];
const checked = (name) => radios(name).find((r) => r.checked)?.value;

function members() {
  // The roster's members; the signed-in user at least, should the roster be empty.
  return state.members.length > 0
    ? state.members
    : [{ uid: state.user.uid, name: state.user.name }];
}

// The order of turns in words, read out as it changes.
function showOrder() {
  const nameOf = (uid) => nameFor(uid, state.roster, state.remembered);
  setText(
    $("chore-order"),
    view.turns.length === 0
      ? t("editor.orderHint")
      : t("editor.order", { names: view.turns.map(nameOf).join(t("editor.then")) }),
  );
  for (const box of document.querySelectorAll("#chore-turns input")) {
    const place = view.turns.indexOf(Number(box.value));
    box.nextElementSibling.dataset.place = place >= 0 ? String(place + 1) : "";
  }
}

// What the rule's parts enable: the days for "every", the weekdays, the member, the turns.
function showParts() {
  const repeat = checked("repeat");
  const assign = checked("assign");
  $("chore-every").disabled = repeat !== "days";
  for (const box of document.querySelectorAll("#chore-weekdays input"))
    box.disabled = repeat !== "weekdays";
  $("chore-member").disabled = assign !== "member";
  for (const box of document.querySelectorAll("#chore-turns input"))
    box.disabled = assign !== "turns";
}

// Opens the dialog on activity `tid`, filled with its rule (none: does not repeat, anyone).
export function open(tid) {
  const task = state.tasks.find((a) => a.tid === tid);
  if (!task) return;
  const rule = state.chores.get(tid);
  view.tid = tid;
  view.turns = rule?.assign === "turns" ? [...rule.turns] : [];
  setText($("chore-title"), t("editor.title", { name: activityTitle(task.name) }));
  setText($("chore-error"), "");
  for (const r of radios("repeat")) r.checked = r.value === (rule?.repeat ?? "none");
  for (const r of radios("assign")) r.checked = r.value === (rule?.assign ?? "anyone");
  $("chore-every").value = rule?.repeat === "days" ? String(rule.every) : "";
  for (const box of document.querySelectorAll("#chore-weekdays input")) {
    box.checked = rule?.repeat === "weekdays" && (rule.weekdays & (1 << Number(box.value))) !== 0;
  }
  const select = $("chore-member");
  select.replaceChildren(
    ...members().map((m) => {
      const option = document.createElement("option");
      option.value = String(m.uid);
      option.textContent = m.name;
      return option;
    }),
  );
  select.value = String(rule?.assign === "member" ? rule.assignee : state.user.uid);
  $("chore-turns").replaceChildren(
    ...members().map((m) => {
      const span = document.createElement("span");
      span.className = "choice";
      const box = document.createElement("input");
      box.type = "checkbox";
      box.id = `turn-${m.uid}`;
      box.value = String(m.uid);
      box.checked = view.turns.includes(m.uid);
      const label = document.createElement("label");
      label.htmlFor = box.id;
      label.textContent = m.name;
      span.append(box, label);
      return span;
    }),
  );
  showOrder();
  showParts();
  $("chore-dialog").showModal();
  (radios("repeat").find((r) => r.checked) ?? radios("repeat")[0]).focus();
}

export function close() {
  view.tid = null;
  $("chore-dialog").close();
}

// A change in the form: a turn ticked or unticked joins or leaves the order.
export function changed(event) {
  const box = event.target;
  if (box.closest?.("#chore-turns")) {
    const uid = Number(box.value);
    view.turns = view.turns.filter((u) => u !== uid);
    if (box.checked) view.turns.push(uid);
    showOrder();
  }
  showParts();
}

// What the form says, for chores.js's ruleFromForm.
export function read() {
  let weekdays = 0;
  for (const box of document.querySelectorAll("#chore-weekdays input")) {
    if (box.checked) weekdays |= 1 << Number(box.value);
  }
  return {
    tid: view.tid,
    repeat: checked("repeat"),
    every: $("chore-every").value,
    weekdays: weekdays & ALL_WEEKDAYS,
    assign: checked("assign"),
    assignee: Number($("chore-member").value),
    turns: [...view.turns],
  };
}

// Shows why the rule was not saved, and keeps the dialog open to mend it.
export function refuse(message) {
  setText($("chore-error"), message);
  const culprit = /days apart|number of days|"every"/i.test(message) ? $("chore-every") : null;
  (culprit && !culprit.disabled ? culprit : $("chore-save")).focus();
}
