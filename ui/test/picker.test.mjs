// The file picker on the real application: "import_pick" puts the desktop's open panel up with
// the import's message; Cancel answers null; a folder or a .txt is refused and the panel stays;
// a .xlsx file reached through the listing is the answer.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { start } from "./harness.mjs";

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "data", "import");
const MESSAGE = "Choose the Crystal Ball report (Create Report › Full, saved as .xlsx).";

let app;
let main;
before(async () => {
  app = await start();
  const folder = join(app.home, "Reports");
  mkdirSync(join(folder, "old"), { recursive: true });
  copyFileSync(join(FIXTURES, "report.xlsx"), join(folder, "Q3 Report.xlsx"));
  // The report's model is open in Excel, so the import can plan its definitions.
  if (process.env.VANTRIO_EXCEL) {
    execFileSync(process.env.VANTRIO_EXCEL, ["ctl", "open", join(FIXTURES, "model.xlsx")], { env: { ...process.env, HOME: app.home } });
  }
  writeFileSync(join(folder, "notes.txt"), "not a workbook");
  main = await app.frame("main");
});
after(async () => {
  await app?.stop();
});

// Starts a pick from the main window; its outcome lands in window.picked.
async function pick() {
  await main.evaluate(() => {
    window.picked = undefined;
    window.vantrioShell.invoke("import_pick", {}).then(
      (value) => (window.picked = { value }),
      (error) => (window.picked = { error }),
    );
  });
  const dialog = app.page.getByRole("dialog");
  await dialog.waitFor({ state: "visible" });
  return dialog;
}
async function picked() {
  await main.waitForFunction(() => window.picked !== undefined);
  return main.evaluate(() => window.picked);
}

test("the panel shows the caller's message, survives a desktop reload, and Cancel answers null", async () => {
  const dialog = await pick();
  assert.equal(await app.page.locator("#picker-message").textContent(), MESSAGE);
  await app.page.reload();
  await app.page.waitForSelector("body.attached");
  await dialog.waitFor({ state: "visible" });
  assert.equal(await app.page.locator("#picker-message").textContent(), MESSAGE);
  // The reloaded desktop's main window lost its call: start a fresh one after cancelling.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "hidden" });
  main = await app.frame("main");
  await pick();
  await app.page.keyboard.press("Escape");
  assert.deepEqual(await picked(), { value: null });
  assert.equal(await dialog.isVisible(), false);
});

test("a folder or a .txt cannot be chosen; a .xlsx from the listing is the answer", async () => {
  const dialog = await pick();
  const path = dialog.getByLabel("Path");
  const error = dialog.getByRole("alert");
  const folder = join(app.home, "Reports");
  for (const [typed, said] of [
    [folder, `a folder cannot be chosen: ${folder}`],
    [join(folder, "notes.txt"), "only .xlsx files can be chosen: notes.txt"],
    [join(folder, "missing.xlsx"), `no such file: ${join(folder, "missing.xlsx")}`],
  ]) {
    await path.fill(typed);
    await dialog.getByRole("button", { name: "OK" }).click();
    await app.page.waitForFunction((said) => document.getElementById("picker-error").textContent === said, said);
    assert.equal(await dialog.isVisible(), true);
  }
  // The home folder is listed first: into Reports, where only the workbook and the folder show.
  await dialog.getByRole("button", { name: "Reports/" }).click();
  await dialog.getByRole("button", { name: "old/" }).waitFor();
  const names = await dialog.locator("#picker-list button").allTextContents();
  assert.deepEqual(names, ["old/", "Q3 Report.xlsx"]);
  await dialog.getByRole("button", { name: "Q3 Report.xlsx" }).click();
  assert.equal(await path.inputValue(), join(folder, "Q3 Report.xlsx"));
  assert.equal(await error.isVisible(), false, "a new listing clears the refusal");
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.waitFor({ state: "hidden" });
  const outcome = await picked();
  // The import read the chosen file: its answer names it.
  assert.equal(outcome.value?.name ?? outcome.error, "Q3 Report.xlsx");
});

test("Quit while the panel is up ends the application: the modal never holds the exit", async () => {
  const dialog = await pick();
  assert.equal(await dialog.isVisible(), true);
  await app.page.locator("#quit").click();
  // The process ends with the panel up; what the desktop page shows after its server has gone
  // depends on whether the panel's last event beat the exit, so only the exit is checked.
  const { code } = await app.exited;
  assert.equal(code, 0);
});
