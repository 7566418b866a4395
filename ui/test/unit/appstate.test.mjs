import { test } from "node:test";
import assert from "node:assert/strict";
import { derive, doneText, initialState, lifecycle, newMemory, progressStep, statusLine, FAILED_RUN } from "../../src/native/appstate.ts";

const decl = (workbook, cell, extra = {}) => ({ workbook, sheet: "S", cell, name: cell, ...extra });
const msg = (code, title = code) => ({ code, title, detail: "" });
const model = (over = {}) => ({
  book: "Book1.xlsx",
  books: ["book1.xlsx", "Other.xlsx"],
  declarations: { assumptions: [decl("Other.xlsx", "A1", { group: "G", group_rho: 0.4 })], forecasts: [decl("Other.xlsx", "B1")] },
  status: { can_run: false, blocked: [msg("blocked_one")], warnings: [msg("warn_one")] },
  risk_cells: 3,
  matrices: [{ name: "M", workbook: "Other.xlsx", sheet: "S", cell: "D1", members: [], coefficients: [] }],
  checked_ms: 1000,
  ...over,
});
const run = (over = {}) => ({
  book: "Book1.xlsx",
  books: ["Book1.xlsx", "Closed.xlsx"],
  run: { warnings: [msg("run_warn")], trials: 12345, ran: 12345, stopped: false, checked_cells: 7 },
  assumptions: [decl("Book1.xlsx", "R1")],
  forecasts: [],
  sampling: "monte-carlo",
  started_ms: 400,
  stopped_ms: 1000,
  ...over,
});

test("a model read at the run's stop wins; the run's closed books compare without case", () => {
  const s = initialState();
  derive(s, model(), run());
  assert.deepEqual(s.books, ["book1.xlsx", "Other.xlsx"]);
  assert.deepEqual(s.runClosed, ["Closed.xlsx"]);
  assert.equal(s.readAt, 1000);
  assert.equal(s.riskCells, 3);
  assert.equal(s.matrices.length, 1);
  assert.deepEqual(s.problems.map((p) => [p.code, p.severity]), [["blocked_one", "error"], ["warn_one", "notice"]]);
  assert.deepEqual(s.groups, [{ name: "G", rho: 0.4, members: ['["Other.xlsx","S","A1"]'] }]);
  assert.equal(s.run.book, "Book1.xlsx");
});

test("a model read before the run stopped shows the run's declarations, books, time and warnings", () => {
  const s = initialState();
  derive(s, model({ checked_ms: 999 }), run());
  assert.deepEqual(s.books, ["Book1.xlsx", "Closed.xlsx"]);
  assert.deepEqual(s.assumptions.map((a) => a.cell), ["R1"]);
  assert.equal(s.readAt, 1000);
  assert.deepEqual(s.runClosed, []);
  assert.equal(s.riskCells, 0);
  assert.deepEqual(s.matrices, []);
  assert.deepEqual(s.problems.map((p) => [p.code, p.severity]), [["run_warn", "notice"]]);
  derive(s, null, null);
  assert.deepEqual([s.books, s.readAt, s.problems, s.run], [[], null, [], null]);
});

test("with nothing declared the 'No open workbook declares' problems go, others stay and count", () => {
  const s = initialState();
  s.setup.excel = "running";
  const blocked = [msg("none", "No open workbook declares an assumption"), msg("bad", "Something else")];
  derive(s, model({ books: ["A.xlsx"], declarations: { assumptions: [], forecasts: [] }, status: { blocked, warnings: [] } }), null);
  assert.deepEqual(s.problems.map((p) => p.code), ["bad"]);
  assert.match(statusLine(s, false, () => "14:05"), /^1 workbook · 1 problem · read 14:05$/);
});

test("the selection goes when its item is no longer displayed", () => {
  const s = initialState();
  const cases = [
    [{ kind: "assumption", at: '["Other.xlsx","S","A1"]' }, true],
    [{ kind: "forecast", at: '["Other.xlsx","S","B1"]' }, true],
    [{ kind: "matrix", at: '["Other.xlsx","S","D1"]' }, true],
    [{ kind: "matrix", at: '["Other.xlsx","S","A1"]' }, false],
    [{ kind: "assumption", at: '["Other.xlsx","S","Z9"]' }, false],
  ];
  for (const [selected, kept] of cases) {
    s.selected = selected;
    s.detail = { kind: "Normal", params: [], curve: null, percentiles: null };
    derive(s, model(), null);
    assert.deepEqual(s.selected, kept ? selected : null, JSON.stringify(selected));
  }
});

