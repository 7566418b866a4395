#include "sim/rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using sim::rng::Rng;

TEST(SplitMix64, MatchesThePublishedSequenceFromZero) {
  std::uint64_t state = 0;
  EXPECT_EQ(sim::rng::splitmix64(state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(sim::rng::splitmix64(state), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(sim::rng::splitmix64(state), 0x06C45D188009454Full);
  EXPECT_EQ(state, 3 * sim::rng::kGolden);
}

TEST(Rng, StepMatchesTheReferenceXoshiro256PlusPlus) {
  // Outputs of the authors' reference code from the state {1, 2, 3, 4}.
  Rng rng = Rng::from_state({1, 2, 3, 4});
  const std::uint64_t expected[] = {41943041ull,
                                    58720359ull,
                                    3588806011781223ull,
                                    3591011842654386ull,
                                    9228616714210784205ull,
                                    9973669472204895162ull,
                                    14011001112246962877ull,
                                    12406186145184390807ull,
                                    15849039046786891736ull,
                                    10450023813501588000ull};
  for (std::uint64_t want : expected) EXPECT_EQ(rng.next(), want);
}

TEST(Rng, SeedsItsStateWithFourSplitMix64Outputs) {
  std::uint64_t x = 1;
  const std::array<std::uint64_t, 4> words = {sim::rng::splitmix64(x), sim::rng::splitmix64(x), sim::rng::splitmix64(x),
                                              sim::rng::splitmix64(x)};
  EXPECT_EQ(Rng(1).state(), words);
}

TEST(Rng, FirstUniformsOfStartValueOne) {
  // Assumption 0 of seed 0 starts from 1.
  Rng rng(1);
  EXPECT_EQ(rng.uniform(), 0.8116121588818848);
  EXPECT_EQ(rng.uniform(), 0.7471047161582187);
}

TEST(Rng, UniformUsesTheTop53BitsOfOneOutput) {
  Rng a(20260802), b(20260802);
  for (int i = 0; i < 1000; ++i) {
    const double u = a.uniform();
    EXPECT_EQ(u, static_cast<double>(b.next() >> 11) * 0x1p-53);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(Rng, UniformDrawsAgainInsteadOfReturningZero) {
  // A state whose first output is below 2^11 makes (next >> 11) zero: the uniform must come
  // from the second output. With s0 = s3 = 0 the output is rotl(0, 23) + 0 = 0.
  Rng rng = Rng::from_state({0, 5, 7, 0});
  Rng copy = rng;
  copy.next();
  const double second = static_cast<double>(copy.next() >> 11) * 0x1p-53;
  ASSERT_NE(second, 0.0);
  EXPECT_EQ(rng.uniform(), second);
}

TEST(Shuffle, FisherYatesFromTheTopConsumesOneOutputPerSwap) {
  std::vector<int> items(10);
  std::iota(items.begin(), items.end(), 0);
  Rng rng(99), replay(99);
  sim::rng::shuffle(std::span<int>(items), rng);

  std::vector<int> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  for (std::size_t m = 10; m >= 2; --m) {
    std::swap(expected[m - 1], expected[replay.next() % m]);
  }
  EXPECT_EQ(items, expected);
  EXPECT_EQ(rng, replay);  // exactly n - 1 outputs

  Rng untouched(5), fresh(5);
  std::vector<int> one = {42};
  sim::rng::shuffle(std::span<int>(one), untouched);
  EXPECT_EQ(untouched, fresh);
}

}  // namespace
