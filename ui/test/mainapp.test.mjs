// The main window on the application itself, with workbooks open in the stand-in Excel: start-up
// installs the add-in and fills the Model page and the status line, a run goes from the Run
// button to the Results page, usage reports are captured before they leave the page and hold no
// workbook text, and a streamed run killed after a checkpoint resumes after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { standInPath, standInText } from "./addin.mjs";
import { capturePosts, lowestPriority, start, until } from "./harness.mjs";
import { pageButton } from "./mainfake.mjs";
import { writeWorkbook } from "./workbooks.mjs";

// The add-in's settings of the run, as the Run page would save them, with the streaming knobs.
function settle(home, settings) {
  const folder = join(home, "Library", "Application Support", "com.vantrio.app");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "settings.json"), JSON.stringify(settings));
}

// Two workbooks whose names, sheets and declarations are words no report may carry.
function openBooks(home, ctl) {
  const plan = writeWorkbook(join(home, "Zephyrine Plan.xlsx"), {
    Marmalade: [
      { at: "B1", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Quokka price","Costs"))', value: 100 },
      { at: "B2", formula: 'MC_TRIANG(1,2,3,MC_STATIC(2,"Wombat volume",))', value: 2 },
      { at: "C1", formula: 'MC_OUTPUT(B1*B2,"Platypus profit")', value: 200 },
      { at: "C2", formula: "MC_NORMAL(1)", value: 0 },
    ],
  });
  const costs = writeWorkbook(join(home, "Costs.xlsx"), { Sheet1: [{ at: "A1", formula: 'MC_UNIFORM(1,2,MC_STATIC(1.5,"Wage",))', value: 1.5 }] });
  ctl("open", plan, "--recalc");
  ctl("open", costs, "--recalc");
}


test("start-up on two workbooks, a run to Results, and usage reports without workbook text", async () => {
  const app = await start({ init: ["--presence", "running"], installed: true, prepare: (home, ctl) => openBooks(home, ctl) });
  try {
    const posts = await capturePosts(app);
    const main = await app.frame("main");
    // the add-in is needed: start-up opens Help and installs it
    await main.getByRole("heading", { name: "Help", level: 1 }).waitFor();
    await until("the installation", () => app.log().includes("setup: install"));
    await pageButton(main, "Model").click();
    await main.getByRole("row", { name: /^Quokka price/ }).waitFor();
    const line = await until("the model read", async () => {
      const text = await main.getByRole("status").first().innerText();
      return text.includes(" · read ") && text;
    });
    assert.match(line, /^2 workbooks · 1 problem · read \S/);
    // the issues list names the refused cell
    await main.getByRole("heading", { name: /^Problems/ }).waitFor();

    await pageButton(main, "Run").click();
    const trials = main.getByRole("textbox", { name: "Trials" });
    await trials.fill("200");
    await trials.press("Tab");
    await until("the saved settings", () => app.log().includes("settings: saved trials=200"));
    // the model blocks the run until the refused cell is mended
    app.ctl("edit", "Zephyrine Plan.xlsx", "Marmalade", "C2", "5");
    await pageButton(main, "Model").click();
    await main.getByRole("button", { name: "Refresh" }).click();
    await until("the mended model", async () => (await main.getByRole("status").first().innerText()).includes("Ready"));
    await pageButton(main, "Run").click();
    await main.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
    await main.getByRole("heading", { name: "Results", level: 1 }).waitFor({ timeout: 60000 });
    await pageButton(main, "Run").click();
    await main.getByText("200 trials.").waitFor();

    // a thrown error of the page reaches the application's log
    await main.evaluate(() => {
      const button = document.createElement("button");
      button.onclick = () => {
        throw new Error("thrown on purpose");
      };
      button.click();
    });
    await until("the page's error in the log", () => /window: .*thrown on purpose \(.*:\d+\)/.test(app.log()));

    // The run's record goes out with a later timed batch than the start-up's records.
    const records = await until(
      "the run's usage record",
      () => {
        const all = posts.flatMap((p) => JSON.parse(p.body));
        return all.some((r) => r.type === "run.complete") && all;
      },
      60000,
    );
    assert.deepEqual(records.slice(0, 2).map((r) => r.type), ["session.start", "context.snapshot"]);
    const run = records.find((r) => r.type === "run.complete");
    assert.equal(run?.data.ok, true);
    assert.equal(run?.data.ran, 200);
    for (const p of posts) assert.match(p.url, /^https:\/\/[^/]+\/api\/telemetry\/batch\?app=vantrio$/);
    const text = JSON.stringify(posts);
    for (const word of ["Zephyrine", "Marmalade", "Quokka", "Wombat", "Platypus"]) assert.ok(!text.includes(word), word);
  } finally {
    await app.stop();
  }
});

test("a streamed run killed after its first checkpoint resumes after a restart", async () => {
  const total = 3_000_000;
  const prepare = (home, ctl) => {
    const book = writeWorkbook(join(home, "Long.xlsx"), {
      S: [
        { at: "A1", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"A",))', value: 100 },
        { at: "B1", formula: 'MC_OUTPUT(A1*2,"End")', value: 200 },
      ],
    });
    ctl("open", book, "--recalc");
    settle(home, { trials: total, streamAbove: 1000, checkpointSeconds: 0 });
  };
  let app = await start({ init: ["--presence", "running"], installed: true, prepare });
  const home = app.home;
  try {
    const main = await app.frame("main");
    await main.getByRole("heading", { name: "Help", level: 1 }).waitFor();
    await pageButton(main, "Model").click();
    await main.getByRole("row", { name: /^A/ }).waitFor();
    await pageButton(main, "Run").click();
    // The run's threads come second to this watch: on a machine busy with other work, a watch
    // of equal priority waits its turn while the whole run streams by.
    lowestPriority(app.proc.pid);
    await main.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
    const checkpoint = standInPath(home, "Vantrio", "checkpoint.json");
    // Frozen as soon as a checkpoint holds some but not all of the trials, then killed; watched
    // closely, since a fast machine streams the whole run in a second or so.
    const end = Date.now() + 60000;
    for (;;) {
      if (Date.now() > end) throw new Error("no checkpoint between the first trial and the last");
      lowestPriority(app.proc.pid);  // the workers the run has started since
      await sleep(1);
      if (!existsSync(checkpoint)) continue;
      process.kill(app.proc.pid, "SIGSTOP");
      const folded = Number(/"folded":\s*(\d+)/.exec(readFileSync(checkpoint, "utf8"))?.[1] ?? 0);
      if (folded > 0 && folded < total) break;
      process.kill(app.proc.pid, "SIGCONT");
    }
    await app.kill();
    app = await start({ home, installed: true });
    const again = await app.frame("main");
    await again.getByRole("navigation", { name: "Pages" }).waitFor();
    await pageButton(again, "Run").click();
    const warning = again.getByText(/^It stopped at [\d,]+ of 3,000,000 trials\./);
    await warning.waitFor();
    await again.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
    await again.getByRole("heading", { name: "Results", level: 1 }).waitFor({ timeout: 120000 });
    const run = JSON.parse(readFileSync(join(app.hub, "run.json"), "utf8"));
    assert.ok(run.run.warnings.some((w) => w.code === "resumed"), JSON.stringify(run.run.warnings));
  } catch (e) {
    console.log(app.log().slice(-3000));
    throw e;
  } finally {
    await app.stop();
  }
});

