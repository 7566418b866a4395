// IF, IFS, IFERROR, IFNA and CHOOSE as operands: only the arguments they need are
// evaluated, references stay references, and array conditions answer element by element.

#include "eval_support.h"

namespace calc::testing {
namespace {

using eval::Outcome;

// The contents of an array operand, its marks cleared.
Operand plain_array(Array a) {
  a.first_cell_input = a.passed_on = a.single_value = false;
  return Operand::array(std::move(a));
}
// Refusals, scalars and references pass through untouched, so a comparison still fails visibly
// when the operand is of the wrong kind. The test for success comes first because a refusal holds
// no operand to look into.
Outcome<Operand> unmarked(Outcome<Operand> op) {
  if (op && op->as<Array>()) return plain_array(*op->as<Array>());
  return op;
}

// 1, 2, …, n: what SEQUENCE(n) gives.
std::vector<Value> seq(std::size_t n) {
  // Gives only the values. The caller adds the shape, as in arr(3, 1, seq(3)) for a column of
  // three.
  std::vector<Value> v;
  for (std::size_t i = 1; i <= n; ++i) v.push_back(num(static_cast<double>(i)));
  return v;
}

// Two kinds of proof are used. ABS counts its runs, so a branch evaluated and then thrown away
// would show in the counter. The structured reference and the undefined name X would refuse the
// whole formula if they were read at all.
TEST(Conditionals, UntakenBranchesAreNeverEvaluated) {
  Workbook wb;
  wb.set("A1", -4);
  const struct {
    const char* formula;
    Value want;
  } cases[] = {
      {"=IF(TRUE, 1, ABS(A1))", num(1)},
      {"=IF(FALSE, ABS(A1), 2)", num(2)},
      {"=IFS(TRUE, 1, ABS(A1), 2)", num(1)},
      {"=IFS(FALSE, ABS(A1), TRUE, 3)", num(3)},
      {"=IFERROR(5, ABS(A1))", num(5)},
      {"=IFNA(1/0, ABS(A1))", err(ErrorValue::Div0, value::kDivByZero)},
      {"=CHOOSE(2, ABS(A1), 7, ABS(A1))", num(7)},
      // A branch the engine would refuse cannot sink the formula when it is not taken.
      {"=IF(TRUE, 1, Table1[Col])", num(1)},
      {"=IF(FALSE, X, 2)", num(2)},
  };
  for (const auto& c : cases) {
    const auto v = wb.value(c.formula, "C1");
    ASSERT_TRUE(v) << c.formula << ": " << v.error().reason;
    EXPECT_EQ(*v, c.want) << c.formula;
  }
  // Has to be read before the next formula, which takes its ABS branch on purpose. The count of 1
  // after it shows that the counter really notices a run.
  EXPECT_EQ(test_calls()["ABS"], 0) << "no untaken branch ran";
  EXPECT_EQ(wb.value("=IF(FALSE, 1, ABS(A1))", "C1").value(), num(4));
  EXPECT_EQ(test_calls()["ABS"], 1);
}

TEST(Conditionals, IfOperands) {
  Workbook wb;
  wb.set("A1", 1);
  for (int r = 1; r <= 3; ++r) wb.set("B" + std::to_string(r), r);
  // The operand is the reference itself and not its values, which is what lets SUM on the next
  // line add all three cells: 1+2+3 = 6.
  expect_operand(wb.operand("=IF(A1>0, B1:B3, C1)"), ref("B1:B3"), "a reference stays a reference");
  EXPECT_EQ(wb.value("=SUM(IF(A1>0, B1:B3, C1))").value(), num(6));
  // With no third argument a false condition answers FALSE, not 0 or blank.
  expect_operand(wb.operand("=IF(FALSE, 1)"), scalar(Value::logical(false)), "no else");
  expect_operand(wb.operand("=IF(\"yes\", 1, 2)"), scalar(err(ErrorValue::Value, value::kWrongKind)), "text");
  expect_operand(wb.operand("=IF(#N/A, 1, 2)"), scalar(err(ErrorValue::Na)), "an error condition");
  expect_operand(wb.operand("=IF(TRUE, 1/0, 2)"), scalar(err(ErrorValue::Div0, value::kDivByZero)), "taken");
  // Text can serve as a condition when it spells a logical value; case and surrounding spaces do
  // not matter. Other text, such as "yes" above, gives #VALUE!.
  expect_operand(wb.operand("=IF(\" true \", 1, 2)"), scalar(num(1)), "a logical text");
}

TEST(Conditionals, IfOverArrays) {
  Workbook wb;
  wb.set("A1", 5);
  expect_operand(unmarked(wb.operand("=IF({TRUE,FALSE}, 1, 2)", "E1", Entry::Dynamic)),
                 plain_array(arr(1, 2, {num(1), num(2)})), "an array condition");
  expect_operand(unmarked(wb.operand("=IF({TRUE,FALSE}, A1:B1, 0)", "E1", Entry::Dynamic)),
                 plain_array(arr(1, 2, {num(5), num(0)})), "an empty element becomes 0");
  expect_operand(unmarked(wb.operand("=IF({TRUE,FALSE}, {1,2}, {10,20})", "E1", Entry::Dynamic)),
                 plain_array(arr(1, 2, {num(1), num(20)})), "both branches");
  // Covers three outcomes at once: 1 counts as true, 0 falls to the omitted else and gives FALSE,
  // and "x" gives #VALUE! in its own row only.
  expect_operand(unmarked(wb.operand("=IF({1;0;\"x\"}, 1)", "E1", Entry::Cse)),
                 plain_array(arr(3, 1, {num(1), Value::logical(false), err(ErrorValue::Value, value::kWrongKind)})),
                 "an unreadable condition element");
  // One condition hands on the chosen cell as it is, so the empty B1 stays empty and is not turned
  // into 0.
  expect_operand(unmarked(wb.operand("=IF(TRUE, B1, 0)", "E1", Entry::Cse)), plain_array(arr(1, 1, {Value()})),
                 "a 1x1 choice is taken unchanged");
  // Looks at the operand before any clearing, since unmarked would remove the two marks being
  // tested.
  const auto marked = wb.operand("=IF({TRUE,FALSE}, 1, 2)", "E1", Entry::Dynamic);
  EXPECT_TRUE(marked->as<Array>()->first_cell_input && marked->as<Array>()->passed_on);
}

TEST(Conditionals, OneConditionInAnArrayFormulaEvaluatesOnlyTheBranchItTakes) {
  // Only an array condition answers element by element. One condition chooses a branch as a
  // plain formula's IF does: the result is that branch, in its own shape, and the other
  // branch is never evaluated, so it can neither refuse the formula nor widen its result.
  Workbook wb;
  // Makes A1<0 true, so that formula answers an empty text in one cell and its SEQUENCE(4) must
  // not stretch the result to four rows.
  wb.set("A1", -4);
  const struct {
    const char* formula;
    Array want;
  } cases[] = {
      {"=IF(TRUE, 1, SEQUENCE(3))", arr(1, 1, {num(1)})},
      {"=IF(FALSE, 1, SEQUENCE(3))", arr(3, 1, seq(3))},
      {"=IF(A1<0, \"\", SEQUENCE(4))", arr(1, 1, {Value::text("")})},
      {"=IF(TRUE, {1,2}, {1;2;3})", arr(1, 2, {num(1), num(2)})},
      {"=IF(1, SEQUENCE(2), X)", arr(2, 1, seq(2))},
      {"=IF(FALSE, SEQUENCE(2))", arr(1, 1, {Value::logical(false)})},
      {"=IF(#N/A, SEQUENCE(2), 0)", arr(1, 1, {err(ErrorValue::Na)})},
      {"=IF(\"x\", SEQUENCE(2), 0)", arr(1, 1, {err(ErrorValue::Value, value::kWrongKind)})},
      {"=IF(TRUE, B1:B2, {1,2,3})", arr(2, 1, {num(0), num(0)})},
      {"=IF(TRUE, B1, SEQUENCE(3))", arr(1, 1, {Value()})},
      {"=IF(TRUE, 1, ABS(A1)+SEQUENCE(2))", arr(1, 1, {num(1)})},
  };
  // The rule must not depend on how the array formula was entered, so each case runs under both
  // kinds of entry.
  for (const Entry entry : {Entry::Cse, Entry::Dynamic}) {
    for (const auto& c : cases)
      expect_operand(unmarked(wb.operand(c.formula, "E1", entry)), plain_array(c.want), c.formula);
  }
  EXPECT_EQ(test_calls()["ABS"], 0) << "no untaken branch ran";
  // An array condition still evaluates both branches whole.
  EXPECT_FALSE(wb.operand("=IF({TRUE;FALSE}, SEQUENCE(2), X)", "E1", Entry::Dynamic)) << "the undefined name is read";
}

TEST(Conditionals, Ifs) {
  Workbook wb;
  // A1 and A3 stay empty, which the range cases at the end of this test rely on.
  wb.set("A2", 1);
  expect_operand(wb.operand("=IFS(FALSE, 1)"), scalar(err(ErrorValue::Na, value::kNoMatch)), "no condition holds");
  expect_operand(wb.operand("=IFS(FALSE, 1, TRUE)"), scalar(err(ErrorValue::Value, value::kArgCount)),
                 "a dangling condition is a count error");
  // IFS returns the reference untouched. In the next formula the unary plus has already turned the
  // cell into a blank value, and that becomes 0.
  expect_operand(wb.operand("=IFS(TRUE, A1)"), ref("A1"), "a reference to an empty cell is not a blank");
  expect_operand(wb.operand("=IFS(TRUE, +A1)"), scalar(num(0)), "a blank value becomes 0");
  expect_operand(wb.operand("=IFS(1, 2)"), scalar(num(2)), "a number condition");
  expect_operand(wb.operand("=IFS(\"x\", 2)"), scalar(err(ErrorValue::Value, value::kWrongKind)), "unreadable");
  expect_operand(wb.operand("=IFS(#DIV/0!, 2)"), scalar(err(ErrorValue::Div0)), "an error condition");
  // The range reads as blank, 1, blank. Row 2 holds at the first condition and gives 10. Rows 1
  // and 3 count as false there and go on to A1:A3=0, which a blank satisfies, so they give 20.
  expect_operand(unmarked(wb.operand("=IFS(A1:A3, 10, A1:A3=0, 20)", "E1", Entry::Dynamic)),
                 plain_array(arr(3, 1, {num(20), num(10), num(20)})), "a condition range");
  // The same conditions without the second pair: rows 1 and 3 have nowhere left to go, and each
  // gets its own #N/A.
  expect_operand(
      unmarked(wb.operand("=IFS(A1:A3, 10)", "E1", Entry::Dynamic)),
      plain_array(arr(3, 1, {err(ErrorValue::Na, value::kNoMatch), num(10), err(ErrorValue::Na, value::kNoMatch)})),
      "#N/A where no condition holds");
}

TEST(Conditionals, IfsConditionsOfOneValueDecideInTurnInAnArrayFormula) {
  // As with IF: until a condition is an array, each decides as in a plain formula, so a value
  // behind a FALSE condition, or after a TRUE one, is never evaluated and cannot widen the
  // result; from an array condition on, every argument after it counts element by element.
  Workbook wb;
  // Makes A1>0 false in the last case, so its ABS value is passed over. From {FALSE;TRUE} on, each
  // row decides for itself: row 1 falls through to TRUE and gives 8, row 2 gives 7.
  wb.set("A1", -4);
  const Value no_match = err(ErrorValue::Na, value::kNoMatch);
  const struct {
    const char* formula;
    Array want;
  } cases[] = {
      {"=IFS(TRUE, 1, FALSE, SEQUENCE(3))", arr(1, 1, {num(1)})},
      {"=IFS(FALSE, SEQUENCE(3), TRUE, 1)", arr(1, 1, {num(1)})},
      {"=IFS(FALSE, 1, TRUE, SEQUENCE(3))", arr(3, 1, seq(3))},
      {"=IFS(FALSE, SEQUENCE(2))", arr(1, 1, {no_match})},
      {"=IFS(#N/A, SEQUENCE(2))", arr(1, 1, {err(ErrorValue::Na)})},
      {"=IFS(\"x\", SEQUENCE(2))", arr(1, 1, {err(ErrorValue::Value, value::kWrongKind)})},
      {"=IFS(TRUE, 1, TRUE, ABS(A1)+SEQUENCE(2))", arr(1, 1, {num(1)})},
      {"=IFS(FALSE, ABS(A1)+SEQUENCE(3), {TRUE,FALSE}, 5)", arr(1, 2, {num(5), no_match})},
      {"=IFS(A1>0, ABS(A1)*SEQUENCE(3), {FALSE;TRUE}, 7, TRUE, 8)", arr(2, 1, {num(8), num(7)})},
  };
  // A plain formula answers a single value as a value, an array formula as a 1x1 array.
  const auto contents = [](const Outcome<Operand>& op) -> std::optional<Array> {
    if (!op) return std::nullopt;
    if (const auto* s = op->as<Operand::Scalar>()) return arr(1, 1, {s->value});
    if (const auto* a = op->as<Array>()) return *a;
    return std::nullopt;
  };
  for (const Entry entry : {Entry::Cse, Entry::Dynamic}) {
    for (const auto& c : cases) {
      const auto got = contents(unmarked(wb.operand(c.formula, "E1", entry)));
      ASSERT_TRUE(got) << c.formula;
      expect_operand(plain_array(*got), plain_array(c.want), c.formula);
    }
  }
  // Each ABS in the table stands behind a false condition or after a true one. One run would mean
  // that a value was evaluated before its condition had been decided.
  EXPECT_EQ(test_calls()["ABS"], 0) << "no value that cannot be picked ran";
}

// Column A holds 1, 0, 2 and column B holds 2, 5, 0, so A1:A3/B1:B3 gives 0.5, 0 and a division by
// zero. Only the third element needs the fallback, although the second is 0 as well.
TEST(Conditionals, IfErrorAndIfNa) {
  Workbook wb;
  wb.set("A1", 1);
  wb.set("A2", 0);
  wb.set("A3", 2);
  wb.set("B1", 2);
  wb.set("B2", 5);
  wb.set("B3", 0);
  expect_operand(wb.operand("=IFERROR(1/0, \"x\")"), scalar(txt("x")), "caught");
  expect_operand(wb.operand("=IFNA(1/0, \"x\")"), scalar(err(ErrorValue::Div0, value::kDivByZero)), "not #N/A");
  expect_operand(wb.operand("=IFNA(#N/A, \"x\")"), scalar(txt("x")), "#N/A");
  // Unlike IF and IFS, which keep a reference, IFERROR answers here with the empty value of the
  // cell it tested.
  expect_operand(wb.operand("=IFERROR(C9, 5)"), scalar(Value::empty_result()), "an empty cell is not an error");
  expect_operand(wb.operand("=IFERROR(#N/A, C9)"), scalar(Value::empty_result()), "an empty fallback");
  // In a plain formula the fallback range is cut down to the cell in the formula's row, here B2 =
  // 5. As an array formula further down, the same range is returned whole.
  expect_operand(wb.operand("=IFERROR(#N/A, B1:B3)", "D2"), scalar(num(5)), "the fallback meets the row");
  // The #N/A in the second place goes unnoticed, because only the first element is tested.
  expect_operand(wb.operand("=IFERROR({1,#N/A}, 7)"), scalar(num(1)), "a plain formula tests the top-left only");
  expect_operand(unmarked(wb.operand("=IFERROR(A1:A3/B1:B3, 0)", "D1", Entry::Cse)),
                 plain_array(arr(3, 1, {num(0.5), num(0), num(0)})), "element by element");
  // Within an array the empty fallback becomes 0, while the single fallback in the next check
  // stays empty.
  expect_operand(unmarked(wb.operand("=IFERROR({1,#N/A}, C9)", "D1", Entry::Cse)),
                 plain_array(arr(1, 2, {num(1), num(0)})), "a taken empty becomes 0");
  expect_operand(wb.operand("=IFERROR(#N/A, C9)", "D1", Entry::Cse), scalar(Value::empty_result()),
                 "a single blank fallback in an array formula");
  expect_operand(unmarked(wb.operand("=IFERROR(#N/A, B1:B3)", "D1", Entry::Cse)),
                 plain_array(arr(3, 1, {num(2), num(5), num(0)})), "a fallback range in an array formula");
  expect_operand(wb.operand("=IFERROR(#N/A, B2)", "D1", Entry::Cse), ref("B2"),
                 "a one-cell fallback in an array formula stays a reference");
}

TEST(Conditionals, Choose) {
  Workbook wb;
  wb.set("B2", 4);
  expect_operand(wb.operand("=CHOOSE(2, A1, B1:B3)"), ref("B1:B3"), "a reference stays a reference");
  // The index is cut down, not rounded: 2.9 picks the second value and not a third, which does not
  // exist.
  expect_operand(wb.operand("=CHOOSE(2.9, 10, 20)"), scalar(num(20)), "truncated");
  expect_operand(wb.operand("=CHOOSE(3, 10, 20)"), scalar(err(ErrorValue::Value)), "beyond");
  expect_operand(wb.operand("=CHOOSE(0, 10, 20)"), scalar(err(ErrorValue::Value)), "below 1");
  expect_operand(wb.operand("=CHOOSE(#N/A, 10, 20)"), scalar(err(ErrorValue::Na)), "an error index");
  // One row of three indexes and a column of two values spread to 2 by 3. Index 1 gives 10 in both
  // rows, index 2 gives 20 and then 30, and index 3 has no value to pick and gives #VALUE! in both
  // rows.
  expect_operand(
      unmarked(wb.operand("=CHOOSE({1,2,3}, 10, {20;30})", "E1", Entry::Dynamic)),
      plain_array(arr(2, 3, {num(10), num(20), err(ErrorValue::Value), num(10), num(30), err(ErrorValue::Value)})),
      "an index array, broadcast to the largest shape");
  // Row 3 asks for a third element of {20;30}. The index is valid but the chosen array is too
  // short, so the answer is #N/A and not #VALUE!.
  expect_operand(unmarked(wb.operand("=CHOOSE({2;1;2}, 10, {20;30})", "E1", Entry::Dynamic)),
                 plain_array(arr(3, 1, {num(20), num(10), err(ErrorValue::Na)})), "outside a chosen array");
  // The chosen range reaches SUM as a reference, and B2 = 4 is its only value.
  EXPECT_EQ(wb.value("=SUM(CHOOSE(1, B1:B3, 0))").value(), num(4));
}

TEST(Conditionals, SwitchSpreading) {
  Workbook wb;
  // Asks the question of the root of the lowered formula directly; no SWITCH call is needed around
  // it.
  const auto spreads = [&](const std::string& formula) {
    const auto& l = wb.lower(formula);
    return eval_reference::switch_argument_spreads(l.root, wb.ctx());
  };
  EXPECT_FALSE(spreads("=A1:A3")) << "no array constant, no dynamic-array call";
  // An operator and parentheses around the constant do not hide it. In the next check a constant
  // of one element does not spread, since it has nothing to spread over.
  EXPECT_TRUE(spreads("=({1;2;3}+0)"));
  EXPECT_FALSE(spreads("={1}"));
  EXPECT_FALSE(spreads("=TRIMRANGE(A1:A3)"));
  EXPECT_FALSE(spreads("=SORT(T.TEST(A1:A3, A1:A3, 1, 1))")) << "a refused evaluation does not spread";
  EXPECT_EQ(wb.value("=SWITCH(A1, 1, 2)").value(), err(ErrorValue::Na, value::kNoMatch)) << "a blank matches only 0";
}

}  // namespace
}  // namespace calc::testing
