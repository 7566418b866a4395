#include "sim/correlate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "sim/special.h"
#include "tables.h"
#include "nonfinite.h"

namespace {

namespace cor = sim::correlate;
using cor::CorrelateError;
using cor::Matrix;
using sim::rng::Rng;
using sim::testing::matrix;
using sim::testing::to_double;
using sim::testing::split_numbers;
using sim::testing::read_table;

using sim::testing::kNaN;
using sim::testing::kInf;

std::vector<std::vector<std::string>> reference(const std::string& kind) {
  std::vector<std::vector<std::string>> out;
  for (auto& row : read_table("correlate_reference.tsv")) {
    if (row[0] == kind) out.push_back(std::move(row));
  }
  return out;
}

Matrix equicorrelation(std::size_t k, double r) {
  Matrix m(k, std::vector<double>(k, r));
  for (std::size_t i = 0; i < k; ++i) m[i][i] = 1.0;
  return m;
}

std::vector<double> sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Sample columns of distinct values with different shapes.
std::vector<std::vector<double>> sample(std::size_t k, std::size_t n, std::uint64_t start) {
  Rng rng(start);
  std::vector<std::vector<double>> columns(k, std::vector<double>(n));
  for (std::size_t c = 0; c < k; ++c) {
    for (double& x : columns[c]) {
      const double u = rng.uniform();
      x = c % 2 == 0 ? -std::log(u) : u * u * 10.0 - 3.0;
    }
  }
  return columns;
}

TEST(NormInvCdf, MatchesMpmath) {
  const auto rows = reference("norm_inv_cdf");
  ASSERT_GE(rows.size(), 20u) << "missing sim/correlate_reference.tsv";
  for (const auto& row : rows) {
    const double p = to_double(row[2]);
    const double want = to_double(row[3]);
    EXPECT_NEAR(sim::special::norm_inv_cdf(p), want, 4e-15 * std::max(1.0, std::fabs(want))) << "p = " << row[2];
  }
  EXPECT_EQ(sim::special::norm_inv_cdf(0.5), 0.0);
  EXPECT_EQ(sim::special::norm_inv_cdf(0.0), -kInf);
  EXPECT_EQ(sim::special::norm_inv_cdf(1.0), kInf);
  EXPECT_TRUE(std::isnan(sim::special::norm_inv_cdf(kNaN)));
}

TEST(RankOrder, StableAscendingRanks) {
  struct Case {
    std::vector<double> values;
    std::vector<std::uint32_t> ranks;
  };
  const Case cases[] = {
      {{}, {}},
      {{3, 1, 2, 1}, {3, 0, 2, 1}},
      {{0.0, -0.0, 0.0}, {0, 1, 2}},  // zeros of either sign are equal: index order
      {{-kInf, kInf, 5, -5}, {0, 3, 2, 1}},
      {{kNaN, 2, kNaN, 1}, {2, 1, 3, 0}},  // NaNs after the numbers, by index
  };
  for (const Case& c : cases) EXPECT_EQ(cor::rank_order(c.values), c.ranks);
}

TEST(RankOrder, AgreesWithAStableSortOnLongSeriesWithTies) {
  // Long enough for the counting sort, with repeated values, both zeros, infinities, NaNs,
  // denormals and values that differ only in their last bits.
  for (std::size_t n : {255u, 256u, 5000u}) {
    Rng rng(n);
    std::vector<double> values(n);
    const double pool[] = {
        0.0, -0.0, 1.5, -1.5, kInf, -kInf, kNaN, 4.9e-324, -4.9e-324, 1.0, std::nextafter(1.0, 2.0), -1e300, 1e-300};
    for (double& x : values) {
      const std::uint64_t w = rng.next();
      x = w % 3 == 0 ? pool[(w >> 8) % std::size(pool)]
                     : std::ldexp(rng.uniform() - 0.5, static_cast<int>(w % 200) - 100);
    }
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // NaNs last, the rest by `<`, equal values by index.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const bool na = std::isnan(values[a]), nb = std::isnan(values[b]);
      if (na || nb) return !na && nb;
      return values[a] < values[b];
    });
    std::vector<std::uint32_t> want(n);
    for (std::size_t pos = 0; pos < n; ++pos) want[order[pos]] = static_cast<std::uint32_t>(pos);
    EXPECT_EQ(cor::rank_order(values), want) << n;
    // Mid-ranks over the same order: a run of equal numbers (both zeros alike) shares the mean of
    // its positions; NaNs rank above every number, each on its own.
    const auto mid = cor::mid_ranks(values);
    ASSERT_EQ(mid.size(), n);
    std::size_t numbers = 0;
    while (numbers < n && !std::isnan(values[order[numbers]])) ++numbers;
    for (std::size_t start = 0; start < numbers;) {
      std::size_t end = start + 1;
      while (end < numbers && values[order[end]] == values[order[start]]) ++end;
      for (std::size_t pos = start; pos < end; ++pos)
        ASSERT_EQ(mid[order[pos]], 0.5 * static_cast<double>(start + end - 1)) << n << " at " << pos;
      start = end;
    }
    std::vector<double> nan_ranks;
    for (std::size_t pos = numbers; pos < n; ++pos) nan_ranks.push_back(mid[order[pos]]);
    for (std::size_t k = 0; k < nan_ranks.size(); ++k) {
      EXPECT_GT(nan_ranks[k], static_cast<double>(numbers) - 1) << n;
      if (k > 0) {
        EXPECT_GT(nan_ranks[k], nan_ranks[k - 1]) << n;
      }
    }
  }
}

