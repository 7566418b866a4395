// The forecast view of the Results page: `mc-results` shows a run's first forecast (with the
// stopped-run warning), `mc-forecast` draws one forecast in its own shadow root: histogram,
// statistics, tornado and rank-correlation drivers with the scatter of the trials behind each.
// Everything is drawn from the run record; workbook texts reach the page as text only, and a
// statistic the run could not give (null) shows "—" and draws no bar.
import { LitElement, css, html, nothing, svg } from "lit";
import { bins, countedTrials, shown, tickLabel, ticks, valueFormatter } from "./forecastformat.js";
import { numberLocale } from "./numberlocale.js";
import {
  inputLabel,
  kindsText,
  rText,
  SCATTER,
  scatterLabel,
  scatterPlot,
  TORNADO_BARS,
  tornadoDomain,
  topDrivers,
  type Driver,
  type TornadoBar,
} from "./resultsmodel.js";
import type { ReportForecast, Summary } from "./reportmodel.js";

// A run forecast as drawn here: the report's record and the values of the sampled trials.
export type RunForecast = ReportForecast & { scatter?: (number | null)[] | null };

export interface Unit {
  label: string;
  percent: boolean;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const grouped = (n: number) => n.toLocaleString(numberLocale());

export class Results extends LitElement {
  static properties = { run: { attribute: false }, labels: { attribute: false }, units: { attribute: false } };
  run: { stopped?: boolean; ran?: number; trials?: number; forecasts?: RunForecast[] | null; scatter_draws?: unknown } | null = null;
  labels: string[] = [];
  units: Unit[] = [{ label: "", percent: false }];

  static styles = css`
    :host { display: block; }
    :host([hidden]) { display: none; }
    .stopped { margin-bottom: 12px; }
  `;

  protected updated() {
    this.hidden = !this.run;
  }

  render() {
    const run = this.run;
    if (!run) return nothing;
    const first = (run.forecasts ?? [])[0];
    const draws = Array.isArray(run.scatter_draws) ? (run.scatter_draws as unknown[]) : [];
    return html`${run.stopped
        ? html`<mc-message class="stopped" tone="warning">${countedTrials(run)}.</mc-message>`
        : nothing}
      ${first
        ? html`<mc-forecast .forecast=${first} .label=${this.labels[0] ?? ""} .unit=${this.units[0]} .scatterDraws=${draws}></mc-forecast>`
        : nothing}`;
  }
}

const TORNADO_NAME = "Tornado chart: the forecast as each assumption moves alone from its P10 to its P90";

export class Forecast extends LitElement {
  static properties = {
    forecast: { attribute: false },
    label: { attribute: false },
    scatterDraws: { attribute: false },
    unit: { attribute: false },
    open: { state: true },
  };
  forecast: RunForecast | null = null;
  label = "";
  scatterDraws: unknown[] = [];
  unit: Unit = { label: "", percent: false };
  private open: number | null = null;

