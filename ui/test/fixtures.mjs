// Forms the back ends send, for the page tests and the screenshots: an assumption form of a few
// kinds (continuous, discrete, a table kind) and a correlation form of four offered assumptions.

export const field = (name, label, value, domain = "real") => ({ name, label, domain, value, optional: false, placeholder: "" });
export const TAILS = {
  resolved: "",
  mode: "off",
  absolute: [field("lo", "Lower bound", ""), field("hi", "Upper bound", "")],
  percentile: [field("plo", "Lower percentile", "", "probability"), field("phi", "Upper percentile", "", "probability")],
};
const bell = { min: 60, max: 140, points: [0, 0.004, 0.02, 0.04, 0.02, 0.004, 0], masses: [] };
const bars = { min: 0, max: 4, points: [], masses: [[0, 0.1], [1, 0.2], [2, 0.4], [3, 0.2], [4, 0.1]] };
const KINDS = {
  normal: {
    fields: [field("mean", "Mean", "100"), field("sd", "Standard deviation", "10", "positive")],
    series: null,
    params: "100,10",
    curve: bell,
    implied: { p10: 87.18, p50: 100, p90: 112.82, mean: 100 },
  },
  triang: {
    fields: [field("min", "Minimum", "90"), field("mode", "Most likely", "100"), field("max", "Maximum", "110")],
    series: null,
    params: "90,100,110",
    curve: bell,
    implied: { p10: 94.47, p50: 100, p90: 105.53, mean: 100 },
  },
  binomial: {
    fields: [field("n", "Trials", "4", "count"), field("p", "Probability", "0.5", "probability")],
    series: null,
    params: "4,0.5",
    curve: bars,
    implied: { p10: 1, p50: 2, p90: 3, mean: 2 },
  },
  discrete: {
    fields: [],
    series: { columns: ["Value", "Probability"], rows: [["1", "0.5"], ["2", "0.25"]], hint: "", total: 1 },
    params: "{1,2},{0.5,0.25}",
    curve: { min: 1, max: 2, points: [], masses: [[1, 0.5], [2, 0.25]] },
    implied: null,
  },
};
const GROUPS = [
  { group: "Common", kinds: ["normal", "triang"], labels: ["Normal", "Triangular"] },
  { group: "Discrete", kinds: ["binomial", "discrete"], labels: ["Binomial", "Custom discrete"] },
];

export function formFor(kind, { revision = 0, existing = false, sheet = "Inputs", name = "Sales", truncation = TAILS, ...rest } = {}) {
  const k = KINDS[kind];
  return {
    editRevision: revision,
    sheet,
    cell: "B2",
    value: 100,
    groups: GROUPS,
    thumbnails: Object.keys(KINDS).map((kind) => ({ kind, curve: kind === "triang" ? null : KINDS[kind].curve })),
    kind,
    params: k.params,
    name,
    group: "",
    form: { fields: k.fields, series: k.series, truncation, params: k.params },
    preview: `MC_${kind.toUpperCase()}(${k.params})`,
    curve: k.curve,
    implied: k.implied,
    error: "",
    valueNote: "",
    existing,
    ...rest,
  };
}

// --- the correlation window ---

export const person = (name, cell, extra = {}) => ({ workbook: "Model.xlsx", sheet: "Inputs", cell, name, ...extra });
export const FORM = {
  book: "Model.xlsx",
  sheet: "Inputs",
  cell: "F2",
  name: "",
  assumptions: [person("Volume", "C4", { summary: "Normal" }), person("Price", "B4"), person("Cost", "B9"), person("Rate", "B12", { taken: "in correlation group G" })],
  members: [],
  coefficients: [],
  existing: false,
};