TEST(Pearson, MatchesNumpy) {
  const auto rows = reference("pearson");
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_NEAR(cor::pearson(split_numbers(row[2]), split_numbers(row[3])), to_double(row[4]), 1e-14) << row[1];
  }
}

TEST(Spearman, MatchesScipyWithAndWithoutTies) {
  const auto rows = reference("spearman");
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_NEAR(cor::spearman(split_numbers(row[2]), split_numbers(row[3])), to_double(row[4]), 1e-14) << row[1];
  }
}

TEST(Correlations, DegenerateAndSpecialSeries) {
  const std::vector<double> x = {0.3, -1.2, 4.0, 2.5, 0.0, 7.1};
  std::vector<double> cubed;
  for (double v : x) cubed.push_back(v * v * v + 1.0);
  EXPECT_DOUBLE_EQ(cor::spearman(x, cubed), 1.0);
  const std::vector<double> constant(6, 2.0);
  // A constant series has no rank correlation: its values share one mid-rank.
  EXPECT_EQ(cor::spearman(constant, x), 0.0);
  EXPECT_EQ(cor::spearman(x, constant), 0.0);
  EXPECT_EQ(cor::spearman(std::vector<double>{kNaN, 2, 2, 2}, std::vector<double>{9, 1, 3, 2}), 0.0);
  EXPECT_EQ(cor::pearson(constant, x), 0.0);
  EXPECT_EQ(cor::pearson(std::vector<double>{1.0}, std::vector<double>{2.0}), 0.0);
  // Only one finite pair left.
  EXPECT_EQ(cor::pearson(std::vector<double>{1.0, kNaN, 3.0}, std::vector<double>{1.0, 2.0, kInf}), 0.0);
  // The shorter length counts.
  EXPECT_DOUBLE_EQ(cor::pearson(std::vector<double>{1, 2, 3, 100}, std::vector<double>{2, 4, 6}), 1.0);
  // Ties share their mean rank: 0.5,0.5,2 against 0,1,2 gives sqrt(3)/2, not the 1 of ordinal ranks.
  EXPECT_DOUBLE_EQ(cor::spearman(std::vector<double>{1, 1, 2}, std::vector<double>{1, 2, 3}), std::sqrt(3.0) / 2);
  // 0 and -0 are one value.
  EXPECT_DOUBLE_EQ(cor::spearman(std::vector<double>{0.0, -0.0, 1}, std::vector<double>{1, 2, 3}),
                   std::sqrt(3.0) / 2);
}

