// The special functions against mpmath (tests/data/sim/special.tsv, made by
// tools/sim_reference.py), and their edge cases.
//
// The bound is 1e-13 relative, plus what the method itself cannot avoid:
// - norm_cdf evaluates the incomplete gamma at t = x²/2, whose prefactor exponentiates −t:
//   the rounding of t costs a relative ε·t (reaching ~1.6e-13 at x = −38).
// - norm_inv_cdf refines with one Halley step against Φ(x) − p, which Φ's rounding limits
//   to an absolute error near ε·min(p, 1 − p)/φ(x) in x; near p = 1/2 that is large
//   relative to the tiny x.
// - ln_gamma's Lanczos sum ends in (x − 1/2)·ln t − t: an absolute error of a few ε·x·ln x,
//   which near the zeros of ln Γ (x = 1, 2) is large relative to the result.
// - gammp, gammq and betai multiply by exp(a·ln x − x − ln Γ(a)) (and the beta analogue):
//   the exponent's terms of size M round to an absolute ε·M, a relative ε·M in the result
//   (M reaches 1e6 for a shape of 1e5: about 2e-10). The quadrature used from a = 300 on
//   carries the same prefactor, and its 18 nodes resolve the integrand only to about nine
//   standard deviations from the mean: beyond, where P or Q is below 1e-18, it keeps three
//   to six digits (measured: 5e-4 at 15.6 standard deviations for a = 300, where
//   P = 5e-185). The distributions never need those digits: a run's probabilities are
//   uniforms of 53 bits, and a value that far out ranks as 0 or 1 either way.
// - inv_gamm and inv_betai are as accurate as the function they invert, divided by its
//   slope: their Halley iterations converge cubically and stop once a step is below
//   2⁻²⁶·x, so the last correction leaves far less than ε behind.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/special.h"
#include "tables.h"

