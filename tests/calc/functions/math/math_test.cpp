// The math family: the elementary functions with the number result rule and the additive
// aggregates.

#include <cmath>

#include "calc/functions/math/math.h"
#include "family_support.h"

namespace calc::testing {
namespace {

Workbook math_book() {
  Workbook wb = registry_book();
  // A1:A3 = 1, "x", 3; B1:B3 = "a", TRUE, blank; C1:C3 = 10, 20, 30 with labels in D1:D3.
  wb.set("A1", 1);
  wb.set("A2", Value::text("x"));
  wb.set("A3", 3);
  wb.set("B1", Value::text("a"));
  wb.set("B2", Value::logical(true));
  wb.set("C1", 10);
  wb.set("C2", 20);
  wb.set("C3", 30);
  wb.set("D1", Value::text("red"));
  wb.set("D2", Value::text("blue"));
  wb.set("D3", Value::text("red"));
  wb.set("E1", Value::error(ErrorValue::Na));
  return wb;
}

TEST(Math, ElementaryFunctions) {
  Workbook wb = math_book();
  const Value num_domain = err(ErrorValue::Num, value::kDomain);
  const Value overflow = err(ErrorValue::Num, value::kNotFinite);
  const Value div0 = err(ErrorValue::Div0, value::kDivByZero);
  const Value wrong = err(ErrorValue::Value, value::kWrongKind);
  const FormulaCase cases[] = {
      {"=MOD(-3, 2)", num(1)},
      {"=MOD(3, -2)", num(-1)},
      {"=MOD(5, 0)", div0},
      {"=MOD(2^41, 1)", num_domain},
      {"=MOD(2^40, 1)", num(0)},
      {"=MOD(5.5, 2)", num(1.5)},
      {"=MOD(-1E-20, 1)", num(0)},  // the remainder plus the divisor rounds to the divisor
      {"=QUOTIENT(TRUE, 1)", wrong},
      {"=QUOTIENT(-7, 2)", num(-3)},
      {"=QUOTIENT(7, 0)", div0},
      {"=QUOTIENT(\"9\", 2)", num(4)},
      {"=DELTA(#N/A, #DIV/0!)", err(ErrorValue::Div0)},
      {"=DELTA(5)", num(0)},
      {"=DELTA(0)", num(1)},
      {"=DELTA(2, 2)", num(1)},
      {"=DELTA(TRUE, 1)", wrong},
      {"=GESTEP(5, 5)", num(1)},
      {"=GESTEP(4, 5)", num(0)},
      {"=GESTEP(-1)", num(0)},
      {"=LOG(8, 1)", div0},
      {"=LOG(-1, 1)", num_domain},
      {"=LOG(8, -2)", num_domain},
      {"=LOG(100)", num(2)},
      {"=LOG(8, 2)", num(3)},
      {"=LOG10(0)", num_domain},
      {"=LN(0)", num_domain},
      {"=LN(1)", num(0)},
      {"=EXP(1000)", overflow},
      {"=EXP(-1000)", num(0)},
      {"=EXP(0)", num(1)},
      {"=SQRT(-0)", num(0)},
      {"=SQRT(-1)", num_domain},
      {"=SQRT(16)", num(4)},
      {"=SIGN(-0)", num(0)},
      {"=SIGN(-2.5)", num(-1)},
      {"=ABS(-2.5)", num(2.5)},
      {"=ABS(\"-3\")", num(3)},
      {"=ABS(\"abc\")", wrong},
      {"=ABS(E1)", err(ErrorValue::Na)},
      {"=POWER(2, 10)", num(1024)},
      {"=POWER(0, -1)", div0},
      {"=POWER(-2, 3)", num(-8)},
      {"=POWER(\"2\", TRUE)", num(2)},
      {"=NOMINAL(0, 4)", num_domain},
      {"=NOMINAL(0.1, 0.5)", num_domain},
      {"=NOMINAL(0.1, TRUE)", wrong},
      {"=NOMINAL(0.1, 1)", num(0.10000000000000009)},
  };
  expect_cases(wb, cases);
  const auto nominal = wb.value("=NOMINAL(0.1, 4.9)", "Z100");
  ASSERT_TRUE(nominal);
  EXPECT_EQ(*nominal, num(4 * (std::pow(1.1, 0.25) - 1)));
}

TEST(Math, AdditiveAggregates) {
  Workbook wb = math_book();
  const FormulaCase cases[] = {
      {"=SUM(0.1, 0.2, -0.3)", num(0)},  // the residue 5.55e-17 is below 8 units in the last place
      {"=SUM(A1:A3)", num(4)},           // text in a range is skipped
      {"=SUM(A1:A3, \"2\", TRUE)", num(7)},
      {"=SUM(\"abc\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=SUM(A1:A3, E1)", err(ErrorValue::Na)},
      {"=SUM(B1:B3)", num(0)},
      {"=PRODUCT(B1:B3)", num(0)},  // no number at all
      {"=PRODUCT(2, 3, \"4\")", num(24)},
      {"=PRODUCT(1E200, 1E200)", err(ErrorValue::Num, value::kNotFinite)},
      {"=SUMSQ(1, 2, 3)", num(14)},
      {"=SUMSQ(A1:A3)", num(10)},
      {"=SUM(1E308, 1E308)", err(ErrorValue::Num, value::kNotFinite)},
      {"=SUMIF(D1:D3, \"red\", C1:C3)", num(40)},
      {"=SUMIF(C1:C3, \">15\")", num(50)},
      {"=SUMIFS(C1:C3, D1:D3, \"red\", C1:C3, \"<25\")", num(10)},
  };
  expect_cases(wb, cases);
}

}  // namespace
}  // namespace calc::testing
