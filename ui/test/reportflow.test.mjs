// The report and data workbooks through the application and the stand-in Excel: Create Report
// writes "MC Report …xlsx" into the add-in's output folder, read back here with the tests' own
// reader; Extract Data fails on a run record without trial files, then, after a real run of a
// small workbook, writes "MC Data …xlsx" from the run's trials while a second press and the
// add-in's Report are dropped. One application start serves both tests.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pressAddin, start, until } from "./harness.mjs";
import { runOf } from "./mainfake.mjs";
import { renderWorkbook } from "./render.mjs";
import { readWorkbook, writeWorkbook } from "./workbooks.mjs";

async function written(folder, prefix) {
  const found = await until(`a ${prefix}workbook in ${folder}`, () => {
    try {
      return readdirSync(folder).find((n) => n.startsWith(prefix) && n.endsWith(".xlsx"));
    } catch {
      return undefined;
    }
  });
  return join(folder, found);
}

const excel = !!process.env.VANTRIO_EXCEL;
const TRIALS = 100;
let app;
before(async () => {
  if (!excel) return;
  const run = runOf();
  run.forecasts[1].name = "=1+1";
  run.run.forecasts[1].name = "=1+1";
  run.run.forecasts[0].sensitivity[1].name = "=SUM(1)";
  // A tornado bar of large values, in a General forecast (its figures take #,##0.00).
  Object.assign(run.run.forecasts[0].tornado.bars[0], { downside: -333075.760139491, upside: 602123.84, low: -1140.92474213962, high: 602123.84 });
  app = await start({
    installed: true,
    // The run's workbook is open in Excel, as when its user ran it: the page reads Excel's model
    // during the first test, and the Results page shows a run only while a model holds its
    // workbooks.
    prepare: (home, ctl) => {
      const plan = writeWorkbook(join(home, "Plan.xlsx"), {
        Out: [
          { at: "B2", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Plan input",))', value: 100 },
          { at: "D9", formula: 'MC_OUTPUT(B2*15,"Plan output")', value: 1500 },
        ],
      });
      ctl("open", plan, "--recalc");
      const support = join(home, "Library", "Application Support", "com.vantrio.app");
      const hub = join(support, "run");
      mkdirSync(hub, { recursive: true });
      writeFileSync(join(hub, "run.json"), JSON.stringify(run));
      writeFileSync(join(support, "settings.json"), JSON.stringify({ trials: TRIALS }));
    },
  });
  // On this fresh home start-up opens Help and installs the add-in; the tests begin once it has,
  // so that its turn to Help cannot come after a test's own page.
  const main = await app.frame("main");
  await main.getByRole("heading", { name: "Help", level: 1 }).waitFor({ timeout: 60000 });
  await until("the installation", () => /setup: install\b[^]*setup: needed=false/.test(app.log()), 60000);
});
after(async () => {
  await app?.stop();
});

test("Create Report writes its workbook into the add-in's output folder; Extract Data asks for the data workbook", { skip: !excel }, async () => {
  const output = join(app.home, "Library", "Containers", "com.microsoft.Excel", "Data", "output");
  const main = await app.frame("main");
  await main.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: /^Results/ }).click();
  await main.getByRole("button", { name: "Create Report" }).click();
  const reportPath = await written(output, "MC Report ");
  const report = readWorkbook(reportPath);
  // The stand-in's open of the workbook says where it went: a line in the desktop's notes, and
  // the desktop's note naming the file.
  const note = app.page.locator("#note");
  await note.waitFor();
  assert.equal(await note.textContent(), `Excel opened ${reportPath}`);
  assert.ok(readFileSync(join(app.hub, "desktop-notes"), "utf8").split("\n").includes(`opened ${reportPath}`));
  const cells = report.cells;
  assert.equal(cells.get("F1")?.value, "Vantrio Report - Full");
  const rowOf = (text) => [...cells].find(([, c]) => c.value === text)?.[0].replace(/^[A-Z]+/, "");
  assert.equal(cells.get(`E${rowOf("Number of trials run")}`)?.value, 5000);
  assert.deepEqual(cells.get(`A${rowOf("Forecast: =1+1")}`), { value: "Forecast: =1+1", text: true, formula: null });
  assert.deepEqual(cells.get(`C${rowOf("=SUM(1)")}`), { value: "=SUM(1)", text: true, formula: null });
  assert.deepEqual([...cells.values()].filter((c) => c.formula !== null), []);
  // The tornado's columns are as wide as their widest figure; the others as designed.
  const upsideRow = rowOf("Input 1");
  assert.equal(cells.get(`F${upsideRow}`)?.value, 602123.84);
  for (const column of ["F", "G"]) assert.ok(report.columns[column] >= "603,264.76".length + 1, `${column}: ${report.columns[column]}`);
  assert.ok(Math.abs(report.columns.C - 12.1797) < 0.75, `C: ${report.columns.C}`);
  // Printed, the figures show whole, the headers apart, and the banner once on one page (a
  // banner cut at a page's edge prints its rest on another page); the charts' data stays off
  // the paper.
  const rendered = renderWorkbook(reportPath, app.home);
  if (rendered) {
    const { text } = rendered;
    assert.doesNotMatch(text, /###/);
    for (const figure of ["-333,075.76", "602,123.84", "603,264.76"]) assert.ok(text.includes(figure), figure);
    const headers = text.split("\n").find((line) => /\bAssumption\s+Downside\b/.test(line)) ?? "";
    for (const header of ["Upside", "Range", "Input at P10", "Input at P90"]) {
      assert.match(headers, new RegExp(`\\s${header}(\\s|$)`), `${header} in ${JSON.stringify(headers)}`);
    }
    assert.equal(text.match(/Report - Full/g)?.length, 1);
    assert.match(text, /Vantrio Report - Full/);
    assert.doesNotMatch(text, /value\s+Certainty\s+Outside/);
  }
  // one chart in the package per chart of the layout the page built
  const charts = await main.evaluate(async () => {
    const { reportSheet } = await import("/dist/native/hubreport.js");
    const invoke = (c, a) => window.vantrioShell.invoke(c, a);
    return (await reportSheet(invoke, await invoke("run_published", {}))).layout.charts.length;
  });
  assert.ok(charts >= 5);
  assert.equal(report.parts.filter((p) => /^xl\/charts\/chart\d+\.xml$/.test(p)).length, charts);
  await main.getByRole("button", { name: "Create Report" }).waitFor();
  await main.getByRole("button", { name: "Extract Data" }).click();
  // The data workbook is the back end's, from the run's trial files, which this record has
  // none of: its failure reaches the message window unchanged under the button's title.
  await until("the failure's message", () => app.log().includes("message: Extract Data"));
  assert.match(app.log(), /message: Extract Data: Run a simulation first: there are no trials to extract\./);
  // The window comes up after its log line: closed here, it covers nothing a later test presses.
  await until("the message window", () => app.visible("message"));
  await (await app.frame("message")).getByRole("button", { name: "OK" }).click();
  await until("the message window closed", async () => !(await app.visible("message")));
});

