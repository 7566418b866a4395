import { start } from "/work/fin45/ui/test/harness.mjs";
import { runOf } from "/work/fin45/ui/test/mainfake.mjs";
import { writeWorkbook } from "/work/fin45/ui/test/workbooks.mjs";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
const withBook = process.argv[2] === "book";
const app = await start({ installed: true, prepare: (home, ctl) => {
  const hub = join(home, "Library", "Application Support", "com.vantrio.app", "run");
  mkdirSync(hub, { recursive: true });
  writeFileSync(join(hub, "run.json"), JSON.stringify(runOf()));
  if (withBook) ctl("open", writeWorkbook(join(home, "Small.xlsx"), { Model: [{ at: "A1", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Price",))', value: 100 }, { at: "B1", formula: 'MC_OUTPUT(A1*2,"X")', value: 200 }] }), "--recalc");
}});
const main = await app.frame("main");
await main.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: /^Results/ }).click();
await sleep(3000);
console.log((await main.locator("body").innerText()).slice(0, 600));
console.log(app.log());
await app.stop();
