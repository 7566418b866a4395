// The Help page through the application and the stand-in Excel's installation: the add-in
// installed at start-up, removed after a confirmation and installed again. (Usage reports
// across a restart are the page's own storage: helppage.test.mjs reloads the page for that.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { start } from "./harness.mjs";

const STARTUP = (home) =>
  join(home, "Library", "Group Containers", "UBF8T346G9.Office", "User Content.localized", "Startup.localized", "Excel", "Vantrio.xlam");

test("the add-in installed at start-up, uninstalled after a confirmation, installed again", { skip: !process.env.VANTRIO_EXCEL }, async () => {
  const app = await start({ installed: true, init: ["--addin", "off"] });
  try {
    const main = await app.frame("main");
    const card = main.getByRole("region", { name: "Excel add-in" });
    // Installed while Excel runs: Excel must restart to load the add-in, and the card says so.
    await card.getByRole("button", { name: "Restart Excel" }).waitFor({ timeout: 15000 });
    assert.match(app.log(), /setup: install\n/);
    await card.getByRole("button", { name: "Restart Excel" }).click();
    await card.getByRole("button", { name: "Uninstall…" }).waitFor({ timeout: 15000 });
    assert.equal(existsSync(STARTUP(app.home)), true);
    await card.getByRole("button", { name: "Uninstall…" }).click();
    await card.getByText("Remove the add-in from Excel? Your workbooks are not touched.").waitFor();
    await card.getByRole("button", { name: "Uninstall", exact: true }).click();
    await card.getByText("Uninstalled. Quit and reopen Excel to remove the Vantrio tab").waitFor({ timeout: 15000 });
    // The add-in left Excel's Startup folder; the running Excel keeps it loaded until it quits.
    assert.equal(existsSync(STARTUP(app.home)), false);
    await card.getByRole("button", { name: "Install for Excel" }).click();
    await card.getByRole("button", { name: /^(Uninstall…|Restart Excel|Open Excel)$/ }).waitFor({ timeout: 15000 });
  } finally {
    await app.stop();
  }
});
