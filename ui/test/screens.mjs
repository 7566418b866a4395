// Pictures of the desktop's states, for looking at the pages without a browser of one's own:
//   node ui/test/screens.mjs OUT_DIR      (VANTRIO_SHELL_PROGRAM names the program; with
//                                          VANTRIO_EXCEL, a stand-in Excel session is made)
// A state whose command the program does not have is left out.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { hubLine } from "./addin.mjs";
import { start, missing, until } from "./harness.mjs";
import { mainScreens } from "./screens-main.mjs";
import { resultsScreens } from "./screens-results.mjs";

const out = process.argv[2];
const why = await missing();
if (!out || why) {
  console.error(out ? `screens: ${why}` : "usage: node screens.mjs OUT_DIR");
  process.exit(2);
}
const EXAMPLE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "examples", "risk-model.xlsx");
mkdirSync(out, { recursive: true });
const app = await start();
// A picture once what was asked for has been painted: after two frames of the desktop.
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const shot = async (name) => {
  await painted(app.page);
  await app.page.screenshot({ path: join(out, `${name}.png`) });
  console.log(join(out, `${name}.png`));
};
const call = (frame, cmd, args) =>
  frame.evaluate(([c, a]) => window.vantrioShell.invoke(c, a).then(() => true, () => false), [cmd, args]);
const closeFrame = (label) => app.page.click(`section.frame[data-label="${label}"] button.close`);
try {
  const main = await app.frame("main");
  await main.waitForSelector("mc-app .app");
  await shot("desktop-main");
  // A dialog above the main window: the demo program's "open", or the application's message.
  const opened =
    (await call(main, "open", { label: "message", page: "message.html", title: "Vantrio: Run", width: 420, height: 200 })) ||
    (await call(main, "message_show", {
      title: "Vantrio: Run",
      text: "The run stopped after 4,096 trials:\nCashFlow!C2 is #DIV/0! in trial 4,097.\n\nFix the model and run again.",
    }));
  if (opened) {
    await app.frame("message");
    await shot("desktop-dialog");
    await closeFrame("message");
  }
  // The forecast window, opened from the ribbon for a cell of the example workbook.
  if (process.env.VANTRIO_EXCEL && app.hasHub()) {
    execFileSync(process.env.VANTRIO_EXCEL, ["ctl", "open", EXAMPLE], { env: { ...process.env, HOME: app.home } });
    await hubLine(app.hub, "vantrio://ribbon?action=vtForecast&book=risk-model.xlsx&sheet=CashFlow&sel=C2");
    const forecast = await app.frame("forecast");
    await forecast.waitForFunction(() => !document.getElementById("save").disabled);
    await shot("desktop-forecast");
    await closeFrame("forecast");
    // The correlation window on a small screen (800 by 600): the example's standing matrix, then
    // a new block's refused coefficient, the page scrolled inside the window fitted to the screen.
    await app.page.setViewportSize({ width: 800, height: 600 });
    await hubLine(app.hub, "vantrio://ribbon?action=vtCorr&book=risk-model.xlsx&sheet=Correlation&sel=A1");
    const market = await app.frame("correlation");
    await market.getByRole("table", { name: "Correlation matrix" }).waitFor();
    await shot("desktop-correlation-800x600");
    await closeFrame("correlation");
    await app.page.waitForSelector('section.frame[data-label="correlation"]', { state: "detached" });
    await hubLine(app.hub, "vantrio://ribbon?action=vtCorr&book=risk-model.xlsx&sheet=Inputs&sel=H2");
    const fresh = await app.frame("correlation");
    await fresh.getByRole("checkbox", { name: "Volume growth" }).check();
    await fresh.getByRole("checkbox", { name: "Overrun factor" }).check();
    const pair = fresh.getByRole("textbox", { name: "Volume growth and Overrun factor" });
    await pair.fill("1.5");
    await pair.press("Tab");
    await fresh.locator("#pairerror").getByText("a correlation is a number between -1 and 1").waitFor();
    await shot("desktop-correlation-800x600-refused");
    await closeFrame("correlation");
    await app.page.setViewportSize({ width: 1280, height: 860 });
  }
  // The file picker, as the import asks for a report, over a home folder holding one.
  mkdirSync(join(app.home, "Reports", "2025"), { recursive: true });
  copyFileSync(EXAMPLE, join(app.home, "Reports", "Q3 Report.xlsx"));
  const picking = main.evaluate(() => window.vantrioShell.invoke("import_pick", {}).then(() => true, () => false));
  const panel = app.page.getByRole("dialog");
  if (await panel.waitFor({ state: "visible", timeout: 3000 }).then(() => true, () => false)) {
    await shot("desktop-picker");
    await panel.getByRole("button", { name: "Cancel" }).click();
  }
  await picking;
  await closeFrame("main");
  await app.page.waitForSelector('section.frame[data-label="main"]', { state: "hidden" });
  await shot("desktop-hidden");
} finally {
  await app.stop();
}

