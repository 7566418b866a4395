// The logical functions: which arguments IF, IFS, SWITCH, IFERROR and IFNA evaluate, what
// they hand on, and how AND, OR, XOR and NOT read their arguments. A branch that the engine
// would refuse (SORT, not built) proves that it was never evaluated.

#include "calc/functions/logical/logical.h"
#include "family_support.h"

namespace calc::testing {
namespace {

Workbook logical_book() {
  Workbook wb = registry_book();
  wb.set("A2", 5);
  wb.set("A3", 0);
  // C1:C3 = 1, "x", blank; D1:D3 = "a", blank, "b"; E1:E4 = 1, 0, 2, "TRUE"; F1:F2 blank.
  wb.set("C1", 1);
  wb.set("C2", Value::text("x"));
  wb.set("D1", Value::text("a"));
  wb.set("D3", Value::text("b"));
  wb.set("E1", 1);
  wb.set("E2", 0);
  wb.set("E3", 2);
  wb.set("E4", Value::text("TRUE"));
  wb.set("G1", Value::error(ErrorValue::Div0));
  return wb;
}

TEST(Logical, IfEvaluatesOnlyTheChosenBranch) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=IF(TRUE, 1)", num(1)},
      {"=IF(FALSE, 1)", Value::logical(false)},
      {"=IF(\"yes\", 1, 2)", err(ErrorValue::Value, value::kWrongKind)},
      {"=IF(\" true \", 1, 2)", num(1)},
      {"=IF(#N/A, DATEDIF(1,2,\"YD\"), DATEDIF(1,2,\"YD\"))", err(ErrorValue::Na)},
      {"=IF(TRUE, 1, DATEDIF(1,2,\"YD\"))", num(1)},
      {"=IF(0, DATEDIF(1,2,\"YD\"), \"no\")", txt("no")},
      // Nested anywhere in a formula.
      {"=1+IF(A2>0, IF(A3, 10, 20), 30)", num(21)},
      {"=IF(A2>4, IF(A2>5, \"big\", \"five\"), \"small\")&\"!\"", txt("five!")},
      {"=SUM(IF(A2, 2, 3), 4)", num(6)},
      {"=IF(IF(A3, FALSE, TRUE), \"inner false\")", txt("inner false")},
  };
  expect_cases(wb, cases);
  // The chosen value is handed on unchanged: a blank stays a blank.
  const auto& l = wb.lower("=IF(TRUE, F1)");
  EXPECT_EQ(logical::if_lazy(l.root.children, wb.ctx("Z100")).value(), Value());
}

TEST(Logical, IfErrorAndIfNa) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=IFERROR(1/0, 5)", num(5)},
      {"=IFNA(1/0, 5)", err(ErrorValue::Div0, value::kDivByZero)},
      {"=IFNA(#N/A, 5)", num(5)},
      {"=IFERROR(2, DATEDIF(1,2,\"YD\"))", num(2)},
      {"=IFERROR(G1, \"caught\")", txt("caught")},
      {"=2*IFERROR(G1, 21)", num(42)},
      {"=IFS(TRUE, IFERROR(F1, 1))", num(0)},  // IFERROR's blank becomes 0 in IFS
  };
  expect_cases(wb, cases);
  const auto& blank = wb.lower("=IFERROR(F1, 5)");
  EXPECT_EQ(logical::iferror_lazy("IFERROR", blank.root.children, wb.ctx("Z100")).value(), Value::empty_result());
  const auto& caught_blank = wb.lower("=IFNA(#N/A, F1)");
  EXPECT_EQ(logical::iferror_lazy("ifna", caught_blank.root.children, wb.ctx("Z100")).value(), Value::empty_result());
  // A refusal is never caught.
  expect_refusal(wb, "=IFERROR(DATEDIF(1,2,\"YD\"), 1)", "DATEDIF unit \"YD\": Excel has no consistent rule for it. The other five units are supported.");
}

TEST(Logical, Ifs) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=IFS(FALSE, 1, TRUE, 2)", num(2)},
      {"=IFS(FALSE, 1)", err(ErrorValue::Na, value::kNoMatch)},
      {"=IFS(A2>9, 1, A2>4, \"mid\", TRUE, DATEDIF(1,2,\"YD\"))", txt("mid")},
      {"=IFS(\"maybe\", 1)", err(ErrorValue::Value, value::kWrongKind)},
      {"=IFS(G1, 1)", err(ErrorValue::Div0)},
      {"=10+IFS(A3, 1, A2, 2)", num(12)},
  };
  expect_cases(wb, cases);
  // A condition without a value is never evaluated.
  const auto& dangling = wb.lower("=IFS(FALSE, 1, DATEDIF(1,2,\"YD\"))");
  EXPECT_TRUE(same_value(logical::ifs_lazy(dangling.root.children, wb.ctx("Z100")).value(), err(ErrorValue::Na)));
}

