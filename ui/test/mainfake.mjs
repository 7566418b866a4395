// A fake back end of the main window for pages on a stand-in shell (pagehost.mjs): a model of
// two workbooks, a distribution detail, run settings and the installation status, every command
// answered from them and every call recorded; the main window opened on it, and its sidebar.

export const decl = (workbook, sheet, cell, name, extra = {}) => ({ workbook, sheet, cell, name, group: "", ...extra });
export const normal = (workbook, cell, name, extra = {}) =>
  decl(workbook, "Inputs", cell, name, { summary: "Normal, mean 100, sd 10", kind: "Normal", params: "100,10", ...extra });

export function modelOf(over = {}) {
  return {
    book: "Plan.xlsx",
    books: ["Plan.xlsx", "Costs.xlsx"],
    declarations: {
      assumptions: [
        normal("Plan.xlsx", "B2", "Price"),
        normal("Plan.xlsx", "B3", "Volume", { kind: "Triangular", params: "1,2,3", summary: "Triangular 1, 2, 3" }),
        normal("Costs.xlsx", "C4", "Wage"),
      ],
      forecasts: [decl("Plan.xlsx", "Out", "D9", "Profit")],
    },
    status: {
      can_run: false,
      blocked: [{ code: "loop", title: "A circular reference", detail: "B2 reads itself" }],
      warnings: [{ code: "slow_function", title: "Slow", detail: "" }],
    },
    risk_cells: 0,
    matrices: [
      {
        name: "",
        workbook: "Plan.xlsx",
        sheet: "Inputs",
        cell: "F2",
        members: [
          { workbook: "Plan.xlsx", sheet: "Inputs", cell: "B2", name: "Price" },
          { workbook: "Plan.xlsx", sheet: "Inputs", cell: "B3", name: "Volume" },
        ],
        coefficients: [
          [1, 0.5],
          [0.5, 1],
        ],
      },
    ],
    checked_ms: Date.UTC(2026, 5, 1, 14, 5),
    ...over,
  };
}

export const DETAIL = {
  form: { fields: [{ name: "mean", label: "Mean", value: "100" }, { name: "sd", label: "Standard deviation", value: "10" }, { name: "x", label: "Unused", value: "" }] },
  curve: { min: 60, max: 140, points: [0, 0.01, 0.04, 0.01, 0], masses: [] },
  percentiles: { p10: 87.2, p50: 100, p90: 112.8, mean: 100 },
};

// A back end of the main window's commands. `over` replaces answers by command name (a value,
// or a function of the arguments that may throw or return a promise).
export function backend(over = {}) {
  const b = {
    calls: [],
    model: modelOf(),
    run: null,
    settings: { trials: 5000, seed: 20260802, groupRho: 0.6, sampling: "monte-carlo", mode: "fast", precision: null },
    setup: { needed: false, restart_pending: false, uninstalled: false, excel: "running", location: null, app_path: "/Applications/Vantrio.app" },
    latest: null,
    mark: ".",
  };
  const answers = {
    app_info: () => ({ version: "1.4.0", excel: "16.89", release: false }),
    kernel: () => "46",
    excel_decimal_separator: () => b.mark,
    update_status: () => ({ state: "idle" }),
    model_get: () => b.model,
    run_published: () => b.run,
    settings_get: () => b.settings,
    settings_save: ({ settings }) => (b.settings = settings),
    setup_status: () => b.setup,
    setup_probe: () => b.setup,
    setup_install: () => [],
    latest: () => b.latest,
    model_check: () => b.model,
    run_resumable: () => null,
    distribution_detail: () => DETAIL,
    corvane_post: () => ({ ok: true, status: 204, text: "" }),
    ...over,
  };
  b.answer = async (cmd, args) => {
    b.calls.push([cmd, args]);
    const a = answers[cmd];
    if (a === undefined) return null;
    return typeof a === "function" ? a(args) : a;
  };
  b.named = (cmd) => b.calls.filter(([c]) => c === cmd).map(([, a]) => a);
  b.logged = () => b.named("hub_log").map((a) => a.line);
  return b;
}

