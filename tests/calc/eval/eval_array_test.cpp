// Array evaluation: broadcasting operators, array constants, references read whole, the
// root of an array formula, functions lifted over arrays, the admitted-array functions, and
// the bound on the size of every array the engine builds.

#include "eval_support.h"

namespace calc::testing {
namespace {

using eval::Outcome;

// Compares contents and shape only: the three marks on the copy are cleared first, and expected
// arrays are built without them. A test about the marks themselves has to look at the raw result
// instead. The ASSERT leaves only this helper, so after a refusal the caller's loop goes on to its
// next case.
void expect_array(const Outcome<Array>& got, const Array& want, const std::string& what) {
  ASSERT_TRUE(got) << what << ": refused with " << got.error().reason;
  Array plain = *got;
  plain.first_cell_input = plain.passed_on = plain.single_value = false;
  EXPECT_EQ(plain, want) << what;
}

// Expected cells are listed row by row. A side of length one is repeated, so {1,2,3}+{10;20}
// becomes 2 by 3, with 1+10, 2+10, 3+10 in the first row and the same plus 20 in the second. A
// longer side is not repeated: {1,2}+{1,2,3} has no left value in column three and gives #N/A
// there. The short row of {1,2;3} is filled with #N/A in the same way.
TEST(ArrayEvaluation, Broadcasting) {
  Workbook wb;
  const struct {
    const char* formula;
    Array want;
  } cases[] = {
      {"={1,2,3}+{10;20}", arr(2, 3, {num(11), num(12), num(13), num(21), num(22), num(23)})},
      {"={1,2}+{1,2,3}", arr(1, 3, {num(2), num(4), err(ErrorValue::Na)})},
      {"=-{1,\"a\",TRUE}", arr(1, 3, {num(-1), err(ErrorValue::Value, value::kWrongKind), num(-1)})},
      {"={1,2}%", arr(1, 2, {num(0.01), num(0.02)})},
      {"=+A1", arr(1, 1, {Value::empty_result()})},
      {"={1,2;3}", arr(2, 2, {num(1), num(2), num(3), err(ErrorValue::Na)})},
      {"=({1;2}&\"x\")", arr(2, 1, {txt("1x"), txt("2x")})},
  };
  for (const auto& c : cases) expect_array(wb.array(c.formula), c.want, c.formula);
}

// A1:A3 holds 1, 2, 3. Entered as an array formula the range is read whole. In a plain formula
// only the cell in the formula's own row counts, so from C2 the result is A2*2 = 4, and from C9,
// which is below the range, it is #VALUE!.
TEST(ArrayEvaluation, ReferencesReadWholeOnlyInArrayEvaluation) {
  Workbook wb;
  for (int r = 1; r <= 3; ++r) wb.set("A" + std::to_string(r), r);
  expect_array(wb.array("=A1:A3*2", "C2", Entry::Cse), arr(3, 1, {num(2), num(4), num(6)}), "array formula");
  expect_array(wb.array("=A1:A3*2", "C2"), arr(1, 1, {num(4)}), "a single cell meets its row");
  expect_array(wb.array("=A1:A3*2", "C9"), arr(1, 1, {err(ErrorValue::Value)}), "no cell in its row");
  expect_array(wb.array("=(A1,A2)"), arr(1, 1, {err(ErrorValue::Value)}), "a union is no array");
}

TEST(ArrayEvaluation, ArrayResultKeepsTheTopLevelRuleForSingleValues) {
  Workbook wb;
  wb.set("A1", 1);
  wb.set("A2", 0.9);
  wb.set("B1", 0.9);
  wb.set("B2", 0.1);
  // Goes straight to array_result, so the final flag is passed by hand and the marks on the result
  // stay visible to the checks below.
  const auto root = [&](const std::string& formula, bool final) {
    const auto& l = wb.lower(formula);
    return eval_array::array_result(l.root, wb.ctx("D1", Entry::Cse), final);
  };
  // Element by element the parenthesised and the plain sum agree.
  const auto grouped = root("=(A1:A2-B1:B2)", true);
  const auto flat = root("=A1:A2-B1:B2", true);
  ASSERT_TRUE(grouped && flat);
  // The elements are 1-0.9 and 0.9-0.1, about 0.1 and 0.8. Neither is a residue near zero, so the
  // parentheses make no difference here.
  EXPECT_EQ(grouped->cells()[0], flat->cells()[0]);
  EXPECT_EQ(grouped->cells()[1], flat->cells()[1]);
  // With single cells only the formula's own outermost operator cancels a residue.
  const auto single_grouped = root("=(A1-A2-B2)", true);
  const auto single_flat = root("=A1-A2-B2", true);
  ASSERT_TRUE(single_grouped && single_flat);
  // Read from the raw result, because expect_array would clear this mark before comparing.
  EXPECT_TRUE(single_flat->single_value);
  // In doubles 1-0.9-0.1 leaves about -2.8E-17. Inside the parentheses the last subtraction is not
  // the outermost operation, so the residue stays; without them it is cancelled to exactly 0.
  EXPECT_NE(single_grouped->first(), num(0));
  EXPECT_EQ(single_flat->first(), num(0));
}

TEST(ArrayEvaluation, ArrayLiterals) {
  Workbook wb;
  namespace ast = engine_core::ast;
  // The parser never builds {}; a compiler could.
  auto empty = std::make_shared<const ast::Expr>(ast::Array{});
  // The tree is lowered by hand because no formula text can produce an empty literal.
  const auto l = lowered::Lowered::build(empty, wb.names(), 0);
  const auto refused = eval_array::array_literal(l.root, wb.ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "empty array literal");
  // A root of another kind is refused with its own reason, not read as a 1x1 literal.
  const auto& n = wb.lower("=1");
  EXPECT_EQ(eval_array::array_literal(n.root, wb.ctx()).error().reason, "not an array literal");
  // One element that the engine refuses makes the whole literal refused. No error value is put in
  // its place, and the reason names the reference.
  const auto inner = wb.array("={1,Table1[A]}");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().reason, "structured reference Table1[[A]]");
}

TEST(ArrayEvaluation, ConditionalsOverArrays) {
  Workbook wb;
  // Each position picks for itself: TRUE takes 1 from the first array, FALSE takes 20 from the
  // second.
  expect_array(wb.array("=IF({TRUE,FALSE},{1,2},{10,20})"), arr(1, 2, {num(1), num(20)}), "IF");
  // A1 was never set, so the fallback taken for the second element is an empty cell, and it shows
  // as 0 within the array.
  expect_array(wb.array("=IFERROR({1,#N/A},A1)", "C1", Entry::Cse), arr(1, 2, {num(1), num(0)}), "IFERROR");
  expect_array(wb.array("=IFS({TRUE,FALSE},1,{FALSE,FALSE},2)"),
               arr(1, 2, {num(1), err(ErrorValue::Na, value::kNoMatch)}), "IFS");
  // The argument count is checked before any condition can win: {TRUE} would already have picked
  // 1.
  expect_array(wb.array("=IFS({TRUE},1,TRUE)"), arr(1, 1, {err(ErrorValue::Value, value::kArgCount)}),
               "IFS with a dangling condition is a count error");
}

// Functions that take single values are run once per position, with the broadcasting rules of the
// operators. ROUND({1,2;3,4},{0;1;2}) has three rows because of its second argument, and the third
// row is #N/A because the first argument has only two. An unreadable element, such as "a" in ABS,
// spoils only its own position.
TEST(LiftedCalls, ElementByElement) {
  Workbook wb;
  const struct {
    const char* formula;
    Array want;
  } cases[] = {
      {"=ROUND({1.25,2.35},1)", arr(1, 2, {num(1.3), num(2.4)})},
      {"=ROUND({1;2},{0,1,2})", arr(2, 3, {num(1), num(1), num(1), num(2), num(2), num(2)})},
      {"=ROUND({1,2;3,4},{0;1;2})",
       arr(3, 2, {num(1), num(2), num(3), num(4), err(ErrorValue::Na), err(ErrorValue::Na)})},
      {"=ABS({-1,\"a\"})", arr(1, 2, {num(1), err(ErrorValue::Value, value::kWrongKind)})},
      {"=SUM({1,2,3})", arr(1, 1, {num(6)})},
  };
  for (const auto& c : cases) expect_array(wb.array(c.formula), c.want, c.formula);
  // SUM keeps its collection whole: evaluated once, not per element.
  EXPECT_EQ(test_calls()["SUM"], 1);
  const auto plain = wb.value("=ROUND({1.25,2.35},1)");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, num(1.3)) << "a plain cell shows the lifted call's top-left";
}

