// The define and correlation windows through the application: the add-in's ribbon lines on
// hub.sock open them on a workbook in the stand-in Excel, the pages talk to their back ends,
// and what they write lands in the stand-in's cells.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { hubLine, standInText } from "./addin.mjs";
import { start, until } from "./harness.mjs";
import { writeWorkbook } from "./workbooks.mjs";

const INPUTS = [
  { at: "B1", value: 10 },
  { at: "C4", formula: 'MC_NORMAL(10,2,MC_STATIC(10,"Sales",""))', value: 10 },
  { at: "C5", formula: 'MC_UNIFORM(1,3,MC_STATIC(2,"Units",""))', value: 2 },
  { at: "C6", formula: 'MC_TRIANG(1,2,3,MC_STATIC(2,"Rate",""))', value: 2 },
  { at: "C7", formula: 'MC_NORMAL(5,1,MC_STATIC(5,"Price",""))', value: 5 },
  { at: "C8", formula: 'MC_NORMAL(3,1,MC_STATIC(3,"Cost",""))', value: 3 },
  { at: "D9", value: 100 },
];

let app;
before(async () => {
  app = await start();
  if (!app.hasHub() || !process.env.VANTRIO_EXCEL) return;
  app.ctl("open", writeWorkbook(join(app.home, "Risk.xlsx"), { Inputs: INPUTS }), "--recalc");
});
after(async () => {
  await app?.stop();
});

const ribbon = (action, cell) => hubLine(app.hub, `vantrio://ribbon?action=${action}&book=Risk.xlsx&sheet=Inputs&sel=${cell}`);

// The stand-in's edited cells of Risk.xlsx's Inputs: address to the formula written there.
function edited() {
  const cells = {};
  for (const [key, edit] of Object.entries(JSON.parse(standInText(app.home, "overlay.json") || "{}")["Risk.xlsx"] ?? {})) {
    const [sheet, cell] = key.split("!");
    if (sheet === "Inputs") cells[cell] = edit.formula;
  }
  return cells;
}

const heading = (frame) => frame.locator("#layout").evaluate((e) => e.heading);

test("define: a constant cell opens on the choose step; the saved formula reopens on the define step", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  await ribbon("vtDefine", "D9");
  const page = await app.frame("define");
  await page.getByRole("group", { name: "Distributions" }).getByRole("button").first().waitFor();
  assert.equal(await heading(page), "Choose a distribution");
  const pressed = page.locator('button.tile[aria-pressed="true"]');
  assert.equal(await pressed.count(), 1, "the suggested kind's tile is pressed");
  await page.getByRole("button", { name: "Normal", exact: true }).click();
  await page.getByRole("button", { name: "Use Normal" }).click();
  assert.equal(await heading(page), "Define assumption");
  await page.getByRole("textbox", { name: "Mean" }).fill("100");
  await page.getByRole("textbox", { name: "Standard deviation" }).fill("10");
  await page.getByRole("img", { name: "The shape of this distribution" }).waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll(".implied-value")].every((e) => e.textContent !== "—"));
  assert.equal(await page.locator(".implied-value").nth(1).textContent(), "100.00");
  const save = page.getByRole("button", { name: "Save assumption" });
  await page.waitForFunction(() => !document.querySelector("#save").disabled);
  await save.click();
  await until("the window to close", async () => !(await app.visible("define")));
  assert.match(String(edited().D9), /^=?MC_NORMAL\(100,10/, JSON.stringify(edited()));

  await ribbon("vtDefine", "D9");
  await until("the window again", () => app.visible("define"));
  const again = await app.frame("define");
  await again.getByRole("textbox", { name: "Mean" }).waitFor();
  assert.equal(await heading(again), "Define assumption");
  assert.equal(await again.getByRole("textbox", { name: "Mean" }).inputValue(), "100");
  await again.getByRole("button", { name: "Cancel" }).click();
  await until("the window to close", async () => !(await app.visible("define")));
});

