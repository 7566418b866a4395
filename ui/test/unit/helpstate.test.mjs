// The Help page's diagnostics and download line, and the Results page's shown forecast.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as help from "../../src/native/appstate.ts";
import * as results from "../../src/resultsmodel.ts";

test("diagnostics: the About values, the workbooks (empty without one), the counts and each problem", () => {
  const base = { about: { version: "1.4.0", kernel: "46", excel: "16.89" }, assumptions: [{}, {}], forecasts: [{}] };
  assert.equal(
    help.diagnostics({ ...base, books: ["A.xlsx", "B.xlsx"], problems: [{ code: "loop", title: "A loop" }, { code: "slow", title: "Slow" }] }),
    "Vantrio 1.4.0\nadd-in 46\nExcel 16.89\nworkbooks A.xlsx, B.xlsx\nmodel 2 assumptions, 1 forecasts\nproblem loop: A loop\nproblem slow: Slow",
  );
  assert.equal(help.diagnostics({ ...base, books: [], problems: [] }).split("\n")[3], "workbooks ");
});

test("downloadPercent: 0 while the size is unknown, rounded, at most 100", () => {
  const cases = [[{ total: 0, received: 10 }, 0], [{ total: 1024, received: 512 }, 50], [{ total: 3, received: 2 }, 67], [{ total: 10, received: 20 }, 100], [{}, 0]];
  for (const [u, want] of cases) assert.equal(help.downloadPercent({ state: "downloading", ...u }), want);
});

test("shownIndex: the chosen forecast clamped to the run's", () => {
  const cases = [[3, 2, 1], [0, 2, 0], [1, 2, 1], [0, 1, 0], [-1, 3, 0]];
  for (const [result, count, want] of cases) assert.equal(results.shownIndex(result, count), want, `${result} of ${count}`);
});
