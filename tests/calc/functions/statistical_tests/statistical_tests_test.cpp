// The statistical tests and PERCENTRANK: reading whole ranges before anything else, degrees
// of freedom from the argument's shape, and the stated edge cases.

#include "calc/functions/statistical_tests/statistical_tests.h"

#include <cmath>

#include "family_support.h"

namespace calc::testing {
namespace {

Workbook tests_book() {
  Workbook wb = registry_book();
  // A1:A4 = 1, "t", 3, 4; B1:B3 = 1, blank, 3; C1 = #N/A; D1:E2 a 2×2 block.
  wb.set("A1", 1);
  wb.set("A2", Value::text("t"));
  wb.set("A3", 3);
  wb.set("A4", 4);
  wb.set("B1", 1);
  wb.set("B3", 3);
  wb.set("C1", Value::error(ErrorValue::Na));
  wb.set("D1", 10);
  wb.set("E1", 20);
  wb.set("D2", 30);
  wb.set("E2", 40);
  return wb;
}

TEST(StatisticalTests, PercentRank) {
  Workbook wb = tests_book();
  const FormulaCase cases[] = {
      {"=PERCENTRANK({1,2,3,4}, 2)", num(0.333)},
      {"=PERCENTRANK({1,2,3,4}, 2.5)", num(0.5)},
      {"=PERCENTRANK.EXC({1,2,3,4}, 2)", num(0.4)},
      {"=PERCENTRANK.INC({1,2,3,4}, 2, 5)", num(0.33333)},
      {"=PERCENTRANK({1,2,3,4}, 5)", kNa},
      {"=PERCENTRANK({1,2,3,4}, 2, 0)", kNum},
      {"=PERCENTRANK({1,2,3,4}, 2, 1E+300)", err(ErrorValue::Num, value::kNotFinite)},
      {"=PERCENTRANK({5}, 5)", err(ErrorValue::Num, value::kNotFinite)},
      {"=PERCENTRANK(A1:A4, 3)", num(0.5)},
      {"=PERCENTRANK(A1:C1, 1)", kNa},
      {"=PERCENTRANK(\"x\", 1, #DIV/0!)", kDiv0},
  };
  expect_cases(wb, cases);
}

TEST(StatisticalTests, Prob) {
  Workbook wb = tests_book();
  const FormulaCase cases[] = {
      {"=PROB({1,2}, {0.5,0.5}, 2)", num(0.5)},
      {"=PROB({1,2}, {0.5,0.6}, 2)", kNum},
      {"=PROB({1,2}, {0.5,0.5}, 1, 2)", num(1)},
      {"=PROB({1,2}, {0.5,0.5}, 2, 1)", num(0)},
      {"=PROB({1,2}, {1}, 2)", kNa},
      {"=PROB(C1, {0.5,0.6}, 2)", kNa},
  };
  expect_cases(wb, cases);
}

TEST(StatisticalTests, ChiSquareTest) {
  Workbook wb = tests_book();
  const FormulaCase cases[] = {
      {"=CHISQ.TEST(B1:B3, {1;2;3})", err(ErrorValue::Value)},
      {"=CHISQ.TEST({1,2}, {1,0})", kDiv0},
      {"=CHISQ.TEST({1,2}, {1,2,3})", kNa},
      {"=CHISQ.TEST(1, 1)", kNa},
      {"=CHITEST(C1, #DIV/0!)", kNa},
  };
  expect_cases(wb, cases);
  // One row of three pairs: df = 2; a 2 × 2 block: df = 1.
  auto p = [&](const char* f) { return *wb.value(f, "Z100")->as<double>(); };
  EXPECT_NEAR(p("=CHISQ.TEST({10,20,30}, {20,20,20})"), std::exp(-5.0), 1e-15);
  EXPECT_NEAR(p("=CHISQ.TEST(D1:E2, {20,20;20,20})"), 4.3204630578274968e-08, 1e-20);
  EXPECT_NEAR(p("=CHISQ.TEST(D1:E1, D2:E2)"), 1.3621872098901464e-06, 1e-18);
}

TEST(StatisticalTests, FAndTTests) {
  Workbook wb = tests_book();
  const FormulaCase cases[] = {
      {"=F.TEST({1}, {1,2,3})", kDiv0},
      {"=F.TEST({2,2,2}, {1,2,3})", kDiv0},
      {"=F.TEST(C1, {1,2})", kNa},
      {"=T.TEST({1,2,3}, {2,3,4}, 3, 1)", kNum},
      {"=T.TEST({1,2,3}, {2,3,4}, 1, 4)", kNum},
      {"=T.TEST({1,2,3}, {2,3}, 2, 1)", kNa},
      {"=T.TEST({1,2,3}, {2,3,4}, 2, 1)", kDiv0},
      {"=T.TEST({1}, {2,3,4}, 2, 2)", kDiv0},
  };
  expect_cases(wb, cases);
  const auto p = wb.value("=TTEST({1,2,3}, {2,3,5}, 2.9, 1.5)", "Z100");
  ASSERT_TRUE(p && p->as<double>());
  EXPECT_NEAR(*p->as<double>(), 0.05719095841793663, 1e-14);
}

}  // namespace
}  // namespace calc::testing
