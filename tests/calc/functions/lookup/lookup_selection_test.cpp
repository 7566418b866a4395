// XLOOKUP and CHOOSE: a selected range stays a reference, only the arguments needed are
// evaluated (each at most once), and index arrays broadcast.

#include <gtest/gtest.h>

#include <string>

#include "calc/functions/lookup/lookup_selection.h"
#include "lookup_support.h"

namespace calc {
namespace {

using namespace testing;  // the workbook and value helpers of the calc tests

// The operand without the marks selecting functions set on arrays.
Operand plain(const Operand& op) {
  // Only arrays carry the marks, so references and single values are returned as they came. The
  // marks are cleared on a copy, leaving the operand under test unchanged, and the result can be
  // compared with expected arrays written without marks.
  if (const auto* a = op.as<Array>()) {
    Array p = *a;
    p.first_cell_input = p.passed_on = p.single_value = false;
    return Operand::array(std::move(p));
  }
  return op;
}

struct OperandCase {
  const char* formula;
  Operand want;
};

// Compares operands rather than displayed values, so a reference to B2 and the text stored in B2
// count as different results. The formulas are evaluated as if in H1.
void expect_operands(LookupBook& book, const std::vector<OperandCase>& cases, Entry entry = Entry::Plain) {
  for (const OperandCase& c : cases) {
    const auto got = book.operand_of(c.formula, "H1", entry);
    if (!got) {
      ADD_FAILURE() << c.formula << " was refused: " << got.error().reason;
      // Moves on after recording the failure: the result holds no operand to compare, and the
      // remaining formulas should still be tried.
      continue;
    }
    EXPECT_EQ(plain(*got), c.want) << c.formula;
  }
}

// The framework builds a new fixture for each test, so every test starts from the same cells.
class XLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A1:A3 keys 2, 5, 2 beside B1:B3; A5:C5 keys in a row over A6:C8.
    book.fill({{"A1", num(2)},
               {"A2", num(5)},
               {"A3", num(2)},
               {"B1", txt("b1")},
               {"B2", txt("b2")},
               {"B3", txt("b3")},
               {"A5", num(1)},
               {"B5", num(2)},
               {"C5", num(3)}});
    // Each cell of A6:C8 holds its own address as text, for example "B7" in B7. Column C above row
    // 5 and cell B4 stay blank.
    for (const char* c : {"A", "B", "C"})
      for (int r = 6; r <= 8; ++r)
        book.set(std::string(c) + std::to_string(r), txt((std::string(c) + std::to_string(r)).c_str()));
  }
  LookupBook book;
};

TEST_F(XLookup, ResultsStayReferences) {
  // The keys 2, 5, 2 contain a duplicate, so the direction shows: 2 gives B1 going forward and B3
  // with search mode -1. For the missing 4, match mode 1 takes the next larger key, 5, hence B2,
  // and -1 takes the next smaller, 2, hence B1, or B3 in reverse. Keys in a row select a column,
  // so B5 gives B6:B8. Results picked from an array constant are an array, or a plain value when
  // one element is left.
  expect_operands(book,
                  {
                      {"=XLOOKUP(5, A1:A3, B1:B3)", ref("B2")},
                      {"=XLOOKUP(2, A5:C5, A6:C8)", ref("B6:B8")},
                      {"=XLOOKUP(2, A1:A3, B1:B3, , , -1)", ref("B3")},
                      {"=XLOOKUP(2, A1:A3, B1:B3, , , 2)", ref("B1")},
                      {"=XLOOKUP(2, A1:A3, A1:C3)", ref("A1:C1")},
                      {"=XLOOKUP(4, A1:A3, B1:B3, , 1)", ref("B2")},
                      {"=XLOOKUP(4, A1:A3, B1:B3, , -1)", ref("B1")},
                      {"=XLOOKUP(4, A1:A3, B1:B3, , -1, -1)", ref("B3")},
                      {"=XLOOKUP(9, A1:A3, B1:B3, A6:A7)", ref("A6:A7")},
                      {"=XLOOKUP(2, {1,2,3}, {10,20,30})", Operand::scalar(num(20))},
                      {"=XLOOKUP(2, {1;2;3}, {10,11;20,21;30,31})", Operand::array(arr(1, 2, {num(20), num(21)}))},
                      {"=XLOOKUP(\"x\", \"x\", 7)", Operand::scalar(num(7))},
                  });
  // The cell shows the selected cell; a range can be built on the reference.
  expect_values(book, {{"=XLOOKUP(5, A1:A3, B1:B3)", txt("b2")}});
  const auto joined = book.operand_of("=XLOOKUP(5, A1:A3, B1:B3):B3");
  ASSERT_TRUE(joined) << joined.error().reason;
  // The range operator needs a reference on its left, so this would fail if XLOOKUP gave the text
  // "b2" instead of B2.
  EXPECT_EQ(*joined, ref("B2:B3"));
}

