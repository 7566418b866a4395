// The rounding functions: decimal rounding on the 15-digit digits, the unit of ROUNDUP added
// to the digits (not in binary), the bounds of digit counts, and a table of generated cases
// against exact decimal rounding.

#include <cmath>

#include "calc/functions/math/math_rounding.h"
#include "family_support.h"
#include "table_support.h"

namespace calc::testing {
namespace {

TEST(MathRounding, EdgeCases) {
  Workbook wb = registry_book();
  wb.set("A1", Value::error(ErrorValue::Na));
  wb.set("A2", 2.9999999999999996);  // a formula literal would be cut to 15 digits first
  const Value domain = err(ErrorValue::Num, value::kDomain);
  const Value overflow = err(ErrorValue::Num, value::kNotFinite);
  const FormulaCase cases[] = {
      {"=ROUND(2.675, 2)", num(2.68)},
      {"=ROUND(-2.5, 0)", num(-3)},
      {"=ROUND(0.5, 0)", num(1)},
      {"=ROUND(9.99, 1)", num(10)},
      {"=ROUND(1234.5678, -2)", num(1200)},
      {"=ROUND(5, -1)", num(10)},
      {"=ROUND(-4, -1)", num(0)},
      {"=ROUND(5, -2)", num(0)},
      {"=ROUND(0.5, -1)", num(0)},
      {"=ROUND(1E+300, 2)", num(1e300)},
      {"=ROUND(1E+20, -2)", num(1e20)},
      {"=ROUND(0.1+0.2, 20)", num(0.3)},
      {"=ROUND(2.5, 2147483247)", num(2.5)},
      {"=ROUND(0.1+0.2, 1E+300)", num(0.3)},
      {"=ROUND(5, -1E+300)", num(0)},
      {"=ROUND(\"x\", 1)", err(ErrorValue::Value, value::kWrongKind)},
      {"=ROUND(A1, \"x\")", err(ErrorValue::Na)},
      {"=ROUND(1.5, A1)", err(ErrorValue::Na)},
      {"=ROUNDUP(1200.5, -2)", num(1300)},
      {"=ROUNDUP(0.001, 0)", num(1)},
      {"=ROUNDDOWN(-1.99, 0)", num(-1)},
      {"=TRUNC(-0.5)", num(0)},
      {"=TRUNC(8.9)", num(8)},
      {"=ROUNDUP(5, -309)", overflow},
      {"=ROUNDUP(5, -1E+300)", overflow},
      {"=ROUNDUP(0, -1E+300)", num(0)},
      {"=ROUNDUP(5, -308)", num(1e308)},
      {"=ROUNDDOWN(5, -400)", num(0)},
      {"=ROUNDDOWN(5, -40000)", num(0)},
      {"=ROUNDUP(1E-300, 40000)", num(0)},  // the unit of 10^-309 is below the normal doubles
      {"=ROUNDUP(0.5, 40000)", num(0.5)},
      {"=ROUNDUP(9.99, 1)", num(10)},
      {"=ROUNDUP(-9.91, 1)", num(-10)},
      // The unit goes onto the digits: 1.1 + 0.1 in binary would be 1.2000000000000002.
      {"=ROUNDUP(1.11, 1)", num(1.2)},
      {"=ROUNDUP(0.71, 1)", num(0.8)},
      {"=ROUNDUP(0.21, 1)", num(0.3)},
      {"=ROUNDUP(-0.21, 1)", num(-0.3)},
      {"=ROUNDUP(1.7E+308, -308)", overflow},
      {"=INT(-0.5)", num(-1)},
      {"=INT(A2)", num(3)},
      {"=INT(-0)", num(0)},
      {"=INT(1E+300)", num(1e300)},
      {"=EVEN(-1)", num(-2)},
      {"=EVEN(0)", num(0)},
      {"=EVEN(2.1)", num(4)},
      {"=ODD(0)", num(1)},
      {"=ODD(2)", num(3)},
      {"=ODD(-2.5)", num(-3)},
      {"=FLOOR(5, 0)", err(ErrorValue::Div0)},
      {"=FLOOR(5, FALSE)", err(ErrorValue::Div0)},
      {"=CEILING(5, 0)", num(0)},
      {"=MROUND(5, 0)", num(0)},
      {"=FLOOR(5, -1)", domain},
      {"=FLOOR(-5, 2)", num(-6)},
      {"=FLOOR(-5, -2)", num(-4)},
      {"=CEILING(-5, 2)", num(-4)},
      {"=MROUND(-5, 2)", domain},
      {"=MROUND(-5, -2)", num(-6)},
      {"=MROUND(7.5, 5)", num(10)},
      {"=CEILING(2.5, TRUE)", num(3)},
      {"=CEILING(0.3, 0.1)", num(0.30000000000000004)},  // 0.3/0.1 reads 3 at 15 digits
      {"=FLOOR(1.5, \"x\")", err(ErrorValue::Value, value::kWrongKind)},
  };
  expect_cases(wb, cases);
}

TEST(MathRounding, DigitPrimitives) {
  EXPECT_EQ(math_rounding::integer_digits(0.5), 0);
  EXPECT_EQ(math_rounding::integer_digits(999.9999999999999), 4);  // reads 1000 at 15 digits
  EXPECT_EQ(math_rounding::integer_digits(1.7e308), 309);
  EXPECT_EQ(math_rounding::integer_digits(INFINITY), 0);
  EXPECT_EQ(math_rounding::round_decimal_half_away(0, 2.5), 3);
  EXPECT_EQ(math_rounding::round_decimal_half_away(320, 5e-324), 0);
  EXPECT_EQ(math_rounding::round_decimal_half_away(324, 5e-324), 5e-324);
  EXPECT_EQ(math_rounding::round_decimal_half_away(3, -1.0005), -1.001);
  EXPECT_EQ(math_rounding::round_to(true, 1.11, 1), 1.2);
  EXPECT_EQ(math_rounding::round_to(false, -1.19, 1), -1.1);
}

// Each row: formula, the double nearest the exact decimal answer (tools/rounding_reference.py).
TEST(MathRounding, AgreesWithExactDecimalRounding) {
  Workbook wb = registry_book();
  const auto rows = table_rows("calc/rounding_reference.tsv");
  int failures = 0;
  for (const auto& row : rows) {
    const double want = std::stod(row[1]);
    const auto got = wb.value(row[0], "Z100");
    if (got && got->as<double>() && *got->as<double>() == want) continue;
    if (++failures <= 20)
      ADD_FAILURE() << row[0] << " gave " << (got ? ::testing::PrintToString(*got) : got.error().reason)
                    << ", expected " << row[1];
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(rows.size(), 1000u);
}

}  // namespace
}  // namespace calc::testing
