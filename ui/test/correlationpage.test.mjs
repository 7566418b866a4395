// The correlation page on its own: ticking members, the grid, verdicts (the newest only),
// adjusting, writing, refusals, keys, and texts from the workbook shown as text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FORM, person } from "./fixtures.mjs";
import { injected, pageHost, quiet, until } from "./pagehost.mjs";

let host;
before(async () => {
  host = await pageHost();
});
after(async () => {
  await host?.close();
});

// A back end that records what the page sends; verdicts come from `verdict`, which may hold them.
function backEnd(form, verdict = () => ({ ok: true })) {
  const sent = [];
  const checks = [];
  return {
    sent,
    checks,
    answer: (cmd, args) => {
      if (cmd === "excel_decimal_separator") return ".";
      if (cmd === "correlation_check") {
        checks.push(args.coefficients);
        return verdict(args.coefficients, checks.length);
      }
      if (cmd === "correlation_send") {
        const action = JSON.parse(args.payload);
        sent.push(action);
        if (action.what === "ready") return { what: "list", data: form };
        return null;
      }
      throw new Error(`Command ${cmd} not found`);
    },
  };
}

const text = (page, id) => page.locator(`#${id}`).evaluate((e) => e.textContent.trim());

test("ticking two members, a coefficient, the verdict and the write", async () => {
  const be = backEnd(FORM);
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("group", { name: "Assumptions to correlate" }).waitFor();
  assert.equal(await text(page, "where"), "Written as a block of cells with its corner at Inputs!F2, the assumptions in sheet order.");
  assert.equal(await text(page, "verdict"), "Choose the assumptions to correlate.");
  assert.equal(await page.getByRole("checkbox", { name: "Rate" }).isDisabled(), true, "a taken assumption");
  await page.getByRole("checkbox", { name: "Volume" }).check();
  assert.equal(await text(page, "verdict"), "Choose at least one more assumption.");
  assert.equal(await page.locator("#gridbox").isHidden(), true);
  await page.getByRole("checkbox", { name: "Price" }).check();
  await page.getByRole("table", { name: "Correlation matrix" }).waitFor();
  assert.equal(await text(page, "where"), "Writes a block of 3 by 3 cells at Inputs!F2:H4, the assumptions in sheet order.");
  // sheet order, whatever the ticking order: Price (B4) before Volume (C4)
  const cell = page.getByRole("textbox", { name: "Price and Volume" });
  assert.equal(await cell.inputValue(), "0");
  await cell.fill("0.5");
  await cell.press("Tab");
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  assert.equal(await text(page, "verdict"), "2 assumptions, 1 pair. These correlations can all hold.");
  assert.deepEqual(be.checks.at(-1), [[1, 0.5], [0.5, 1]]);
  assert.equal(await page.locator("tbody tr:nth-child(2) td.mirror").textContent(), "0.5", "the lower half mirrors it");
  await page.getByRole("textbox", { name: "Name" }).fill("  Drivers ");
  await page.getByRole("button", { name: "Write matrix" }).click();
  const write = be.sent.find((a) => a.what === "write");
  assert.deepEqual(write, { what: "write", name: "Drivers", members: [1, 0], coefficients: [[1, 0.5], [0.5, 1]] });
  assert.equal(await page.getByRole("checkbox", { name: "Cost" }).isDisabled(), true, "nothing ticks while writing");
  await page.context().close();
});

test("a matrix that cannot hold warns, and Adjust to nearest fixes it", async () => {
  const nearest = [[1, 0.6, 0.3], [0.6, 1, 0.2], [0.3, 0.2, 1]];
  const be = backEnd(FORM, (m) =>
    m[0][1] === 0.9 && m[0][2] === -0.9 ? { ok: false, problem: "These correlations cannot all hold together.", nearest } : { ok: true },
  );
  const page = await host.open("correlation.html", be.answer);
  for (const name of ["Volume", "Price", "Cost"]) await page.getByRole("checkbox", { name }).check();
  await page.getByRole("textbox", { name: "Price and Volume" }).fill("0.9");
  await page.getByRole("textbox", { name: "Price and Volume" }).press("Tab");
  await page.getByRole("textbox", { name: "Price and Cost" }).fill("-0.9");
  await page.getByRole("textbox", { name: "Price and Cost" }).press("Tab");
  const adjust = page.getByRole("button", { name: "Adjust to nearest" });
  await adjust.waitFor();
  assert.equal(await text(page, "verdict"), "These correlations cannot all hold together.");
  assert.equal(await page.locator("#verdict").getAttribute("tone"), "warning");
  assert.equal(await page.getByRole("button", { name: "Write matrix" }).isDisabled(), true);
  await adjust.click();
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  assert.deepEqual(be.checks.at(-1), nearest);
  assert.equal(await page.getByRole("textbox", { name: "Price and Volume" }).inputValue(), "0.6");
  assert.equal(await page.getByRole("button", { name: "Write matrix" }).isDisabled(), false);
  await page.context().close();
});