test("correlation: an empty corner, a matrix that cannot hold, adjusted and written as a 16-cell block", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  await ribbon("vtCorr", "F2");
  const page = await app.frame("correlation");
  await page.getByRole("checkbox", { name: "Sales" }).waitFor();
  assert.equal(
    await page.locator("#where").textContent(),
    "Written as a block of cells with its corner at Inputs!F2, the assumptions in sheet order.",
  );
  await page.getByRole("checkbox", { name: "Sales" }).check();
  await page.getByRole("checkbox", { name: "Units" }).check();
  const pair = page.getByRole("textbox", { name: "Sales and Units" });
  await pair.fill("0.5");
  await pair.press("Tab");
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  await page.getByRole("checkbox", { name: "Rate" }).check();
  for (const [name, value] of [["Sales and Units", "0.9"], ["Sales and Rate", "0.9"], ["Units and Rate", "-0.9"]]) {
    await page.getByRole("textbox", { name }).fill(value);
    await page.getByRole("textbox", { name }).press("Tab");
  }
  const adjust = page.getByRole("button", { name: "Adjust to nearest" });
  await adjust.waitFor();
  assert.equal(await page.locator("#verdict").getAttribute("tone"), "warning");
  await adjust.click();
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  await page.getByRole("textbox", { name: "Name" }).fill("Drivers");
  await page.getByRole("button", { name: "Write matrix" }).click();
  await until("the window to close", async () => !(await app.visible("correlation")));
  const cells = edited();
  const block = ["F", "G", "H", "I"].flatMap((c) => [2, 3, 4, 5].map((r) => `${c}${r}`));
  assert.deepEqual(block.filter((a) => !(a in cells)), [], JSON.stringify(cells));
  assert.match(String(cells.F2), /MC_CORRMAT/);

  // Reopened on its corner, the block comes back with its members in its own order.
  await ribbon("vtCorr", "F2");
  await until("the window again", () => app.visible("correlation"));
  const again = await app.frame("correlation");
  await again.getByRole("table", { name: "Correlation matrix" }).waitFor();
  assert.match(await again.locator("#where").textContent(), /^Rewrites a block of 4 by 4 cells at Inputs!F2:I5/);
  assert.deepEqual(await again.locator("table.corr thead th[scope=col] span").allTextContents(), ["Sales", "Units", "Rate"]);
  assert.equal(await again.getByRole("textbox", { name: "Name" }).inputValue(), "Drivers");
  await again.getByRole("textbox", { name: "Name" }).press("Escape");
  await until("the window to close", async () => !(await app.visible("correlation")));
});

test("correlation: Enter on a refused coefficient writes nothing and the window stays with its message", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  // Two assumptions that no block holds (the earlier test's block took the other three).
  await ribbon("vtCorr", "K2");
  const page = await app.frame("correlation");
  await page.getByRole("checkbox", { name: "Price" }).waitFor();
  await page.getByRole("checkbox", { name: "Price" }).check();
  await page.getByRole("checkbox", { name: "Cost" }).check();
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  const applied = () => standInText(app.home, "calls.log").split("\n").filter((l) => l.includes("VT_Apply")).length;
  const before = applied();
  const pair = page.getByRole("textbox", { name: "Price and Cost" });
  await pair.fill("0,5");
  await pair.press("Enter");
  assert.equal(await page.locator("#pairerror").textContent(), "Price × Cost: use a point, as in 10.5.");
  // A write is sent, and the button set busy, in the Enter's own handler: none is under way.
  assert.equal(await page.locator("#write").evaluate((b) => b.busy), false, "a write was sent");
  assert.equal(await app.visible("correlation"), true, "the window stays open");
  assert.equal(applied(), before, "no VT_Apply reached the stand-in");
  assert.equal(edited().K2, undefined);
  await pair.press("Escape");
  await until("the window to close", async () => !(await app.visible("correlation")));
});

