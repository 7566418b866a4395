// A fake back end of the main window for pages on a stand-in shell (pagehost.mjs): a model of
// two workbooks, a distribution detail, run settings and the installation status, every command
// answered from them and every call recorded.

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