// The define and correlation pages at their windows' sizes, on forms the back end could send.
{
  const { pageHost } = await import("./pagehost.mjs");
  const { FORM, TAILS, field, formFor, person } = await import("./fixtures.mjs");
  const host = await pageHost();
  const answering = (data, check) => (cmd, args) => {
    if (cmd === "excel_decimal_separator") return ".";
    if (cmd === "correlation_check") return check;
    return JSON.parse(args.payload).what === "ready" ? { what: "list", data } : null;
  };
  const snap = async (page, name) => {
    await page.clock.runFor(100);
    await page.screenshot({ path: join(out, `${name}.png`) });
    console.log(join(out, `${name}.png`));
    await page.context().close();
  };
  try {
    const choose = await host.open("define.html", answering(formFor("normal")));
    await choose.getByRole("group", { name: "Distributions" }).getByRole("button").first().waitFor();
    await snap(choose, "define-choose");

    const cut = { ...TAILS, mode: "absolute", absolute: [field("lo", "Lower bound", "75"), field("hi", "Upper bound", "")] };
    const continuous = await host.open("define.html", answering(formFor("normal", { existing: true, truncation: cut })));
    await continuous.getByRole("img", { name: "The shape of this distribution" }).waitFor();
    await snap(continuous, "define-continuous-tails");

    const byPercentile = { ...TAILS, mode: "percentile", resolved: "Cuts at 1 and 3.", percentile: [field("plo", "Lower percentile", "0.05", "probability"), field("phi", "Upper percentile", "0.95", "probability")] };
    const discrete = await host.open("define.html", answering(formFor("binomial", { existing: true, truncation: byPercentile })));
    await discrete.getByRole("img", { name: "The shape of this distribution" }).waitFor();
    await snap(discrete, "define-discrete-tails");

    const four = {
      ...FORM,
      name: "Cost drivers",
      existing: true,
      assumptions: [...FORM.assumptions.slice(0, 3), person("Interest rate over the term", "B14")],
      members: [0, 1, 2, 3],
      coefficients: [[1, 0.9, 0.9, 0.2], [0.9, 1, -0.9, 0], [0.9, -0.9, 1, 0.35], [0.2, 0, 0.35, 1]],
      problem: "These correlations cannot all hold together: the nearest set that can is offered.",
      nearest: [[1, 0.55, 0.5, 0.2], [0.55, 1, -0.4, 0], [0.5, -0.4, 1, 0.33], [0.2, 0, 0.33, 1]],
    };
    const grid = await host.open("correlation.html", answering(four, { ok: true }), { width: 620, height: 700 });
    await grid.getByRole("button", { name: "Adjust to nearest" }).waitFor();
    await grid.locator("#verdict").evaluate((e) => e.scrollIntoView({ block: "center" }));
    await snap(grid, "correlation-four-warning");
  } finally {
    await host.close();
  }
}

// The Help page of the application on a fresh home, as a first launch from the build shows it.
{
  const fresh = await start({ fresh: true });
  try {
    const main = await fresh.frame("main");
    // The card starts as "Installed." until the installation's status comes: a first launch from
    // the build is never installed, so the card shows what the status said once that is gone.
    const card = main.getByRole("region", { name: "Excel add-in" });
    await card.waitFor();
    await until("the installation's status", () => fresh.log().includes("setup: needed="));
    await card.getByText("Installed.", { exact: true }).waitFor({ state: "detached" });
    await main.getByText("Checking for updates…").waitFor({ state: "hidden" });
    await painted(fresh.page);
    await fresh.page.screenshot({ path: join(out, "help-fresh-home.png") });
    console.log(join(out, "help-fresh-home.png"));
  } finally {
    await fresh.stop();
  }
}

// The correlation window after Enter on a refused coefficient: the message, the old value, no write.
{
  const { pageHost } = await import("./pagehost.mjs");
  const { FORM } = await import("./fixtures.mjs");
  const host = await pageHost();
  try {
    const page = await host.open("correlation.html", (cmd, args) => {
      if (cmd === "excel_decimal_separator") return ".";
      if (cmd === "correlation_check") return { ok: true };
      return JSON.parse(args.payload).what === "ready" ? { what: "list", data: FORM } : null;
    }, { width: 620, height: 720 });
    await page.getByRole("checkbox", { name: "Volume" }).check();
    await page.getByRole("checkbox", { name: "Price" }).check();
    const cell = page.getByRole("textbox", { name: "Price and Volume" });
    await cell.fill("0,5");
    await cell.press("Enter");
    await page.clock.runFor(100);
    await page.screenshot({ path: join(out, "correlation-refused-enter.png") });
    console.log(join(out, "correlation-refused-enter.png"));
    await page.context().close();
  } finally {
    await host.close();
  }
}

// The report workbook's first page as LibreOffice prints it, written by the application from a
// published run with a tornado of large figures.
if (process.env.VANTRIO_EXCEL) {
  const { runOf } = await import("./mainfake.mjs");
  const { renderWorkbook } = await import("./render.mjs");
  const { readdirSync, writeFileSync } = await import("node:fs");
  const run = runOf();
  Object.assign(run.run.forecasts[0].tornado.bars[0], { downside: -333075.760139491, upside: 602123.84, low: -1140.92474213962, high: 602123.84 });
  const reporting = await start({
    installed: true,
    prepare: (home) => {
      const hub = join(home, "Library", "Application Support", "com.vantrio.app", "run");
      mkdirSync(hub, { recursive: true });
      writeFileSync(join(hub, "run.json"), JSON.stringify(run));
    },
  });
  try {
    const main = await reporting.frame("main");
    await main.evaluate(async () => {
      const { reportSheet } = await import("/dist/native/hubreport.js");
      const invoke = (c, a) => window.vantrioShell.invoke(c, a);
      await invoke("output_write", { kind: "report", payload: await reportSheet(invoke, await invoke("run_published", {})) });
    });
    const folder = join(reporting.home, "Library", "Containers", "com.microsoft.Excel", "Data", "output");
    const book = readdirSync(folder).find((n) => n.startsWith("MC Report ") && n.endsWith(".xlsx"));
    const rendered = renderWorkbook(join(folder, book), reporting.home, { dpi: 70 });
    if (rendered) {
      copyFileSync(rendered.png, join(out, "report-first-page.png"));
      console.log(join(out, "report-first-page.png"));
    }
  } finally {
    await reporting.stop();
  }
}

await mainScreens(out);
await resultsScreens(out);
