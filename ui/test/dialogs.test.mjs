// The message and forecast windows on the real application, with their back ends: the message
// window's text and title, and a forecast named and saved over hub.sock into the stand-in
// Excel's workbook.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { start } from "./harness.mjs";

const EXAMPLE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "examples", "risk-model.xlsx");

let app;
before(async () => {
  app = await start();
  if (process.env.VANTRIO_EXCEL) {
    execFileSync(process.env.VANTRIO_EXCEL, ["ctl", "open", EXAMPLE], { env: { ...process.env, HOME: app.home } });
  }
});
after(async () => {
  await app?.stop();
});

const title = (label) => app.page.locator(`section.frame[data-label="${label}"] .title`).textContent();

async function showMessage(heading, text) {
  const main = await app.frame("main");
  await main.evaluate(([t, x]) => window.vantrioShell.invoke("message_show", { title: t, text: x }), [heading, text]);
}

test("the message window shows its text as written, a second message replaces it, OK closes it", async () => {
  const first = "Run failed:\n  <b>#DIV/0!</b> in CashFlow!C2\n\nfix the model";
  await showMessage("Vantrio: Run", first);
  let frame = await app.frame("message");
  await frame.waitForFunction((t) => document.getElementById("text").textContent === t, first);
  assert.equal(await frame.evaluate(() => document.getElementById("text").innerText), first);
  assert.equal(await title("message"), "Vantrio: Run");

  await showMessage("Create Report", "The report could not be written.");
  frame = await app.frame("message");
  await frame.waitForFunction(() => document.getElementById("text").textContent === "The report could not be written.");
  assert.equal(await title("message"), "Create Report");
  assert.equal(await app.page.locator('section.frame[data-label="message"]').count(), 1);

  await frame.getByRole("button", { name: "OK" }).click();
  await app.page.locator('section.frame[data-label="message"]').waitFor({ state: "detached" });
  const main = await app.frame("main");
  assert.deepEqual(await main.evaluate(() => window.vantrioShell.invoke("message_get", {})), {
    text: "The report could not be written.",
    title: "Create Report",
  });
});

function ribbon(line) {
  return new Promise((resolve, reject) => {
    const socket = createConnection(join(app.hub, "hub.sock"), () => socket.end(`${line}\n`));
    socket.on("close", resolve);
    socket.on("error", reject);
  });
}

test("vtForecast opens the forecast window for the cell; Save writes the named forecast", async (t) => {
  if (!process.env.VANTRIO_EXCEL || !app.hasHub()) return t.skip("needs the stand-in Excel and the hub");
  await ribbon("vantrio://ribbon?action=vtForecast&book=risk-model.xlsx&sheet=CashFlow&sel=C2");
  const frame = await app.frame("forecast");
  await frame.waitForFunction(() => !document.getElementById("save").disabled);
  assert.equal(await title("forecast"), "Define Forecast");
  assert.equal(await frame.evaluate(() => document.getElementById("layout").description), "CashFlow!C2");
  assert.equal(await frame.evaluate(() => document.activeElement?.id), "name");
  const name = frame.getByLabel("Name");
  await name.fill("Profit");
  await frame.getByRole("button", { name: "Save forecast" }).click();
  await app.page.locator('section.frame[data-label="forecast"]').waitFor({ state: "detached" });
  const overlay = readFileSync(join(app.home, "Library", "Containers", "com.microsoft.Excel", "Data", "overlay.json"), "utf8");
  assert.ok(overlay.includes('=MC_OUTPUT(B2*(1+Inputs!B5),\\"Profit\\")'), overlay);
});
