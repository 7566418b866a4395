// The main window on the application itself, with workbooks open in the stand-in Excel: start-up
// installs the add-in and fills the Model page and the status line, a run goes from the Run
// button to the Results page, usage reports are captured before they leave the page and hold no
// workbook text, and a streamed run killed after a checkpoint resumes after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { start, until } from "./harness.mjs";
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

// Every "corvane_post" the desktop would send is kept here and refused, so nothing is posted.
async function captureReports(app) {
  const posts = [];
  await app.page.route("**/__shell/invoke", async (route) => {
    const call = route.request().postDataJSON();
    if (call?.cmd !== "corvane_post") return route.continue();
    posts.push(call.args);
    return route.fulfill({ status: 409, body: "captured by the test" });
  });
  return posts;
}

const nav = (frame, name) => frame.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: new RegExp(`^${name}`) });

test("start-up on two workbooks, a run to Results, and usage reports without workbook text", async () => {
  const app = await start({ init: ["--presence", "running"], installed: true, prepare: (home, ctl) => openBooks(home, ctl) });
  try {
    const posts = await captureReports(app);
    const main = await app.frame("main");
    // the add-in is needed: start-up opens Help and installs it
    await main.getByRole("heading", { name: "Help", level: 1 }).waitFor();
    await until("the installation", () => app.log().includes("setup: install"));
    await nav(main, "Model").click();
    await main.getByRole("row", { name: /^Quokka price/ }).waitFor();
    const line = await until("the model read", async () => {
      const text = await main.getByRole("status").first().innerText();
      return text.includes(" · read ") && text;
    });
    assert.match(line, /^2 workbooks · 1 problem · read \S/);
    // the issues list names the refused cell
    await main.getByRole("heading", { name: /^Problems/ }).waitFor();

    await nav(main, "Run").click();
    const trials = main.getByRole("textbox", { name: "Trials" });
    await trials.fill("200");
    await trials.press("Tab");
    await until("the saved settings", () => app.log().includes("settings: saved trials=200"));
    // the model blocks the run until the refused cell is mended
    app.ctl("edit", "Zephyrine Plan.xlsx", "Marmalade", "C2", "5");
    await nav(main, "Model").click();
    await main.getByRole("button", { name: "Refresh" }).click();
    await until("the mended model", async () => (await main.getByRole("status").first().innerText()).includes("Ready"));
    await nav(main, "Run").click();
    await main.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
    await main.getByRole("heading", { name: "Results", level: 1 }).waitFor({ timeout: 60000 });
    await nav(main, "Run").click();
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

    await until("a batch of usage reports", () => posts.length > 0, 30000);
    const records = posts.flatMap((p) => JSON.parse(p.body));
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
  const total = 1_000_000;
  const prepare = (home, ctl) => {
    const book = writeWorkbook(join(home, "Long.xlsx"), {
      S: [
        { at: "A1", formula: "MC_NORMAL(100,10,MC_STATIC(100,\"A\",))", value: 100 },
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
    await nav(main, "Model").click();
    await main.getByRole("row", { name: /^A/ }).waitFor();
    await nav(main, "Run").click();
    await main.getByRole("region", { name: "Run", exact: true }).getByRole("button", { name: "Run" }).click();
    const checkpoint = join(home, "Library", "Containers", "com.microsoft.Excel", "Data", "Vantrio", "checkpoint.json");
    // frozen as soon as a checkpoint holds some of the trials, then killed
    await until(
      "a checkpoint",
      () => {
        if (!existsSync(checkpoint) || !/"folded":\s*[1-9]/.test(readFileSync(checkpoint, "utf8"))) return false;
        process.kill(app.proc.pid, "SIGSTOP");
        return true;
      },
      60000,
    );
    await app.kill();
    app = await start({ home, installed: true });
    const again = await app.frame("main");
    await again.getByRole("navigation", { name: "Pages" }).waitFor();
    await nav(again, "Run").click();
    const warning = again.getByText(/^It stopped at [\d,]+ of 1,000,000 trials\./);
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
