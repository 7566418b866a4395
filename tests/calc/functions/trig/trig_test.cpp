// The trigonometric and hyperbolic functions: their bounds, divisions by zero and the
// explicit formulas, and a table of values checked against 50-digit references.

#include <cmath>

#include "calc/functions/trig/trig.h"
#include "family_support.h"
#include "table_support.h"

namespace calc::testing {
namespace {

TEST(Trig, EdgeCases) {
  Workbook wb = registry_book();
  wb.set("A1", Value::error(ErrorValue::Ref));
  const Value domain = err(ErrorValue::Num, value::kDomain);
  const Value overflow = err(ErrorValue::Num, value::kNotFinite);
  const Value div0 = err(ErrorValue::Div0, value::kDivByZero);
  const FormulaCase cases[] = {
      {"=SIN(134217728)", domain},
      {"=SIN(134217727.9)", num(std::sin(134217727.9))},
      {"=COS(-134217728)", domain},
      {"=TAN(2^27)", domain},
      {"=COT(0)", div0},
      {"=CSC(0)", div0},
      {"=SEC(0)", num(1)},
      {"=SEC(2^27)", domain},
      {"=COSH(710)", overflow},
      {"=SINH(-710)", overflow},
      {"=SECH(710)", num(0)},
      {"=CSCH(0)", div0},
      {"=CSCH(1000)", num(0)},
      {"=TANH(25)", num(1)},
      {"=TANH(-25)", num(-1)},
      {"=TANH(0)", num(0)},
      {"=COTH(0)", div0},
      {"=COTH(-25)", num(-1)},
      {"=ASIN(1)", num(1.5707963267948966)},
      {"=ACOS(-1)", num(3.141592653589793)},
      {"=ACOS(1)", num(0)},
      {"=ASIN(1.0000001)", domain},
      {"=ATAN2(0, 0)", div0},
      {"=ATAN2(-1, 0)", num(3.141592653589793)},
      {"=ATAN2(0, -1)", num(-1.5707963267948966)},
      {"=ATAN2(1E-300, 1E+300)", overflow},
      {"=ATAN2(-1, -0)", num(3.141592653589793)},
      {"=ACOT(0)", num(1.5707963267948966)},
      {"=ACOT(-1)", num(2.356194490192345)},
      {"=ACOSH(0.5)", domain},
      {"=ACOSH(1)", num(0)},
      {"=ATANH(1)", domain},
      {"=ACOTH(1)", domain},
      {"=ACOTH(-2)", num(-0.5493061443340549)},
      {"=SQRTPI(TRUE)", err(ErrorValue::Value, value::kWrongKind)},
      {"=SQRTPI(-1)", domain},
      {"=SQRTPI(1)", num(1.7724538509055159)},
      {"=DEGREES(PI())", num(180)},
      {"=RADIANS(180)", num(3.141592653589793)},
      {"=SIN(TRUE)", num(std::sin(1.0))},
      {"=SIN(\"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=COS(A1)", err(ErrorValue::Ref)},
      {"=ATAN2(A1, \"x\")", err(ErrorValue::Ref)},
  };
  expect_cases(wb, cases);
}

// ACOTH above 4 goes through its series, which must agree with the closed form closely.
TEST(Trig, AcothSeriesMeetsTheLogarithm) {
  for (double x : {4.0, 10.0, 1e3, 1e10, -7.5}) {
    const double closed = 0.5 * std::log1p(2 / (std::fabs(x) - 1));
    EXPECT_NEAR(std::fabs(trig::acoth_excel(x)), closed, 1e-15 * closed) << x;
    EXPECT_EQ(std::signbit(trig::acoth_excel(x)), x < 0) << x;
  }
}

// Each row: function, argument(s), the value at 50 digits (tools/trig_reference.py). The
// platform's functions are within a few units in the last place; the explicit formulas
// (ASIN through atan, the logarithms of the inverse hyperbolics) lose some digits near their
// cancellation points, where a looser bound is stated per row.
TEST(Trig, AgreesWithFiftyDigitReference) {
  Workbook wb = registry_book();
  const auto rows = table_rows("calc/trig_reference.tsv");
  for (const auto& row : rows) {
    const auto got = wb.value(row[0], "Z100");
    ASSERT_TRUE(got) << row[0];
    const double* x = got->as<double>();
    ASSERT_NE(x, nullptr) << row[0] << " gave " << ::testing::PrintToString(*got);
    const double want = std::stod(row[1]);
    const double unit = std::max(std::fabs(std::nextafter(want, INFINITY) - want), 4.9e-324);
    EXPECT_LE(std::fabs(*x - want) / unit, std::stod(row[2])) << row[0] << " gave " << *x << " want " << row[1];
  }
  EXPECT_GT(rows.size(), 100u);
}

}  // namespace
}  // namespace calc::testing