// The same lowered call is evaluated under two contexts, so the difference in the results comes
// from the context alone. From C2 a plain formula sees A2, which is 2.
TEST(LiftedCalls, ArgumentsReadAsOneValue) {
  Workbook wb;
  wb.set("A1", 1);
  wb.set("A2", 2);
  // An element-wise argument outside array evaluation is one value: the cell of the row.
  const auto& l = wb.lower("=ABS(A1:A2)");
  const auto a = eval_array::eval_array_call(l.root, wb.ctx("C2"));
  expect_array(a, arr(1, 1, {num(2)}), "a range meets the formula's row outside array evaluation");
  auto in_array = wb.ctx("C2", Entry::Cse);
  expect_array(eval_array::eval_array_call(l.root, in_array), arr(2, 1, {num(1), num(2)}), "read whole");
}

// Column B is left empty, so the numbers expected here are the lookup argument as the function
// received it: 1 is the top-left of {1;2}, and 20 is A2, met from row 2.
TEST(LiftedCalls, OneValueParameters) {
  Workbook wb;
  for (int r = 1; r <= 3; ++r) wb.set("A" + std::to_string(r), 10.0 * r);
  const auto& l = wb.lower("=VLOOKUP({1;2},A1:B5,2,FALSE)");
  expect_array(eval_array::eval_array_call(l.root, wb.ctx("D1")), arr(1, 1, {num(1)}), "its top-left, one result");
  auto lambda = wb.ctx("D1");
  // Only this field differs from the call above, and it turns the quiet use of the top-left value
  // into a #VALUE! error.
  lambda.lambda_array = 1;
  expect_array(eval_array::eval_array_call(l.root, lambda), arr(1, 1, {err(ErrorValue::Value, value::kWrongKind)}),
               "under the lambda-array mark");
  const auto& r = wb.lower("=VLOOKUP(A1:A3,A1:B5,2,FALSE)");
  expect_array(eval_array::eval_array_call(r.root, wb.ctx("D2")), arr(1, 1, {num(20)}), "a range meets the row");
}