TEST(Logical, Switch) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=SWITCH(2, 1, \"a\", 2, \"b\")", txt("b")},
      {"=SWITCH(3, 1, \"a\", \"d\")", txt("d")},
      {"=SWITCH(3, 1, \"a\")", err(ErrorValue::Na, value::kNoMatch)},
      {"=SWITCH(F1, 0, \"zero\")", txt("zero")},
      {"=SWITCH(F1, \"\", \"empty text\", \"other\")", txt("other")},
      {"=SWITCH(\"1\", 1, \"x\", \"y\")", txt("y")},
      {"=SWITCH(\"ABC\", \"abc\", \"any case\")", txt("any case")},
      {"=SWITCH(1, #N/A, \"a\", 1, \"b\")", err(ErrorValue::Na)},
      {"=SWITCH(1, 1, \"a\", #N/A, \"b\")", txt("a")},  // no case value read after a match
      {"=SWITCH(2, 1, DATEDIF(1,2,\"YD\"), 2, \"b\")", txt("b")},
      {"=SWITCH(G1, 1, \"a\")", err(ErrorValue::Div0)},
      {"=SWITCH(A2, 5, IFERROR(F1, 1))", num(0)},  // IFERROR's blank result shows 0
      {"=1+SWITCH(A2, 5, C1, 0)", num(2)},
  };
  expect_cases(wb, cases);
}

// The rows, columns and values of an array operand.
void expect_operand_array(const eval::Outcome<Operand>& got, const Array& want, const std::string& what) {
  ASSERT_TRUE(got) << what << " refused: " << got.error().reason;
  const auto* a = got->as<Array>();
  ASSERT_NE(a, nullptr) << what;
  EXPECT_EQ(a->rows, want.rows) << what;
  EXPECT_EQ(a->columns, want.columns) << what;
  EXPECT_TRUE(std::equal(a->cells().begin(), a->cells().end(), want.cells().begin(), want.cells().end(), same_value))
      << what;
}

TEST(Logical, SwitchAsOperand) {
  Workbook wb = logical_book();
  const auto reference = wb.operand("=SWITCH(1, 1, C1:D2)", "Z100");
  ASSERT_TRUE(reference);
  EXPECT_EQ(*reference, Operand::reference(Workbook::area("C1:D2")));
  expect_operand_array(wb.operand("=SWITCH({1,2}, 1, \"a\", 2, \"b\")", "Z100", Entry::Dynamic),
               arr(1, 2, {txt("a"), txt("b")}), "a spreading selector");
  expect_operand_array(wb.operand("=SWITCH({1;2}, 1, {\"x\",\"y\"}, \"z\")", "Z100", Entry::Dynamic),
               arr(2, 2, {txt("x"), txt("y"), txt("z"), txt("z")}), "broadcast selector and result");
  // Element by element, a cell without a match is #N/A and a blank result is 0.
  expect_operand_array(wb.operand("=SWITCH({1,2,3}, 1, IFERROR(F1, 0), 2, \"b\")", "Z100", Entry::Dynamic),
               arr(1, 3, {num(0), txt("b"), err(ErrorValue::Na, value::kNoMatch)}), "no match and a blank");
  expect_operand_array(wb.operand("=SWITCH(2, {1,2}, \"one\", \"other\")", "Z100", Entry::Dynamic),
               arr(1, 2, {txt("other"), txt("one")}), "a spreading case value");
  // A refused argument ends the whole SWITCH once one of its elements is needed.
  const auto refused = wb.operand("=SWITCH({1,2}, 2, DATEDIF(1,2,\"YD\"), \"d\")", "Z100", Entry::Dynamic);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "DATEDIF unit \"YD\": Excel has no consistent rule for it. The other five units are supported.");
}

