import { test } from "node:test";
import assert from "node:assert/strict";
import { groupIssues } from "../../src/issues.ts";

const at = (cell) => ({ workbook: "B.xlsx", sheet: "Inputs", cell });
const ignored = (cell, severity = "notice") => ({
  code: "forecast_ignores_assumption",
  title: `Price ${cell} is read by no forecast`,
  detail: `detail ${cell}`,
  severity,
  select: at(cell),
});

test("notices of one grouped code gather in the place of their first member", () => {
  const issues = groupIssues([
    { code: "slow", title: "Slow", severity: "notice" },
    ignored("A1"),
    { code: "other", title: "Other", severity: "notice" },
    ignored("A2"),
    ignored("A3"),
  ]);
  assert.deepEqual(
    issues.map((i) => (i.kind === "group" ? i.heading : i.message.code)),
    ["slow", "3 assumptions aren't read by any forecast", "other"],
  );
  assert.deepEqual(issues[1].lines.map((l) => [l.place, l.label]), [["Inputs!A1", "Inputs!A1"], ["Inputs!A2", "Inputs!A2"], ["Inputs!A3", "Inputs!A3"]]);
});

test("the heading is singular for one member and groups split by severity", () => {
  const issues = groupIssues([ignored("A1"), ignored("A2", "warning")]);
  assert.deepEqual(issues.map((i) => [i.severity, i.heading]), [
    ["warning", "1 assumption isn't read by any forecast"],
    ["notice", "1 assumption isn't read by any forecast"],
  ]);
  assert.equal(groupIssues(Array.from({ length: 1200 }, (_, i) => ignored(`A${i + 1}`)), "en")[0].heading, "1,200 assumptions aren't read by any forecast");
});

test("a grouped code without a cell stays single; errors come first, order kept within a severity", () => {
  const issues = groupIssues([
    { code: "n1", title: "n1", severity: "notice" },
    { code: "forecast_ignores_assumption", title: "no cell", severity: "notice" },
    { code: "w1", title: "w1", severity: "warning" },
    { code: "e1", title: "e1", severity: "error" },
    { code: "e2", title: "e2", severity: "error" },
  ]);
  assert.deepEqual(issues.map((i) => `${i.kind}:${i.message.title}`), ["single:e1", "single:e2", "single:w1", "single:n1", "single:no cell"]);
});