TEST(LinearImage, MapsRankToLinearCorrelation) {
  const Matrix got = cor::linear_image({{1.0, -1.0, 0.5, 1.5, -2.0, 0.0}});
  EXPECT_EQ(got[0][0], 1.0);
  EXPECT_EQ(got[0][1], -1.0);
  EXPECT_EQ(got[0][2], 2.0 * std::sin(0.5 * std::numbers::pi / 6.0));
  EXPECT_NEAR(got[0][2], 0.5176380902050415, 1e-15);
  EXPECT_EQ(got[0][3], 1.0);
  EXPECT_EQ(got[0][4], -1.0);
  EXPECT_EQ(got[0][5], 0.0);
}

TEST(Cholesky, MatchesNumpy) {
  const auto rows = reference("cholesky");
  ASSERT_GE(rows.size(), 2u);
  for (const auto& row : rows) {
    const auto l = cor::cholesky(matrix(row[2]));
    ASSERT_TRUE(l) << row[1];
    const Matrix want = matrix(row[3]);
    for (std::size_t i = 0; i < want.size(); ++i) {
      for (std::size_t j = 0; j < want.size(); ++j) {
        EXPECT_NEAR((*l)[i][j], want[i][j], 1e-12) << row[1] << " " << i << "," << j;
      }
    }
  }
}

TEST(Cholesky, RefusesWhatHasNoFactor) {
  EXPECT_FALSE(cor::cholesky({{1, 1}, {1, 1}}));         // singular: pivot 0
  EXPECT_FALSE(cor::cholesky({{1, 0}, {0, 1e-13}}));     // pivot below 1e-12
  EXPECT_FALSE(cor::cholesky({{1, 0}, {kNaN, 1}}));      // not a number
  EXPECT_FALSE(cor::cholesky({{1, 0}, {0, 1}, {0.5}}));  // a row too short
  EXPECT_FALSE(cor::cholesky({{1, 0.9, -0.9}, {0.9, 1, 0.9}, {-0.9, 0.9, 1}}));
  EXPECT_TRUE(cor::cholesky({}));
  EXPECT_TRUE(cor::cholesky({{1, 99}, {0.5, 1}}));  // the upper triangle is never read
}

TEST(JacobiEigen, EigenvaluesMatchNumpyAndVectorsSolveTheProblem) {
  const auto rows = reference("eigen");
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    const Matrix a = matrix(row[2]);
    const cor::Eigen eigen = cor::jacobi_eigen(a);
    std::vector<double> values = sorted(eigen.values);
    const std::vector<double> want = split_numbers(row[3]);
    ASSERT_EQ(values.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(values[i], want[i], 1e-10) << row[1];
    const std::size_t m = a.size();
    for (std::size_t p = 0; p < m; ++p) {
      for (std::size_t i = 0; i < m; ++i) {
        double av = 0.0;
        for (std::size_t j = 0; j < m; ++j) av += a[i][j] * eigen.vectors[j][p];
        EXPECT_NEAR(av, eigen.values[p] * eigen.vectors[i][p], 1e-10) << row[1];
      }
    }
  }
  EXPECT_EQ(cor::jacobi_eigen({{4.0}}).values, std::vector<double>{4.0});
}

