// The define-assumption page on its own: the two steps, the gallery, typed boxes sent once the
// typing stops (on the page's clock), kinds switched with the typed values, marks, tails, the
// table, the chart, keys, and texts from the workbook shown as text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { TAILS, field, formFor } from "./fixtures.mjs";
import { hold, injected, pageHost, quiet } from "./pagehost.mjs";

let host;
before(async () => {
  host = await pageHost();
});
after(async () => {
  await host?.close();
});

// A back end answering each edit with the form of the kind it names, at the edit's revision.
function backEnd(first, { mark = "." } = {}) {
  const sent = [];
  let kind = first.kind;
  return {
    sent,
    edits: () => sent.filter((a) => !["ready", "close"].includes(a.what)),
    answer: (cmd, args) => {
      if (cmd === "excel_decimal_separator") return mark;
      if (cmd !== "define_send") throw new Error(`Command ${cmd} not found`);
      const action = JSON.parse(args.payload);
      sent.push(action);
      if (action.what === "ready") return { what: "list", data: first };
      if (action.what === "close" || action.what === "save") return null;
      if (action.what === "kind") kind = action.form.kind;
      return { what: "list", data: { ...first, ...formFor(kind, { revision: action.editRevision, existing: first.existing }) } };
    },
  };
}

const text = (page, id) => page.locator(`#${id}`).evaluate((e) => e.textContent.trim());
const heading = (page) => page.locator("#layout").evaluate((e) => e.heading);