  static styles = css`
    :host { display: block; font-variant-numeric: tabular-nums; color: var(--mc-text); }
    h2 { font-size: 16px; margin: 0; font-weight: 600; }
    .caption, .small { font-size: var(--mc-text-small); }
    .muted { color: var(--mc-muted); }
    .card { border: 1px solid var(--mc-border); border-radius: 4px; margin-top: 12px; padding: 10px 12px; }
    .card > h3 { font-size: var(--mc-text-small); font-weight: 600; margin: 0 0 8px; }
    .card > h3 .muted { font-weight: 400; }
    .warnsign { color: var(--mc-warn); }
    .plot { position: relative; height: 72px; margin-top: 24px; }
    .band { position: absolute; top: 0; bottom: 0; background: var(--mc-accent-tint); }
    .bars { position: absolute; inset: 0; display: flex; align-items: flex-end; gap: 1px; }
    .bars > span { flex: 1; background: var(--mc-mark); min-width: 0; }
    .rule { position: absolute; top: -14px; bottom: 0; width: 1px; background: var(--mc-text); }
    .rule > span { position: absolute; left: 3px; top: -2px; font-size: var(--mc-text-small); white-space: nowrap; }
    .axis { position: relative; height: 20px; border-top: 1px solid var(--mc-control-border); }
    .axis > span { position: absolute; top: 4px; transform: translateX(-50%); font-size: var(--mc-text-small); color: var(--mc-muted); }
    .axis > span::before { content: ""; position: absolute; left: 50%; top: -4px; height: 4px; border-left: 1px solid var(--mc-control-border); }
    .stats { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8px 16px; margin: 0; }
    .stats div { text-align: right; }
    .stats dt { font-size: var(--mc-text-small); color: var(--mc-muted); }
    .stats dd { margin: 0; }
    .tornado { display: grid; grid-template-columns: minmax(0, 34%) 1fr; column-gap: 8px; align-items: center; }
    .tname { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-size: var(--mc-text-small); }
    .track { position: relative; height: 22px; }
    .seg { position: absolute; top: 5px; height: 12px; }
    .seg.down { background: var(--mc-downside); }
    .seg.up { background: var(--mc-upside); }
    .dash { position: absolute; top: 5px; height: 12px; box-sizing: border-box; border: 1px dashed var(--mc-control-border); }
    .baseline { position: absolute; top: -2px; bottom: -2px; width: 1px; background: var(--mc-text); }
    .in { position: absolute; top: 4px; font-size: var(--mc-text-small); color: var(--mc-muted); white-space: nowrap; }
    .legend { display: flex; gap: 12px; align-items: center; margin-top: 8px; font-size: var(--mc-text-small); }
    .key { display: inline-block; width: 10px; height: 10px; margin-right: 4px; vertical-align: -1px; }
    .key.up { background: var(--mc-upside); }
    .key.down { background: var(--mc-downside); }
    .drivers { list-style: none; margin: 0; padding: 0; }
    button.driver { display: grid; grid-template-columns: minmax(0, 34%) 1fr 44px; gap: 8px; align-items: center; width: 100%;
      border: 0; background: transparent; padding: 3px 4px; font: inherit; color: inherit; text-align: left; cursor: pointer; border-radius: 3px; }
    button.driver:hover, button.driver[aria-expanded="true"] { background: var(--mc-surface); }
    button.driver:focus-visible { outline: var(--mc-focus-width, 2px) solid var(--mc-accent); }
    .dname { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .rbar { position: relative; height: 10px; display: grid; grid-template-columns: 1fr 1fr; }
    .rbar .half { position: relative; }
    .rbar .fill { position: absolute; top: 0; bottom: 0; }
    .rbar .fill.neg { right: 0; background: var(--mc-downside); }
    .rbar .fill.pos { left: 0; background: var(--mc-upside); }
    .rbar .centre { position: absolute; left: 50%; top: -5px; bottom: -5px; width: 1px; background: var(--mc-control-border); }
    .rval { text-align: right; }
    svg.scatter { display: block; width: 100%; max-width: 300px; }
    .scatterbox { padding: 6px 4px 10px; }
  `;

  protected willUpdate(changed: Map<string, unknown>) {
    if (changed.has("forecast")) this.open = null;
  }

  render() {
    const f = this.forecast;
    if (!f) return nothing;
    const name = this.label || f.name;
    return html`<h2>${name}</h2>
      <div class="caption muted">[${f.workbook}]${f.sheet}!${f.cell}</div>
      ${f.summary ? this.body(f, f.summary, name) : this.undefinedBox(f)}`;
  }

  private undefinedBox(f: RunForecast) {
    const kinds = kindsText(f.fail_kinds);
    const failed = grouped(Number(f.failed ?? 0) || 0);
    return html`<mc-message tone="error">${kinds ? `Undefined in all ${failed} trials (${kinds}).` : `Undefined in all ${failed} trials.`}</mc-message>`;
  }

  private body(f: RunForecast, s: Summary, name: string) {
    const fmt = valueFormatter(finite(s.p50) ? s.p50 : 0);
    const failed = Number(f.failed ?? 0) || 0;
    const kinds = kindsText(f.fail_kinds);
    const stat = (label: string, v: number | null | undefined) => html`<div><dt>${label}</dt><dd>${shown(v, fmt)}</dd></div>`;
    const bars = f.tornado?.bars ?? [];
    return html`<section class="card">
        <h3>Distribution</h3>
        ${this.histogram(f, s, name)}
        ${failed
          ? html`<p class="caption"><span class="warnsign">⚠</span> ${kinds
                ? `${grouped(failed)} more trials were undefined (${kinds}) and are excluded.`
                : `${grouped(failed)} more trials were undefined and are excluded.`}</p>`
          : nothing}
      </section>
      <section class="card">
        <h3>Statistics</h3>
        <dl class="stats">
          ${stat("P10", s.p10)} ${stat("P50", s.p50)} ${stat("P90", s.p90)} ${stat("Mean", s.mean)} ${stat("SD", s.sd)}
          ${stat("P80", s.p80)}
        </dl>
      </section>
      ${f.tornado && bars.length > 0 ? this.tornado(f.tornado.base, bars) : nothing}
      ${(f.sensitivity ?? []).length > 0 ? this.drivers(f) : nothing}`;
  }

