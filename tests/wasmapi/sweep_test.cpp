#include <vector>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "wasmapi/sweep.h"

namespace {

using Rows = std::vector<std::vector<double>>;
using wasmapi::published::sweep_rows;

TEST(SweepRows, Cases) {
  struct Case {
    std::vector<double> base;
    Rows tests;
    Rows rows;
    const char* error;
  } cases[] = {
      {{}, {}, {{}}, nullptr},
      {{1, 2}, {{10, 20}, {30}}, {{1, 2}, {10, 2}, {20, 2}, {1, 30}}, nullptr},
      {{1, 2, 3}, {{}, {7}, {8}}, {{1, 2, 3}, {1, 7, 3}, {1, 2, 8}}, nullptr},
      {{1, 2}, {{5}}, {{1, 2}, {5, 2}}, nullptr},
      {{1}, {{5}, {}}, {{1}, {5}}, nullptr},  // an empty list past the end adds nothing
      {{1}, {{5}, {6}}, {}, "2 test lists for 1 base values"},
      {{}, {{6}}, {}, "1 test lists for 0 base values"},
  };
  for (const Case& c : cases) {
    const auto got = sweep_rows(c.base, c.tests);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.rows);
    }
  }
}

TEST(TornadoTests, FiveQuantilesWithTheMedianThird) {
  EXPECT_TRUE(wasmapi::published::tornado_tests({}).empty());
  const std::vector<sim::dist::Dist> dists = {*sim::dist::Dist::parse("Uniform", "min=0, max=10"),
                                              *sim::dist::Dist::parse("Bernoulli", "p=0.5")};
  const Rows t = wasmapi::published::tornado_tests(dists);
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(t[0].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(t[0][i], 1.0 + 2.0 * static_cast<double>(i), 1e-12);
  for (std::size_t d = 0; d < dists.size(); ++d) EXPECT_EQ(t[d][2], dists[d].quantile(0.5));
  // A discrete distribution repeats values; none is merged away.
  EXPECT_EQ(t[1].size(), 5u);
  EXPECT_EQ(t[1][0], t[1][1]);
}

}  // namespace
