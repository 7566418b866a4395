import { test } from "node:test";
import assert from "node:assert/strict";
import { leftText, secondsLeft } from "../../src/eta.ts";

test("time-left texts round minutes half up and drop a zero rest", () => {
  const cases = [
    [0, "under a minute left"],
    [59, "under a minute left"],
    [60, "about 1 min left"],
    [89, "about 1 min left"],
    [90, "about 2 min left"],
    [3569, "about 59 min left"],
    [3570, "about 1 h left"],
    [3660, "about 1 h 1 min left"],
    [7200, "about 2 h left"],
  ];
  for (const [seconds, text] of cases) assert.equal(leftText(seconds), text, `${seconds} s`);
});

test("no estimate in the first 15 seconds, without progress, or once done", () => {
  const clock = { at: 0, done: 100 };
  const cases = [
    [14_999, 200, 1000, null],
    [15_000, 100, 1000, null], // nothing progressed
    [15_000, 90, 1000, null], // went backwards
    [20_000, 1000, 1000, null], // every trial done
    [15_000, 200, 1000, 120], // 100 trials in 15 s, 800 left
    [30_000, 300, 1000, 105], // the rate unchanged: the estimate follows the trials left
  ];
  for (const [now, done, total, want] of cases) assert.equal(secondsLeft(now, clock, done, total), want, `${now} ${done}/${total}`);
});
