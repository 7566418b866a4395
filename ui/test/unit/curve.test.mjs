// The curve drawing helpers: scales, coordinates and labels from the back end's curve record.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as c from "../../src/curve.ts";
import * as marks from "../../src/numberlocale.ts";

test("niceStep rounds the raw step up to 1, 2, 2.5, 5 or 10 times a power of ten", () => {
  const cases = [
    [1, 5, 0.25],
    [0.37, 5, 0.1],
    [10, 5, 2.5],
    [16, 5, 5],
    [100, 11, 10],
    [7, 2, 10],
    [3, 1, 5],
  ];
  for (const [span, count, step] of cases) assert.equal(c.niceStep(span, count), step, `niceStep(${span}, ${count})`);
});

test("ticks", () => {
  const cases = [
    [0, 1, 5, [0, 0.25, 0.5, 0.75, 1]],
    [0.1, 0.9, 5, [0.2, 0.4, 0.6, 0.8]],
    [-3, 7, 3, [0, 5]],
    [5, 5, 5, [5]],
    [5, 1, 5, [5]],
    [0, 1, 1, [0]],
    [Number.NaN, 1, 5, [Number.NaN]],
    [0, Infinity, 5, [0]],
    // a step (5) below the values' resolution (16): the ends, and no endless loop
    [1e17, 1e17 + 16, 5, [1e17, 1e17 + 16]],
    // a span too wide for a double gives the ends too
    [-1.7e308, 1.7e308, 5, [-1.7e308, 1.7e308]],
  ];
  for (const [lo, hi, count, want] of cases) assert.deepEqual(c.ticks(lo, hi, count), want, `ticks(${lo}, ${hi}, ${count})`);
  assert.deepEqual(c.ticks(0, 1), [0, 0.25, 0.5, 0.75, 1], "count defaults to 5");
  // sums of steps print as their decimal text
  assert.deepEqual(c.ticks(0, 0.3, 4), [0, 0.1, 0.2, 0.3]);
});

test("axis", () => {
  const cases = [
    [0.37, 5, { max: 0.4, ticks: [0, 0.1, 0.2, 0.3, 0.4] }],
    [1, 5, { max: 1, ticks: [0, 0.25, 0.5, 0.75, 1] }],
    [0.2, 3, { max: 0.2, ticks: [0, 0.1, 0.2] }],
    [0, 5, { max: 1, ticks: [0, 1] }],
    [-2, 5, { max: 1, ticks: [0, 1] }],
    [Infinity, 5, { max: 1, ticks: [0, 1] }],
    [Number.NaN, 5, { max: 1, ticks: [0, 1] }],
  ];
  for (const [peak, count, want] of cases) assert.deepEqual(c.axis(peak, count), want, `axis(${peak}, ${count})`);
});

test("xAt and yAt place values in a frame", () => {
  const f = { w: 200, h: 100, left: 10, right: 10, top: 5, bottom: 15 };
  assert.equal(c.xAt(5, 0, 10, f), 100);
  assert.equal(c.xAt(0, 0, 10, f), 10);
  assert.equal(c.xAt(3, 3, 3, f), 100, "an empty range puts everything in the middle");
  assert.equal(c.yAt(0.5, 1, f), 45);
  assert.equal(c.yAt(2, 1, f), 5, "held at the top");
  assert.equal(c.yAt(-1, 1, f), 85, "held at the base");
  assert.equal(c.yAt(0.5, 0, f), 85, "no axis: the base line");
  assert.equal(c.yAt(Number.NaN, 1, f), 85);
  assert.equal(c.xAt(160, 0, 320), 44 + 128, "BOX is the default frame");
});

test("outline closes the shape along the base line", () => {
  const f = { w: 104, h: 60, left: 2, right: 2, top: 10, bottom: 10 };
  assert.equal(c.outline([], 1, f), "");
  assert.equal(c.outline([0, 1, 0.5], 1, f), "M2.00 50.00 L2.00 50.00 L52.00 10.00 L102.00 30.00 L102.00 50.00 Z");
  assert.equal(c.outline([1], 2, f), "M2.00 50.00 L52.00 30.00 L102.00 50.00 Z");
});

