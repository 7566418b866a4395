// Pictures of the desktop's states, for looking at the pages without a browser of one's own:
//   node ui/test/screens.mjs OUT_DIR      (VANTRIO_SHELL_PROGRAM names the program)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { start, missing } from "./harness.mjs";
import { mainScreens } from "./screens-main.mjs";
import { resultsScreens } from "./screens-results.mjs";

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
  await main.waitForSelector("mc-app .app");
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
await mainScreens(out);
await resultsScreens(out);
