import { test } from "node:test";
import assert from "node:assert/strict";
import { groupNameProblem, groupsOf, key, retag, tagNow, tagOf } from "../../src/native/groups.ts";

const decl = (cell, group = "", rho, extra = {}) => ({
  workbook: "Book.xlsx",
  sheet: "S",
  cell,
  name: `n${cell}`,
  group,
  ...(rho === undefined ? {} : { group_rho: rho }),
  ...extra,
});

test("tags: a name alone, or the name, = and the shortest coefficient", () => {
  assert.equal(tagOf("Costs", null), "Costs");
  assert.equal(tagOf("Costs", 0.7), "Costs=0.7");
  assert.equal(tagOf("Costs", -0.25), "Costs=-0.25");
  assert.equal(tagNow(decl("A1")), "");
  assert.equal(tagNow(decl("A1", "Costs")), "Costs");
  assert.equal(tagNow(decl("A1", "Costs", 0.5)), "Costs=0.5");
  assert.equal(tagNow(decl("A1", "Costs", null)), "Costs");
});

test("groups follow their first member, and take the first coefficient stated", () => {
  const as = [decl("A1", "B"), decl("A2"), decl("A3", "A", 0.3), decl("A4", "B", 0.5), decl("A5", "B", 0.9)];
  assert.deepEqual(groupsOf(as), [
    { name: "B", rho: 0.5, members: [key(as[0]), key(as[3]), key(as[4])] },
    { name: "A", rho: 0.3, members: [key(as[2])] },
  ]);
  // letter case tells groups apart
  assert.equal(groupsOf([decl("A1", "x"), decl("A2", "X")]).length, 2);
});

test("retag plans only the assumptions whose tag changes", () => {
  const as = [decl("A1", "G", 0.5), decl("A2", "G"), decl("A3"), decl("A4", "Old")];
  const groups = [{ name: "G", rho: 0.5, members: [key(as[0]), key(as[1]), key(as[2])] }];
  const result = retag(groups, as);
  assert.ok(result.ok);
  // the member lacking the coefficient is rewritten with it, the new member joins, A4 leaves
  assert.deepEqual(
    result.plan.map((p) => [p.at.cell, p.tag]),
    [["A2", "G=0.5"], ["A3", "G=0.5"], ["A4", ""]],
  );
});

test("a key in two groups takes the later group's tag", () => {
  const as = [decl("A1")];
  const plan = retag(
    [
      { name: "First", rho: null, members: [key(as[0])] },
      { name: "Second", rho: 0.2, members: [key(as[0])] },
    ],
    as,
  );
  assert.deepEqual(plan, { ok: true, plan: [{ at: as[0], tag: "Second=0.2" }] });
});

test("a coefficient out of range refuses the whole retagging", () => {
  const as = [decl("A1"), decl("A2")];
  for (const rho of [1, -1, 1.5, Number.NaN, Infinity]) {
    const result = retag([{ name: "Fine", rho: 0.1, members: [key(as[0])] }, { name: "Bad", rho, members: [key(as[1])] }], as);
    assert.deepEqual(result, { ok: false, error: "Group Bad: the correlation must be between -1 and 1." }, String(rho));
  }
});

test("a group name that the cells would read back as another group is refused", () => {
  const refused = ["Costs=0.5", "Costs = -1", "a=b=.5", "X=1e-3", "X=inf", "X=+2"];
  const kept = ["Costs", "Costs=", "=0.5", "Costs=high", "a=b", "Costs=0.5x", "Costs=1e"];
  for (const name of refused) assert.match(groupNameProblem(name) ?? "", /cannot be named/, name);
  for (const name of kept) assert.equal(groupNameProblem(name), null, name);
});
