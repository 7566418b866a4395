// The Bessel functions: reading and domain rules, the stated values of the approximations,
// the downward recurrence above order |x|, untrusted orders, and a table against mpmath.

#include <cmath>

#include "calc/functions/bessel/bessel.h"
#include "family_support.h"
#include "table_support.h"

namespace calc::testing {
namespace {

double value_of(Workbook& wb, const std::string& formula) {
  const auto got = wb.value(formula, "Z100");
  EXPECT_TRUE(got && got->as<double>()) << formula;
  return got && got->as<double>() ? *got->as<double>() : NAN;
}

TEST(Bessel, EdgeCases) {
  Workbook wb = registry_book();
  const Value bad = err(ErrorValue::Num);
  const Value overflow = err(ErrorValue::Num, value::kNotFinite);
  const FormulaCase cases[] = {
      {"=BESSELJ(0, 0)", num(1)},
      {"=BESSELJ(0, 1)", num(0)},
      {"=BESSELJ(0, 5)", num(0)},
      {"=BESSELI(0, 0)", num(1)},
      {"=BESSELJ(1.5, 1)", num(0.5579365078908043)},
      {"=BESSELJ(-1.5, 1)", num(-0.5579365078908043)},
      {"=BESSELJ(10, 0)", num(-0.24593576438443882)},
      {"=BESSELY(0, 0)", bad},
      {"=BESSELK(-1, 1)", bad},
      {"=BESSELJ(1, -1)", bad},
      {"=BESSELJ(1, \"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=BESSELJ(#N/A, -1)", err(ErrorValue::Na)},
      {"=BESSELI(800, 0)", overflow},
      {"=BESSELY(0.001, 200)", overflow},
      // Untrusted orders: no loop over 1E+300 steps.
      {"=BESSELJ(1, 1E+300)", num(0)},
      {"=BESSELI(1, 1E+300)", num(0)},
      {"=BESSELY(1, 1E+300)", overflow},
      {"=BESSELK(1, 1E+300)", overflow},
      {"=BESSELJ(1E+9, 1.1E+9)", num(0)},
      {"=BESSELJ(1E+9, 1E+9+10)", overflow},  // more steps than a cell may take
      {"=BESSELJ(1E+9, 5E+8)", overflow},
  };
  expect_cases(wb, cases);
  // A fractional order is truncated.
  EXPECT_EQ(value_of(wb, "=BESSELJ(1, 2.9)"), value_of(wb, "=BESSELJ(1, 2)"));
}

// Above order |x| the upward recurrence multiplies the approximations' error: it gave
// 5.66E+30 for BESSELJ(1, 30) (true 3.4829E-42) and 2.5024E-4 for BESSELJ(1, 5).
TEST(Bessel, OrdersAboveXRecurDownward) {
  Workbook wb = registry_book();
  const struct {
    const char* formula;
    double want;
  } cases[] = {
      {"=BESSELJ(1, 30)", 3.482869794251482e-42},
      {"=BESSELJ(1, 5)", 2.497577302112344e-4},
      {"=BESSELJ(-1, 5)", -2.497577302112344e-4},
      {"=BESSELI(1, 30)", 3.53950058810645e-42},
      {"=BESSELI(-1, 5)", -2.714631559569719e-4},
  };
  for (const auto& c : cases) {
    const double got = value_of(wb, c.formula);
    EXPECT_NEAR(got, c.want, std::fabs(c.want) * 1e-7) << c.formula;
  }
}

TEST(Bessel, AgreesWithMpmath) {
  Workbook wb = registry_book();
  const auto rows = table_rows("calc/bessel_reference.tsv");
  for (const auto& row : rows) {
    const double want = std::stod(row[1]);
    const double got = value_of(wb, row[0]);
    EXPECT_LE(std::fabs(got - want), std::stod(row[2]) * std::fabs(want) + std::stod(row[3]))
        << row[0] << " gave " << got << " want " << row[1];
  }
  EXPECT_GT(rows.size(), 100u);
}

}  // namespace
}  // namespace calc::testing