test("a verdict answer that arrives after a newer edit's request is dropped", async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const be = backEnd(FORM, (m, n) => (n === 1 ? held : { ok: true }));
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("checkbox", { name: "Volume" }).check();
  await page.getByRole("checkbox", { name: "Price" }).check();
  const cell = page.getByRole("textbox", { name: "Price and Volume" });
  await cell.fill("0.25");
  await cell.press("Tab");
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  release({ ok: false, problem: "an old verdict" });
  await quiet(page);
  assert.equal(be.checks.length, 2);
  assert.match(await text(page, "verdict"), /can all hold/);
  await page.context().close();
});

test("refused coefficients keep the matrix and say why", async () => {
  const be = backEnd(FORM);
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("checkbox", { name: "Volume" }).check();
  await page.getByRole("checkbox", { name: "Price" }).check();
  const cell = page.getByRole("textbox", { name: "Price and Volume" });
  const cases = [
    ["0,5", "Price × Volume: use a point, as in 10.5."],
    ["1", "Price × Volume: a correlation is a number between -1 and 1."],
    ["-1", "Price × Volume: a correlation is a number between -1 and 1."],
    ["0.5abc", "Price × Volume: a correlation is a number between -1 and 1."],
  ];
  for (const [typed, message] of cases) {
    await cell.fill(typed);
    await cell.press("Tab");
    assert.equal(await text(page, "pairerror"), message, typed);
    assert.equal(await cell.inputValue(), "0", "the old value shows again");
  }
  assert.deepEqual(be.checks, [[[1, 0], [0, 1]]], "no verdict asked for a refused text");
  await cell.fill("0.12345");
  await cell.press("Tab");
  assert.equal(await cell.inputValue(), "0.123");
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  assert.deepEqual(be.checks.at(-1), [[1, 0.12345], [0.12345, 1]], "the matrix keeps every digit");
  assert.equal(await text(page, "pairerror"), "");
  await page.context().close();
});

test("Enter on a refused cell writes nothing: the cell keeps focus, its old value and the message", async () => {
  const be = backEnd(FORM);
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("checkbox", { name: "Volume" }).check();
  await page.getByRole("checkbox", { name: "Price" }).check();
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  const cell = page.getByRole("textbox", { name: "Price and Volume" });
  for (const [typed, message] of [
    ["0,5", "Price × Volume: use a point, as in 10.5."],
    ["2", "Price × Volume: a correlation is a number between -1 and 1."],
  ]) {
    await cell.fill(typed);
    await cell.press("Enter");
    assert.equal(await text(page, "pairerror"), message, typed);
    assert.equal(await cell.inputValue(), "0", "the old value shows again");
    assert.equal(await cell.evaluate((e) => e === document.activeElement), true, "the cell keeps the focus");
    assert.deepEqual(be.sent.filter((a) => a.what === "write"), [], `Enter after ${typed} wrote the old matrix`);
  }
  // A text that reads is committed by its one Enter, which writes once the verdict on it is in.
  await cell.fill("0.5");
  await cell.press("Enter");
  await until(page, () => be.sent.some((a) => a.what === "write"), "the write");
  assert.deepEqual(be.sent.find((a) => a.what === "write").coefficients, [[1, 0.5], [0.5, 1]]);
  await page.context().close();
});

test("a refused coefficient is told under the grid, inside the window, whichever cell it was", async () => {
  const be = backEnd(FORM);
  const page = await host.open("correlation.html", be.answer, { width: 620, height: 700 });
  for (const name of ["Volume", "Price", "Cost"]) await page.getByRole("checkbox", { name }).check();
  for (const pair of ["Price and Volume", "Price and Cost", "Volume and Cost"]) {
    const cell = page.getByRole("textbox", { name: pair });
    await cell.fill("1.5");
    await cell.press("Tab");
    const seen = await page.evaluate(() => {
      const told = [...document.querySelectorAll("mc-message")].find((e) => e.textContent.includes("between -1 and 1"));
      const m = told.getBoundingClientRect();
      const grid = document.querySelector("#gridwrap").getBoundingClientRect();
      return { top: m.top, bottom: m.bottom, height: m.height, gridBottom: grid.bottom, inner: innerHeight };
    });
    assert.ok(seen.height > 0 && seen.top >= 0 && seen.bottom <= seen.inner, `${pair}: out of sight ${JSON.stringify(seen)}`);
    assert.ok(seen.top >= seen.gridBottom - 0.5 && seen.top - seen.gridBottom < 24, `${pair}: not under the grid ${JSON.stringify(seen)}`);
  }
  await page.context().close();
});