// SQRTPI does not fall back on the formula's row: C2 shares a row with A1:A3 and still gets
// #VALUE!. A single cell is accepted, and an array constant is lifted to one result per element.
TEST(LiftedCalls, DirectRangesWhereOneNumberIsExpected) {
  Workbook wb;
  wb.set("A1", 1);
  expect_array(wb.array("=SQRTPI(A1:A3)", "C2"), arr(1, 1, {err(ErrorValue::Value)}), "a range given directly");
  expect_array(wb.array("=SQRTPI(A1)", "C2"), arr(1, 1, {num(std::sqrt(3.141592653589793))}), "one cell");
  const auto two = wb.array("=SQRTPI({1,4})", "C2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->columns, 2u);
  // TAKE hands on part of a range, and that counts as a range given directly, not as an array to
  // lift over.
  EXPECT_EQ(wb.array("=SQRTPI(TAKE(A1:A9,2))").value(), arr(1, 1, {err(ErrorValue::Value)}))
      << "a slice given directly";
}

TEST(LiftedCalls, AdmittedArrays) {
  Workbook wb;
  // An omitted argument is not a missing one: the empty first place gives #N/A, while a call with
  // one argument in all gives the count error below.
  const auto v = wb.operand("=RANDBETWEEN(, 5)");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Operand::scalar(err(ErrorValue::Na)));
  const auto count = wb.operand("=RANDBETWEEN(1)");
  EXPECT_EQ(*count, Operand::scalar(err(ErrorValue::Value, value::kArgCount)));
  // WEEKNUM over a range answers element by element: blank cells are serial 0, week 0.
  const auto weeks = wb.operand("=WEEKNUM(A1:A3)", "C1", Entry::Cse);
  ASSERT_TRUE(weeks);
  // The pointer is null when the operand is not an array, so it is tested before it is read.
  const auto* a = weeks->as<Array>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, arr(3, 1, {num(0), num(0), num(0)}));
}

