#include "sim/sobol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "tables.h"

namespace {

using sim::testing::hex_words;
using sim::testing::to_double;
using sim::testing::read_table;

double point(std::uint32_t word) { return (static_cast<double>(word) + 0.5) * 0x1p-32; }

TEST(Sobol, DirectionNumbersOfEveryDimensionMatchScipy) {
  const auto rows = read_table("sobol_points.tsv");
  ASSERT_FALSE(rows.empty()) << "missing sim/sobol_points.tsv";
  std::set<std::uint32_t> seen;
  for (const auto& row : rows) {
    if (row[0] != "v") continue;
    const auto dimension = static_cast<std::uint32_t>(to_double(row[1]));
    const std::vector<std::uint32_t> expected = hex_words(row[2]);
    ASSERT_EQ(expected.size(), 32u);
    const auto v = sim::sobol::directions(dimension);
    EXPECT_EQ(std::vector<std::uint32_t>(v.begin(), v.end()), expected) << "dimension " << dimension;
    seen.insert(dimension);
  }
  EXPECT_EQ(seen.size(), sim::sobol::kDimensions);
}

TEST(Sobol, UnscrambledPointsAreScipysPointsPlusHalfAUnitOfTheLastBit) {
  const auto rows = read_table("sobol_points.tsv");
  ASSERT_FALSE(rows.empty()) << "missing sim/sobol_points.tsv";
  int checked = 0;
  for (const auto& row : rows) {
    if (row[0] != "first") continue;
    const auto dimension = static_cast<std::uint32_t>(to_double(row[1]));
    const std::vector<std::uint32_t> words = hex_words(row[2]);
    const std::vector<double> got = sim::sobol::column(words.size(), dimension, 0);
    ASSERT_EQ(got.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      ASSERT_EQ(got[i], point(words[i])) << "dimension " << dimension << " point " << i;
    }
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

TEST(Sobol, FirstPointsOfTheLowDimensions) {
  struct Case {
    std::uint32_t dimension;
    std::vector<double> points;
  };
  const Case cases[] = {
      {0, {0, 0.5, 0.75, 0.25, 0.375, 0.875, 0.625, 0.125}},
      {1, {0, 0.5, 0.25, 0.75, 0.375, 0.875, 0.125, 0.625}},
      {2, {0, 0.5, 0.25, 0.75, 0.625, 0.125, 0.875, 0.375}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = sim::sobol::column(8, c.dimension, 0);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(got[i], c.points[i] + 0x1p-33) << "dimension " << c.dimension << " point " << i;
    }
  }
  const auto v = sim::sobol::directions(1);
  EXPECT_EQ(v[0], 0b1u << 31);
  EXPECT_EQ(v[1], 0b11u << 30);
  EXPECT_EQ(v[2], 0b101u << 29);
  EXPECT_EQ(v[3], 0b1111u << 28);
}

TEST(Sobol, EmptyColumn) { EXPECT_TRUE(sim::sobol::column(0, 5, 12345).empty()); }

TEST(Sobol, ScrambleXorsEveryPointAndStartsAtTheShiftedOrigin) {
  const std::uint32_t scramble = 0xDEADBEEF;
  for (std::uint32_t dimension : {0u, 1u, 37u, 1023u}) {
    const std::vector<double> plain = sim::sobol::column(300, dimension, 0);
    const std::vector<double> shifted = sim::sobol::column(300, dimension, scramble);
    EXPECT_EQ(shifted[0], (static_cast<double>(scramble) + 0.5) * 0x1p-32);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const auto word = static_cast<std::uint32_t>(std::ldexp(plain[i], 32));
      ASSERT_EQ(shifted[i], point(word ^ scramble)) << dimension << " " << i;
    }
  }
}

TEST(Sobol, AnyScrambleKeepsOnePointPerDyadicInterval) {
  const std::uint32_t k_max = 16;
  for (std::uint32_t dimension : {0u, 2u, 100u, 481u, 1023u}) {
    for (std::uint32_t scramble : {0u, 1u, 0x80000000u, 0x9E3779B9u, 0xFFFFFFFFu}) {
      const std::vector<double> u = sim::sobol::column(1u << k_max, dimension, scramble);
      for (double x : u) {
        ASSERT_GT(x, 0.0);
        ASSERT_LT(x, 1.0);
      }
      for (std::uint32_t k = 1; k <= k_max; ++k) {
        const std::size_t count = std::size_t{1} << k;
        std::vector<bool> hit(count, false);
        for (std::size_t i = 0; i < count; ++i) {
          const auto cell = static_cast<std::size_t>(std::ldexp(u[i], static_cast<int>(k)));
          ASSERT_FALSE(hit[cell]) << "dimension " << dimension << " scramble " << scramble << " k " << k;
          hit[cell] = true;
        }
      }
    }
  }
}

TEST(Sobol, ExtremeWordsStayInsideTheOpenInterval) {
  const std::vector<double> top = sim::sobol::column(1, 0, 0xFFFFFFFFu);
  EXPECT_EQ(top[0], 1.0 - 0x1p-33);
  EXPECT_LT(top[0], 1.0);
}

TEST(Sobol, DimensionOutsideTheTableGivesNoNumbers) {
  std::vector<double> out(4, 0.25);
  sim::sobol::fill(out, sim::sobol::kDimensions, 7);
  for (double x : out) EXPECT_TRUE(std::isnan(x));
}

}  // namespace
