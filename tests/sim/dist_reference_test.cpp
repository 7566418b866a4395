// Quantiles and cumulative probabilities of every kind against the reference table made by
// tools/sim_reference.py (mpmath at 50 digits), and quantile(cdf(x)) = x.
//
// Tolerances, as an absolute error bound |ours − ref| ≤ allowed:
// - Closed forms (the normal family, the explicit inverses, the list kinds): relative 1e-13
//   for 1e-6 ≤ p ≤ 1 − 1e-6 and 1e-11 in the tails, measured against max(|ref|, 1e-3·spread)
//   for quantiles, where the spread is the parameter that sets the distribution's width: a
//   quantile that passes through zero (a location minus a multiple of a scale) cancels to an
//   absolute error on the scale, not on the result.
// - Incomplete gamma and beta (Gamma, Erlang, Chi-Squared, Inverse Gamma, Beta, the PERTs,
//   Student's t, F, and the Poisson, binomial and negative binomial probabilities): their
//   prefactor exponentiates a sum of ln Γ terms of size S·ln S, S the largest shape (or
//   count) involved, whose rounding leaves a relative error near ε·S·(1 + ln S). The bound
//   is 1e-13 + 2ε·S·(1 + ln S), and the tails' 1e-11 where that is larger.
// - Numerically inverted kinds: the Halley iterations of the gamma and beta inverses stop once
//   a step falls below 2⁻²⁶ of x; being cubically convergent, the step after would be far
//   below ε, so their quantiles are as accurate as the function they invert (the bound
//   above, as a relative error of the probability, divided by the quantile's condition
//   p/(x·f(x))). Inverse Gaussian (bracketed Newton to 1e-15·x) and Cosine (Newton to
//   1e-16·θ) likewise. No inverted kind is allowed more than 1e-9 relative.
// - Truncation composes through the inner distribution's probability scale: the window's
//   low end is subtracted from the inner cdf, so near a bound the result carries the
//   inner cdf's absolute rounding, a few ε·F_inner, divided by the window's mass (and, for a
//   quantile, by the density).
// - Counting kinds: quantiles must be exactly the reference count.

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "tables.h"
#include "tolerance.h"

namespace {

using sim::dist::Dist;
using sim::dist::Kind;
using sim::testing::innermost;
using sim::testing::read_table;
using sim::testing::relative_bound;
using sim::testing::shape_size;
using sim::testing::to_double;

using sim::testing::EPS;

enum class Family { Closed, Special, Counting };

Family family_of(const Dist& d) {
  if (sim::testing::is_counting(innermost(d)->kind())) return Family::Counting;
  return shape_size(d) > 0 ? Family::Special : Family::Closed;
}

// The width of a distribution: the floor under which quantile errors count as absolute.
double spread(const Dist& d) {
  const double q1 = d.quantile(0.25);
  const double q3 = d.quantile(0.75);
  return std::isfinite(q3 - q1) && q3 > q1 ? q3 - q1 : 1.0;
}

struct Row {
  std::string kind, params, function;
  double arg, ref, density;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const auto& c : read_table("distributions.tsv")) {
    out.push_back({c.at(0), c.at(1), c.at(2), to_double(c.at(3)), to_double(c.at(4)), to_double(c.at(5))});
  }
  return out;
}

TEST(DistReference, EveryKindIsCovered) {
  std::set<std::string> kinds;
  for (const auto& r : rows()) kinds.insert(r.kind);
  for (int k = 0; k < sim::dist::KIND_COUNT; ++k) {
    EXPECT_TRUE(kinds.count(std::string(sim::dist::canonical_name(static_cast<Kind>(k)))))
        << sim::dist::canonical_name(static_cast<Kind>(k));
  }
}

TEST(DistReference, AgreesWithMpmath) {
  std::map<std::string, double> worst;
  for (const auto& r : rows()) {
    const auto parsed = Dist::parse(r.kind, r.params);
    ASSERT_TRUE(parsed) << r.kind << " " << r.params << ": " << parsed.error().message;
    const Dist& d = *parsed;
    const Family family = family_of(d);
    const auto window = d.trunc_window();
    const bool truncated = d.kind() == Kind::Truncated;
    const std::string what = r.kind + " (" + r.params + ") " + r.function + "(" + std::to_string(r.arg) + ")";
    if (r.function == "quantile") {
      const double got = d.quantile(r.arg);
      if (family == Family::Counting) {
        EXPECT_EQ(got, r.ref) << what;
        continue;
      }
      const bool tail = r.arg < 1e-6 || r.arg > 1 - 1e-6;
      double allowed = relative_bound(d, tail) * std::max(std::fabs(r.ref), 1e-3 * spread(d));
      // The probability the quantile inverts carries the cdf's own relative error (the
      // bound above) on its smaller side; through the density that is an error in x.
      const double p_side = std::min(r.arg, 1 - r.arg);
      if (family == Family::Special && r.density > 0) allowed += relative_bound(d, tail) * p_side / r.density;
      if (truncated && r.density > 0) allowed += 8 * EPS * (window.low + r.arg * window.mass) / r.density;
      EXPECT_NEAR(got, r.ref, allowed) << what;
      if (family != Family::Closed && !truncated) {
        EXPECT_LE(std::fabs(got - r.ref), 1e-9 * std::max(std::fabs(r.ref), 1e-3 * spread(d))) << what;
      }
    } else {
      const double got = r.function == "cdf" ? d.cdf(r.arg) : d.cdf_below(r.arg);
      const bool tail = r.ref < 1e-6 || r.ref > 1 - 1e-6;
      double allowed = relative_bound(d, tail) * r.ref;
      if (truncated) allowed += 8 * EPS * (window.low + r.ref * window.mass) / window.mass;
      EXPECT_NEAR(got, r.ref, allowed) << what;
    }
  }
}

// quantile(cdf(x)) returns x wherever the cdf lies strictly inside (0, 1) and still resolves
// x: the probability a double can hold near 1 is coarse, so the allowance grows by the
// rounding of the probability, ε·F, divided by the density (the quantile's conditioning).
TEST(DistReference, QuantileInvertsCdf) {
  for (const auto& r : rows()) {
    if (r.function != "quantile" || !std::isfinite(r.ref)) continue;
    const auto d = Dist::parse(r.kind, r.params);
    ASSERT_TRUE(d);
    const double x = r.ref;
    const double p = d->cdf(x);
    if (!(p > 0 && p < 1)) continue;
    const std::string what = r.kind + " (" + r.params + ") at " + std::to_string(x);
    if (family_of(*d) == Family::Counting) {
      // The right atom: the count whose cumulative probability this is.
      EXPECT_EQ(d->quantile(p), x) << what;
      continue;
    }
    if (!(r.density > 0)) continue;
    const bool tail = p < 1e-6 || p > 1 - 1e-6;
    const auto window = d->trunc_window();
    const double inner_p = window.low + p * window.mass;
    const double allowed = relative_bound(*d, tail) * std::max(std::fabs(x), 1e-3 * spread(*d)) +
                           (8 * EPS + relative_bound(*d, tail)) * inner_p / (r.density * window.mass);
    EXPECT_NEAR(d->quantile(p), x, allowed) << what;
  }
}

}  // namespace