test("define under the stand-in's comma mark: 1,5 is sent and saved as 1.5", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  app.ctl("set", "decimal", ",");
  try {
    await ribbon("vtDefine", "B1");
    await until("the define window", () => app.visible("define"));
    const page = await app.frame("define");
    await page.getByRole("button", { name: "Normal", exact: true }).click();
    await page.getByRole("button", { name: "Use Normal" }).click();
    await page.getByRole("textbox", { name: "Mean" }).fill("10");
    await page.getByRole("textbox", { name: "Standard deviation" }).fill("1,5");
    await page.waitForFunction(() => !document.querySelector("#save").disabled);
    assert.equal(await page.locator("#error").textContent(), "");
    assert.equal(await page.locator(".implied-value").nth(1).textContent(), "10,00");
    await page.getByRole("button", { name: "Save assumption" }).click();
    await until("the window to close", async () => !(await app.visible("define")));
    assert.match(String(edited().B1), /^=?MC_NORMAL\(10,1\.5/, JSON.stringify(edited()));
  } finally {
    app.ctl("set", "decimal", ".");
  }
});

// Whether the element's box lies wholly on the screen (the browser's viewport) and inside the
// window's own frame, as the user sees it.
async function inSight(app, label, locator) {
  const box = await locator.boundingBox();
  const frame = await app.page.locator(`iframe[data-label="${label}"]`).boundingBox();
  const screen = app.page.viewportSize();
  if (!box || !frame) return `no box: ${JSON.stringify({ box, frame })}`;
  const inside = (b, o) => b.x >= o.x && b.y >= o.y && b.x + b.width <= o.x + o.width + 0.5 && b.y + b.height <= o.y + o.height + 0.5;
  if (!inside(box, { x: 0, y: 0, ...screen })) return `off the ${screen.width}×${screen.height} screen: ${JSON.stringify(box)}`;
  if (!inside(box, frame)) return `outside the window ${JSON.stringify(frame)}: ${JSON.stringify(box)}`;
  return "";
}

test("correlation on an 800×600 screen: the window fits it, its page scrolls, the buttons and a refusal stay in sight", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  await app.page.setViewportSize({ width: 800, height: 600 });
  try {
    await ribbon("vtCorr", "K2");
    const page = await app.frame("correlation");
    await page.getByRole("checkbox", { name: "Price" }).waitFor();
    const buttons = ["Write matrix", "Cancel"].map((name) => page.getByRole("button", { name }));
    for (const button of buttons) assert.equal(await inSight(app, "correlation", button), "", "as the window opens");
    await page.getByRole("checkbox", { name: "Price" }).check();
    await page.getByRole("checkbox", { name: "Cost" }).check();
    const pair = page.getByRole("textbox", { name: "Price and Cost" });
    await pair.fill("1.5");
    await pair.press("Tab");
    const refusal = page.locator("#pairerror");
    await page.waitForFunction(() => document.querySelector("#pairerror").textContent !== "");
    assert.equal(await refusal.textContent(), "Price × Cost: a correlation is a number between -1 and 1.");
    // The refusal is scrolled into sight once painted; the footer never leaves it.
    await until("the refusal in sight", async () => (await inSight(app, "correlation", refusal)) === "");
    for (const button of buttons) assert.equal(await inSight(app, "correlation", button), "", "beside the refusal");
    assert.equal(await inSight(app, "correlation", pair), "", "the cell typed in");
    // The window keeps its own width and is no taller than the screen leaves room for; the page
    // scrolls inside it, the desktop itself does not.
    const frame = await app.page.locator('iframe[data-label="correlation"]').boundingBox();
    assert.equal(Math.round(frame.width), 620);
    assert.ok(frame.y + frame.height <= 600, `the window runs to y = ${frame.y + frame.height}`);
    assert.equal(await app.page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true);
    await page.getByRole("button", { name: "Cancel" }).click();
    await until("the window to close", async () => !(await app.visible("correlation")));
  } finally {
    await app.page.setViewportSize({ width: 1280, height: 860 });
  }
});