TEST(ArrayBounds, BroadcastingAndLiftingRefuseHugeResults) {
  Workbook wb;
  // 5000 rows by 1000 columns: more than 4,194,304 values.
  wb.set("A5000", 1);
  // ALL is column 1000. Ranges are read only up to their last value, so without these two far
  // cells the ranges below would shrink and nothing would be refused.
  wb.set("ALL1", 1);
  // The operator, the lifted call and IF must all refuse with the same words.
  const std::string refusal = "an array of 5000 rows by 1000 columns is larger than this engine builds at once";
  const struct {
    const char* formula;
  } cases[] = {{"=A1:A5000+A1:ALL1"}, {"=ROUND(A1:A5000,A1:ALL1)"}, {"=IF(A1:A5000,A1:ALL1,0)"}};
  for (const auto& c : cases) {
    const auto a = wb.array(c.formula, "B2", Entry::Cse);
    ASSERT_FALSE(a) << c.formula;
    EXPECT_EQ(a.error().reason, refusal) << c.formula;
  }
  // Ranges are read only as far as they hold values, whole columns or not, so they stay within
  // the bound and keep their whole shape.
  for (const char* range : {"=A:E", "=A1:E1000000"}) {
    const auto columns = wb.array(range, "B2", Entry::Cse);
    ASSERT_TRUE(columns) << range;
    EXPECT_EQ(columns->rows, 5000u) << range;
    EXPECT_EQ(columns->full_columns(), 5u) << range;
  }
  // The trimmed row count is 5000, but the size the range was written with is still known.
  EXPECT_EQ(wb.array("=A1:E1000000", "B2", Entry::Cse)->full_rows(), 1000000u);
  // The bound itself is allowed: 2048 by 2048 is exactly 4,194,304, and one more row is too many.
  EXPECT_FALSE(eval_array::too_large(2048, 2048));
  EXPECT_TRUE(eval_array::too_large(2049, 2048));
  // The product is 2^80, which wraps to 0 in 64 bits and would then pass as small.
  EXPECT_TRUE(eval_array::too_large(std::uint64_t{1} << 40, std::uint64_t{1} << 40)) << "no overflow";
}

// A refusal is no cell error. It has to leave the broadcast and the lifted call with its reason
// unchanged, and must not become an error element in the result.
TEST(ArrayEvaluation, RefusalsPassThrough) {
  Workbook wb;
  const auto a = wb.array("={1,2}+X");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().reason, "defined name X");
  const auto lifted = wb.array("=ROUND(DATEDIF(A1:A3,A1:A3,\"YD\"),1)");
  ASSERT_FALSE(lifted);
  EXPECT_EQ(lifted.error().reason, "DATEDIF unit \"YD\": Excel has no consistent rule for it. The other five units are supported.");
}

}  // namespace
}  // namespace calc::testing