namespace {

namespace sp = sim::special;
using sim::testing::read_table;
using sim::testing::split_numbers;
using sim::testing::to_double;

constexpr double kEps = 0x1p-52;

double gamma_magnitude(double a, double x) { return std::fabs(a * std::log(x)) + x + std::fabs(std::lgamma(a)); }
double beta_magnitude(double a, double b, double x) {
  return std::fabs(std::lgamma(a + b)) + std::fabs(std::lgamma(a)) + std::fabs(std::lgamma(b)) +
         std::fabs(a * std::log(x)) + std::fabs(b * std::log1p(-x));
}
double gamma_bound(double a, double x) { return 1e-13 + 2 * kEps * gamma_magnitude(a, x); }
double beta_bound(double a, double b, double x) { return 1e-13 + 2 * kEps * beta_magnitude(a, b, x); }

TEST(Special, AgreesWithMpmath) {
  const auto table = read_table("special.tsv");
  ASSERT_GT(table.size(), 300u);
  for (const auto& row : table) {
    const std::string& fn = row.at(0);
    const auto args = split_numbers(row.at(1));
    const double ref = to_double(row.at(2));
    const std::string what = fn + "(" + row.at(1) + ")";
    double got = 0;
    double allowed = 0;
    if (fn == "norm_cdf") {
      got = sp::norm_cdf(args[0]);
      allowed = (1e-13 + 4 * kEps * args[0] * args[0] / 2) * ref;
    } else if (fn == "ln_norm_cdf") {
      got = sp::ln_norm_cdf(args[0]);
      allowed = 1e-13 * std::fabs(ref) + 4 * kEps;
    } else if (fn == "norm_inv_cdf") {
      const double p = args[0];
      got = sp::norm_inv_cdf(p);
      const double density = std::exp(-ref * ref / 2) / 2.5066282746310002;
      allowed = 1e-13 * std::fabs(ref) + 4 * kEps * std::min(p, 1 - p) / density;
    } else if (fn == "ln_gamma") {
      const double x = args[0];
      got = sp::ln_gamma(x);
      allowed = 1e-13 * std::fabs(ref) + 4 * kEps * (std::fabs(x * std::log(std::fabs(x))) + std::fabs(x) + 1);
    } else if (fn == "gammp" || fn == "gammq") {
      const double a = args[0];
      const double x = args[1];
      got = fn == "gammp" ? sp::gammp(a, x) : sp::gammq(a, x);
      const bool far = a >= 300 && std::fabs(x - (a - 1)) > 9 * std::sqrt(a - 1);
      allowed = (far ? 1e-3 : gamma_bound(a, x)) * ref;
    } else if (fn == "betai") {
      got = sp::betai(args[0], args[1], args[2]);
      allowed = beta_bound(args[0], args[1], args[2]) * ref;
    } else if (fn == "inv_gamm") {
      const double p = args[0];
      const double a = args[1];
      // Matching the smaller of P and Q, as the distributions call it.
      got = sp::inv_gamm(p > 0.5, p, 1 - p, a);
      const double density = std::exp((a - 1) * std::log(ref) - ref - std::lgamma(a));
      allowed = 1e-13 * ref + gamma_bound(a, ref) * std::min(p, 1 - p) / density;
    } else if (fn == "inv_betai") {
      const double p = args[0];
      const double a = args[1];
      const double b = args[2];
      got = sp::inv_betai(p, a, b);
      const double density = std::exp((a - 1) * std::log(ref) + (b - 1) * std::log1p(-ref) - std::lgamma(a) -
                                      std::lgamma(b) + std::lgamma(a + b));
      // Above 1/2 the probability it matches holds an absolute rounding of ε.
      allowed = 1e-13 * ref + (beta_bound(a, b, ref) * p + (p > 0.5 ? 2 * kEps : 0)) / density;
    } else {
      ADD_FAILURE() << "unknown function " << fn;
      continue;
    }
    EXPECT_NEAR(got, ref, allowed) << what;
  }
}

TEST(Special, NormalEdges) {
  EXPECT_EQ(sp::norm_inv_cdf(0.5), 0);
  EXPECT_NEAR(sp::norm_inv_cdf(0.975), 1.959963984540054, 4 * kEps * 2);
  EXPECT_EQ(sp::norm_inv_cdf(0), -HUGE_VAL);
  EXPECT_EQ(sp::norm_inv_cdf(1), HUGE_VAL);
  EXPECT_EQ(sp::norm_inv_cdf(-1), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(sp::norm_inv_cdf(std::nan(""))));
  EXPECT_EQ(sp::norm_inv_cdf(0.9), -sp::norm_inv_cdf(0.09999999999999998));
  EXPECT_EQ(sp::norm_cdf(0), 0.5);
  EXPECT_EQ(sp::norm_cdf(-HUGE_VAL), 0);
  EXPECT_EQ(sp::norm_cdf(HUGE_VAL), 1);
  EXPECT_TRUE(std::isnan(sp::norm_cdf(std::nan(""))));
  // Where Φ underflows its logarithm does not.
  EXPECT_NEAR(sp::ln_norm_cdf(-40), -804.6084420137538, 1e-12);
}

TEST(Special, GammaEdges) {
  for (const double a : {0.5, 3.0, 300.0}) {
    EXPECT_EQ(sp::gammp(a, 0), 0);
    EXPECT_EQ(sp::gammq(a, 0), 1);
  }
  EXPECT_TRUE(std::isnan(sp::gammp(0, 1)));
  // The reflection formula takes the logarithm of π / sin(πx): where Γ is negative, NaN.
  EXPECT_TRUE(std::isnan(sp::ln_gamma(-0.5)));
  EXPECT_TRUE(std::isnan(sp::ln_gamma(-2.5)));
  EXPECT_NEAR(sp::ln_gamma(1), 0, 4 * kEps);
  EXPECT_TRUE(std::isnan(sp::gammq(-1, 1)));
  EXPECT_TRUE(std::isnan(sp::gammp(1, std::nan(""))));
  // From a = 300 on the quadrature answers; just below it the series or fraction does.
  EXPECT_EQ(sp::gammp(300, 290), sp::gamm_quad(300, 290).p);
  EXPECT_EQ(sp::gammq(300, 310), sp::gamm_quad(300, 310).q);
  EXPECT_NE(sp::gammp(299.5, 290), sp::gamm_quad(299.5, 290).p);
  EXPECT_EQ(sp::inv_gamm(false, 1, 0, 2), HUGE_VAL);
  EXPECT_EQ(sp::inv_gamm(false, 0, 1, 2), 0);
  EXPECT_TRUE(std::isnan(sp::inv_gamm(false, 0.5, 0.5, 0)));
  EXPECT_TRUE(std::isnan(sp::inv_gamm(true, std::nan(""), 0.5, 1)));
}

TEST(Special, BetaEdges) {
  EXPECT_EQ(sp::betai(2, 3, 0), 0);
  EXPECT_EQ(sp::betai(2, 3, 1), 1);
  EXPECT_TRUE(std::isnan(sp::betai(0, 3, 0.5)));
  EXPECT_NEAR(sp::inv_betai(0.5, 2, 2), 0.5, 1e-8);
  EXPECT_EQ(sp::inv_betai(0, 2, 3), 0);
  EXPECT_EQ(sp::inv_betai(1, 2, 3), 1);
  EXPECT_TRUE(std::isnan(sp::inv_betai(0.5, 2, -1)));
  // The complement, given exactly, keeps digits that 1 − x would round away.
  EXPECT_LT(sp::betai(0.5, 0.5, 1.0, 2.5e-18), 1);
}

TEST(Special, QuantileByInversion) {
  int calls = 0;
  const auto cdf = [&](double x) {
    ++calls;
    return x <= 0 ? 0.0 : -std::expm1(-x);
  };
  const auto slope = [](double x) { return x <= 0 ? 0.0 : std::exp(-x); };
  EXPECT_EQ(sp::quantile_by_inversion(0, -1.0, 7.0, 1.0, cdf, slope), -1);
  EXPECT_EQ(sp::quantile_by_inversion(1, -1.0, 7.0, 1.0, cdf, slope), 7);
  EXPECT_EQ(calls, 0);
  for (const double p : {1e-12, 0.3, 0.999999}) {
    EXPECT_NEAR(sp::quantile_by_inversion(p, 0.0, HUGE_VAL, 1.0, cdf, slope), -std::log1p(-p),
                4 * kEps * -std::log1p(-p) + 4 * kEps * p / (1 - p));
  }
  // Without a usable slope it bisects.
  EXPECT_NEAR(sp::quantile_by_inversion(0.5, 0.0, HUGE_VAL, 1.0, cdf, [](double) { return 0.0; }), std::log(2.0),
              1e-14);
}

}  // namespace
