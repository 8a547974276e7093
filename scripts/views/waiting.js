// The ticks that wait on this device for the service to answer, each with the moment it was made
// and a "Don't send" button; hidden while none waits.

import { $, setPoints, text } from "../dom.js";
import { t } from "../i18n.js";
import { activityTitle, who } from "../names.js";
import { knownNames, state } from "../state.js";
import { describeWhen, signed } from "../text_forms.js";

const view = state.views.waiting;

export function render(now) {
  const box = $("waiting");
  const ticks = state.waiting;
  const known = knownNames();
  const rows = ticks.map((tick) => ({
    name: activityTitle(tick.name),
    points: tick.pointsGained,
    who: tick.uid === known.me ? "" : who(tick.uid, known),
    when: describeWhen(Date.parse(tick.time), now),
  }));
  const sig = JSON.stringify(rows);
  if (sig === view.sig) return;
  view.sig = sig;
  box.hidden = rows.length === 0;
  const list = $("waiting-list");
  list.replaceChildren(
    ...rows.map((r, index) => {
      const li = document.createElement("li");
      li.className = "waiting-item";
      const points = text("span", "");
      setPoints(points, r.points);
      const made = r.who
        ? t("waiting.madeBy", { when: r.when, who: r.who })
        : t("waiting.made", { when: r.when });
      const drop = text("button", t("waiting.drop"), "ghost small drop");
      drop.type = "button";
      drop.dataset.index = String(index);
      drop.setAttribute(
        "aria-label",
        t("waiting.dropLabel", { name: r.name, points: signed(r.points) }),
      );
      li.append(
        text("span", r.name, "waiting-name"),
        points,
        text("span", made, "waiting-when"),
        drop,
      );
      return li;
    }),
  );
}

// Sign-out: the ticks stay (they belong to this device); the next drawing starts anew.
export function forget() {
  view.sig = "";
}
