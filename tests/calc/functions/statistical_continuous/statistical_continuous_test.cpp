// The continuous distribution functions: domain rules, error order and the edge cases of
// their methods, as case tables through formulas.

#include "calc/functions/statistical_continuous/statistical_continuous.h"

#include <cmath>

#include "family_support.h"

namespace calc::testing {
namespace {

const Value kOverflow = err(ErrorValue::Num, value::kNotFinite);

TEST(StatisticalContinuous, DomainRulesAndStatedValues) {
  Workbook wb = registry_book();
  const FormulaCase cases[] = {
      {"=CHISQ.DIST(0, 2, FALSE)", num(0.5)},
      {"=CHISQ.DIST(0, 1, FALSE)", kOverflow},
      {"=GAMMA.DIST(0, 1, 2, FALSE)", num(0.5)},
      {"=TDIST(-1, 5, 1)", kNum},
      {"=T.DIST.2T(-1, 5)", kNum},
      {"=TDIST(1, 5, 3)", kNum},
      {"=BETA.INV(1, 2, 3)", kNum},
      {"=BETA.DIST(6, 2, 3, TRUE, 1, 6)", num(1)},
      {"=GAMMA(-1)", kNum},
      {"=GAMMA(0)", kNum},
      {"=GAMMA(172)", kOverflow},
      {"=GAMMA(5)", num(24)},
      {"=GAMMA(0.5)", num(1.772453850905516)},
      {"=GAMMALN(1)", num(0)},
      {"=GAMMALN(0)", kNum},
      {"=CONFIDENCE.T(0.05, 1, 1)", kDiv0},
      {"=CONFIDENCE.T(0.05, 1, 1.9)", kDiv0},
      {"=CONFIDENCE.T(0.05, 1, 0.5)", kNum},
      {"=CHISQ.DIST.RT(1, 0.5)", kNum},
      {"=CHISQ.DIST.RT(1, 1E+10)", num(1)},
      {"=CHISQ.DIST.RT(1, 10000000001)", kNum},
      {"=CHISQ.INV(0, 3)", num(0)},
      {"=CHISQ.INV(1, 3)", kNum},
      {"=CHISQ.INV.RT(0, 3)", kNum},
      {"=F.INV(0, 3, 4)", num(0)},
      {"=F.INV.RT(0, 3, 4)", kNum},
      {"=F.DIST(0, 1, 4, FALSE)", kOverflow},
      {"=F.DIST(0, 2, 4, FALSE)", num(1)},
      {"=F.DIST(0, 3, 4, FALSE)", num(0)},
      {"=F.DIST(1E+308, 10, 4, TRUE)", kDiv0},
      {"=F.DIST.RT(1E+308, 10, 4)", kDiv0},
      {"=GAMMA.INV(0, 2, 3)", num(0)},
      {"=T.INV(0.5, 3)", num(0)},
      {"=T.INV(0, 3)", kNum},
      {"=T.INV.2T(1, 3)", num(0)},
      {"=ERF(0)", num(0)},
      {"=ERF(0.2, 0.2)", num(0)},
      {"=ERFC(0)", num(1)},
      {"=ERF.PRECISE(-30)", num(-1)},
      {"=ERFC.PRECISE(-30)", num(2)},
  };
  expect_cases(wb, cases);
  expect_near_cases(wb, {{"=TDIST(1, 5, 2.7)", 0.36321746764912255},
                         // the quantile from the root side of the inverse pair (R's qt)
                         {"=T.INV(0.3, 1E+8)", -0.52440051437956192},
                         {"=T.INV(0.7, 1E+8)", 0.52440051437956192}});
}

// The product forms of the gamma and chi-square densities overflow or underflow in a factor
// where the density itself is an ordinary number (or an ordinary 0): the logarithmic form
// answers there.
TEST(StatisticalContinuous, DensitiesWhoseProductFormOverflows) {
  Workbook wb = registry_book();
  auto value = [&](const char* f) {
    const auto got = wb.value(f, "Z100");
    EXPECT_TRUE(got && got->as<double>()) << f;
    return got && got->as<double>() ? *got->as<double>() : NAN;
  };
  EXPECT_NEAR(value("=GAMMA.DIST(1000, 150, 1, FALSE)"), 1.3326495128572831e-248, 1e-260);
  EXPECT_NEAR(value("=GAMMA.DIST(700, 150, 1, FALSE)"), 2.1511390193518794e-141, 1e-153);
  EXPECT_EQ(value("=CHISQ.DIST(4000, 200, FALSE)"), 0);
  EXPECT_NEAR(value("=CHISQ.DIST(400, 150, FALSE)"), 3.9513258177523154e-25, 1e-37);
  // Where the product is finite it is kept.
  EXPECT_NEAR(value("=GAMMA.DIST(12, 12, 1, FALSE)"), 0.11436791550944653, 1e-15);
}

// Near x = alpha the series and the continued fraction need about 8.6·√alpha steps: an alpha
// of 1E+308 never answered. Such shapes answer at once, with mpmath's values
// (tools/gamma_beta_reference.py).
TEST(StatisticalContinuous, HugeShapesAnswerAtOnce) {
  Workbook wb = registry_book();
  expect_near_cases(wb, {{"=GAMMA.DIST(1E+308, 1E+308, 1, TRUE)", 0.5},
                         {"=GAMMA.DIST(1E+9, 1E+9, 1, TRUE)", 0.50000420522087005696},
                         {"=CHISQ.DIST(2E+9, 2E+9, TRUE)", 0.50000420522087005696},
                         {"=CHISQ.DIST.RT(2E+9, 2E+9)", 0.49999579477912994304},
                         {"=GAMMA.INV(0.50000420522087005696, 1E+9, 1)", 1e9},
                         {"=GAMMA.INV(0.5, 1E+100, 1)", 1e100}});
}

TEST(StatisticalContinuous, ErrorsInArgumentOrder) {
  Workbook wb = registry_book();
  const FormulaCase cases[] = {
      {"=GAMMA.DIST(#N/A, 1/0, 1, #REF!)", err(ErrorValue::Na)},
      {"=GAMMA.DIST(1, 1/0, 1, #REF!)", err(ErrorValue::Div0, value::kDivByZero)},
      {"=GAMMA.DIST(1, 2, 1, #REF!)", err(ErrorValue::Ref)},
      {"=GAMMA.DIST(\"x\", 2, 1, TRUE)", err(ErrorValue::Value, value::kWrongKind)},
      {"=GAMMA.DIST(-1, 2, 1, \"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=BETA.DIST(0.5, 2, 3, TRUE, #N/A)", err(ErrorValue::Na)},
      {"=BETA.DIST(7, 2, 3, TRUE, 1, #DIV/0!)", err(ErrorValue::Div0)},
      {"=T.DIST(1, 0, #N/A)", err(ErrorValue::Na)},
      {"=TDIST(-1, 5, #N/A)", err(ErrorValue::Na)},
      {"=ERF(1, \"a\")", err(ErrorValue::Value, value::kWrongKind)},
  };
  expect_cases(wb, cases);
  expect_near_cases(wb, {{"=CHISQ.DIST(\"2\", \"3\", TRUE)", 0.42759329552912084}});
}

}  // namespace
}  // namespace calc::testing