TEST(Deliverable, JudgesAndRepairsMatrices) {
  const Matrix identity = equicorrelation(4, 0.0);
  EXPECT_TRUE(cor::is_deliverable(identity));
  const cor::Nearest same = cor::nearest_deliverable(identity);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.matrix, identity);

  // Valid as rank correlations but not inducible: its image sits past -1/2.
  EXPECT_TRUE(cor::cholesky(equicorrelation(3, -0.49)));
  EXPECT_FALSE(cor::is_deliverable(equicorrelation(3, -0.49)));

  const Matrix cases[] = {
      equicorrelation(3, -0.9),
      {{1, 0.9, 0.9}, {0.9, 1, -0.9}, {0.9, -0.9, 1}},
      equicorrelation(3, -0.49),
      {{1, 0.95, 0.0, 0.9}, {0.95, 1, 0.9, 0.0}, {0.0, 0.9, 1, 0.95}, {0.9, 0.0, 0.95, 1}},
  };
  for (const Matrix& m : cases) {
    ASSERT_FALSE(cor::is_deliverable(m));
    const cor::Nearest fixed = cor::nearest_deliverable(m);
    EXPECT_TRUE(fixed.changed);
    EXPECT_TRUE(cor::is_deliverable(fixed.matrix));
    for (std::size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(fixed.matrix[i][i], 1.0);
      for (std::size_t j = 0; j < m.size(); ++j) {
        EXPECT_NEAR(fixed.matrix[i][j], fixed.matrix[j][i], 1e-12);
        EXPECT_LE(std::fabs(fixed.matrix[i][j]), 1.0);
        EXPECT_LT(std::fabs(fixed.matrix[i][j] - m[i][j]), 0.6) << "moved too far";
      }
    }
  }
  // All -0.9 among three: the closest inducible set has images near -1/2, ranks near
  // asin(-1/4) * 6 / pi = -0.4826.
  const cor::Nearest near = cor::nearest_deliverable(equicorrelation(3, -0.9));
  EXPECT_NEAR(near.matrix[0][1], -0.4826, 0.005);
  EXPECT_NEAR(near.matrix[1][2], -0.4826, 0.005);

  // What cannot be judged comes back unchanged.
  const Matrix with_nan = {{1, kNaN}, {kNaN, 1}};
  const cor::Nearest nan_back = cor::nearest_deliverable(with_nan);
  EXPECT_FALSE(nan_back.changed);
  EXPECT_TRUE(std::isnan(nan_back.matrix[0][1]));
  const Matrix ragged = {{1, 2, 3}, {1}};
  EXPECT_FALSE(cor::nearest_deliverable(ragged).changed);
}

TEST(ImanConover, ReproducesAnIndependentImplementation) {
  const auto rows = reference("iman_conover");
  ASSERT_GE(rows.size(), 2u);
  for (const auto& row : rows) {
    Rng rng(std::stoull(row[2]));
    const Matrix target = matrix(row[3]);
    Matrix columns = matrix(row[4]);
    const Matrix want = matrix(row[5]);
    ASSERT_TRUE(cor::iman_conover(columns, target, rng)) << row[1];
    EXPECT_EQ(columns, want) << row[1];
    EXPECT_EQ(rng.next(), std::stoull(row[6])) << row[1] << ": generator outputs consumed";
  }
}

TEST(ImanConover, KeepsMarginalsAndReachesTheTarget) {
  // Sampling error of the achieved rank correlations: within 0.03 at 1,000 trials and 0.015 at
  // 20,000 (Iman-Conover is far tighter than independent sampling, whose error would be about
  // 1/sqrt(n)).
  struct Case {
    Matrix target;
    std::size_t n;
    double tolerance;
  };
  const Case cases[] = {
      {{{1, 0.5}, {0.5, 1}}, 1000, 0.03},
      {{{1, 0.8, -0.3, 0.0, 0.2},
        {0.8, 1, 0.0, 0.0, 0.4},
        {-0.3, 0.0, 1, 0.0, -0.6},
        {0.0, 0.0, 0.0, 1, 0.0},
        {0.2, 0.4, -0.6, 0.0, 1}},
       20000,
       0.015},
      {equicorrelation(8, 0.6), 5000, 0.02},
  };
  for (const Case& c : cases) {
    const std::size_t k = c.target.size();
    auto columns = sample(k, c.n, 17 + k);
    const auto before = columns;
    Rng rng(2024);
    ASSERT_TRUE(cor::iman_conover(columns, c.target, rng));
    for (std::size_t i = 0; i < k; ++i) {
      EXPECT_EQ(sorted(columns[i]), sorted(before[i])) << "column " << i << " lost its values";
      EXPECT_NE(columns[i], before[i]) << "column " << i << " was not reordered";
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_NEAR(cor::spearman(columns[i], columns[j]), c.target[i][j], c.tolerance)
            << k << " columns, pair " << i << "," << j;
      }
    }
  }
}

