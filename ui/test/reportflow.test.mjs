// The report and data workbooks through the application and the stand-in Excel: Create Report
// writes "MC Report …xlsx" into the add-in's output folder, read back here with the tests' own
// reader; Extract Data asks the back end for the data workbook.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { start } from "./harness.mjs";
import { runOf } from "./mainfake.mjs";
import { readWorkbook } from "./workbooks.mjs";

async function written(folder, prefix) {
  for (let i = 0; i < 400; i++) {
    const found = (() => {
      try {
        return readdirSync(folder).find((n) => n.startsWith(prefix) && n.endsWith(".xlsx"));
      } catch {
        return undefined;
      }
    })();
    if (found) return join(folder, found);
    await sleep(25);
  }
  throw new Error(`no ${prefix} workbook in ${folder}`);
}

test("Create Report writes its workbook into the add-in's output folder; Extract Data asks for the data workbook", { skip: !process.env.VANTRIO_EXCEL }, async () => {
  const run = runOf();
  run.forecasts[1].name = "=1+1";
  run.run.forecasts[1].name = "=1+1";
  run.run.forecasts[0].sensitivity[1].name = "=SUM(1)";
  const app = await start({
    installed: true,
    prepare: (home) => {
      const hub = join(home, "Library", "Application Support", "com.vantrio.app", "run");
      mkdirSync(hub, { recursive: true });
      writeFileSync(join(hub, "run.json"), JSON.stringify(run));
    },
  });
  try {
    const output = join(app.home, "Library", "Containers", "com.microsoft.Excel", "Data", "output");
    const main = await app.frame("main");
    await main.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: /^Results/ }).click();
    await main.getByRole("button", { name: "Create Report" }).click();
    const report = readWorkbook(await written(output, "MC Report "));
    const cells = report.cells;
    assert.equal(cells.get("F1")?.value, "Vantrio Report - Full");
    const rowOf = (text) => [...cells].find(([, c]) => c.value === text)?.[0].replace(/^[A-Z]+/, "");
    assert.equal(cells.get(`E${rowOf("Number of trials run")}`)?.value, 5000);
    assert.deepEqual(cells.get(`A${rowOf("Forecast: =1+1")}`), { value: "Forecast: =1+1", text: true, formula: null });
    assert.deepEqual(cells.get(`C${rowOf("=SUM(1)")}`), { value: "=SUM(1)", text: true, formula: null });
    assert.deepEqual([...cells.values()].filter((c) => c.formula !== null), []);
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
    for (let i = 0; i < 400 && !app.log().includes("message: Extract Data"); i++) await sleep(25);
    assert.match(app.log(), /message: Extract Data: Run a simulation first: there are no trials to extract\./);
  } finally {
    await app.stop();
  }
});
