// Pictures of the desktop's states, for looking at the pages without a browser of one's own:
//   node ui/test/screens.mjs OUT_DIR      (VANTRIO_SHELL_PROGRAM names the program)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { start, missing } from "./harness.mjs";

const out = process.argv[2];
const why = await missing();
if (!out || why) {
  console.error(out ? `screens: ${why}` : "usage: node screens.mjs OUT_DIR");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const app = await start();
const shot = async (name) => {
  await app.page.waitForTimeout(150);
  await app.page.screenshot({ path: join(out, `${name}.png`) });
  console.log(join(out, `${name}.png`));
};
try {
  const main = await app.frame("main");
  await main.waitForSelector("mc-placeholder");
  await shot("desktop-main");
  // A dialog above the main window (the demo program's "open"; others may not have it).
  const opened = await main
    .evaluate(() =>
      window.vantrioShell.invoke("open", { label: "message", page: "message.html", title: "Vantrio: Run", width: 420, height: 200 }),
    )
    .then(() => true, () => false);
  if (opened) {
    await (await app.frame("message")).waitForSelector("mc-placeholder");
    await shot("desktop-dialog");
    await app.page.click('section.frame[data-label="message"] button.close');
  }
  await app.page.click('section.frame[data-label="main"] button.close');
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
