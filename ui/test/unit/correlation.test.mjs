// The correlation window's helpers: matrices as members change, typed coefficients, the
// block's range and its members' order, short labels and the grid's text.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as c from "../../src/correlation.ts";
import * as marks from "../../src/numberlocale.ts";

test("carry keeps the pairs of members that stay and starts new ones at 0", () => {
  assert.deepEqual(c.carry(null, null, [4, 2]), [[1, 0], [0, 1]], "nothing before: the identity");
  const before = [[1, 0.5, 0.2], [0.5, 1, -0.3], [0.2, -0.3, 1]];
  assert.deepEqual(c.carry([7, 8, 9], before, [9, 7, 5]), [[1, 0.2, 0], [0.2, 1, 0], [0, 0, 1]]);
  assert.deepEqual(c.carry([7, 8], [[1]], [8, 7]), [[1, 0], [0, 1]], "a short matrix gives 0");
  assert.deepEqual(c.carry([1, 2], [[1, 0.4], [0.4, 1]], []), []);
});

test("withPair sets both halves and leaves the original alone", () => {
  const m = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
  assert.deepEqual(c.withPair(m, 0, 2, 0.7), [[1, 0, 0.7], [0, 1, 0], [0.7, 0, 1]]);
  assert.deepEqual(m, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]);
});

test("coefficient reads only a whole text that is a number strictly between -1 and 1", () => {
  const cases = [
    ["", 0],
    ["   ", 0],
    [" 0.5 ", 0.5],
    ["-0.25", -0.25],
    [".5", 0.5],
    ["+0.5", 0.5],
    ["1e-1", 0.1],
    ["0", 0],
    ["1", null],
    ["-1", null],
    ["1.5", null],
    ["0.5abc", null],
    ["Infinity", null],
    ["-Infinity", null],
    ["NaN", null],
    ["0x0", null],
    ["0,5", null],
    ["1e-400", 0],
    ["0.5 0.2", null],
  ];
  for (const [text, want] of cases) assert.equal(c.coefficient(text), want, JSON.stringify(text));
});

test("blockRange", () => {
  const cases = [
    ["B2", 2, "B2:D4"],
    ["$b$2", 2, "B2:D4"],
    ["F2", 3, "F2:I5"],
    ["Y10", 3, "Y10:AB13"],
    ["zz1", 1, "ZZ1:AAA2"],
    ["A1", 0, "A1:A1"],
    ["R1C1", 2, "R1C1"],
    ["", 2, ""],
    ["B", 2, "B"],
  ];
  for (const [corner, n, want] of cases) assert.equal(c.blockRange(corner, n), want, `${corner} ${n}`);
});

const all = [
  { workbook: "B.xlsx", sheet: "Inputs", cell: "C5" },
  { workbook: "A.xlsx", sheet: "Main", cell: "B2" },
  { workbook: "B.xlsx", sheet: "Inputs", cell: "B5" },
  { workbook: "B.xlsx", sheet: "Costs", cell: "A1" },
  { workbook: "B.xlsx", sheet: "Inputs", cell: "$A$10" },
  { workbook: "B.xlsx", sheet: "Inputs", cell: "Z3" },
  { workbook: "B.xlsx", sheet: "Inputs", cell: "name" },
  { workbook: "B.xlsx", sheet: "Inputs", cell: "AA3" },
];

test("sheetOrder: workbook and sheet as they first appear, then row and column", () => {
  const cases = [
    [[0, 1, 2, 3, 4, 5, 6, 7], [5, 7, 2, 0, 4, 6, 3, 1]],
    [[1, 3], [3, 1]],
    [[6, 4], [4, 6]],
    [[], []],
  ];
  for (const [chosen, want] of cases) assert.deepEqual(c.sheetOrder(all, chosen), want, `${chosen}`);
  // equal keys keep their order
  const twins = [{ workbook: "W", sheet: "S", cell: "A1" }, { workbook: "W", sheet: "S", cell: "$A$1" }];
  assert.deepEqual(c.sheetOrder(twins, [1, 0]), [1, 0]);
});

test("blockOrder keeps a standing block's order and adds the rest in sheet order", () => {
  assert.deepEqual(c.blockOrder(all, [4, 0, 2], [2, 7, 4, 5, 0]), [4, 0, 2, 5, 7]);
  assert.deepEqual(c.blockOrder(all, [4, 0, 2], [2, 3]), [2, 3], "unticked members leave");
  assert.deepEqual(c.blockOrder(all, [], [0, 2, 5]), [5, 2, 0], "a new block in sheet order whatever the ticking");
});

test("short cuts long labels to 13 characters and an ellipsis", () => {
  const cases = [
    ["Fourteen chars", 14, "Fourteen chars"],
    ["Fifteen chars!!", 14, "Fifteen chars…"],
    ["", 14, ""],
    ["abcdef", 4, "abc…"],
    ["😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", 14, "😀😀😀😀😀😀😀😀😀😀😀😀😀…"],
  ];
  for (const [label, limit, want] of cases) assert.equal(c.short(label, limit), want, label);
  assert.equal(c.short("Fifteen chars!!"), "Fifteen chars…", "14 by default");
});

test("the grid's text: three decimals, halves up, the page's mark", () => {
  const cases = [
    [".", 0.5, "0.5"],
    [".", 1, "1"],
    [".", 0.12345, "0.123"],
    [".", 0.0005, "0.001"],
    [".", -0.0005, "0"],
    [".", -0.0004, "0"],
    [".", -0.25, "-0.25"],
    [",", 0.5, "0,5"],
    [",", -0.125, "-0,125"],
  ];
  for (const [mark, v, want] of cases) {
    marks.useDecimalMark(mark);
    assert.equal(c.gridText(v), want, `${v} under ${mark}`);
  }
  marks.useDecimalMark(".");
});