  private histogram(f: RunForecast, s: Summary, name: string) {
    const values = (f.values ?? []).filter(finite);
    const min = finite(s.min) ? s.min : 0;
    const max = finite(s.max) ? s.max : min;
    const b = bins(values, min, max);
    const peak = Math.max(1, ...b.counts);
    const span = b.hi - b.lo || 1;
    const pos = (x: number) => ((x - b.lo) / span) * 100;
    const n = finite(s.n) ? s.n : 0;
    const scaled = (c: number) => (values.length ? Math.round((c * n) / values.length) : c);
    const rules = (["P10", "P50", "P90"] as const)
      .map((label) => [label, s[label.toLowerCase() as "p10" | "p50" | "p90"]] as const)
      .filter((r): r is readonly ["P10" | "P50" | "P90", number] => finite(r[1]));
    const band = finite(s.p10) && finite(s.p90) ? [pos(s.p10), pos(s.p90)] : null;
    const marks = ticks(b.lo, b.hi, 4).filter((t) => pos(t) > 8 && pos(t) < 92);
    return html`<div class="plot" role="img" aria-label=${`Distribution of ${name}`}>
        ${band ? html`<div class="band" style="left:${band[0]}%;width:${band[1] - band[0]}%"></div>` : nothing}
        <div class="bars">
          ${b.counts.map((c) => html`<span class="bar" style="height:${(c / peak) * 100}%" title=${String(scaled(c))}></span>`)}
        </div>
        ${rules.map(([label, v]) => html`<div class="rule" style="left:${pos(v)}%"><span>${label}</span></div>`)}
      </div>
      <div class="axis" aria-hidden="true">${marks.map((t) => html`<span style="left:${pos(t)}%">${tickLabel(t)}</span>`)}</div>`;
  }

  private tornado(baseValue: number | null, all: TornadoBar[]) {
    const base = finite(baseValue) ? baseValue : null;
    const fmt = valueFormatter(base ?? 0);
    const bars = all.slice(0, TORNADO_BARS);
    const d = tornadoDomain(bars, base);
    const axis = ticks(d.lo, d.hi, 3).filter((t) => d.at(t) > 6 && d.at(t) < 94);
    const seg = (cls: string, from: number | null, to: number | null) =>
      from !== null && finite(to) && to !== from
        ? html`<span class="seg ${cls}" style="left:${d.at(Math.min(from, to))}%;width:${d.at(Math.max(from, to)) - d.at(Math.min(from, to))}%"></span>`
        : nothing;
    const row = (bar: TornadoBar) => {
      const label = `${bar.monotonic ? "" : "*"}${bar.name}`;
      const failed = Number(bar.failed_points) || 0;
      const tip =
        `${bar.name}: P10 → ${shown(bar.downside, fmt)}, P90 → ${shown(bar.upside, fmt)}` +
        (failed ? ` — the forecast was not a number at ${failed} of 5 test points` : "");
      const ends = [bar.low, bar.high, base].filter(finite);
      const left = ends.length ? Math.min(...ends) : 0;
      const right = ends.length ? Math.max(...ends) : 0;
      const labelled = finite(bar.low) && finite(bar.high) && bar.high > bar.low;
      return html`<div class="tname" title=${bar.name}>${label}${failed ? html`<span class="warnsign"> ⚠</span>` : nothing}</div>
        <div class="track" title=${tip}>
          ${!bar.monotonic && finite(bar.low) && finite(bar.high)
            ? html`<span class="dash" style="left:${d.at(bar.low)}%;width:${d.at(bar.high) - d.at(bar.low)}%"></span>`
            : nothing}
          ${seg("down", base, bar.downside)} ${seg("up", base, bar.upside)}
          ${base !== null ? html`<span class="baseline" style="left:${d.at(base)}%"></span>` : nothing}
          ${labelled
            ? html`<span class="in" style="right:calc(${100 - d.at(left)}% + 3px)">${inputLabel(bar.low_input)}</span>
                <span class="in" style="left:calc(${d.at(right)}% + 3px)">${inputLabel(bar.high_input)}</span>`
            : nothing}
        </div>`;
    };
    return html`<section class="card" id="tornado">
      <h3>Tornado <span class="muted">· base case ${shown(base, fmt)}</span></h3>
      <div class="tornado" role="img" aria-label=${TORNADO_NAME}>
        ${bars.map(row)}
        <div></div>
        <div class="axis" aria-hidden="true">${axis.map((t) => html`<span style="left:${d.at(t)}%">${tickLabel(t)}</span>`)}</div>
      </div>
      <div class="legend"><span><span class="key up"></span>Upside (P90)</span><span><span class="key down"></span>Downside (P10)</span></div>
      <p class="caption muted">
        Bar labels show each input's tested value. Others held at their cell values.${bars.some((b) => !b.monotonic)
          ? " * Not monotonic: an extreme falls inside the P10–P90 range."
          : ""}
      </p>
    </section>`;
  }

