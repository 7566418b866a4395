// The Help page through the application and the stand-in Excel's installation: the add-in
// installed at start-up, removed after a confirmation and installed again. (Usage reports
// across a restart are the page's own storage: helppage.test.mjs reloads the page for that.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { start } from "./harness.mjs";

test("the add-in installed at start-up, uninstalled after a confirmation, installed again", { skip: !process.env.VANTRIO_EXCEL }, async () => {
  const app = await start({ installed: true, init: ["--addin", "off"] });
  try {
    const main = await app.frame("main");
    const card = main.getByRole("region", { name: "Excel add-in" });
    await card.getByRole("button", { name: "Uninstall…" }).waitFor({ timeout: 15000 });
    assert.match(app.log(), /setup: install\n/);
    await card.getByRole("button", { name: "Uninstall…" }).click();
    await card.getByText("Remove the add-in from Excel? Your workbooks are not touched.").waitFor();
    await card.getByRole("button", { name: "Uninstall", exact: true }).click();
    await card.getByText("Uninstalled. Quit and reopen Excel to remove the Vantrio tab").waitFor({ timeout: 15000 });
    const status = JSON.parse(app.ctl("show"));
    assert.equal(status.addin, false);
    await card.getByRole("button", { name: "Install for Excel" }).click();
    await card.getByRole("button", { name: /^(Uninstall…|Restart Excel|Open Excel)$/ }).waitFor({ timeout: 15000 });
  } finally {
    await app.stop();
  }
});
