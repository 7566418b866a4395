// The kit's pure functions: failure texts without folders, plurals, decimal marks, and the
// window client's order of calls and its painting of replies.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as client from "../../src/native/client.ts";
import * as marks from "../../src/numberlocale.ts";
import * as dom from "../../src/dom.ts";

test("safeMessage cuts every folder path to its last part and keeps white space", () => {
  const cases = [
    [new Error("cannot open /Users/ann/Books/Q3 model.xlsx: denied"), "cannot open Q3 model.xlsx: denied"],
    [new Error("C:\\Users\\ann\\plan.xlsx is locked"), "plan.xlsx is locked"],
    ["no slashes  here,\ttabs\nand lines ", "no slashes  here,\ttabs\nand lines "],
    ["ends with a folder /tmp/", "ends with a folder "],
    ["mixed a/b\\c and d\\e/f", "mixed c and f"],
    [{ message: "from an object /x/y.txt" }, "from an object y.txt"],
    [42, "42"],
    [null, "null"],
  ];
  for (const [error, expected] of cases) assert.equal(dom.safeMessage(error), expected, String(error));
});

test("plural counts in the default locale's grouping and picks the word", () => {
  assert.equal(dom.plural(1, "cell"), "1 cell");
  assert.equal(dom.plural(0, "cell"), "0 cells");
  assert.equal(dom.plural(2, "match", "matches"), "2 matches");
  const grouped = new Intl.NumberFormat().format(1200);
  assert.equal(dom.plural(1200, "cell"), `${grouped} cells`);
});

test("decimal marks: typed numbers with the other mark are refused, the mark's own become canonical", () => {
  const cases = [
    // mark, typed, canonical (undefined: refused)
    [",", " 1,5 ", "1.5"],
    [",", "1.5", undefined],
    [",", "1.000,5", undefined],
    [",", "-2", "-2"],
    [".", "1.5", "1.5"],
    [".", " 1,5", undefined],
    [".", "  7 ", "7"],
  ];
  for (const [mark, typed, canonical] of cases) {
    marks.useDecimalMark(mark);
    assert.equal(marks.fromTyped(typed), canonical, `${mark} ${JSON.stringify(typed)}`);
  }
  marks.useDecimalMark(",");
  assert.equal(marks.toTyped("10.25"), "10,25");
  assert.equal(marks.numberLocale(), "de");
  assert.equal(marks.wrongMark(["Mean", "Std. dev."]), "Mean, Std. dev.: use a comma, as in 10,5.");
  marks.useDecimalMark(".");
  assert.equal(marks.toTyped("10.25"), "10.25");
  assert.equal(marks.numberLocale(), "en");
  assert.equal(marks.wrongMark(["Min"]), "Min: use a point, as in 10.5.");
});

test("useDecimalMark leaves the mark for anything but a comma or a point", () => {
  marks.useDecimalMark(",");
  for (const other of [";", "", undefined, null, ",,", 44]) {
    marks.useDecimalMark(other);
    assert.equal(marks.numberLocale(), "de", String(other));
  }
  marks.useDecimalMark(".");
});

// A page of one error line and a shell whose answers the test gives.
function fakePage(answer) {
  const line = { textContent: "stale" };
  const calls = [];
  globalThis.document = { getElementById: (id) => (id === "error" ? line : null) };
  globalThis.vantrioShell = {
    invoke(command, args) {
      calls.push([command, args]);
      return answer(JSON.parse(args.payload));
    },
  };
  return { line, calls };
}

test("connectNative sends ready first and hands the list's data to the view", async () => {
  const { line, calls } = fakePage((action) => Promise.resolve(action.what === "ready" ? { what: "list", data: { name: "Profit" } } : null));
  const seen = [];
  const send = client.connectNative("forecast_send", { list: (d) => seen.push(["list", d]), error: () => seen.push(["error"]) });
  assert.deepEqual(calls, [["forecast_send", { payload: '{"what":"ready"}' }]]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(seen, [["list", { name: "Profit" }]]);
  assert.equal(line.textContent, "");
  await send({ what: "save", name: "P" });
  assert.equal(calls[1][1].payload, '{"what":"save","name":"P"}');
  assert.equal(seen.length, 1, "a null reply shows nothing");
});

test("connectNative paints a rejection without its folders, and an error reply, into #error", async () => {
  const { line } = fakePage((action) =>
    action.what === "ready" ? Promise.reject("expected value at line 1 column 1 in /home/ann/x.json") : Promise.resolve({ what: "error", message: "Excel is busy" }),
  );
  const seen = [];
  const send = client.connectNative("forecast_send", { list: () => seen.push("list"), error: () => seen.push("error") });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(line.textContent, "expected value at line 1 column 1 in x.json");
  await send({ what: "save", name: "" });
  assert.equal(line.textContent, "Excel is busy");
  assert.deepEqual(seen, ["error", "error"]);
});

test("painting a reply on a page without #error fails with the element's name", () => {
  globalThis.document = { getElementById: () => null };
  assert.throws(() => client.paint({ what: "error", message: "x" }, { list() {}, error() {} }), /the window has no element #error/);
  assert.doesNotThrow(() => client.paint(null, { list() {}, error() {} }));
});
