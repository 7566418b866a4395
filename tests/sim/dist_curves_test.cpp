// Curves, plot domains, means, supports and shown values.

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "tables.h"
#include "tolerance.h"

namespace {

using namespace sim::dist;
using sim::testing::read_table;
using sim::testing::to_double;

// A curve shape is the true density times a factor of the parameters alone: the ratio to
// the reference density (tools/sim_reference.py) is the same at every value. The integer
// kinds give the probability of the count itself.
TEST(DistCurves, DensityIsTheTrueDensityUpToAConstant) {
  std::map<std::string, double> ratio;
  for (const auto& c : read_table("distributions.tsv")) {
    const double reference = to_double(c.at(5));
    if (!(reference > 1e-250)) continue;
    const auto d = Dist::parse(c.at(0), c.at(1));
    ASSERT_TRUE(d);
    const Dist* inner = &*d;
    while (const auto* t = inner->as<Truncated>()) inner = &t->inner.get();
    const std::string what = c.at(0) + " (" + c.at(1) + ") at " + c.at(3);
    if (sim::testing::is_counting(inner->kind())) {
      const double x = to_double(c.at(3));
      // The table's mass is that of ⌊x⌋; the curve rounds x half away from zero.
      if (c.at(2) != "cdf" || x != std::floor(x)) continue;
      // A difference of two cumulative probabilities, each within its bound.
      EXPECT_NEAR(*d->density(x), reference,
                  1e-11 * reference + 2 * sim::testing::relative_bound(*d, false) * d->cdf(x))
          << what;
      continue;
    }
    // The cdf rows give the density at the very double they name.
    if (c.at(2) != "cdf") continue;
    const double x = to_double(c.at(3));
    const auto shape = d->density(x);
    ASSERT_TRUE(shape) << what;
    if (!(*shape > 1e-250)) continue;
    const std::string key = c.at(0) + c.at(1);
    const auto [it, first] = ratio.emplace(key, *shape / reference);
    if (!first) {
      EXPECT_NEAR(*shape / reference, it->second, 1e-9 * it->second) << what;
    }
  }
  EXPECT_GT(ratio.size(), 60u);
}

TEST(DistCurves, DensityPoints) {
  EXPECT_EQ(Dist(Normal{0, 1}).density(0), 1.0);
  EXPECT_EQ(Dist(Normal{0, 1}).density(50), 0.0);
  EXPECT_EQ(Dist(Triangular{0, 5, 10}).density(5), 1.0);
  EXPECT_FALSE(Dist(Discrete{{{1, 1}}}).density(1));
  EXPECT_FALSE(Dist(Bernoulli{0.5}).density(HUGE_VAL));
  EXPECT_EQ(Dist(Normal{0, 1}).density(std::nan("")), 0.0);
  const Dist poisson(Poisson{3});
  EXPECT_EQ(*poisson.density(2.5), poisson.cdf(3) - poisson.cdf(2));
  const Dist cut(Truncated{Dist(Normal{0, 1}), -1.0, 1.0, TruncBy{}});
  EXPECT_EQ(cut.density(0.5), Dist(Normal{0, 1}).density(0.5));
  EXPECT_EQ(cut.density(1.5), 0.0);
  EXPECT_EQ(Dist(Cumulative{{{0, 0}, {10, 0.5}, {20, 1}}}).density(15), 0.05);
  EXPECT_EQ(Dist(Histogram{0, 10, {1, 0, 3}}).density(10), 3);
  // Where the defining formula leaves the range of a double, the curve peaks at 1 instead.
  EXPECT_NEAR(*Dist(Beta{2000, 2000, 0, 1}).density(0.5), 1, 1e-12);
  EXPECT_GT(*Dist(Beta{2000, 2000, 0, 1}).density(0.48), 0);
  EXPECT_NEAR(*Dist(Gamma{400, 1}).density(399), 1, 1e-12);
  EXPECT_NEAR(*Dist(InverseGamma{3, 1e300}).density(0.25e300), 1, 1e-12);
  EXPECT_TRUE(std::isfinite(*Dist(F{5, 300}).density(1)));
  EXPECT_GT(*Dist(Pareto{1e10, 40}).density(2e10), 0);
  // Within the range the defining formula stands: Gamma(2, 1) at 1 is 1·e^−1.
  EXPECT_NEAR(*Dist(Gamma{2, 1}).density(1), std::exp(-1.0), 1e-16);
}

TEST(DistCurves, PlotDomains) {
  EXPECT_EQ(Dist(Normal{0, 1}).plot_domain(), (PlotDomain{PlotDomain::Range{-4, 4}}));
  EXPECT_EQ(Dist(Uniform{2, 3}).plot_domain(), (PlotDomain{PlotDomain::Range{2, 3}}));
  const Dist binomial(Binomial{10, 0.5});
  const auto bars = std::get<PlotDomain::Bars>(binomial.plot_domain().shape).bars;
  const double lo = binomial.quantile(0.001);
  const double hi = binomial.quantile(0.999);
  ASSERT_EQ(bars.size(), static_cast<std::size_t>(hi - lo + 1));
  EXPECT_EQ(bars.front().first, lo);
  EXPECT_DOUBLE_EQ(bars[1].second, binomial.cdf(lo + 1) - binomial.cdf(lo));
  EXPECT_TRUE(std::holds_alternative<PlotDomain::Range>(Dist(Binomial{100000, 0.5}).plot_domain().shape));
  const Dist yes_only(Truncated{Dist(Bernoulli{0.3}), 1.0, std::nullopt, TruncBy{}});
  EXPECT_EQ(yes_only.plot_domain(), (PlotDomain{PlotDomain::Bars{{{1.0, 1.0}}}}));
  EXPECT_EQ(Dist(Resample{{1, 2, 2, 5}}).plot_domain(),
            (PlotDomain{PlotDomain::Bars{{{1, 0.25}, {2, 0.5}, {5, 0.25}}}}));
  EXPECT_EQ(Dist(Bernoulli{0.25}).plot_domain(), (PlotDomain{PlotDomain::Bars{{{0, 0.75}, {1, 0.25}}}}));
  const Dist cut(Truncated{Dist(Normal{0, 1}), 0.0, std::nullopt, TruncBy{}});
  EXPECT_EQ(cut.plot_domain(), (PlotDomain{PlotDomain::Range{cut.quantile(0.001), cut.quantile(0.999)}}));
  EXPECT_EQ(Dist(Pareto{1, 2}).plot_domain(), (PlotDomain{PlotDomain::Range{1, Dist(Pareto{1, 2}).quantile(0.99)}}));
}

TEST(DistCurves, Means) {
  const std::pair<Dist, std::optional<double>> cases[] = {
      {Dist(StudentT{3, 1, 1}), std::nullopt},
      {Dist(StudentT{3, 1, 3}), 3.0},
      {Dist(Cauchy{0, 1}), std::nullopt},
      {Dist(F{2, 2}), std::nullopt},
      {Dist(F{2, 4}), 2.0},
      {Dist(Pareto{1, 1}), std::nullopt},
      {Dist(Pareto{1, 3}), 1.5},
      {Dist(Triangular{0, 3, 9}), 4.0},
      {Dist(BetaPert{0, 2, 10}), 3.0},
      {Dist(ModifiedPert{0, 2, 10, 4}), 3.0},
      {Dist(Trapezoidal{0, 2, 4, 6}), 3.0},
      {Dist(Histogram{0, 10, {1, 1}}), 5.0},
      {Dist(Cumulative{{{0, 0}, {10, 1}}}), 5.0},
      {Dist(Discrete{{{1, 0.25}, {5, 0.75}}}), 4.0},
      {Dist(Resample{{1, 2, 6}}), 3.0},
      {Dist(Truncated{Dist(Normal{0, 1}), 0.0, std::nullopt, TruncBy{}}), std::nullopt},
  };
  for (const auto& [d, mean] : cases) {
    const auto got = d.theoretical_mean();
    ASSERT_EQ(got.has_value(), mean.has_value()) << d.debug_text();
    if (mean) {
      EXPECT_DOUBLE_EQ(*got, *mean) << d.debug_text();
    }
  }
  EXPECT_NEAR(*Dist(Weibull{1, 2}).theoretical_mean(), 2, 1e-14);
  EXPECT_NEAR(*Dist(LogLogistic{1, 2}).theoretical_mean(), M_PI / 2, 1e-15);
}

TEST(DistCurves, Supports) {
  EXPECT_FALSE(Dist(Exponential{1}).supports(0));
  EXPECT_FALSE(Dist(Geometric{0.5}).supports(0));
  EXPECT_TRUE(Dist(Geometric{0.5}).supports(1));
  EXPECT_FALSE(Dist(Normal{0, 1}).supports(HUGE_VAL));
  EXPECT_FALSE(Dist(Normal{0, 1}).supports(std::nan("")));
  EXPECT_TRUE(Dist(Hypergeometric{10, 8, 5}).supports(3));
  EXPECT_FALSE(Dist(Hypergeometric{10, 8, 5}).supports(2));
  EXPECT_FALSE(Dist(Binomial{10, 0.5}).supports(2.5));
  EXPECT_FALSE(Dist(Cumulative{{}}).supports(0));
  const Dist cut(Truncated{Dist(Poisson{3}), 1.0, 4.0, TruncBy{}});
  EXPECT_TRUE(cut.supports(4));
  EXPECT_FALSE(cut.supports(0));
  EXPECT_FALSE(cut.supports(2.5));
}

TEST(DistCurves, ShownValues) {
  EXPECT_EQ(Dist(Normal{10, 2}).static_for(12), 12);
  EXPECT_EQ(Dist(Normal{10, 2}).static_for(std::nullopt), 10);
  EXPECT_EQ(Dist(Binomial{10, 0.5}).static_for(11), 5);
  EXPECT_EQ(Dist(Poisson{3.4}).static_for(std::nullopt), 3);
  EXPECT_EQ(Dist(Cauchy{0, 1}).representative(), 0);
  EXPECT_DOUBLE_EQ(Dist(Pareto{1, 0.5}).representative(), 4);
  EXPECT_EQ(Dist(Discrete{{{1, 0.4}, {2, 0.4}, {3, 0.2}}}).representative(), 2);
  EXPECT_EQ(Dist(Discrete{{}}).representative(), 0);
  EXPECT_EQ(Dist(Bernoulli{0.5}).representative(), 1);
  EXPECT_EQ(Dist(Bernoulli{0.49}).representative(), 0);
  EXPECT_EQ(Dist(Resample{{1, 2, 9}}).representative(), 2);
  // A truncation has no mean: a continuous one shows its median, a count one 0 when allowed.
  const Dist normal(Truncated{Dist(Normal{0, 1}), 0.0, std::nullopt, TruncBy{}});
  EXPECT_DOUBLE_EQ(normal.representative(), normal.quantile(0.5));
  EXPECT_EQ(Dist(Truncated{Dist(Poisson{5}), std::nullopt, 8.0, TruncBy{}}).representative(), 0);
  const Dist above(Truncated{Dist(Poisson{5}), 3.0, std::nullopt, TruncBy{}});
  EXPECT_EQ(above.representative(), above.quantile(0.5));
}

}  // namespace