test("a new cell opens on the choose step; a tile, the define step, typing once, Save", async () => {
  const be = backEnd(formFor("normal"));
  const page = await host.open("define.html", be.answer);
  const normal = page.getByRole("button", { name: "Normal", exact: true });
  await normal.waitFor();
  assert.equal(await heading(page), "Choose a distribution");
  assert.equal(await normal.getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#layout").evaluate((e) => e.description), "Inputs!B2 — currently 100");
  assert.equal(await page.getByRole("group", { name: "Distributions" }).getByText("no preview").count(), 1, "a tile without a curve");
  await page.getByRole("button", { name: "Triangular" }).click();
  assert.deepEqual(be.edits().at(-1), { what: "kind", editRevision: 1, form: { kind: "triang", params: "100,10", name: "Sales", group: "" } });
  await page.getByRole("button", { name: "Use Triangular" }).waitFor();
  await page.getByRole("button", { name: "Use Triangular" }).click();
  assert.equal(await heading(page), "Define assumption");
  const most = page.getByRole("textbox", { name: "Most likely" });
  await hold(page);
  await most.fill("");
  for (const key of "102") {
    await most.press(key);
    await page.clock.runFor(100);
  }
  assert.equal(be.edits().length, 1, "nothing sent while typing");
  await page.clock.runFor(250);
  const fields = be.edits().filter((a) => a.what === "fields");
  assert.equal(fields.length, 1, "one fields message after the last key");
  assert.deepEqual(fields[0].values, { min: "90", mode: "102", max: "110" });
  assert.deepEqual(fields[0].rows, []);
  await page.getByRole("img", { name: "The shape of this distribution" }).waitFor();
  assert.deepEqual(await page.locator("svg.chart text.name").allTextContents(), ["P10", "P50", "P90"]);
  assert.deepEqual(await page.locator(".implied-value").allTextContents(), ["94.47", "100.00", "105.53", "100.00"]);
  const save = page.getByRole("button", { name: "Save assumption" });
  assert.equal(await save.isDisabled(), false);
  await save.click();
  assert.equal(be.sent.at(-1).what, "save");
  await page.context().close();
});

test("a cell holding an assumption opens on the define step, More open for its tails", async () => {
  const tails = { ...TAILS, mode: "absolute", absolute: [field("lo", "Lower bound", "70"), field("hi", "Upper bound", "")] };
  const be = backEnd(formFor("normal", { existing: true, truncation: tails }));
  const page = await host.open("define.html", be.answer);
  await page.getByRole("textbox", { name: "Mean" }).waitFor();
  assert.equal(await heading(page), "Define assumption");
  assert.equal(await page.locator("#more").evaluate((e) => e.open), true);
  assert.equal(await page.getByRole("checkbox", { name: "Cut off the tails" }).isChecked(), true);
  assert.equal(await page.getByRole("textbox", { name: "Lower bound" }).inputValue(), "70");
  assert.equal(await page.getByRole("textbox", { name: "Upper bound" }).getAttribute("placeholder"), "No limit");
  assert.equal(await page.getByRole("button", { name: "Use Normal" }).isHidden(), true);
  await page.context().close();
});

test("picking another kind right after typing sends the typed values with draftKind", async () => {
  const be = backEnd(formFor("normal", { existing: true }));
  const page = await host.open("define.html", be.answer);
  await page.getByRole("textbox", { name: "Mean" }).waitFor();
  await hold(page);
  await page.getByRole("textbox", { name: "Mean" }).fill("120");
  await page.getByRole("button", { name: "Change…" }).click();
  await page.getByRole("button", { name: "Triangular" }).click();
  const kind = be.edits().at(-1);
  assert.equal(kind.what, "kind");
  assert.deepEqual(kind.values, { mean: "120", sd: "10" });
  assert.equal(kind.draftKind, "normal");
  assert.equal(kind.form.kind, "triang");
  await page.clock.runFor(1000);
  assert.equal(be.edits().filter((a) => a.what === "fields").length, 0, "the typing timer was cancelled");
  await page.context().close();
});

test("a discrete kind draws spikes on a probability axis and whole implied values", async () => {
  const be = backEnd(formFor("binomial", { existing: true }));
  const page = await host.open("define.html", be.answer);
  const chart = page.getByRole("img", { name: "The shape of this distribution" });
  await chart.waitFor();
  assert.equal(await chart.locator("line.spike").count(), 5);
  assert.equal(await chart.locator("path.shape").count(), 0);
  assert.deepEqual(await page.locator(".implied-value").allTextContents(), ["1", "2", "3", "2.00"]);
  assert.equal(await chart.getByText("Probability").count(), 1);
  assert.equal(await page.getByRole("textbox", { name: "Trials" }).evaluate((b) => b.getRootNode().host.step), "1");
  await page.context().close();
});

test("1,5 is refused under a point mark and sent as 1.5 under a comma mark", async () => {
  for (const [mark, sent, message] of [
    [".", "", "Mean: use a point, as in 10.5."],
    [",", "1.5", ""],
  ]) {
    const be = backEnd(formFor("normal", { existing: true }), { mark });
    const page = await host.open("define.html", be.answer);
    await page.getByRole("textbox", { name: "Mean" }).fill("1,5");
    await page.clock.runFor(300);
    await quiet(page);
    assert.equal(be.edits().at(-1).values.mean, sent, mark);
    assert.equal(await text(page, "error"), message, mark);
    assert.equal(await page.getByRole("button", { name: "Save assumption" }).isDisabled(), mark === ".", mark);
    await page.context().close();
  }
});

test("tails: on sends nothing, the mode sends at once, off sends without bounds", async () => {
  const be = backEnd(formFor("normal", { existing: true }));
  const page = await host.open("define.html", be.answer);
  await page.getByText("More: tails, correlation group, edit as text").click();
  await page.getByRole("checkbox", { name: "Cut off the tails" }).check();
  await page.getByRole("textbox", { name: "Lower bound" }).waitFor();
  assert.equal(be.edits().length, 0);
  await page.getByRole("combobox", { name: "Bounds given as" }).selectOption("percentile");
  assert.deepEqual(be.edits().at(-1).values, { mean: "100", sd: "10", plo: "", phi: "" });
  assert.match(await text(page, "tailhint"), /^0\.05 = 5th percentile\./);
  await page.getByRole("checkbox", { name: "Cut off the tails" }).uncheck();
  assert.deepEqual(be.edits().at(-1).values, { mean: "100", sd: "10" });
  assert.equal(await page.getByRole("textbox", { name: "Lower percentile" }).count(), 0);
  await page.context().close();
});

test("the table: add sends nothing, remove sends at once, the total warns", async () => {
  const be = backEnd(formFor("discrete", { existing: true }));
  const page = await host.open("define.html", be.answer);
  await page.getByRole("button", { name: "Add value" }).waitFor();
  await hold(page);
  assert.equal(await page.locator("#table .total").textContent(), "⚠ Total 0.75 of 1.00");
  await page.getByRole("button", { name: "Add value" }).click();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Value");
  assert.equal(be.edits().length, 0);
  await page.keyboard.type("3");
  await page.keyboard.press("Tab");
  await page.keyboard.type("0.25");
  assert.equal(await page.locator("#table .total").textContent(), "Total 1.00 of 1.00");
  await page.clock.runFor(300);
  assert.deepEqual(be.edits().at(-1).rows, [["1", "0.5"], ["2", "0.25"], ["3", "0.25"]]);
  // a cell typed with the other mark is named, never dropped without a word
  await page.getByRole("textbox", { name: "Probability" }).nth(1).fill("0,25");
  await page.clock.runFor(300);
  assert.equal(await text(page, "error"), "Probability: use a point, as in 10.5.");
  assert.deepEqual(be.edits().at(-1).rows[1], ["2", ""]);
  assert.equal(await page.getByRole("button", { name: "Save assumption" }).isDisabled(), true);
  await page.getByRole("textbox", { name: "Probability" }).nth(1).fill("0.25");
  await page.getByRole("button", { name: "Remove this value" }).first().click();
  const removed = be.edits().at(-1);
  assert.equal(removed.what, "fields");
  assert.deepEqual(removed.rows.slice(0, 2), [["2", "0.25"], ["3", "0.25"]]);
  await page.context().close();
});

test("Escape in an open select stays; elsewhere it closes", async () => {
  const be = backEnd(formFor("normal", { existing: true, truncation: { ...TAILS, mode: "absolute" } }));
  const page = await host.open("define.html", be.answer);
  const select = page.getByRole("combobox", { name: "Bounds given as" });
  await select.focus();
  await page.keyboard.press("Escape");
  assert.equal(be.sent.filter((a) => a.what === "close").length, 0);
  await page.getByRole("textbox", { name: "Mean" }).focus();
  await page.keyboard.press("Escape");
  assert.deepEqual(be.sent.at(-1), { what: "close" });
  await page.context().close();
});

test("keyboard alone: Enter uses the tile, Tab reaches the boxes, Enter saves", async () => {
  const be = backEnd(formFor("normal"));
  const page = await host.open("define.html", be.answer);
  await page.getByRole("button", { name: "Normal", exact: true }).waitFor();
  await page.waitForFunction(() => document.activeElement?.classList.contains("tile"));
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.equal(be.edits().at(-1).form.kind, "triang");
  assert.equal(await heading(page), "Define assumption");
  await page.getByRole("textbox", { name: "Name" }).focus();
  const order = [];
  for (let k = 0; k < 4; k++) {
    await page.keyboard.press("Tab");
    order.push(await page.evaluate(() => {
      let e = document.activeElement;
      while (e?.shadowRoot?.activeElement) e = e.shadowRoot.activeElement;
      return e?.getAttribute("aria-label") || e?.labels?.[0]?.textContent || e?.textContent?.trim();
    }));
  }
  assert.deepEqual(order, ["Change…", "Minimum", "Most likely", "Maximum"]);
  await quiet(page);
  await page.keyboard.press("Enter");
  assert.equal(be.sent.at(-1).what, "save");
  await page.context().close();
});

test("a reply to an older edit is ignored", async () => {
  const sent = [];
  const page = await host.open("define.html", (cmd, args) => {
    if (cmd === "excel_decimal_separator") return ".";
    const action = JSON.parse(args.payload);
    sent.push(action);
    if (action.what === "ready") return { what: "list", data: formFor("normal", { existing: true }) };
    return { what: "list", data: formFor("normal", { existing: true, revision: action.editRevision - 1, error: "stale" }) };
  });
  await page.getByRole("textbox", { name: "Mean" }).fill("5");
  await page.clock.runFor(300);
  await quiet(page);
  assert.equal(sent.at(-1).what, "fields");
  assert.equal(await text(page, "error"), "");
  assert.equal(await text(page, "note"), "Checking changes…");
  await page.context().close();
});

test("a list reply to save ends Save's busy state and shows the refusal", async () => {
  const page = await host.open("define.html", (cmd, args) => {
    if (cmd === "excel_decimal_separator") return ".";
    const action = JSON.parse(args.payload);
    const form = formFor("normal", { existing: true, revision: action.editRevision ?? 0 });
    if (action.what === "save") return { what: "list", data: { ...form, error: "Inputs!B2 changed since it was read" } };
    return { what: "list", data: form };
  });
  const save = page.getByRole("button", { name: "Save assumption" });
  await save.click();
  await page.waitForFunction(() => document.getElementById("error").textContent.trim() !== "");
  assert.equal(await text(page, "error"), "Inputs!B2 changed since it was read");
  assert.equal(await page.locator("#save").evaluate((e) => e.busy), false);
  await page.context().close();
});

test("texts holding markup show as text, and a curve at 1e17 draws", async () => {
  const evil = "<img src=x onerror=window.hacked=1>";
  const far = { min: 1e17, max: 1e17 + 16, points: [], masses: [[1e17, 0.5], [1e17 + 16, 0.5]] };
  const form = formFor("binomial", { existing: true, sheet: evil, name: evil, error: evil, valueNote: evil, curve: far });
  form.groups = [{ group: evil, kinds: ["binomial"], labels: [evil] }];
  const page = await host.open("define.html", (cmd, args) => {
    if (cmd === "excel_decimal_separator") return ".";
    return JSON.parse(args.payload).what === "ready" ? { what: "list", data: form } : { what: "error", message: evil };
  });
  await page.getByRole("img", { name: "The shape of this distribution" }).waitFor();
  assert.equal(await text(page, "error"), evil);
  assert.equal(await text(page, "kind"), evil);
  assert.equal(await page.getByRole("textbox", { name: "Name" }).inputValue(), evil);
  await page.getByRole("button", { name: "Change…" }).click();
  await page.getByRole("button", { name: evil }).first().waitFor();
  assert.deepEqual(await injected(page), { images: 0, ran: false, errors: [] });
  await page.context().close();
});
