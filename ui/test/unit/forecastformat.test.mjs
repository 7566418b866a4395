// Formatting of values around a forecast's median.
import { test } from "node:test";
import assert from "node:assert/strict";
import { together } from "./together.mjs";

const [f, marks] = await together(["forecastformat", "numberlocale"]);

test("valueFormatter: two decimals below a median of 1000, none from it, grouped", () => {
  const cases = [
    [".", 999.99, 1234.567, "1,234.57"],
    [".", 1000, 1234.567, "1,235"],
    [".", -1000, 0.4, "0"],
    [".", 0, 0.5, "0.50"],
    [".", 5, -12.345, "-12.35"],
    [",", 999.99, 1234.567, "1.234,57"],
    [",", 2e6, 1234567.8, "1.234.568"],
  ];
  for (const [mark, median, v, want] of cases) {
    marks.useDecimalMark(mark);
    assert.equal(f.valueFormatter(median)(v), want, `${median} ${v} under ${mark}`);
  }
  marks.useDecimalMark(".");
});