TEST(ImanConover, ConsumesExactlyOneOutputPerShuffleStep) {
  auto columns = sample(3, 50, 3);
  Rng rng(11), replay(11);
  ASSERT_TRUE(cor::iman_conover(columns, equicorrelation(3, 0.3), rng));
  for (int i = 0; i < 3 * 49; ++i) replay.next();
  EXPECT_EQ(rng, replay);

  // The same generator start gives the same reordering.
  auto again = sample(3, 50, 3);
  Rng rng2(11);
  ASSERT_TRUE(cor::iman_conover(again, equicorrelation(3, 0.3), rng2));
  EXPECT_EQ(again, columns);
}

TEST(ImanConover, FewerThanTwoColumnsAreLeftAlone) {
  for (std::size_t k : {0u, 1u}) {
    auto columns = sample(k, 20, 5);
    const auto before = columns;
    Rng rng(1), fresh(1);
    EXPECT_TRUE(cor::iman_conover(columns, equicorrelation(k, 0.0), rng));
    EXPECT_EQ(columns, before);
    EXPECT_EQ(rng, fresh);
  }
}

TEST(ImanConover, RefusalsLeaveTheColumnsAsTheyWere) {
  struct Case {
    const char* what;
    std::size_t k, n;
    Matrix target;
    CorrelateError error;
  };
  Matrix nan_target = equicorrelation(2, 0.5);
  nan_target[1][0] = kNaN;
  const Case cases[] = {
      {"one trial", 2, 1, equicorrelation(2, 0.5), CorrelateError::TooFewTrials},
      {"not a number", 2, 30, nan_target, CorrelateError::NotANumber},
      {"infinite", 2, 30, {{1, kInf}, {kInf, 1}}, CorrelateError::NotANumber},
      {"contradictory", 3, 30, {{1, 0.9, -0.9}, {0.9, 1, 0.9}, {-0.9, 0.9, 1}}, CorrelateError::NotPositiveDefinite},
      {"too many columns for the trials", 5, 3, equicorrelation(5, 0.1), CorrelateError::NotPositiveDefinite},
      {"valid but not inducible", 3, 30, equicorrelation(3, -0.49), CorrelateError::NotInducible},
      {"target too small", 3, 30, equicorrelation(2, 0.5), CorrelateError::ShapeMismatch},
      {"ragged target", 2, 30, {{1, 0.5}, {0.5}}, CorrelateError::ShapeMismatch},
  };
  for (const Case& c : cases) {
    auto columns = sample(c.k, c.n, 9);
    const auto before = columns;
    Rng rng(4);
    const auto result = cor::iman_conover(columns, c.target, rng);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(columns, before) << c.what;
  }
  // Columns of different lengths.
  std::vector<std::vector<double>> uneven = {{1, 2, 3}, {1, 2}};
  Rng rng(4);
  EXPECT_EQ(cor::iman_conover(uneven, equicorrelation(2, 0.5), rng).error(), CorrelateError::ShapeMismatch);
  // Checks that come before the scores use no generator output.
  Rng fresh(4);
  EXPECT_EQ(rng, fresh);
}

TEST(ImanConover, RefusalMessages) {
  EXPECT_EQ(cor::text(CorrelateError::TooFewTrials), "need at least 2 trials to correlate");
  EXPECT_EQ(cor::text(CorrelateError::NotPositiveDefinite),
            "the requested correlation matrix is not positive definite \u2014 the correlations "
            "asked for cannot all hold at once");
  EXPECT_EQ(cor::text(CorrelateError::NotANumber),
            "a correlation coefficient is not a number \u2014 the stored correlation is corrupt. "
            "Re-enter the group's coefficient on the Model page");
  EXPECT_TRUE(
      cor::text(CorrelateError::NotInducible).starts_with("those rank correlations are a valid set on their own"));
  EXPECT_TRUE(cor::text(CorrelateError::NotInducible).ends_with("slightly toward zero"));
}

TEST(ImanConover, NotANumberAmongTheValuesStaysInTheColumn) {
  auto columns = sample(2, 40, 21);
  columns[0][7] = kNaN;
  Rng rng(8);
  ASSERT_TRUE(cor::iman_conover(columns, equicorrelation(2, 0.7), rng));
  EXPECT_EQ(std::count_if(columns[0].begin(), columns[0].end(), [](double x) { return std::isnan(x); }), 1);
}

}  // namespace
