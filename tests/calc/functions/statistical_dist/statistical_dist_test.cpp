// The discrete distribution functions: domain rules, the stated edge cases, counts past the
// 64-bit integers and the term budget of the tail sums, as case tables through formulas.

#include "calc/functions/statistical_dist/statistical_dist.h"

#include <cmath>

#include "family_support.h"

namespace calc::testing {
namespace {

const Value kOutOfBudget = err(ErrorValue::Num, value::kNeedsInput);

TEST(StatisticalDist, DomainRulesAndStatedValues) {
  Workbook wb = registry_book();
  const FormulaCase cases[] = {
      {"=BINOM.INV(10, 0.5, 0.5)", num(5)},
      {"=BINOM.INV(10, 0, 0.5)", num(0)},
      {"=BINOM.INV(10, 1, 0.5)", kNum},
      {"=BINOM.INV(200, 0.5, 0.5)", num(100)},
      {"=BINOM.INV(-1, 0.5, 0.5)", kNum},
      {"=BINOM.DIST.RANGE(10, 0.5, 4, 3)", kNum},
      {"=BINOM.DIST.RANGE(10, 0.5, 0, 10)", num(1)},
      {"=BINOM.DIST.RANGE(10, 0.5, 3, 11)", kNum},
      {"=BINOM.DIST(11, 10, 0.5, FALSE)", kNum},
      {"=BINOM.DIST(1, 10, 1.5, FALSE)", kNum},
      {"=BINOM.DIST(10, 10, 0.5, TRUE)", num(1)},
      {"=BINOM.DIST(0, 10, 0.5, TRUE)", num(0.0009765625)},
      {"=HYPGEOM.DIST(1, 4, 8, 5, FALSE)", kNum},  // n − k > N − K
      {"=POISSON.DIST(0, 0, FALSE)", num(1)},
      {"=POISSON.DIST(3, 0, FALSE)", num(0)},
      {"=POISSON.DIST(3, 0, TRUE)", num(1)},
      {"=POISSON.DIST(-1, 2, TRUE)", kNum},
      {"=WEIBULL.DIST(0, 0.5, 2, FALSE)", num(0)},
      {"=WEIBULL.DIST(0, 3, 2, FALSE)", num(0)},
      {"=WEIBULL.DIST(0, 3, 2, TRUE)", num(0)},
      {"=WEIBULL.DIST(1, 0, 2, TRUE)", kNum},
      {"=NEGBINOM.DIST(2, 3, 1, FALSE)", kNum},
      {"=NEGBINOM.DIST(0, 3, 0.5, FALSE)", num(0.125)},
      {"=NEGBINOMDIST(2, 0.5, 0.5)", kNum},
      {"=BINOM.DIST(#N/A, 1/0, 0.5, #REF!)", err(ErrorValue::Na)},
      {"=BINOM.DIST(1, 2, 0.5, \"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=POISSON.DIST(\"a\", 2, TRUE)", err(ErrorValue::Value, value::kWrongKind)},
  };
  expect_cases(wb, cases);
  EXPECT_EQ(wb.value("=BINOM.DIST.RANGE(10, 0.5, 3)", "Z100"), wb.value("=BINOM.DIST(3, 10, 0.5, FALSE)", "Z100"));
  expect_near_cases(wb, {{"=BINOM.DIST.RANGE(10, 0.5, 3)", 0.1171875},
                   {"=HYPGEOM.DIST(1, 4, 8, 20, FALSE)", 0.36326109391124878},
                   {"=HYPGEOMDIST(1, 4, 8, 20)", 0.36326109391124878}});
}

// HYPGEOM.DIST switches from exact products to logarithms at N = 171; both sides agree.
TEST(StatisticalDist, HypergeometricAcrossTheSwitch) {
  Workbook wb = registry_book();
  const auto a = wb.value("=HYPGEOM.DIST(2, 30, 10, 170, TRUE)", "Z100");
  const auto b = wb.value("=HYPGEOM.DIST(2, 30, 10, 171, TRUE)", "Z100");
  ASSERT_TRUE(a && b && a->as<double>() && b->as<double>());
  EXPECT_NEAR(*a->as<double>(), 0.75111605811815363, 1e-12);
  EXPECT_NEAR(*b->as<double>(), 0.75413168693642196, 1e-12);
}

// Counts of 2^64 or more are refused before they are converted; a tail sum that would run
// past the call's term budget is refused whole (never a partial sum), and sizes within the
// budget are summed.
TEST(StatisticalDist, HugeCountsAndTheTermBudget) {
  Workbook wb = registry_book();
  const FormulaCase cases[] = {
      {"=BINOM.DIST(1, 1E+300, 0.5, FALSE)", kNum},
      {"=BINOM.DIST(1, 2E+19, 0.5, TRUE)", kNum},
      {"=BINOM.INV(1E+300, 0.5, 0.5)", kNum},
      {"=POISSON.DIST(1E+300, 5, TRUE)", kNum},
      {"=HYPGEOM.DIST(1, 2, 3, 1E+300, FALSE)", kNum},
      {"=POISSON.DIST(1E+15, 1E+15, TRUE)", kOutOfBudget},
      {"=BINOM.INV(1E+18, 0.5, 0.5)", kOutOfBudget},
      {"=HYPGEOM.DIST(5E+13, 1E+14, 5E+14, 1E+15, TRUE)", kOutOfBudget},
      {"=BINOM.INV(1E+6, 0.5, 0.5)", num(500000)},
      // Far tails stop after a few terms whatever the size.
      {"=POISSON.DIST(10, 1E+15, TRUE)", num(0)},
  };
  expect_cases(wb, cases);
  const auto big = wb.value("=POISSON.DIST(1E+7, 1E+7, TRUE)", "Z100");
  ASSERT_TRUE(big && big->as<double>());
  EXPECT_NEAR(*big->as<double>(), 0.500084104416326, 1e-12);
}

}  // namespace
}  // namespace calc::testing
