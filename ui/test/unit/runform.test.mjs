import { test } from "node:test";
import assert from "node:assert/strict";
import { correlatedText, precisionWord, read, streams } from "../../src/native/runform.ts";
import { fromTyped, useDecimalMark } from "../../src/numberlocale.ts";

// The page's own reading of typed numbers, under the given decimal mark.
const fromTypedUnder = (mark) => (text) => {
  useDecimalMark(mark);
  return fromTyped(text);
};
const current = { trials: 5000, seed: 20260802, groupRho: 0.6, sampling: "monte-carlo", mode: "fast", precision: null };
const form = (over = {}) => ({ trials: "5000", seed: "20260802", rho: "0.6", sampling: "monte-carlo", mode: "fast", precision: false, ...over });

test("number fields under each mark, falling back to the current setting", () => {
  const withPrecision = { ...current, precision: { statistic: "mean", percentile: 90, tolerancePct: 5 } };
  const cases = [
    // mark, field texts, what is saved
    [".", { precision: true, tolerance: "2,5" }, { tolerancePct: 5 }],
    [",", { precision: true, tolerance: "2,5" }, { tolerancePct: 2.5 }],
    [",", { precision: true, tolerance: " 2,5 " }, { tolerancePct: 2.5 }],
    [".", { precision: true, tolerance: "2.5" }, { tolerancePct: 2.5 }],
    [".", { precision: true, tolerance: "" }, { tolerancePct: 5 }],
  ];
  for (const [mark, fields, want] of cases) {
    const saved = read(form(fields), withPrecision, fromTypedUnder(mark));
    assert.equal(saved.precision.tolerancePct, want.tolerancePct, `${mark} ${JSON.stringify(fields)}`);
  }
  for (const trials of ["abc", "12abc", "", "Infinity", "1e999"]) {
    assert.equal(read(form({ trials }), current, fromTypedUnder(".")).trials, 5000, trials);
  }
  assert.equal(read(form({ trials: "20000", seed: "7" }), current, fromTypedUnder(".")).seed, 7);
});

test("the default group correlation: 0, negative or emptied-without-a-coefficient is null", () => {
  const f = fromTypedUnder(".");
  const cases = [
    ["0", current, null],
    ["-0.2", current, null],
    ["0.3", current, 0.3],
    ["", current, 0.6], // an emptied field saves the stored coefficient again
    ["", { ...current, groupRho: null }, null],
    ["x", { ...current, groupRho: null }, null],
  ];
  for (const [rho, cur, want] of cases) assert.equal(read(form({ rho }), cur, f).groupRho, want, `${rho} over ${cur.groupRho}`);
});

test("precision control: first switch-on gives 90 and 5; off gives null; the statistic keeps the percentile", () => {
  const f = fromTypedUnder(".");
  assert.deepEqual(read(form({ precision: true, statistic: "percentile" }), current, f).precision, { statistic: "percentile", percentile: 90, tolerancePct: 5 });
  const on = { ...current, precision: { statistic: "mean", percentile: 80, tolerancePct: 2 } };
  assert.equal(read(form({ precision: false }), on, f).precision, null);
  // the percentile field shows only after the save: it is absent, so the stored 80 stays
  assert.deepEqual(read(form({ precision: true, statistic: "percentile", tolerance: "2" }), on, f).precision, { statistic: "percentile", percentile: 80, tolerancePct: 2 });
  assert.equal(read(form({ precision: true, statistic: "odd" }), on, f).precision.statistic, "mean");
});

test("a run streams only in Fast mode with Monte Carlo past a million trials or 25 million cells", () => {
  const fast = { mode: "fast", sampling: "monte-carlo" };
  const cases = [
    [{ ...fast, trials: 1_000_001 }, 0, true],
    [{ ...fast, trials: 1_000_000 }, 25, false],
    [{ ...fast, trials: 1_000_000 }, 26, true],
    [{ ...fast, trials: 1_000_001, sampling: "latin-hypercube-random" }, 26, false],
    [{ ...fast, trials: 5_000_000, mode: "excel" }, 26, false],
  ];
  for (const [settings, declarations, want] of cases) assert.equal(streams(settings, declarations), want, JSON.stringify([settings, declarations]));
});

test("the last run's precision words and correlation", () => {
  const cases = [
    [{ run: { stopped: true, trials: 5000, ran: 1234 } }, "en", " of 5,000 (stopped)"],
    [{ run: { stopped: true, trials: 5000, ran: 1234 } }, "de", " of 5.000 (stopped)"],
    [{ run: { stopped: false }, precision: { reached: true, ceiling: 100000 } }, "en", " of 100,000 (precision reached)"],
    [{ run: { stopped: false }, precision: { reached: false, ceiling: 100000 } }, "en", " (precision not reached)"],
    [{ run: { stopped: false } }, "en", ""],
  ];
  for (const [run, locale, want] of cases) assert.equal(precisionWord(run, locale), want);
  assert.equal(correlatedText([1, 3]), "3 in 1 group or matrix");
  assert.equal(correlatedText([2, 5]), "5 in 2 groups or matrices");
  assert.equal(correlatedText(undefined), "no");
});
