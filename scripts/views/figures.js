// The user's figures: total, today, streak and rank, and when they were last brought up to date.

import { dayNumberOf } from "../days.js";
import { $, setText } from "../dom.js";
import { state } from "../state.js";
import { clockTime } from "../text_forms.js";

export function render(now) {
  const uid = state.user.uid;
  const ledger = state.ledger;
  const figures = $("figures");
  const status = $("figures-status");
  if (!state.historyLoaded) {
    const failed = state.historyFailed !== "";
    for (const id of ["total", "today", "streak", "rank"]) setText($(id), failed ? "–" : "…");
    setText($("streak-unit"), "days");
    setText($("rank-unit"), failed ? "unknown" : "…");
    figures.setAttribute("aria-busy", String(!failed));
    figures.classList.toggle("failed", failed);
    setText(
      status,
      failed
        ? `Your figures could not be loaded. ${state.historyFailed} Press Refresh to try again.`
        : "Loading your figures…",
    );
    status.classList.toggle("error", failed);
    return;
  }
  figures.setAttribute("aria-busy", "false");
  figures.classList.remove("failed");
  const board = ledger.board("all", now);
  const mine = board.find((row) => row.uid === uid);
  setText($("total"), String(ledger.total(uid)));
  setText($("today"), String(ledger.pointsOn(uid, dayNumberOf(now))));
  const streak = ledger.streak(uid, now);
  setText($("streak"), String(streak));
  setText($("streak-unit"), streak === 1 ? "day" : "days");
  setText($("rank"), mine ? `#${mine.rank}` : "–");
  setText($("rank-unit"), mine ? `of ${board.length}` : "no points yet");
  const at = clockTime(state.updatedAt);
  if (state.historyFailed) {
    setText(status, `Could not refresh: ${state.historyFailed} These figures are from ${at}.`);
    status.classList.add("error");
  } else {
    setText(status, `Up to date at ${at}.`);
    status.classList.remove("error");
  }
}