test("grid heads: the label on one line of at most 9rem, cut with an ellipsis, and the place on its own line", async () => {
  const long = "Cost of raw materials imported from overseas suppliers";
  const sheet = "Quarterly revenue and cost inputs of 2027";
  const form = { ...FORM, assumptions: [person(long, "C4", { sheet }), person("Price", "B4"), ...FORM.assumptions.slice(2)] };
  const page = await host.open("correlation.html", backEnd(form).answer);
  await page.getByRole("checkbox", { name: "Price" }).check();
  await page.getByRole("checkbox", { name: long }).check();
  await page.getByRole("table", { name: "Correlation matrix" }).waitFor();
  const heads = await page.locator("table.corr th[scope]").evaluateAll((ths) =>
    ths.map((th) => {
      const label = th.querySelector(".label");
      const place = th.querySelector(".place");
      const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
      const line = (e) => parseFloat(getComputedStyle(e).lineHeight) || e.getBoundingClientRect().height;
      const l = label.getBoundingClientRect();
      const p = place.getBoundingClientRect();
      return {
        text: label.textContent,
        place: place.textContent,
        oneLine: l.height <= line(label) + 1 && p.height <= line(place) + 1,
        narrow: l.width <= 9 * rem + 0.5 && p.width <= 9 * rem + 0.5,
        cut: place.scrollWidth > place.clientWidth ? getComputedStyle(place).textOverflow : "fits",
        below: p.top >= l.bottom - 0.5,
      };
    }),
  );
  assert.equal(heads.length, 4, "two column heads and two row heads");
  for (const h of heads) {
    assert.ok(h.oneLine && h.narrow && h.below, JSON.stringify(h));
    assert.match(h.place, /^(Inputs!B4|Quarterly revenue and cost inputs of 2027!C4)$/);
  }
  const cut = heads.filter((h) => h.cut === "ellipsis").map((h) => h.text);
  assert.deepEqual(cut, ["Cost of raw m…", "Cost of raw m…"], `the long place is cut in its column and row head: ${JSON.stringify(heads)}`);
  await page.context().close();
});

