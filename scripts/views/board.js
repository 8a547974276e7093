// The leaderboard of the chosen period, with the period buttons.

import { $, placeholder, text } from "../dom.js";
import { number, t } from "../i18n.js";
import { boardRows } from "../rows.js";
import { knownNames, state } from "../state.js";

const view = state.views.board;

export function render(now) {
  const list = $("leaderboard");
  for (const button of document.querySelectorAll("#periods button")) {
    button.setAttribute("aria-pressed", String(button.dataset.period === state.period));
  }
  if (!state.historyLoaded) {
    view.sig = "";
    placeholder(list, t(state.historyFailed ? "board.failed" : "common.loading"));
    return;
  }
  const board = boardRows(state.ledger, state.period, knownNames(), now);
  const sig = state.period + JSON.stringify(board);
  if (sig === view.sig) return;
  view.sig = sig;
  if (board.length === 0) {
    placeholder(list, t(`board.nobody.${state.period}`));
    return;
  }
  const top = Math.max(1, ...board.map((r) => r.points));
  list.replaceChildren(
    ...board.map((row) => {
      const li = document.createElement("li");
      li.className = `board-row${row.me ? " me" : ""}`;
      const rank = text("span", String(row.rank), `rank rank-${Math.min(row.rank, 4)}`);
      const name = text("span", row.label, "board-name");
      name.title = row.label;
      const barBox = document.createElement("span");
      barBox.className = "board-bar";
      barBox.setAttribute("aria-hidden", "true");
      const bar = document.createElement("span");
      bar.style.width = `${Math.max(0, (row.points / top) * 100).toFixed(1)}%`;
      barBox.append(bar);
      const pts = text("span", t("board.points", { points: number(row.points) }), "board-points");
      const count = text(
        "span",
        t("board.done", { count: number(row.completions) }),
        "board-count",
      );
      li.append(rank, name, barBox, pts, count);
      return li;
    }),
  );
}

// Sign-out: the next user's board is drawn anew.
export function forget() {
  view.sig = "";
  $("leaderboard").replaceChildren();
}
