// The distribution functions' behaviour at their edges: atoms, truncation, closed-form
// points, and the bounded counting search.

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "sim/special.h"

namespace {

using namespace sim::dist;

// Goes through Dist::parse instead of a constructor, so a test using this helper exercises the
// same reading and validation as user text. The streamed message is evaluated only when the
// expectation fails, so d.error() is not touched for a distribution that parsed.
Dist parsed(const char* kind, const char* params) {
  auto d = Dist::parse(kind, params);
  EXPECT_TRUE(d) << kind << " " << params << ": " << d.error().message;
  return *d;
}

// One row of the table: a distribution as text, the function to call, its argument and the value
// it must give. Neighbouring rows pin a step from both sides: with weights 0.2, 0.5 and 0.3, the
// quantile at 0.2 is still 1, and at 0.2000001 it is already 2.
struct Point {
  const char* kind;
  const char* params;
  // The two cdf letters differ only where a value carries probability of its own. For Resample
  // 1;2;2;5, cdf(2) counts both twos and gives 0.75, while cdf_below(2) leaves them out and gives
  // 0.25.
  char function;  // 'q' quantile, 'c' cdf, 'b' cdf_below
  double arg;
  double expected;
};

// Exact values at the points where a formula or a walk has to stop at the right place.
const Point POINTS[] = {
    {"Triangular", "min=0, likely=5, max=10", 'q', 0.5, 5},
    {"Triangular", "min=0, likely=5, max=10", 'c', 5, 0.5},
    {"Triangular", "min=0, likely=5, max=10", 'q', 0.125, 2.5},
    {"Uniform", "min=2, max=4", 'c', 1, 0},
    {"Uniform", "min=2, max=4", 'c', 3, 0.5},
    {"Uniform", "min=2, max=4", 'c', 5, 1},
    {"Uniform", "min=2, max=4", 'q', 0.25, 2.5},
    {"Bernoulli", "p=0.3", 'q', 0.7, 0},
    {"Bernoulli", "p=0.3", 'q', 0.71, 1},
    {"Bernoulli", "p=0.3", 'c', 0.5, 0.7},
    {"Bernoulli", "p=0.3", 'b', 0, 0},
    {"Bernoulli", "p=0.3", 'b', 1, 0.7},
    {"Discrete", "1:0.2, 2:0.5, 3:0.3", 'q', 0.2, 1},
    {"Discrete", "1:0.2, 2:0.5, 3:0.3", 'q', 0.2000001, 2},
    {"Discrete", "1:0.2, 2:0.5, 3:0.3", 'q', 0.95, 3},
    {"Discrete", "1:0.2, 2:0.5, 3:0.3", 'c', 2, 0.7},
    {"Discrete", "1:0.2, 2:0.5, 3:0.3", 'b', 2, 0.2},
    {"Resample", "values=1;2;2;5", 'q', 0.5, 2},
    {"Resample", "values=1;2;2;5", 'q', 0.01, 1},
    {"Resample", "values=1;2;2;5", 'q', 1, 5},
    {"Resample", "values=1;2;2;5", 'c', 2, 0.75},
    {"Resample", "values=1;2;2;5", 'b', 2, 0.25},
    {"Cumulative", "0:0, 10:0.5, 20:1", 'q', 0.75, 15},
    {"Cumulative", "0:0, 10:0.5, 20:1", 'c', 5, 0.25},
    {"Cumulative", "0:0, 10:0.5, 20:1", 'c', -1, 0},
    {"Cumulative", "0:0, 10:0.5, 20:1", 'c', 25, 1},
    {"Cauchy", "mid=3, scale=2", 'q', 0.5, 3},
    {"StudentT", "mid=3, scale=2, df=4", 'q', 0.5, 3},
    {"Normal", "mean=0, sd=1, trunc_min=0", 'c', -1, 0},
    {"Poisson", "rate=3, trunc_min=2, trunc_max=4", 'c', 1.5, 0},
    {"Poisson", "rate=3, trunc_min=2, trunc_max=4", 'c', 4, 1},
    {"Resample", "values=1;2;3;4;5, trunc_min=2, trunc_max=4", 'q', 0.01, 2},
    {"Resample", "values=1;2;3;4;5, trunc_min=2, trunc_max=4", 'q', 0.99, 4},
    {"Geometric", "p=1", 'q', 0.3, 1},
    {"Geometric", "p=1", 'q', 0.999999, 1},
    {"Histogram", "min=0, max=10, weights=1;0;3", 'q', 0.25, 20.0 / 3},
    {"Histogram", "min=0, max=10, weights=1;0;3", 'q', 0.125, 5.0 / 3},
    {"Histogram", "min=0, max=10, weights=1;0;3", 'c', 5, 0.25},
    {"DiscreteUniform", "min=1, max=6", 'q', 0.5, 3},
    {"DiscreteUniform", "min=1, max=6", 'q', 0.5000001, 4},
};

// The Histogram rows cover a flat stretch. Weights 1;0;3 over 0 to 10 put 0.25 in the first bin
// and nothing in the second, so the cdf stays at 0.25 from 10/3 to 20/3. The quantile at 0.25 must
// be the far end, 20/3, unlike the counting kinds, which take the smallest value that reaches p.
TEST(DistFunctions, ExactPoints) {
  for (const auto& c : POINTS) {
    const Dist d = parsed(c.kind, c.params);
    const double got = c.function == 'q' ? d.quantile(c.arg) : c.function == 'c' ? d.cdf(c.arg) : d.cdf_below(c.arg);
    // Compares within four units in the last place, so expected values such as 20.0 / 3 need not
    // match bit for bit.
    EXPECT_DOUBLE_EQ(got, c.expected) << c.kind << " (" << c.params << ") " << c.function << "(" << c.arg << ")";
  }
}

TEST(DistFunctions, PoissonAtoms) {
  const Dist d = parsed("Poisson", "rate=3");
  // Between two counts the cdf is flat, so 2.9 must give the very same double as 2, not one close
  // to it.
  EXPECT_EQ(d.cdf(2.9), d.cdf(2));
  EXPECT_EQ(d.cdf_below(3), d.cdf(2));
  // Feeding a cdf value back must return the count it came from. This holds only if the quantile
  // search compares against the same rounded sums that cdf returns; a difference in the last bit
  // could push the answer to k + 1.
  for (int k = 0; k < 15; ++k) EXPECT_EQ(d.quantile(d.cdf(k)), k);
}

TEST(DistFunctions, TruncationKeepsAtomsAtItsBounds) {
  const Dist inner = parsed("Poisson", "rate=3");
  const Dist d = parsed("Poisson", "rate=3, trunc_min=2, trunc_max=4");
  // Subtracts cdf(1), not cdf(2), because the lower bound 2 keeps its own probability. For rate 3
  // the window holds about 0.8153 - 0.1991 = 0.6161, and cdf(2) inside it is about 0.2240 / 0.6161
  // = 0.364.
  const double inside = inner.cdf(4) - inner.cdf(1);
  EXPECT_NEAR(d.cdf(2), (inner.cdf(2) - inner.cdf(1)) / inside, 1e-15);
  EXPECT_EQ(d.quantile(1e-9), 2);
  EXPECT_EQ(d.quantile(1 - 1e-9), 4);
  const Dist normal = parsed("Normal", "mean=0, sd=1, trunc_min=0");
  for (const double p : {0.1, 0.5, 0.9}) {
    // Cutting at the mean leaves the upper half, so p maps to 0.5 + p / 2 of the full curve: 0.5
    // becomes 0.75.
    EXPECT_DOUBLE_EQ(normal.quantile(p), Dist(Normal{0, 1}).quantile(0.5 + p / 2));
  }
}

TEST(DistFunctions, CdfAtTheInfinitiesAndNaN) {
  // Only the first entry names std::pair. Nested braces take no part in deducing the element type,
  // so without it the list would not compile.
  for (const auto& [kind, params] : {std::pair{"F", "df1=2, df2=3"},
                                     {"Poisson", "rate=2"},
                                     {"InverseGaussian", "mean=1, shape=2"},
                                     {"NegativeBinomial", "r=2, p=0.5"},
                                     {"Normal", "mean=0, sd=1"},
                                     {"Gamma", "shape=2, scale=1"}}) {
    const Dist d = parsed(kind, params);
    EXPECT_EQ(d.cdf(HUGE_VAL), 1) << kind;
    EXPECT_EQ(d.cdf(-HUGE_VAL), 0) << kind;
    EXPECT_EQ(d.cdf_below(HUGE_VAL), 1) << kind;
    // NaN is unequal even to itself, so this needs isnan; an equality check would fail on the
    // right answer.
    EXPECT_TRUE(std::isnan(d.cdf(std::nan("")))) << kind;
  }
}

TEST(DistFunctions, TruncWindow) {
  // A distribution without truncation reports the whole range, starting at 0 with mass 1, so
  // callers can ask for the window of either sort.
  EXPECT_EQ(Dist(Normal{0, 1}).trunc_window().low, 0);
  EXPECT_EQ(Dist(Normal{0, 1}).trunc_window().mass, 1);
  const Window w = parsed("Normal", "mean=0, sd=1, trunc_min=0").trunc_window();
  EXPECT_DOUBLE_EQ(w.low, 0.5);
  EXPECT_DOUBLE_EQ(w.mass, 0.5);
  // A window with nothing in it keeps the smallest normal mass rather than zero.
  const Dist empty(Truncated{Dist(Normal{0, 1}), 40.0, std::nullopt, TruncBy{}});
  // The empty window is built directly because Dist::parse refuses trunc_min=40 for this Normal.
  // The floor keeps a division by the mass from being a division by zero.
  EXPECT_EQ(empty.trunc_window().mass, 0x1p-1022);
}

// The counting search ends, and at a defined count, for every probability a double holds,
// including the deepest ones, for the largest parameters validation lets through.
TEST(DistFunctions, CountingSearchesEndAtTheirLimits) {
  // Several rows sit on the limits that validation enforces: 1e15 for counts, 1e9 for a
  // Hypergeometric population and 1e5 for Beta-Binomial trials. Geometric with p = 1e-13 has a
  // mean of 1e13, and its quantile just below 1 is near 3.7e14.
  const char* cases[][2] = {
      {"Poisson", "rate=1e15"},
      {"Binomial", "n=1e15, p=0.5"},
      {"NegativeBinomial", "r=1, p=0.0000000000001"},
      {"Geometric", "p=0.0000000000001"},
      {"DiscreteUniform", "min=-1e15, max=1e15"},
      {"Logarithmic", "p=0.999999"},
      {"Hypergeometric", "population=1000000, successes=400000, draws=5"},
      {"Hypergeometric", "population=1e9, successes=5e8, draws=5e8"},
      {"BetaBinomial", "n=1e5, alpha=0.5, beta=0.5"},
      {"BetaBinomial", "n=1e5, alpha=200, beta=3"},
  };
  // The largest double below 1. The value 1 itself is left out, since a kind without an upper end
  // has no finite quantile there.
  const double deepest = std::nextafter(1.0, 0.0);
  for (const auto& [kind, params] : cases) {
    const Dist d = parsed(kind, params);
    double previous = -HUGE_VAL;
    // Must stay in ascending order, because each result is compared with the previous one to show
    // that the quantile never falls.
    for (const double p : {1e-300, 1e-12, 0.5, 1 - 1e-12, deepest}) {
      const auto start = std::chrono::steady_clock::now();
      const double k = d.quantile(p);
      // Measures one quantile call on the wall clock. Stepping through 1e15 counts one at a time
      // could not finish within this bound.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << kind << " at " << p;
      EXPECT_TRUE(std::isfinite(k)) << kind << " at " << p;
      EXPECT_EQ(k, std::floor(k)) << kind << " at " << p;
      // Below 2^53 every whole number has its own double, so the result is an exact count. The
      // absolute value is needed for DiscreteUniform, whose range starts at -1e15.
      EXPECT_LT(std::fabs(k), 0x1p53) << kind << " at " << p;
      EXPECT_GE(k, previous) << kind << " at " << p;
      previous = k;
    }
  }
}

// A distribution function that never reaches p (the search is bounded, not a walk to 2^53).
TEST(DistFunctions, GeometricSearchFromAnyStart) {
  const Dist d(Geometric{0.5});
  // With p = 0.5 the cdf is 0.5 at 1 and 0.75 at 2, so both targets sit exactly on a step. The
  // first argument is only a starting guess: NaN, a value below the first count, one far above and
  // infinity must all lead to the smallest count that reaches the target.
  EXPECT_EQ(d.count_quantile_from(std::nan(""), 0.5), 1);
  EXPECT_EQ(d.count_quantile_from(-4, 0.75), 2);
  EXPECT_EQ(d.count_quantile_from(1e6, 0.75), 2);
  EXPECT_EQ(d.count_quantile_from(HUGE_VAL, 0.75), 2);
}

TEST(DistFunctions, PertShape) {
  EXPECT_EQ(Dist::pert_shape(0, 5, 10), (std::pair{3.0, 3.0}));
  // The shapes are 1 + 4 * (likely - min) / (max - min) and 1 + 4 * (max - likely) / (max - min),
  // here 1 + 0.8 and 1 + 3.2.
  const auto [a, b] = Dist::pert_shape(0, 2, 10);
  EXPECT_NEAR(a, 1.8, 1e-14);
  EXPECT_NEAR(b, 4.2, 1e-14);
  // With no width the formula would divide zero by zero, so the symmetric pair is returned
  // instead.
  EXPECT_EQ(Dist::pert_shape(0, 0, 0), (std::pair{3.0, 3.0}));
}

// At 0 and 1 the quantile gives the ends of the range: infinite for Normal, 0 below for
// Exponential, and for Beta the stated maximum 5 and not 1.
TEST(DistFunctions, QuantileLimits) {
  EXPECT_EQ(Dist(Normal{0, 1}).quantile(0), -HUGE_VAL);
  EXPECT_EQ(Dist(Normal{0, 1}).quantile(1), HUGE_VAL);
  EXPECT_EQ(Dist(Exponential{2}).quantile(0), 0);
  EXPECT_EQ(Dist(Beta{2, 3, 1, 5}).quantile(1), 5);
}

}  // namespace