test("the Model page on the application: preview, edit, remove, groups under a comma mark, matrices", async () => {
  const prepare = (home, ctl) => {
    const ref = (cell) => `Inputs!$${cell.replace(/(\d+)$/, "$$$1")}`;
    const book = writeWorkbook(join(home, "Plan.xlsx"), {
      Inputs: [
        { at: "B1", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Price",))', value: 100 },
        { at: "B2", formula: 'MC_TRIANG(1,2,3,MC_STATIC(2,"Volume",))', value: 2 },
        { at: "B3", formula: 'MC_NORMAL(100,10,MC_STATIC(100,"Wage",))', value: 100 },
        { at: "C1", formula: 'MC_OUTPUT(B1*B2-B3,"Profit")', value: 100 },
        { at: "E1", formula: 'MC_CORRMAT("Market")', value: 0 },
        { at: "F1", formula: ref("B1"), value: 100 },
        { at: "G1", formula: ref("B2"), value: 2 },
        { at: "E2", formula: ref("B1"), value: 100 },
        { at: "E3", formula: ref("B2"), value: 2 },
        { at: "F2", value: 1 },
        { at: "G2", value: 0.5 },
        { at: "F3", formula: "G2", value: 0.5 },
        { at: "G3", value: 1 },
      ],
    });
    ctl("open", book, "--recalc");
  };
  const app = await start({ init: ["--presence", "running", "--decimal", ","], installed: true, prepare });
  const overlay = () => standInText(app.home, "overlay.json");
  try {
    const main = await app.frame("main");
    await main.getByRole("heading", { name: "Help", level: 1 }).waitFor();
    await pageButton(main, "Model").click();
    // a selected assumption's preview is drawn from its detail
    await main.getByRole("row", { name: /^Price/ }).click();
    await main.getByRole("img", { name: /Normal/i }).waitFor();
    assert.equal(await main.locator("svg.preview path").count(), 1);
    // the matrix's read-only grid
    await main.getByRole("row", { name: /^Market/ }).click();
    const grid = main.getByRole("table", { name: "Correlation matrix" });
    await grid.waitFor();
    assert.match(await grid.innerText(), /0,5/);
    assert.equal(await grid.locator("input").count(), 0);
    // New matrix opens the correlation window at Excel's selection
    app.ctl("select", "Plan.xlsx", "Inputs", "J10");
    // the button waits while a model check is in flight (the window's focus starts one)
    await until("no model check in flight", async () => (await main.getByRole("status").first().innerText()).includes(" · read "));
    await main.getByRole("button", { name: "New matrix…" }).click();
    await until("the correlation window", () => app.visible("correlation"));
    const corner = await app.frame("correlation");
    await corner.getByText(/J10/).first().waitFor();
    await app.page.click('section.frame[data-label="correlation"] button.close');
    await until("the correlation window closed", async () => !(await app.visible("correlation")));
    // the window's focus coming back starts a model check: a group is added after it
    await until("no model check in flight", async () => (await main.getByRole("status").first().innerText()).includes(" · read "));

    // groups: a new group, two members, then 0,7 for the group
    const groups = main.getByRole("region", { name: "Correlation groups" });
    await groups.getByRole("textbox", { name: "New group" }).fill("Costs");
    await groups.getByRole("button", { name: "Add" }).click();
    await main.getByRole("combobox", { name: "Add an assumption to Costs" }).selectOption({ label: "Price" });
    await until("Price in the group", () => overlay().includes("Costs"));
    await main.getByRole("combobox", { name: "Add an assumption to Costs" }).selectOption({ label: "Volume" });
    await main.getByRole("button", { name: "Remove Volume from Costs" }).waitFor();
    const rho = main.getByRole("textbox", { name: "Correlation of Costs" });
    await rho.fill("0,7");
    await rho.press("Tab");
    await until("the coefficient in both cells", () => overlay().split("Costs=0.7").length === 3);
    // 1 is refused in the message window and nothing is written
    const before = overlay();
    await rho.fill("1");
    await rho.press("Tab");
    const message = await app.frame("message");
    await message.getByText("Group Costs: the correlation must be between -1 and 1.").waitFor();
    assert.equal(overlay(), before);
    await message.getByRole("button", { name: "OK" }).click();
    await until("the message window closed", async () => !(await app.visible("message")));

    // Remove clears the cell in Excel and the model is read again
    await main.getByRole("row", { name: /^Wage/ }).click();
    await main.getByRole("region", { name: "Selected assumption" }).getByRole("button", { name: "Remove" }).click();
    await main.getByRole("row", { name: /^Wage/ }).waitFor({ state: "detached" });
    // Edit opens the define window
    await main.getByRole("row", { name: /^Price/ }).click();
    await main.getByRole("button", { name: "Edit…" }).click();
    await until("the define window", () => app.visible("define"));
    await app.page.click('section.frame[data-label="define"] button.close');
    await until("the define window closed", async () => !(await app.visible("define")));
  } finally {
    await app.stop();
  }
});