test("spikes and their stroke", () => {
  const f = { w: 140, h: 60, left: 10, right: 10, top: 10, bottom: 10 };
  assert.deepEqual(c.spikes([[0, 0.5], [10, 1]], 0, 10, 1, 20, f), [{ x: 30, y: 30 }, { x: 110, y: 10 }]);
  assert.deepEqual(c.spikes([[4, 1]], 4, 4, 1, 20, f), [{ x: 70, y: 10 }], "one value: the middle");
  assert.equal(c.spikes([[0, 1], [10, 1]], 0, 10, 1).at(1).x, 44 + 256 - 18, "pad 18 in BOX by default");
  const widths = [
    [1, c.TILE, 8, 3],
    [2, c.TILE, 8, 3],
    [31, c.TILE, 8, 1.17],
    [1001, c.TILE, 8, 0.6],
    [5, { ...c.TILE, w: 10 }, 8, 3],
  ];
  for (const [count, frame, pad, want] of widths) assert.ok(Math.abs(c.spikeWidth(count, frame, pad) - want) < 1e-12, `spikeWidth(${count})`);
});

test("tileMarks", () => {
  assert.equal(c.tileMarks(null), null);
  assert.equal(c.tileMarks({ min: 0, max: 1, points: [], masses: [] }), null);
  assert.equal(c.tileMarks({ min: 0, max: 1, points: [0, 0], masses: [] }), null, "all zero");
  assert.equal(c.tileMarks({ min: 0, max: 1, points: [0, Infinity], masses: [] }), null);
  assert.equal(c.tileMarks({ min: null, max: 1, points: [0, 1], masses: [] }), null, "an end that was not finite");
  const discrete = c.tileMarks({ min: 0, max: 2, points: [], masses: [[0, 0.25], [1, 0.5], [2, 0.25]] });
  assert.equal(discrete.kind, "spikes");
  assert.equal(discrete.base, 53);
  assert.deepEqual(discrete.spikes.map((s) => s.x), [9, 48, 87]);
  assert.deepEqual(discrete.spikes.map((s) => s.y), [27.5, 2, 27.5]);
  assert.ok(Math.abs(discrete.width - 3) < 1e-12);
  const shape = c.tileMarks({ min: 0, max: 1, points: [0, 2, 0], masses: [] });
  assert.deepEqual(shape, { kind: "outline", path: "M1.00 53.00 L1.00 53.00 L48.00 2.00 L95.00 53.00 L95.00 53.00 Z" });
});

test("tickLabels and axisLabel under both marks", () => {
  const cases = [
    [".", [0, 0.25, 0.5], ["0.00", "0.25", "0.50"]],
    [".", [0, 5, 10], ["0", "5", "10"]],
    [".", [0.1, 0.2, 0.3], ["0.1", "0.2", "0.3"]],
    [".", [1000, 2000], ["1,000", "2,000"]],
    [".", [0, 0.0005], ["0.00", "5.0e-4"]],
    [".", [0, 2e7], ["0.00", "2.0e+7"]],
    [".", [1 / 3], ["0.333333"]],
    [".", [Number.NaN], ["—"]],
    [",", [0, 0.25, 0.5], ["0,00", "0,25", "0,50"]],
    [",", [1000, 2500], ["1.000", "2.500"]],
  ];
  for (const [mark, values, want] of cases) {
    marks.useDecimalMark(mark);
    assert.deepEqual(c.tickLabels(values), want, `${mark} ${values}`);
  }
  const labels = [
    [".", 0.0002, "2.0e-4"],
    [".", 15000000, "1.5e+7"],
    [".", -0.0002, "-2.0e-4"],
    [".", 0, "0.00"],
    [".", 1234.5, "1,234.50"],
    [",", 0.5, "0,50"],
    [".", Number.NaN, "—"],
    [".", null, "—"],
  ];
  for (const [mark, x, want] of labels) {
    marks.useDecimalMark(mark);
    assert.equal(c.axisLabel(x), want, `axisLabel(${x}) under ${mark}`);
  }
  marks.useDecimalMark(".");
});

test("scales of tiny values end at their top", () => {
  assert.deepEqual(c.ticks(1e-9, 3e-9, 3), [1e-9, 2e-9, 3e-9]);
  assert.deepEqual(c.axis(3.7e-10, 5), { max: 4e-10, ticks: [0, 1e-10, 2e-10, 3e-10, 4e-10] });
});
