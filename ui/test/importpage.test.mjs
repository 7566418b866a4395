// The import and convert windows on a stand-in shell: choosing a report, a cancelled picker,
// complete and incomplete imports; the conversion plan, nothing to convert, Escape while
// converting; failure texts holding markup.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { pageHost } from "./pagehost.mjs";

let host;
before(async () => {
  host = await pageHost();
});
after(async () => {
  await host?.close();
});

function fake(answers) {
  const calls = [];
  const answer = async (cmd, args) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    return typeof a === "function" ? a(args) : (a ?? null);
  };
  return { calls, answer, named: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

const REPORT = { name: "CB Report.xlsx", assumptions: 2, forecasts: 0, refused: ["B4: a custom distribution"], correlations: 3 };

test("import: choose a report, a cancelled picker keeps it, an incomplete import warns and leaves Close", async () => {
  const picks = [REPORT, null];
  const b = fake({
    import_pick: () => picks.shift(),
    import_report: () => ({ text: "2 written; B4 was not.", complete: false }),
  });
  const page = await host.open("import.html", b.answer);
  const choose = page.getByRole("button", { name: "Choose report…" });
  await choose.waitFor();
  await page.waitForFunction(() => document.activeElement?.id === "choose");
  assert.equal(await page.getByRole("button", { name: "Import" }).isDisabled(), true);
  await choose.click();
  await page.getByText(
    "CB Report.xlsx — 2 assumptions will be imported. 1 assumption cannot be: B4: a custom distribution. Its 3 correlations are not imported; use Define Correlation.",
  ).waitFor();
  await page.getByRole("button", { name: "Change report…" }).click();
  await page.waitForFunction(() => !document.getElementById("progress").textContent);
  assert.ok(await page.getByText(/^CB Report\.xlsx — /).isVisible());
  await page.getByRole("button", { name: "Import" }).click();
  await page.getByText("2 written; B4 was not.").waitFor();
  assert.equal(await page.locator("#result").getAttribute("tone"), "warning");
  assert.equal(await page.getByRole("button", { name: "Import" }).isVisible(), false);
  await page.getByRole("button", { name: "Close" }).click();
  assert.deepEqual(b.named("window_close"), [{ label: "import" }]);
  await page.context().close();
});

test("import: a complete import closes the window; a failed one keeps the selection and shows the text", async () => {
  const evil = '<img src=x onerror="window.hacked=1">';
  let fail = true;
  const b = fake({
    import_pick: () => REPORT,
    import_report: () => {
      if (fail) throw new Error(`Excel refused ${evil} at /Users/ann/x.xlsx`);
      return { text: "Done.", complete: true };
    },
  });
  const page = await host.open("import.html", b.answer);
  await page.getByRole("button", { name: "Choose report…" }).click();
  await page.getByRole("button", { name: "Change report…" }).waitFor();
  // Enter imports from anywhere but a button (which keeps Enter for itself)
  await page.locator("#file").click();
  await page.keyboard.press("Enter");
  await page.getByText(`Excel refused ${evil} at x.xlsx`).waitFor();
  assert.ok(await page.getByText(/^CB Report\.xlsx — /).isVisible());
  fail = false;
  await page.getByRole("button", { name: "Import" }).click();
  for (let i = 0; i < 50 && b.named("window_close").length === 0; i++) await page.clock.runFor(1);
  assert.deepEqual(b.named("window_close"), [{ label: "import" }]);
  assert.equal(await page.getByText("Done.").count(), 0);
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await page.context().close();
});

const PLAN = { book: "Risk.xlsx", assumptions: 3, forecasts: 1, inputs: 2, refused: ["C9: RiskCompound"], results: ["D4: RiskMean"], notes: [] };

test("convert: the plan's counts and lists, then an incomplete conversion", async () => {
  const b = fake({ convert_plan: PLAN, convert_apply: () => ({ text: "6 cells written; C9 left.", complete: false }) });
  const page = await host.open("convert.html", b.answer);
  await page.getByRole("list", { name: "Not converted" }).waitFor();
  assert.match(await page.locator("#counts").innerText(), /Assumptions\s+3\s+Forecasts\s+1\s+Unmarked\s+2\s+Left as @RISK's\s+1/);
  assert.deepEqual(await page.getByRole("list", { name: "Result cells, left as they are" }).getByRole("listitem").allInnerTexts(), ["D4: RiskMean"]);
  assert.equal(await page.getByRole("list", { name: "Also" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Cancel" }).isEnabled(), true);
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByText("6 cells written; C9 left.").waitFor();
  assert.equal(await page.locator("#counts").isVisible(), false);
  assert.equal(await page.getByRole("button", { name: "Convert" }).isVisible(), false);
  await page.getByRole("button", { name: "Close" }).waitFor();
  await page.context().close();
});

test("convert: nothing to convert offers only Close; Escape while converting closes the window", async () => {
  const empty = fake({ convert_plan: { ...PLAN, assumptions: 0, forecasts: 0, inputs: 0, refused: [], results: [] } });
  let page = await host.open("convert.html", empty.answer);
  await page.getByText("Nothing here can be converted.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Convert" }).isDisabled(), true);
  await page.getByRole("button", { name: "Close" }).click();
  assert.deepEqual(empty.named("window_close"), [{ label: "convert" }]);
  await page.context().close();

  const b = fake({ convert_plan: PLAN, convert_apply: () => new Promise(() => {}) });
  page = await host.open("convert.html", b.answer);
  await page.getByRole("button", { name: "Convert" }).click();
  await page.getByRole("button", { name: "Converting…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Cancel" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  for (let i = 0; i < 50 && b.named("window_close").length === 0; i++) await page.clock.runFor(1);
  assert.deepEqual(b.named("window_close"), [{ label: "convert" }]);
  await page.context().close();
});

// Where a message (or the element `selector` names) lies in its window: wholly inside it and
// clear of the footer at its foot.
async function shownWhole(page, text, selector) {
  return page.evaluate(([wanted, picked]) => {
    const message = picked ? document.querySelector(picked) : [...document.querySelectorAll("mc-message")].find((m) => m.textContent.includes(wanted));
    const footer = document.querySelector("mc-dialog-layout").shadowRoot.querySelector("footer").getBoundingClientRect();
    const r = message.getBoundingClientRect();
    return { whole: r.height > 0 && r.top >= 0 && r.bottom <= footer.top + 0.5, top: r.top, bottom: r.bottom, footer: footer.top };
  }, [text, selector]);
}

test("import and convert show their messages whole, above the footer, in their own window sizes", async () => {
  const broken = "/Users/ann/Downloads/broken report.xlsx is not a valid .xlsx (zip) package: Not a zip archive";
  const many = Array.from({ length: 14 }, (_, i) => `C${i + 9}: RiskCompound(RiskNormal(10, 2), RiskPoisson(3)) in row ${i} of the cost model`);
  const cases = [
    {
      page: "import.html",
      size: { width: 460, height: 340 },
      answers: { import_pick: () => { throw new Error(broken); } },
      act: (page) => page.getByRole("button", { name: "Choose report…" }).click(),
      text: "Not a zip archive",
    },
    {
      page: "import.html",
      size: { width: 460, height: 340 },
      answers: { import_pick: () => ({ ...REPORT, refused: many.slice(0, 4) }) },
      act: (page) => page.getByRole("button", { name: "Choose report…" }).click(),
      text: "use Define Correlation.",
      within: "#file", // the plan's summary, a plain line
    },
    {
      page: "convert.html",
      size: { width: 520, height: 560 },
      answers: { convert_plan: { ...PLAN, refused: many, results: many.slice(0, 5) }, convert_apply: () => ({ text: `Nothing was written: ${broken}.`, complete: false }) },
      act: (page) => page.getByRole("button", { name: "Convert" }).click(),
      text: "Nothing was written",
    },
  ];
  for (const c of cases) {
    const page = await host.open(c.page, fake(c.answers).answer, c.size);
    await page.getByRole("button", { name: /Choose report…|Convert/ }).first().waitFor();
    await c.act(page);
    await page.getByText(c.text, { exact: false }).first().waitFor();
    // Scrolled into sight at a frame after it is painted: looked at frame by frame, up to the
    // tests' deadline.
    const end = Date.now() + 60000;
    let seen = await shownWhole(page, c.text, c.within);
    while (!seen.whole && Date.now() < end) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      seen = await shownWhole(page, c.text, c.within);
    }
    assert.ok(seen.whole, `${c.page}: "${c.text}" out of sight ${JSON.stringify(seen)}`);
    if (c.page === "convert.html") {
      const cut = await page.locator("#lists ul").evaluateAll((lists) => lists.filter((l) => l.scrollHeight > l.clientHeight + 1).length);
      assert.equal(cut, 0, "a plan list cut inside its own box");
    }
    await page.context().close();
  }
});
