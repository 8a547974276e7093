// A bar chart of points per day as inline SVG, drawn from a series of { day, date, points }.

import { formats, number, plural, t } from "./i18n.js";

const SVG = "http://www.w3.org/2000/svg";

function el(name, attributes = {}, text = null) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) {
    node.setAttribute(key, String(value));
  }
  if (text !== null) {
    node.textContent = text;
  }
  return node;
}

// A round step for the value axis: 1, 2 or 5 times a power of ten, giving at most ~4 lines.
export function niceStep(span) {
  if (span <= 0) return 1;
  const raw = span / 4;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) {
    if (raw <= m * power) return Math.max(1, m * power);
  }
  return 10 * power;
}

// A day's label, in the page's language ("21 Dec", "21. Dez.").
const dayLabel = { format: (date) => formats().dayMonth.format(date) };

// About how wide a number is drawn at the value labels' 10 px bold (tabular figures).
const valueWidth = (text) => text.length * 6.4 + 2;

// Which bars get their number above (or below) them: as many as fit without two labels touching,
// today's and the best day's first, then the larger values. Gives a Set of indices.
export function pickValueLabels(xs, values, slot) {
  const order = values
    .map((v, i) => i)
    .filter((i) => values[i] !== 0)
    .sort((a, b) => {
      const rank = (i) => (i === values.length - 1 ? 2 : values[i] === Math.max(...values) ? 1 : 0);
      return rank(b) - rank(a) || Math.abs(values[b]) - Math.abs(values[a]) || b - a;
    });
  const taken = [];
  const chosen = new Set();
  for (const i of order) {
    const half = valueWidth(String(values[i])) / 2;
    const from = xs[i] - half;
    const to = xs[i] + half;
    // Labels above positive bars and below negative ones never meet each other.
    if (taken.some(([a, b, sign]) => sign === Math.sign(values[i]) && from < b + 2 && to > a - 2)) {
      continue;
    }
    if (half * 2 > slot * 3) continue; // wider than three bars: the tooltip tells it
    taken.push([from, to, Math.sign(values[i])]);
    chosen.add(i);
  }
  return chosen;
}

export function renderChart(series, { title = t("chart.perDay"), width = 640 } = {}) {
  // One height for every width, so that the box keeps its place while the chart is drawn.
  const height = 220;
  const right = 8;
  const top = 18;
  const bottom = 28;

  const values = series.map((s) => s.points);
  const step = niceStep(Math.max(1, ...values) - Math.min(0, ...values));
  const hi = Math.max(step, Math.ceil(Math.max(0, ...values) / step) * step);
  const lo = Math.floor(Math.min(0, ...values) / step) * step;
  // Room on the left for the longest value on the axis.
  const left = 14 + Math.max(String(hi).length, String(lo).length) * 6.5;
  const plotW = width - left - right;
  const plotH = height - top - bottom;
  const y = (v) => top + ((hi - v) / (hi - lo)) * plotH;

  const total = values.reduce((a, b) => a + b, 0);
  const best = series.reduce((a, b) => (b.points > a.points ? b : a), series[0]);
  const activeDays = values.filter((v) => v !== 0).length;
  const summary =
    plural("chart.summary", activeDays, { title, total: number(total), days: series.length }) +
    (best && best.points > 0
      ? t("chart.best", { day: dayLabel.format(best.date), points: number(best.points) })
      : "");

  const svg = el("svg", {
    viewBox: `0 0 ${width} ${height}`,
    role: "img",
    "aria-label": summary,
    class: "chart",
    preserveAspectRatio: "xMidYMid meet",
  });
  svg.append(el("title", {}, summary));

  for (let v = lo; v <= hi; v += step) {
    const gy = y(v);
    svg.append(
      el("line", { x1: left, x2: width - right, y1: gy, y2: gy, class: v === 0 ? "axis" : "grid" }),
    );
    svg.append(
      el("text", { x: left - 6, y: gy + 4, class: "tick", "text-anchor": "end" }, String(v)),
    );
  }

  const slot = plotW / series.length;
  const barW = Math.max(2, slot * 0.7);
  // A label's centre: over its bar, moved in where it would stick out of the drawing.
  const centres = series.map((s, i) => {
    const half = valueWidth(String(s.points)) / 2;
    return Math.min(width - 1 - half, Math.max(left + half, left + i * slot + slot / 2));
  });
  const labelled = pickValueLabels(centres, values, slot);
  series.forEach((s, i) => {
    const x = left + i * slot + (slot - barW) / 2;
    const isToday = i === series.length - 1;
    if (s.points !== 0) {
      const y0 = y(Math.max(0, s.points));
      const h = Math.max(1, Math.abs(y(s.points) - y(0)));
      const bar = el("rect", {
        x: x.toFixed(1),
        y: y0.toFixed(1),
        width: barW.toFixed(1),
        height: h.toFixed(1),
        rx: Math.min(3, barW / 3).toFixed(1),
        class: `bar${isToday ? " today" : ""}${s.points < 0 ? " negative" : ""}`,
        "data-day": s.day,
        "data-points": s.points,
      });
      bar.append(
        el("title", {}, t("chart.bar", { day: dayLabel.format(s.date), points: number(s.points) })),
      );
      svg.append(bar);
      if (labelled.has(i)) {
        // The number itself above the bar (below a negative one), where there is room for it.
        const ty = s.points > 0 ? y0 - 4 : y0 + h + 11;
        svg.append(
          el(
            "text",
            { x: centres[i].toFixed(1), y: ty.toFixed(1), class: "value", "text-anchor": "middle" },
            String(s.points),
          ),
        );
      }
    }
    const every = width < 480 ? 14 : 7;
    if (isToday || ((series.length - 1 - i) % every === 0 && series.length - 1 - i >= 3)) {
      svg.append(
        el(
          "text",
          {
            // The last label ends at the bar's right edge so that it is never cut off.
            x: (isToday ? x + barW : x + barW / 2).toFixed(1),
            y: height - 8,
            class: `tick${isToday ? " today" : ""}`,
            "text-anchor": isToday ? "end" : "middle",
          },
          isToday ? t("chart.today") : dayLabel.format(s.date),
        ),
      );
    }
  });
  return svg;
}