TEST(Logical, AndOrNot) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=AND(TRUE, C1:C3)", Value::logical(true)},
      {"=AND(D1:D3)", err(ErrorValue::Value)},
      {"=OR(0, \"TRUE\")", Value::logical(true)},
      {"=OR(0, \"maybe\")", Value::logical(false)},  // a single text that is no logical is skipped
      {"=AND(1, 0)", Value::logical(false)},
      {"=OR(C1:C3, FALSE)", Value::logical(true)},
      {"=AND(TRUE, G1)", err(ErrorValue::Div0)},
      {"=AND(G1, #N/A)", err(ErrorValue::Na)},  // a single error wins over one in a range
      {"=OR(\"maybe\")", err(ErrorValue::Value)},
      {"=NOT(0)", Value::logical(true)},
      {"=NOT(\"FALSE\")", Value::logical(true)},
      {"=NOT(#N/A)", err(ErrorValue::Na)},
      {"=NOT(\"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=TRUE()", Value::logical(true)},
      {"=FALSE()", Value::logical(false)},
  };
  expect_cases(wb, cases);
  const std::string long_text = "=AND(TRUE, \"" + std::string(256, 'x') + "\")";
  const auto got = wb.value(long_text, "Z100");
  ASSERT_TRUE(got);
  EXPECT_TRUE(same_value(*got, err(ErrorValue::Na)));
}

TEST(Logical, Xor) {
  Workbook wb = logical_book();
  const FormulaCase cases[] = {
      {"=XOR(TRUE, TRUE, TRUE)", Value::logical(true)},
      {"=XOR(TRUE, TRUE)", Value::logical(false)},
      {"=XOR(E1:E4)", Value::logical(false)},  // the text in the range is skipped
      {"=XOR(\"abc\", TRUE)", Value::logical(true)},
      {"=XOR(\"abc\")", err(ErrorValue::Value, value::kXorText)},
      {"=XOR(F1:F2)", err(ErrorValue::Value)},
      {"=XOR(\"true\", 0)", Value::logical(true)},
      {"=XOR(G1, TRUE)", err(ErrorValue::Div0)},
      {"=XOR(1, (E1:E2))", Value::logical(false)},    // a range stays a range
      {"=XOR(1, -(E1:E2))", err(ErrorValue::Value)},  // several cells met by one formula cell
  };
  expect_cases(wb, cases);
}

// IFNA in the family, as a lifted call reaches it with one value per argument: only #N/A is
// caught, and an empty answer on either side shows as an empty result.
TEST(Logical, IfNaInTheFamily) {
  Workbook wb = logical_book();
  const sheet::Ctx ctx = wb.ctx("Z100");
  const struct {
    Value first, second, want;
  } cases[] = {
      {err(ErrorValue::Na, value::kNoMatch), num(5), num(5)}, {err(ErrorValue::Na), Value(), Value::empty_result()},
      {err(ErrorValue::Div0), num(5), err(ErrorValue::Div0)}, {Value(), num(5), Value::empty_result()},
      {Value::empty_result(), num(5), Value::empty_result()}, {txt("x"), num(5), txt("x")},
  };
  for (const auto& c : cases) {
    const Operand ops[] = {Operand::scalar(c.first), Operand::scalar(c.second)};
    const Value values[] = {c.first, c.second};
    const Value got = logical::dispatch("IFNA", ops, values, ctx);
    EXPECT_TRUE(same_value(got, c.want)) << ::testing::PrintToString(c.first) << " gave "
                                         << ::testing::PrintToString(got);
  }
}

TEST(Logical, XorRangeShape) {
  const auto shape = [](const std::string& text) {
    const auto tree = engine_core::parser::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    return logical::xor_range_shape(*tree);
  };
  using logical::RangeShape;
  EXPECT_EQ(shape("=A1:B2"), RangeShape::Many);
  EXPECT_EQ(shape("=A1:A1"), RangeShape::Single);
  EXPECT_EQ(shape("=A1"), RangeShape::None);
  EXPECT_EQ(shape("=-(A1:A1)%"), RangeShape::Single);
  EXPECT_EQ(shape("=1+A1:A3"), RangeShape::Many);
  EXPECT_EQ(shape("=A1:A1*B1:B1"), RangeShape::Single);
  EXPECT_EQ(shape("=SUM(A1:A3)"), RangeShape::None);
  // Lowering records the same shape bottom-up.
  Workbook wb;
  EXPECT_TRUE(wb.lower("=1+(A1:A3)").root.has(lowered::kXorRangeShape));
  EXPECT_TRUE(wb.lower("=-(A1:A1)").root.has(lowered::kXorSingleCell));
  const auto& plain = wb.lower("=1+A1").root;
  EXPECT_FALSE(plain.has(lowered::kXorRangeShape) || plain.has(lowered::kXorSingleCell));
}

}  // namespace
}  // namespace calc::testing