test("the run lifecycle over every hub state", () => {
  const cases = [
    // name, state before, payload, expected changes, telemetry types
    ["starting", {}, { state: "starting" }, { starting: true, page: "run", status: { text: "Starting the run: reading the model…", tone: "info" } }, []],
    ["idle", { starting: true, status: { text: "Stopping…", tone: "info" } }, { state: "idle" }, { starting: false, page: "model", status: { text: "", tone: "info" } }, []],
    ["running", { starting: true, resumable: { done: 1, total: 2 } }, { state: "running", job: { trials: 500 } }, { starting: false, page: "run", running: { done: 0, total: 500 }, resumable: null }, []],
    ["running without a job", {}, { state: "running", job: null }, { running: { done: 0, total: 0 }, page: "run" }, []],
    ["stopped", { starting: true, running: { done: 5, total: 10 } }, { state: "stopped", detail: "Excel quit" }, { starting: false, running: null, page: "run", status: { text: "The run stopped: Excel quit.", tone: "error" } }, ["run.complete"]],
    ["stopped, no detail", {}, { state: "stopped", detail: "" }, { status: { text: "The run stopped: no detail.", tone: "error" } }, ["run.complete"]],
    ["stopped, absent detail", {}, { state: "stopped" }, { status: { text: "The run stopped: no detail.", tone: "error" } }, ["run.complete"]],
    ["done", { running: { done: 1, total: 2 }, resumable: { done: 1, total: 2 }, result: 3 }, { state: "done", results: run() }, { running: null, resumable: null, page: "results", result: 0, status: { text: "12,345 trials.", tone: "info" } }, ["run.complete"]],
    ["done without results or earlier run", { running: { done: 1, total: 2 }, resumable: { done: 1, total: 2 } }, { state: "done", results: null }, { running: null, resumable: null, page: "model", status: { text: "", tone: "info" } }, []],
    ["ribbon", { page: "help" }, { state: "ribbon", action: "x" }, { page: "help" }, []],
    ["unknown", {}, { state: "what" }, { page: "model" }, []],
    ["not an object", {}, null, { page: "model" }, []],
  ];
  for (const [name, before, payload, want, tracked] of cases) {
    const s = Object.assign(initialState(), before);
    const sent = lifecycle(s, newMemory(), payload, 0, "en");
    for (const [field, value] of Object.entries(want)) assert.deepEqual(s[field], value, `${name}: ${field}`);
    assert.deepEqual(sent.map((t) => t.type), tracked, name);
  }
});

test("done keeps the earlier run when it carries none, and its telemetry describes the run", () => {
  const s = initialState();
  const memory = newMemory();
  memory.run = run({ run: { warnings: [msg("w")], trials: 5000, ran: 1234, stopped: true, checked_cells: 9 } });
  const [sent] = lifecycle(s, memory, { state: "done" }, 0, "en");
  assert.equal(s.status.text, "Stopped after 1,234 of 5,000 trials.");
  assert.equal(s.page, "results");
  assert.deepEqual(sent.data, { ok: true, stopped: true, trials: 5000, ran: 1234, cells: 9, assumptions: 1, forecasts: 0, sampling: "monte-carlo", ms: 600, refused: [], warnings: ["w"] });
  assert.deepEqual(lifecycle(s, memory, { state: "stopped" }, 0, "en")[0].data, FAILED_RUN);
});

test("the done text under each decimal mark", () => {
  assert.equal(doneText(run(), "de"), "12.345 trials.");
  assert.equal(doneText(run(), "en"), "12,345 trials.");
  assert.equal(doneText(run({ run: { ran: 1234, trials: 5000, stopped: true } }), "de"), "Stopped after 1.234 of 5.000 trials.");
});

test("progress details that change nothing, and the clock from the first progress", () => {
  for (const detail of ["", "5", "3/0", "a/b", "/10", "5/", undefined, 7]) {
    const s = initialState();
    const memory = newMemory();
    progressStep(s, memory, detail, 1000);
    assert.deepEqual([s.running, memory.clock], [null, null], String(detail));
  }
  const s = initialState();
  const memory = newMemory();
  progressStep(s, memory, "0/10", 1000);
  assert.deepEqual(s.running, { done: 0, total: 10 });
  assert.deepEqual(memory.clock, { at: 1000, done: 0 });
  progressStep(s, memory, "1/10", 15_999); // under 15 s: no time left yet
  assert.deepEqual(s.running, { done: 1, total: 10 });
  progressStep(s, memory, "2/10", 16_000); // 2 trials in 15 s, 8 left: 60 s
  assert.deepEqual(s.running, { done: 2, total: 10, left: "about 1 min left" });
  // only "running" clears the clock
  lifecycle(s, memory, { state: "running", job: { trials: 10 } }, 0, "en");
  assert.equal(memory.clock, null);
});

test("the status line", () => {
  const s = initialState();
  const at = () => "14:05";
  assert.equal(statusLine(s, false, at), "Excel is not running");
  s.setup.excel = "running";
  assert.equal(statusLine(s, false, at), "No workbook open");
  s.books = ["A.xlsx", "B.xlsx"];
  s.problems = [{ code: "x", title: "x", severity: "error" }, { code: "y", title: "y", severity: "notice" }];
  s.readAt = Date.UTC(2026, 0, 1, 14, 5);
  assert.equal(statusLine(s, false, at), "2 workbooks · 1 problem · read 14:05");
  assert.equal(statusLine(s, true, at), "2 workbooks · 1 problem · reading…");
  s.books = ["A.xlsx"];
  s.problems = [];
  s.readAt = null;
  assert.equal(statusLine(s, false, at), "1 workbook · Ready");
  s.books = Array.from({ length: 1200 }, (_, i) => `${i}.xlsx`);
  s.problems = [1, 2].map(() => ({ code: "x", title: "x", severity: "error" }));
  assert.equal(statusLine(s, false, at), "1200 workbooks · 2 problems");
});