  private drivers(f: RunForecast) {
    const list = topDrivers(f.sensitivity);
    const toggle = (i: number) => {
      this.open = this.open === i ? null : i;
    };
    return html`<section class="card">
      <h3>Rank correlation <span class="muted">(Spearman)</span></h3>
      <ul class="drivers">
        ${list.map((d, i) => {
          const r = finite(d.r) ? d.r : null;
          const fill =
            r === null
              ? nothing
              : r < 0
                ? html`<span class="fill neg" style="width:${Math.min(1, -r) * 100}%"></span>`
                : html`<span class="fill pos" style="width:${Math.min(1, r) * 100}%"></span>`;
          return html`<li>
            <button type="button" class="driver" title="Show the trials behind this driver" aria-expanded=${this.open === i ? "true" : "false"}
              @click=${() => toggle(i)}>
              <span class="dname" title=${d.name}>${d.name}</span>
              <span class="rbar" aria-hidden="true">
                <span class="half">${r !== null && r < 0 ? fill : nothing}</span><span class="half">${r !== null && r >= 0 ? fill : nothing}</span>
                <span class="centre"></span>
              </span>
              <span class="rval">${rText(d.r)}</span>
            </button>
            ${this.open === i ? this.scatter(f, d) : nothing}
          </li>`;
        })}
      </ul>
    </section>`;
  }

  private scatter(f: RunForecast, d: Driver) {
    const xs = (this.scatterDraws ?? [])[d.a];
    const plot = scatterPlot(Array.isArray(xs) ? xs : null, f.scatter ?? null);
    if (!plot) return html`<p class="scatterbox small muted">No trial data to plot.</p>`;
    const S = SCATTER;
    return html`<div class="scatterbox">
      <svg class="scatter" viewBox="0 0 ${S.w} ${S.h}" role="img" aria-label=${`${d.name} against this forecast`}>
        <line x1=${S.left} x2=${S.right} y1=${S.bottom} y2=${S.bottom} stroke="var(--mc-border)"></line>
        <line x1=${S.left} x2=${S.left} y1=${S.top} y2=${S.bottom} stroke="var(--mc-border)"></line>
        ${plot.dots.map(
          (p) => svg`<line x1=${p.x} y1=${p.y} x2=${p.x} y2=${p.y} stroke="var(--mc-mark)" stroke-width="3.2" stroke-linecap="round"></line>`,
        )}
        <text x="8" y="160" font-size="9" fill="var(--mc-muted)">${scatterLabel(plot.xmin)}</text>
        <text x="294" y="160" font-size="9" fill="var(--mc-muted)" text-anchor="end">${scatterLabel(plot.xmax)}</text>
        <text x="11" y="145" font-size="9" fill="var(--mc-muted)">${scatterLabel(plot.ymin)}</text>
        <text x="11" y="14" font-size="9" fill="var(--mc-muted)">${scatterLabel(plot.ymax)}</text>
      </svg>
      <p class="small muted">${d.name} → each dot is one trial (${grouped(plot.dots.length)} sampled)</p>
    </div>`;
  }
}

if (!customElements.get("mc-results")) customElements.define("mc-results", Results);
if (!customElements.get("mc-forecast")) customElements.define("mc-forecast", Forecast);