// A published run of the model above: two forecasts (Profit with a tornado of 12 bars and 10
// drivers, Costs constant), the trials behind the drivers, a blocked message and two warnings.
export function runOf(over = {}) {
  const values = Array.from({ length: 400 }, (_, i) => 1000 + i * 2.5);
  const bars = Array.from({ length: 12 }, (_, i) => ({
    name: `Input ${i + 1}`, low: 1400 - 40 * i, high: 1600 + 30 * i, downside: 1410 - 40 * i, upside: 1590 + 30 * i,
    low_input: 10 + i, high_input: 2_500_000 + i, monotonic: i !== 1, failed_points: i === 2 ? 2 : 0,
  }));
  const drivers = [0.1, -0.9, 0.5, -0.5, 0, 0.2, 0.3, -0.05, 0.7, 0.15].map((r, a) => ({ a, name: a === 0 ? "Price" : `Driver ${a}`, r }));
  return {
    book: "Plan.xlsx",
    books: ["Plan.xlsx"],
    assumptions: modelOf().declarations.assumptions,
    forecasts: [decl("Plan.xlsx", "Out", "D9", "Profit"), decl("Plan.xlsx", "Out", "D10", "Costs")],
    formats: [],
    seed: 7,
    sampling: "monte-carlo",
    mode: "fast",
    started_ms: Date.UTC(2026, 5, 1, 14, 0),
    stopped_ms: Date.UTC(2026, 5, 1, 14, 1),
    run: {
      ran: 5000, trials: 5000, stopped: false,
      blocked: [{ code: "x_blocked", title: "Blocked here", detail: "Blocked detail" }],
      warnings: [
        { code: "run_ended_early", title: "Ended early", detail: "Ended detail" },
        { code: "forecast_ignores_assumption", title: "Ignored input", detail: "Ignored detail" },
      ],
      scatter_draws: Array.from({ length: 10 }, (_, a) => Array.from({ length: 50 }, (_, t) => a * 10 + t)),
      assumptions_used: [{ workbook: "", sheet: "Inputs", cell: "B2", kind: "Normal", params: "100,10" }],
      forecasts: [
        {
          name: "Profit", workbook: "Plan.xlsx", sheet: "Out", cell: "D9", values, failed: 3, fail_kinds: [["#DIV/0!", 3]], base: 1500,
          summary: { n: 4997, min: 1000, max: 1997.5, mean: 1498.75, sd: 288.9, p10: 1100, p50: 1234.5678, p80: 1800, p90: 1900,
            variance: 83463, skewness: 0, kurtosis: -1.2, cv: 0.19, range_width: 997.5, mean_std_error: 4.09, deciles: [1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 1997.5] },
          tornado: { base: 1500, bars }, sensitivity: drivers, scatter: Array.from({ length: 50 }, (_, t) => 1000 + t * 3),
        },
        {
          name: "Costs", workbook: "Plan.xlsx", sheet: "Out", cell: "D10", values: [5, 5, 5], failed: 0, fail_kinds: [], base: 5,
          summary: { n: 5000, min: 5, max: 5, mean: 5, sd: 0, p10: 5, p50: 5, p80: 5, p90: 5, variance: 0, skewness: null, kurtosis: null, cv: 0, range_width: 0, mean_std_error: 0, deciles: [5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5] },
          tornado: null, sensitivity: [{ a: 0, name: "Price", r: null }], scatter: [],
        },
      ],
    },
    ...over,
  };
}

// The main window on a page host, its commands answered by the fake back end b, once its
// sidebar is drawn.
export async function openMain(host, b, size = { width: 1100, height: 800 }) {
  const page = await host.open("index.html", b.answer, size);
  await page.getByRole("navigation", { name: "Pages" }).waitFor();
  return page;
}

// The sidebar's button of a page, by the start of its name ("Model", "Run", "Results", "Help"),
// in the main window's page or frame.
export const pageButton = (page, name) =>
  page.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: new RegExp(`^${name}`) });