test("after a real run Extract Data writes the run's trials; a second press and the add-in's Report meanwhile are dropped", { skip: !excel }, async () => {
  const output = join(app.home, "Library", "Containers", "com.microsoft.Excel", "Data", "output");
  const named = (prefix) => readdirSync(output).filter((n) => n.startsWith(prefix));
  const reports = named("MC Report ").length;
  if (await app.visible("message")) await (await app.frame("message")).getByRole("button", { name: "OK" }).click();
  // The data workbook's forecast is the product of its two assumptions, so every row of it shows
  // whether the columns belong to the same trial.
  const book = writeWorkbook(join(app.home, "Small.xlsx"), {
    Model: [
      { at: "A1", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Price",))', value: 100 },
      { at: "A2", formula: 'MC_UNIFORM(1,3,MC_STATIC(2,"Volume",))', value: 2 },
      { at: "B1", formula: 'MC_OUTPUT(A1*A2,"=1+1")', value: 200 },
    ],
  });
  app.ctl("close", "Plan.xlsx");
  app.ctl("open", book, "--recalc");
  const main = await app.frame("main");
  const nav = (name) => main.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: new RegExp(`^${name}`) });
  await nav("Model").click();
  await main.getByRole("button", { name: "Refresh" }).click();
  await main.getByRole("row", { name: /^Volume/ }).waitFor();
  await until("the model read", async () => (await main.getByRole("status").first().innerText()).includes("Ready"));
  await nav("Run").click();
  await main.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
  await main.getByRole("heading", { name: "Results", level: 1 }).waitFor({ timeout: 60000 });

  // The write is held at the shell until the second press and the add-in's Report have come.
  const writes = [];
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await app.page.route("**/__shell/invoke", async (route) => {
    const call = route.request().postDataJSON();
    if (call?.cmd === "output_write") {
      writes.push(call.args.kind);
      await held;
    }
    return route.fallback();
  });
  await main.getByRole("button", { name: "Extract Data" }).click();
  await until("the data workbook asked for", () => writes.length === 1);
  // pressed again while it shows its work
  await main.getByRole("button", { name: "Writing…" }).click({ force: true });
  await pressAddin(app, main, "vantrio://ribbon?action=vtReport&book=Small.xlsx", "output");
  release();
  await until("the data workbook written", () => /output: extract: wrote MC Data /.test(app.log()));
  await until("the page done", () => app.log().includes("output: extract: read run"));
  assert.deepEqual(writes, ["extract"]);
  assert.equal(named("MC Data ").length, 1);
  assert.equal(named("MC Report ").length, reports);
  assert.equal(app.log().split("output: report: wrote").length - 1, reports);

  const { cells } = readWorkbook(join(output, named("MC Data ")[0]));
  assert.match(cells.get("A1")?.value ?? "", new RegExp(`^Vantrio trial data — ${TRIALS} trials · seed `));
  assert.equal(cells.get("A3")?.value, "Trial");
  const column = (label) => [...cells].find(([at, c]) => /^[A-Z]+3$/.test(at) && c.value === label)?.[0].replace(/\d+$/, "");
  const [price, volume, product] = ["Price", "Volume", "=1+1"].map(column);
  assert.ok(price && volume && product, JSON.stringify([price, volume, product]));
  assert.deepEqual(cells.get(`${product}3`), { value: "=1+1", text: true, formula: null });
  assert.equal(cells.get(`${price}2`)?.value, "Assumptions");
  assert.equal(cells.get(`${product}2`)?.value, "Forecasts");
  for (let trial = 1; trial <= TRIALS; trial++) {
    const row = 4 + trial;
    const [p, v, f] = [price, volume, product].map((c) => cells.get(`${c}${row}`)?.value);
    assert.equal(cells.get(`A${row}`)?.value, trial);
    assert.ok(v >= 1 && v <= 3, `Volume ${v} on trial ${trial}`);
    assert.ok(Math.abs(f - p * v) <= 1e-9 * Math.abs(f), `trial ${trial}: ${f} is not ${p} × ${v}`);
  }
  assert.equal(cells.get(`A${5 + TRIALS}`), undefined);
  assert.deepEqual([...cells.values()].filter((c) => c.formula !== null), []);
});