test("a standing block keeps its order, shows its problem and adds members after it", async () => {
  const standing = {
    ...FORM,
    name: "Costs",
    existing: true,
    members: [2, 0],
    coefficients: [[1, 0.95], [0.95, 1]],
    problem: "The block's coefficients cannot all hold.",
    nearest: [[1, 0.8], [0.8, 1]],
  };
  const be = backEnd(standing);
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("button", { name: "Adjust to nearest" }).waitFor();
  assert.equal(await text(page, "verdict"), "The block's coefficients cannot all hold.");
  assert.equal(be.checks.length, 0, "no verdict asked on opening with a problem");
  assert.equal(await page.getByRole("textbox", { name: "Name" }).inputValue(), "Costs");
  assert.equal(await page.getByRole("textbox", { name: "Cost and Volume" }).inputValue(), "0.95");
  await page.getByRole("checkbox", { name: "Price" }).check();
  assert.match(await text(page, "where"), /^Rewrites a block of 4 by 4 cells at Inputs!F2:I5, the assumptions in the block's own order, any added after them in sheet order\.$/);
  assert.equal(await page.getByRole("textbox", { name: "Volume and Price" }).inputValue(), "0");
  assert.equal(await page.getByRole("textbox", { name: "Cost and Volume" }).inputValue(), "0.95");
  await page.context().close();
});

test("keyboard alone: Tab follows the layout, Space ticks, Enter writes, Escape cancels", async () => {
  const be = backEnd(FORM);
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("checkbox", { name: "Volume" }).waitFor();
  await page.waitForFunction(() => document.activeElement?.id === "name");
  await page.keyboard.type("Pair");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  await page.keyboard.press("Enter");
  assert.deepEqual(be.sent.find((a) => a.what === "write"), { what: "write", name: "Pair", members: [1, 0], coefficients: [[1, 0], [0, 1]] });
  const second = backEnd(FORM);
  const other = await host.open("correlation.html", second.answer);
  await other.getByRole("checkbox", { name: "Volume" }).waitFor();
  await other.keyboard.press("Escape");
  assert.deepEqual(second.sent.at(-1), { what: "close" });
  await page.context().close();
  await other.context().close();
});

test("names, sheets and refusal texts holding markup show as text", async () => {
  const evil = "<img src=x onerror=window.hacked=1>";
  const form = {
    ...FORM,
    sheet: evil,
    assumptions: [person(evil, "B4", { sheet: evil, summary: evil }), person("Price", "B5", { sheet: evil })],
  };
  const sent = [];
  let checks = 0;
  const page = await host.open("correlation.html", (cmd, args) => {
    if (cmd === "correlation_check") return ++checks === 1 ? { ok: false, problem: evil } : { ok: true };
    if (cmd !== "correlation_send") return null;
    const action = JSON.parse(args.payload);
    sent.push(action);
    return action.what === "ready" ? { what: "list", data: form } : { what: "error", message: evil };
  });
  await page.getByRole("checkbox", { name: evil }).check();
  await page.getByRole("checkbox", { name: "Price" }).check();
  await page.getByRole("table", { name: "Correlation matrix" }).waitFor();
  await page.waitForFunction((e) => document.querySelector("#verdict").textContent === e, evil);
  assert.ok((await text(page, "where")).startsWith(`Writes a block of 3 by 3 cells at ${evil}!F2:H4`));
  await page.getByRole("textbox", { name: `${evil} and Price` }).fill("0.1");
  await page.getByRole("textbox", { name: `${evil} and Price` }).press("Tab");
  await page.getByRole("button", { name: "Write matrix" }).click();
  await page.waitForFunction((e) => document.querySelector("#error").textContent === e, evil);
  assert.equal(await page.getByRole("button", { name: "Write matrix" }).isDisabled(), false, "an error ends the write");
  assert.deepEqual(await injected(page), { images: 0, ran: false, errors: [] });
  await page.context().close();
});

test("Write waits for the verdict on the matrix it would write; Enter's write follows a good one, not a bad one", async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const be = backEnd(FORM, (m, n) => (n === 2 ? held : { ok: true }));
  const page = await host.open("correlation.html", be.answer);
  await page.getByRole("checkbox", { name: "Volume" }).check();
  await page.getByRole("checkbox", { name: "Price" }).check();
  const write = page.getByRole("button", { name: "Write matrix" });
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  assert.equal(await write.isDisabled(), false);
  const cell = page.getByRole("textbox", { name: "Price and Volume" });
  await cell.fill("0.3");
  await cell.press("Enter");
  assert.equal(await write.isDisabled(), true, "the new matrix has no verdict yet");
  assert.equal(be.sent.filter((a) => a.what === "write").length, 0, "Enter did not write it");
  release({ ok: true });
  await until(page, () => be.sent.some((a) => a.what === "write"), "the write after the verdict");
  assert.deepEqual(be.sent.find((a) => a.what === "write").coefficients, [[1, 0.3], [0.3, 1]]);
  await page.context().close();
  // a matrix that cannot hold is not written by the Enter that asked for it
  const refusing = backEnd(FORM, (m) => (m[0][1] === 0.99 ? { ok: false, problem: "These correlations cannot all hold together." } : { ok: true }));
  const other = await host.open("correlation.html", refusing.answer);
  await other.getByRole("checkbox", { name: "Volume" }).check();
  await other.getByRole("checkbox", { name: "Price" }).check();
  await other.getByRole("textbox", { name: "Price and Volume" }).fill("0.99");
  await other.getByRole("textbox", { name: "Price and Volume" }).press("Enter");
  await other.waitForFunction(() => document.querySelector("#verdict").textContent.includes("cannot all hold"));
  assert.equal(refusing.sent.filter((a) => a.what === "write").length, 0);
  await other.context().close();
});

test("the footer stays over the grid's sticky heads when the grid scrolls under it, in a window cut to a small screen", async () => {
  const standing = { ...FORM, name: "Costs", existing: true, members: [0, 1, 2], coefficients: [[1, 0.2, 0.1], [0.2, 1, 0.3], [0.1, 0.3, 1]] };
  const page = await host.open("correlation.html", backEnd(standing).answer, { width: 620, height: 460 });
  await page.getByRole("table", { name: "Correlation matrix" }).waitFor();
  await page.waitForFunction(() => document.querySelector("#verdict").textContent.includes("can all hold"));
  // The grid's head row just under the footer's top edge; what is drawn across the footer there
  // is the footer (the layout's shadow, or a button slotted in it), never a head of the grid.
  const seen = await page.evaluate(() => {
    const footer = document.querySelector("mc-dialog-layout").shadowRoot.querySelector("footer").getBoundingClientRect();
    window.scrollBy(0, document.getElementById("gridwrap").getBoundingClientRect().top - footer.top + 4);
    const now = document.querySelector("mc-dialog-layout").shadowRoot.querySelector("footer").getBoundingClientRect();
    const y = now.top + now.height / 2;
    const hits = [];
    for (let x = now.left + 4; x < now.right; x += 24) {
      const hit = document.elementFromPoint(x, y);
      if (hit?.closest("table")) hits.push([Math.round(x), hit.tagName, hit.textContent.trim().slice(0, 20)]);
    }
    return { under: document.querySelector("table.corr thead").getBoundingClientRect().top < now.bottom, hits };
  });
  assert.equal(seen.under, true, "the head row lies under the footer");
  assert.deepEqual(seen.hits, [], "heads of the grid drawn over the footer");
  await page.context().close();
});
