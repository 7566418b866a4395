// Summary statistics and streamed moments against tools/summary_reference.py (exact fractions,
// checked against NumPy and SciPy), and the edge cases the reference does not reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "sim/correlate.h"
#include "sim/stats.h"
#include "sim/streaming.h"
#include "tables.h"

namespace {

using sim::stats::Summary;
using sim::testing::read_table;
using sim::testing::split_numbers;
using sim::testing::to_double;

constexpr double kProbs[] = {0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.975, 1.0};

// Within `rel` of the reference, both infinite alike, or both within `abs` of 0.
void expect_close(double got, double want, double rel, const std::string& what, double abs = 0) {
  if (std::isinf(want)) {
    EXPECT_EQ(got, want) << what;
    return;
  }
  EXPECT_LE(std::fabs(got - want), std::max(rel * std::fabs(want), abs)) << what << ": got " << got << " want " << want;
}

std::vector<std::vector<std::string>> rows(const char* kind) {
  std::vector<std::vector<std::string>> out;
  for (auto& row : read_table("summary_reference.tsv"))
    if (row[0] == kind) out.push_back(std::move(row));
  return out;
}

TEST(Summary, MatchesExactReference) {
  const auto table = rows("summary");
  ASSERT_GE(table.size(), 10u);
  for (const auto& row : table) {
    const std::string& name = row[1];
    const auto s = Summary::of(split_numbers(row[2]));
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->count, std::stoul(row[3])) << name;
    expect_close(s->mean, to_double(row[4]), 1e-15, name + " mean");
    expect_close(s->sd, to_double(row[5]), 4e-15, name + " sd");
    // Interpolating as (1 - f) x(lo) + f x(hi) rounds to within a few units of the larger end.
    const double ends = std::max(std::fabs(s->min), std::fabs(s->max));
    const auto pcts = split_numbers(row[6]);
    for (std::size_t i = 0; i < std::size(kProbs); ++i)
      expect_close(s->percentile(kProbs[i]), pcts[i], 1e-15, name + " p" + std::to_string(kProbs[i]), 1e-15 * ends);
    expect_close(s->skewness(), to_double(row[7]), 1e-12, name + " skewness", 1e-14);
    expect_close(s->kurtosis(), to_double(row[8]), 1e-12, name + " kurtosis", 1e-14);
    EXPECT_EQ(s->min, s->sorted.front());
    EXPECT_EQ(s->max, s->sorted.back());
  }
}

TEST(Summary, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = HUGE_VAL;
  EXPECT_FALSE(Summary::of({}));
  EXPECT_FALSE(Summary::of(std::vector<double>{nan, inf, -inf}));
  const auto s = Summary::of(std::vector<double>{1, nan, 3});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mean, 2.0);
  EXPECT_DOUBLE_EQ(s->sd, std::sqrt(2.0));
  const auto four = Summary::of(std::vector<double>{4, 1, 3, 2});
  EXPECT_EQ(four->percentile(0.5), 2.5);
  EXPECT_EQ(four->percentile(0.25), 1.75);
  EXPECT_EQ(four->percentile(-1), 1.0);
  EXPECT_EQ(four->percentile(2), 4.0);
  // A NaN probability reaches no index: it answers NaN.
  EXPECT_TRUE(std::isnan(four->percentile(nan)));
  // -0 and 0 keep their given order (stable sort).
  const auto zeros = Summary::of(std::vector<double>{0.0, -0.0});
  EXPECT_FALSE(std::signbit(zeros->sorted[0]));
  EXPECT_TRUE(std::signbit(zeros->sorted[1]));
  // Opposite ends of the double range: a finite mean and sd, finite percentiles.
  const auto wide = Summary::of(std::vector<double>{-1e308, 1e308, 1e308});
  EXPECT_TRUE(std::isfinite(wide->mean));
  EXPECT_TRUE(std::isfinite(wide->sd));
  EXPECT_TRUE(std::isfinite(wide->percentile(0.3)));
  EXPECT_TRUE(std::isfinite(wide->skewness()));
}

TEST(Summary, SortedValuesOfALongSeriesAreItsFiniteValuesInStableOrder) {
  // Long enough for the counting sort: both zeros (each keeping its sign and its place among
  // equals), infinities and NaNs left out, denormals, neighbours in the last bit.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pool[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, nan, 4.9e-324, -4.9e-324, 1.0, std::nextafter(1.0, 2.0), -1e300};
  for (std::size_t n : {256u, 3000u}) {
    std::vector<double> values;
    std::uint64_t w = n;
    for (std::size_t i = 0; i < n; ++i) {
      w = w * 6364136223846793005ull + 1442695040888963407ull;
      values.push_back((w >> 60) % 2 == 0 ? pool[(w >> 33) % std::size(pool)]
                                          : std::ldexp(static_cast<double>(w >> 40) - 8e6, static_cast<int>(w % 90) - 60));
    }
    std::vector<double> want;
    for (double x : values)
      if (std::isfinite(x)) want.push_back(x);
    std::stable_sort(want.begin(), want.end());
    const auto s = Summary::of(values);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->sorted.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(s->sorted[i]), std::bit_cast<std::uint64_t>(want[i])) << n << " at " << i;
    EXPECT_EQ(s->min, want.front());
    EXPECT_EQ(s->max, want.back());
  }
}

TEST(Moments, MatchExactReference) {
  for (const auto& row : rows("summary")) {
    sim::streaming::Moments m;
    for (double x : split_numbers(row[2]))
      if (std::isfinite(x)) m.add(x);
    const std::string& name = row[1];
    EXPECT_EQ(m.n, std::stoul(row[3])) << name;
    expect_close(m.mean, to_double(row[4]), 1e-14, name + " mean");
    // Sums of powers that overflow in exact arithmetic overflow here too (or turn NaN): only
    // finite references are held.
    const double scale = std::pow(std::max(std::fabs(m.min), std::fabs(m.max)), 2);
    for (int k = 0; k < 3; ++k) {
      const double want = to_double(row[9 + k]);
      const double got = k == 0 ? m.m2 : k == 1 ? m.m3 : m.m4;
      if (!std::isfinite(want)) continue;
      expect_close(got, want, 1e-12, name + " m" + std::to_string(k + 2), 1e-12 * std::pow(scale, 1 + k * 0.5));
    }
  }
  sim::streaming::Moments m;
  for (double x : {1.0, 2.0, 3.0, 4.0}) m.add(x);
  EXPECT_EQ(m, (sim::streaming::Moments{4, 2.5, 5, 0, 10.25, 1, 4}));
}

TEST(Spearman, MidRanksMatchExactReference) {
  for (const auto& row : rows("rank")) {
    EXPECT_NEAR(sim::correlate::spearman(split_numbers(row[2]), split_numbers(row[3])), to_double(row[4]), 1e-15)
        << row[1];
  }
}

}  // namespace
