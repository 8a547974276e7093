// The user's figures: total, today, streak and rank, and when they were last brought up to date.

import { dayNumberOf } from "../days.js";
import { $, setText } from "../dom.js";
import { number, plural, t } from "../i18n.js";
import { state } from "../state.js";
import { clockTime } from "../text_forms.js";

// The word under a figure ("points", "day"), as the plural form for `count` has it.
const unit = (key, count) => plural(key, count);

export function render(now) {
  const uid = state.user.uid;
  const ledger = state.ledger;
  const figures = $("figures");
  const status = $("figures-status");
  if (!state.historyLoaded) {
    const failed = state.historyFailed !== "";
    for (const id of ["total", "today", "streak", "rank"]) setText($(id), failed ? "–" : "…");
    setText($("total-unit"), unit("figures.points", 2));
    setText($("today-unit"), unit("figures.points", 2));
    setText($("streak-unit"), unit("figures.days", 2));
    setText($("rank-unit"), failed ? t("figures.unknown") : "…");
    figures.setAttribute("aria-busy", String(!failed));
    figures.classList.toggle("failed", failed);
    setText(
      status,
      failed ? t("figures.failed", { reason: state.historyFailed }) : t("dash.loading"),
    );
    status.classList.toggle("error", failed);
    return;
  }
  figures.setAttribute("aria-busy", "false");
  figures.classList.remove("failed");
  const board = ledger.board("all", now);
  const mine = board.find((row) => row.uid === uid);
  const total = ledger.total(uid);
  const today = ledger.pointsOn(uid, dayNumberOf(now));
  setText($("total"), number(total));
  setText($("total-unit"), unit("figures.points", total));
  setText($("today"), number(today));
  setText($("today-unit"), unit("figures.points", today));
  const streak = ledger.streak(uid, now);
  setText($("streak"), number(streak));
  setText($("streak-unit"), unit("figures.days", streak));
  setText($("rank"), mine ? `#${number(mine.rank)}` : "–");
  setText(
    $("rank-unit"),
    mine ? t("figures.of", { count: number(board.length) }) : t("figures.noPoints"),
  );
  const at = clockTime(state.updatedAt);
  if (state.historyFailed) {
    setText(status, t("figures.stale", { reason: state.historyFailed, time: at }));
    status.classList.add("error");
  } else {
    setText(status, t("figures.upToDate", { time: at }));
    status.classList.remove("error");
  }
}