TEST_F(XLookup, ErrorsAndModes) {
  // Bad modes are reported before the fallback is considered: mode 5 gives #VALUE!, not "exact
  // only". Match mode is read before search mode, so #DIV/0! wins over #N/A, while a valid "-1"
  // lets the #N/A through. A blank cell as search mode is refused, though leaving the argument out
  // is fine. Wildcards can't be combined with search modes 2 and -2. An empty fallback after a
  // trailing comma is the same as none.
  expect_operands(
      book, {
                {"=XLOOKUP(9, A1:A3, B1:B3, \"none\")", Operand::scalar(txt("none"))},
                {"=XLOOKUP(9, A1:A3, B1:B3,)", Operand::scalar(kNoMatch)},
                {"=XLOOKUP(9, A1:A3, B1:B3)", Operand::scalar(kNoMatch)},
                {"=XLOOKUP(2, A1:A3, B1:B4)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A1:B3, C1:C3)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A5:C5, A6:B8)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(\"a?\", A1:A3, B1:B3, , 2, 2)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(\"a?\", A1:A3, B1:B3, , 2, -2)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , 0, 0)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , 0, 3)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(4, A1:A3, B1:B3, \"exact only\", 5)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , 12)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , \"x\")", Operand::scalar(err(ErrorValue::Value, value::kWrongKind))},
                {"=XLOOKUP(4, A1:A3, B1:B3, , \"-1\")", ref("B1")},
                {"=XLOOKUP(2, A1:A3, B1:B3, , \"-1\", #N/A)", Operand::scalar(err(ErrorValue::Na))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , #DIV/0!, #N/A)", Operand::scalar(err(ErrorValue::Div0))},
                {"=XLOOKUP(2, A1:A3, B1:B3, , TRUE, Z99)", Operand::scalar(err(ErrorValue::Value))},
                {"=XLOOKUP(#NUM!, A1:A3, B1:B3)", Operand::scalar(err(ErrorValue::Num))},
                {"=XLOOKUP(2, #REF!, B1:B3)", Operand::scalar(err(ErrorValue::Ref))},
                {"=XLOOKUP(2, (A1:A2,A3), B1:B3)", Operand::scalar(kNoMatch)},
                {"=XLOOKUP(2, A1:A3, (B1:B2,B3))", Operand::scalar(kNoMatch)},
            });
}

TEST_F(XLookup, TheFallbackIsEvaluatedOnlyWhenNothingMatches) {
  // The counts are shared between tests, so they are cleared before the first formula.
  test_calls().clear();
  expect_operands(book, {{"=XLOOKUP(5, A1:A3, B1:B3, ABS(-1))", ref("B2")}});
  EXPECT_EQ(test_calls()["ABS"], 0);
  expect_operands(book, {{"=XLOOKUP(6, A1:A3, B1:B3, ABS(-1))", Operand::scalar(num(1))}});
  // Not cleared in between, so the count covers both formulas: 0 for the match on 5 and 1 for the
  // missing 6.
  EXPECT_EQ(test_calls()["ABS"], 1);
}

TEST(Choose, Table) {
  LookupBook book;
  book.fill({{"B1", num(1)}, {"C1", num(2)}, {"D1", num(3)}, {"E1", num(4)}});
  // The 1/0 row passes because the third alternative isn't evaluated. A single index is cut to a
  // whole number, 2.9 to 2. With an index array a bad index spoils its own element alone: {1,3}
  // over two alternatives gives 1 and #VALUE!. For {1,2} with {1,2,3} and 9, the result is 1 by 3:
  // element 1 comes from the array, element 2 is the 9, and element 3 has no index, hence #N/A. A
  // blank A1 becomes 0 inside an array.
  expect_operands(book,
                  {
                      {"=CHOOSE(2, A1, B1:B3, 1/0)", ref("B1:B3")},
                      {"=CHOOSE(0, 1, 2)", Operand::scalar(err(ErrorValue::Value))},
                      {"=CHOOSE(3, 1, 2)", Operand::scalar(err(ErrorValue::Value))},
                      {"=CHOOSE(2.9, 1, 2)", Operand::scalar(num(2))},
                      {"=CHOOSE(TRUE, \"a\", \"b\")", Operand::scalar(txt("a"))},
                      {"=CHOOSE(\"2\", \"a\", \"b\")", Operand::scalar(txt("b"))},
                      {"=CHOOSE(\"x\", \"a\", \"b\")", Operand::scalar(err(ErrorValue::Value, value::kWrongKind))},
                      {"=CHOOSE(Z99, \"a\", \"b\")", Operand::scalar(err(ErrorValue::Value))},
                      {"=CHOOSE(#N/A, 1, 2)", Operand::scalar(err(ErrorValue::Na))},
                      {"=CHOOSE(1, {1,2})", Operand::array(arr(1, 2, {num(1), num(2)}))},
                      // Index arrays: broadcast to the largest shape; outside an input #N/A (detail 0).
                      {"=CHOOSE({1,2}, 10, 20)", Operand::array(arr(1, 2, {num(10), num(20)}))},
                      {"=CHOOSE({1;2}, {1,2}, {3,4})", Operand::array(arr(2, 2, {num(1), num(2), num(3), num(4)}))},
                      {"=CHOOSE({1,3}, 1, 2)", Operand::array(arr(1, 2, {num(1), err(ErrorValue::Value)}))},
                      {"=CHOOSE({1,2}, A1, B1)", Operand::array(arr(1, 2, {num(0), num(1)}))},
                      {"=CHOOSE({1,2}, {1,2,3}, 9)", Operand::array(arr(1, 3, {num(1), num(9), err(ErrorValue::Na)}))},
                      {"=CHOOSE({1,#N/A}, 1, 2)", Operand::array(arr(1, 2, {num(1), err(ErrorValue::Na)}))},
                  });
  // Excel's values for CHOOSE over a range, a cell and a constant; the first spilled.
  expect_values(book, {{"=CHOOSE(3,B1:D1,E1,12)", num(12)}, {"=CHOOSE(2, B1:D1,E1,11)", num(4)}}, "A1");
  const auto spilled = book.operand_of("=CHOOSE(1,B1:D1,E1,11)", "A3", Entry::Dynamic);
  ASSERT_TRUE(spilled) << spilled.error().reason;
  // Spilling doesn't turn the chosen range into an array; the operand is still the reference
  // B1:D1.
  EXPECT_EQ(*spilled, ref("B1:D1"));
  // In a cell that wants one value, an index array gives its top-left.
  expect_values(book, {{"=CHOOSE({2,1}, 10, 20)", num(20)}});
}

TEST(Choose, ArraysAreMarkedAndAlternativesEvaluatedOnce) {
  LookupBook book;
  const auto one = book.operand_of("=CHOOSE(1, {1,2})");
  // Both checks are needed, and in this order, before the pointer is used below: the evaluation
  // must succeed and the operand must be an array.
  ASSERT_TRUE(one && one->as<Array>());
  // The marks are read from the raw operand, because plain() would have cleared them.
  EXPECT_TRUE(one->as<Array>()->first_cell_input && one->as<Array>()->passed_on);
  const auto many = book.operand_of("=CHOOSE({1,2}, 10, 20)");
  ASSERT_TRUE(many && many->as<Array>());
  EXPECT_TRUE(many->as<Array>()->first_cell_input && many->as<Array>()->passed_on);
  EXPECT_FALSE(many->as<Array>()->single_value);

  test_calls().clear();
  // The index names alternative 1 three times and 2 once, giving 1, 1, 2, 1. ABS must still run
  // only twice, so a value already computed has to be reused for the repeated index.
  const auto picked = book.operand_of("=CHOOSE({1,1,2,1}, ABS(-1), ABS(-2), ABS(-3))");
  ASSERT_TRUE(picked) << picked.error().reason;
  EXPECT_EQ(plain(*picked), Operand::array(arr(1, 4, {num(1), num(1), num(2), num(1)})));
  EXPECT_EQ(test_calls()["ABS"], 2) << "each named alternative once, the third never";
  test_calls().clear();
  ASSERT_TRUE(book.operand_of("=CHOOSE(2, ABS(-1), ABS(-2), ABS(-3))"));
  // A single index takes the same care: of three alternatives, just ABS(-2) runs.
  EXPECT_EQ(test_calls()["ABS"], 1);
}

}  // namespace
}  // namespace calc
