#include "sim/sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sim/correlate.h"
#include "sim/rng.h"
#include "sim/sobol.h"

namespace {

using sim::correlate::Matrix;
using sim::dist::Dist;
using sim::pipeline::Assumption;
using sim::pipeline::Columns;
using sim::pipeline::GroupCorr;
using sim::pipeline::Sampler;
using sim::pipeline::Sampling;
using sim::rng::Rng;

// The start-value arithmetic, written out from its definition rather than taken from the code.
constexpr std::uint64_t kPhi = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kSpread = 0xD1B54A32D192ED03ull;
constexpr std::uint64_t kTop = 0x8000000000000000ull;

Assumption make(Dist dist, std::string name = "a") { return Assumption{std::move(name), std::move(dist), {}}; }

std::vector<Assumption> uniforms(std::size_t count) {
  std::vector<Assumption> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(make(sim::dist::Uniform{0.0, 1.0}, "u" + std::to_string(i)));
  return out;
}

// Assumptions of different shapes, so that a mix-up of columns shows.
std::vector<Assumption> mixed() {
  return {make(sim::dist::Normal{10.0, 2.0}), make(sim::dist::Triangular{0.0, 1.0, 5.0}),
          make(sim::dist::Lognormal{3.0, 1.0}), make(sim::dist::Uniform{-1.0, 1.0})};
}

Columns drawn(tl::expected<Columns, std::string> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? std::move(*result) : Columns{};
}

Columns uncorrelated(const std::vector<Assumption>& assumptions, std::uint64_t seed, std::uint64_t n, Sampling s) {
  auto sampler = Sampler::make(assumptions, seed, {}, s);
  EXPECT_TRUE(sampler.has_value());
  return drawn(sampler->next(n));
}

// Whether v lies in [k/n, (k+1)/n), decided exactly: fma rounds v*n - edge once, keeping its sign.
bool in_stratum(double v, std::uint64_t k, std::uint64_t n) {
  const double count = static_cast<double>(n);
  return std::fma(v, count, -static_cast<double>(k)) >= 0.0 && std::fma(v, count, -static_cast<double>(k + 1)) < 0.0;
}

// Every stratum of n holds exactly one value of the column.
void expect_exact_strata(std::vector<double> column) {
  const std::uint64_t n = column.size();
  std::sort(column.begin(), column.end());
  for (std::uint64_t k = 0; k < n; ++k) {
    ASSERT_TRUE(in_stratum(column[k], k, n)) << "value " << column[k] << " at sorted position " << k << " of " << n;
  }
}

GroupCorr group(std::string name, std::vector<std::size_t> members, Matrix matrix) {
  return GroupCorr{std::move(name), std::move(members), std::move(matrix)};
}

TEST(Sampler, SeedZeroStartsAssumptionZeroFromOne) {
  EXPECT_EQ(sim::pipeline::assumption_start(0, 0), 1u);
  const auto columns = uncorrelated(uniforms(1), 0, 2, Sampling::MonteCarlo);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0][0], 0.8116121588818848);
  EXPECT_EQ(columns[0][1], 0.7471047161582187);
}

TEST(Sampler, StreamsStartFromTheSeedArithmetic) {
  for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{20260802}, ~std::uint64_t{0}}) {
    const auto assumptions = uniforms(3);
    auto sampler = Sampler::make(assumptions, seed, {}, Sampling::MonteCarlo);
    ASSERT_TRUE(sampler);
    const Columns next = drawn(sampler->next(5));
    const std::uint64_t b = 6;
    const Columns block = drawn(sampler->block(b, 5));
    for (std::uint64_t i = 0; i < 3; ++i) {
      Rng own(seed * kPhi + i + 1);
      Rng in_block((seed * kPhi + i + 1) ^ ((b + 1) * kSpread));
      for (std::size_t t = 0; t < 5; ++t) {
        EXPECT_EQ(next[i][t], own.uniform()) << "seed " << seed << " assumption " << i;
        EXPECT_EQ(block[i][t], in_block.uniform()) << "seed " << seed << " assumption " << i;
      }
    }
  }
}

TEST(Sampler, CorrelationShufflesComeFromTheCorrelationGenerator) {
  const std::uint64_t seed = 99;
  const auto assumptions = mixed();
  const std::vector<GroupCorr> groups = {group("g", {0, 2}, {{1.0, 0.6}, {0.6, 1.0}})};
  Matrix target(4, std::vector<double>(4, 0.0));
  for (std::size_t i = 0; i < 4; ++i) target[i][i] = 1.0;
  target[0][2] = target[2][0] = 0.6;

  auto sampler = Sampler::make(assumptions, seed, groups, Sampling::MonteCarlo);
  ASSERT_TRUE(sampler);
  EXPECT_EQ(sampler->correlation(), target);

  Columns expected = uncorrelated(assumptions, seed, 50, Sampling::MonteCarlo);
  Rng generator(seed * kPhi + kTop);
  ASSERT_TRUE(sim::correlate::iman_conover(expected, target, generator));
  EXPECT_EQ(drawn(sampler->next(50)), expected);

  // A block: the same uniforms as an uncorrelated block, reordered with the block's generator.
  const std::uint64_t b = 3;
  auto plain = Sampler::make(assumptions, seed, {}, Sampling::MonteCarlo);
  Columns block = drawn(plain->block(b, 40));
  Rng block_generator(((seed * kPhi) ^ ((b + 1) * kSpread)) + kTop);
  ASSERT_TRUE(sim::correlate::iman_conover(block, target, block_generator));
  EXPECT_EQ(drawn(sampler->block(b, 40)), block);
}

// A block drawn into columns left from another draw (none, more and longer, fewer and shorter,
// the same shape) is the block drawn afresh, correlated or not.
TEST(Sampler, ABlockDrawnIntoUsedColumnsIsTheFreshBlock) {
  const auto assumptions = uniforms(4);
  const std::vector<GroupCorr> groups = {group("G", {0, 2}, {{1.0, 0.6}, {0.6, 1.0}})};
  const Columns lefts[] = {{}, Columns(6, std::vector<double>(90, 7.5)), Columns(1, std::vector<double>(3, -1.0)),
                           Columns(4, std::vector<double>(40, 0.25))};
  for (const bool correlated : {false, true}) {
    auto sampler = Sampler::make(assumptions, 99, correlated ? groups : std::vector<GroupCorr>{}, Sampling::MonteCarlo);
    ASSERT_TRUE(sampler);
    for (std::size_t l = 0; l < std::size(lefts); ++l) {
      for (const std::uint64_t b : {std::uint64_t{0}, std::uint64_t{5}}) {
        Columns columns = lefts[l];
        ASSERT_TRUE(sampler->block_into(b, 40, columns));
        EXPECT_EQ(columns, drawn(sampler->block(b, 40))) << "left " << l << " block " << b << " correlated " << correlated;
      }
    }
  }
}

TEST(Sampler, MonteCarloCallsWithoutCorrelationConcatenateToOneCall) {
  const auto assumptions = mixed();
  const auto whole = sim::pipeline::draw(assumptions, 23, 4242, {}, Sampling::MonteCarlo);
  ASSERT_TRUE(whole);
  auto sampler = Sampler::make(assumptions, 4242, {}, Sampling::MonteCarlo);
  ASSERT_TRUE(sampler);
  Columns joined(assumptions.size());
  for (const std::uint64_t n : {3, 0, 1, 19}) {
    const Columns part = drawn(sampler->next(n));
    ASSERT_EQ(part.size(), assumptions.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
      ASSERT_EQ(part[i].size(), n);
      joined[i].insert(joined[i].end(), part[i].begin(), part[i].end());
    }
  }
  EXPECT_EQ(joined, whole->columns);
  EXPECT_EQ(sampler->trials_drawn(), 23u);
}

TEST(Sampler, SameInputsGiveTheSameSampleAndStreamsAreIndependent) {
  const auto assumptions = mixed();
  const std::vector<GroupCorr> groups = {group("g", {1, 3}, {{1.0, -0.4}, {-0.4, 1.0}})};
  for (const Sampling s :
       {Sampling::MonteCarlo, Sampling::LatinHypercubeRandom, Sampling::LatinHypercubeMedian, Sampling::Qmc}) {
    SCOPED_TRACE(std::string(sim::pipeline::key(s)));
    const auto first = sim::pipeline::draw(assumptions, 64, 7, groups, s);
    const auto again = sim::pipeline::draw(assumptions, 64, 7, groups, s);
    const auto other = sim::pipeline::draw(assumptions, 64, 8, groups, s);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->columns, again->columns);
    EXPECT_NE(first->columns, other->columns);
  }
  // Identical distributions at different indices draw different streams, and an assumption's
  // uncorrelated column does not depend on the assumptions after it.
  const auto two = uncorrelated(uniforms(2), 5, 32, Sampling::MonteCarlo);
  const auto five = uncorrelated(uniforms(5), 5, 32, Sampling::MonteCarlo);
  EXPECT_NE(two[0], two[1]);
  EXPECT_EQ(two[0], five[0]);
  EXPECT_EQ(two[1], five[1]);
}

TEST(Sampler, BlocksDependOnlyOnTheirIndexWhateverTheThreads) {
  const auto assumptions = mixed();
  const std::vector<GroupCorr> groups = {group("g", {0, 1, 2}, {{1, 0.5, 0.3}, {0, 1, 0.2}, {0, 0, 1}})};
  auto sampler = Sampler::make(assumptions, 31337, groups, Sampling::MonteCarlo);
  ASSERT_TRUE(sampler);
  constexpr std::size_t kBlocks = 12;
  constexpr std::uint64_t kSize = 257;
  std::vector<Columns> serial;
  for (std::size_t b = 0; b < kBlocks; ++b) serial.push_back(drawn(sampler->block(b, kSize)));
  for (std::size_t b = 1; b < kBlocks; ++b) EXPECT_NE(serial[b], serial[b - 1]);

  // Several threads share the sampler and take the blocks in reverse, interleaved order.
  for (const std::size_t threads : {2u, 3u, 5u}) {
    std::vector<tl::expected<Columns, std::string>> parallel(kBlocks, tl::unexpected(std::string("not drawn")));
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        for (std::size_t b = kBlocks - 1 - w; b < kBlocks; b -= threads) {
          parallel[b] = sampler->block(b, kSize);
          if (b < threads) break;
        }
      });
    }
    for (auto& worker : workers) worker.join();
    for (std::size_t b = 0; b < kBlocks; ++b) {
      ASSERT_TRUE(parallel[b].has_value()) << "block " << b;
      EXPECT_EQ(*parallel[b], serial[b]) << "block " << b << " on " << threads << " threads";
    }
  }

  // Drawing trials with `next` does not move the blocks; a fresh sampler gives them too.
  ASSERT_TRUE(sampler->next(100));
  auto fresh = Sampler::make(assumptions, 31337, groups, Sampling::MonteCarlo);
  for (const std::size_t b : {0u, 7u, 11u}) {
    EXPECT_EQ(drawn(sampler->block(b, kSize)), serial[b]);
    EXPECT_EQ(drawn(fresh->block(b, kSize)), serial[b]);
  }
}

TEST(Sampler, QuantilesTakenInPiecesOnThreadsGiveTheSameColumns) {
  // The quantiles lent out in uneven pieces, on threads and out of order, under every method and
  // with a correlation step after them: the columns are bit for bit those of one thread.
  std::vector<Assumption> assumptions = {make(sim::dist::Normal{10, 2}, "n"), make(sim::dist::Triangular{0, 1, 5}, "t"),
                                         make(sim::dist::Lognormal{3, 1}, "l")};
  const std::vector<GroupCorr> groups = {{"g", {0, 2}, {{1, 0.6}, {0.6, 1}}}};
  const sim::pipeline::Spread pieces = [](std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    std::vector<std::thread> threads;
    for (std::size_t end = count; end > 0;) {
      const std::size_t begin = end > 997 ? end - 997 : 0;
      threads.emplace_back([&work, begin, end] { work(begin, end); });
      end = begin;
    }
    for (auto& t : threads) t.join();
  };
  for (Sampling method : {Sampling::MonteCarlo, Sampling::LatinHypercubeRandom, Sampling::Qmc}) {
    const auto one = sim::pipeline::draw(assumptions, 20'000, 7, groups, method);
    const auto spread = sim::pipeline::draw(assumptions, 20'000, 7, groups, method, pieces);
    ASSERT_TRUE(one && spread);
    ASSERT_EQ(one->columns.size(), spread->columns.size());
    for (std::size_t a = 0; a < one->columns.size(); ++a)
      for (std::size_t t = 0; t < one->columns[a].size(); ++t)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(one->columns[a][t]), std::bit_cast<std::uint64_t>(spread->columns[a][t]))
            << static_cast<int>(method) << " assumption " << a << " trial " << t;
  }
}

TEST(LatinHypercube, EveryStratumHoldsExactlyOneValue) {
  for (const Sampling s : {Sampling::LatinHypercubeRandom, Sampling::LatinHypercubeMedian}) {
    for (const std::uint64_t n : {1u, 2u, 3u, 7u, 10u, 1000u, 4096u, 100'003u}) {
      SCOPED_TRACE(std::string(sim::pipeline::key(s)) + " n=" + std::to_string(n));
      Rng generator(n * 31 + 1);
      const auto column = sim::pipeline::unit_column(n, s, 0, generator);
      ASSERT_TRUE(column);
      ASSERT_EQ(column->size(), n);
      expect_exact_strata(*column);
    }
  }
}

TEST(LatinHypercube, StrataSurviveTheQuantileAndTheCorrelation) {
  // Uniform(0, 1) maps each point to itself, so the strata can be read from the trial values;
  // rank correlation reorders values and must leave them in place.
  const auto assumptions = uniforms(4);
  const std::vector<GroupCorr> groups = {
      group("g", {0, 1, 2, 3}, {{1, 0.8, 0.5, -0.3}, {0, 1, 0.4, 0}, {0, 0, 1, 0.2}, {0, 0, 0, 1}})};
  for (const Sampling s : {Sampling::LatinHypercubeRandom, Sampling::LatinHypercubeMedian}) {
    const auto result = sim::pipeline::draw(assumptions, 5000, 11, groups, s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->correlation_applied);
    for (const auto& column : result->columns) expect_exact_strata(column);
    EXPECT_NEAR(sim::correlate::spearman(result->columns[0], result->columns[1]), 0.8, 0.03);
  }
}

TEST(LatinHypercube, MedianPointsOfFourAreShuffledCentres) {
  const auto columns = uncorrelated(uniforms(3), 17, 4, Sampling::LatinHypercubeMedian);
  for (std::size_t i = 0; i < 3; ++i) {
    // The order is the Fisher-Yates shuffle of the assumption's own generator.
    std::vector<double> expected = {0, 1, 2, 3};
    Rng generator(17 * kPhi + i + 1);
    sim::rng::shuffle(std::span<double>(expected), generator);
    for (double& x : expected) x = (x + 0.5) / 4;
    EXPECT_EQ(columns[i], expected) << "assumption " << i;
    std::vector<double> sorted = columns[i];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
  }
}

TEST(LatinHypercube, RandomPointsAreDrawnAfterTheWholeShuffle) {
  Rng generator(424242);
  const auto column = sim::pipeline::unit_column(6, Sampling::LatinHypercubeRandom, 0, generator);
  ASSERT_TRUE(column);
  Rng reference(424242);
  std::vector<double> strata = {0, 1, 2, 3, 4, 5};
  sim::rng::shuffle(std::span<double>(strata), reference);
  for (std::size_t t = 0; t < 6; ++t) EXPECT_EQ((*column)[t], (reference.uniform() + strata[t]) / 6) << t;
  EXPECT_EQ(generator, reference);
}

TEST(LatinHypercube, RoundingNeverCarriesAPointOutOfItsStratum) {
  const double top = 1.0 - 0x1p-53;  // the largest uniform
  struct Case {
    double u;
    std::uint64_t k, n;
  };
  // (top + 1) / 2 rounds to exactly 1 in plain arithmetic; (2^-53 + 1) / 3 rounds below 1/3.
  const std::vector<Case> cases = {{top, 1, 2},           {top, 2, 3},     {top, 6, 7},      {top, 99'999, 100'000},
                                   {top, 0, 1},           {0x1p-53, 1, 3}, {0x1p-53, 1, 10}, {0.5, 3, 4},
                                   {top, 12'344, 12'345}, {0x1p-60, 7, 49}};
  for (const auto& c : cases) {
    const double v = sim::pipeline::stratum_point(c.u, c.k, c.n);
    EXPECT_TRUE(in_stratum(v, c.k, c.n)) << "u " << c.u << " k " << c.k << " n " << c.n << " gave " << v;
    EXPECT_LT(v, 1.0);
    // A point well inside its stratum is the plain formula's.
    if (c.u == 0.5) {
      EXPECT_EQ(v, (0.5 + static_cast<double>(c.k)) / static_cast<double>(c.n));
    }
  }
  EXPECT_EQ((top + 1.0) / 2.0, 1.0) << "the case above no longer shows the rounding";
}

TEST(Qmc, ColumnsAreScrambledSobolDimensionsInAssumptionOrder) {
  const auto assumptions = mixed();
  const std::uint64_t seed = 2024;
  const auto columns = uncorrelated(assumptions, seed, 100, Sampling::Qmc);
  for (std::uint32_t i = 0; i < assumptions.size(); ++i) {
    Rng generator(seed * kPhi + i + 1);
    auto expected = sim::sobol::column(100, i, static_cast<std::uint32_t>(generator.next()));
    for (double& x : expected) x = assumptions[i].dist.quantile(x);
    EXPECT_EQ(columns[i], expected) << "assumption " << i;
  }
}

TEST(Qmc, DrawsUpTo1024AssumptionsAndRefusesMore) {
  const std::string refusal =
      "Quasi-Monte Carlo supports up to 1024 assumptions and this model has more; run it with Monte Carlo or Latin "
      "Hypercube instead";
  const auto most = sim::pipeline::draw(uniforms(1024), 8, 1, {}, Sampling::Qmc);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->columns.size(), 1024u);
  // The highest dimension is a real Sobol column: eight points in eight strata.
  expect_exact_strata(most->columns[1023]);

  const auto too_many = uniforms(1025);
  auto sampler = Sampler::make(too_many, 1, {}, Sampling::Qmc);
  ASSERT_TRUE(sampler);
  const auto refused = sampler->next(8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), refusal);
  EXPECT_EQ(sampler->trials_drawn(), 0u);

  Rng generator(1);
  EXPECT_TRUE(sim::pipeline::unit_column(8, Sampling::Qmc, 1023, generator));
  const auto beyond = sim::pipeline::unit_column(8, Sampling::Qmc, 1024, generator);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), refusal);
}

TEST(Sampler, RefusalsSayWhatWentWrong) {
  const auto assumptions = mixed();
  struct Case {
    const char* what;
    tl::expected<Columns, std::string> result;
    std::string message;
  };
  auto stratified = [&](Sampling s) {
    auto sampler = Sampler::make(assumptions, 3, {}, s);
    EXPECT_TRUE(sampler->next(10));
    return sampler->next(10);
  };
  auto streamed = [&](Sampling s) { return Sampler::make(assumptions, 3, {}, s)->block(0, 10); };
  auto correlated = [&](Matrix matrix) {
    const std::vector<GroupCorr> groups = {group("g", {0, 1, 2}, std::move(matrix))};
    auto sampler = Sampler::make(assumptions, 3, groups, Sampling::MonteCarlo);
    auto result = sampler->next(10);
    EXPECT_EQ(sampler->trials_drawn(), 0u) << "a refused call counted its trials";
    return result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"second call, random LHS", stratified(Sampling::LatinHypercubeRandom),
       "latin-hypercube-random draws its trials as one set; a run in blocks needs Monte Carlo"},
      {"second call, QMC", stratified(Sampling::Qmc),
       "quasi-monte-carlo draws its trials as one set; a run in blocks needs Monte Carlo"},
      {"block, median LHS", streamed(Sampling::LatinHypercubeMedian),
       "latin-hypercube-median draws its trials as one set; a streamed run needs Monte Carlo"},
      {"block, QMC", streamed(Sampling::Qmc),
       "quasi-monte-carlo draws its trials as one set; a streamed run needs Monte Carlo"},
      {"not positive definite", correlated({{1, 0.9, -0.9}, {0, 1, 0.9}, {0, 0, 1}}),
       "applying rank correlation: " +
           std::string(sim::correlate::text(sim::correlate::CorrelateError::NotPositiveDefinite))},
      {"NaN coefficient", correlated({{1, nan, 0}, {0, 1, 0}, {0, 0, 1}}),
       "applying rank correlation: " + std::string(sim::correlate::text(sim::correlate::CorrelateError::NotANumber))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error(), c.message) << c.what;
  }
  // Monte Carlo continues its streams instead.
  auto sampler = Sampler::make(assumptions, 3, {}, Sampling::MonteCarlo);
  EXPECT_TRUE(sampler->next(10));
  EXPECT_TRUE(sampler->next(10));
}

TEST(Sampler, RefusesAGroupWhoseMatrixDoesNotFitItsMembers) {
  const auto assumptions = mixed();
  struct Case {
    GroupCorr group;
    std::string message;
  };
  const std::vector<Case> cases = {
      {group("Costs", {0, 1, 2}, {{1, 0.5}, {0.5, 1}}), "correlation group 'Costs' has 3 members but a 2×2 matrix"},
      {group("g", {0, 1}, {}), "correlation group 'g' has 2 members but a 0×0 matrix"},
      {group("g", {0, 1}, {{1, 0.5}, {0.5}}), "correlation group 'g' has 2 members but a 2×1 matrix"},
      {group("g", {0, 1}, {{1, 0.5, 0}, {0.5, 1, 0}}), "correlation group 'g' has 2 members but a 2×3 matrix"},
  };
  for (const auto& c : cases) {
    const std::vector<GroupCorr> groups = {group("fine", {0, 1}, {{1, 0.2}, {0.2, 1}}), c.group};
    const auto made = Sampler::make(assumptions, 1, groups, Sampling::MonteCarlo);
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error(), c.message);
    const auto whole = sim::pipeline::draw(assumptions, 10, 1, groups, Sampling::MonteCarlo);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), c.message);
  }
}

TEST(Sampler, GroupsWithoutUsableCoefficientsLeaveTheIdentity) {
  const auto assumptions = mixed();
  const auto plain = uncorrelated(assumptions, 77, 30, Sampling::MonteCarlo);
  const std::vector<std::vector<GroupCorr>> cases = {
      {group("zeros", {0, 1, 2}, {{1, 0, -0.0}, {0.9, 1, 0}, {0.9, 0.9, 1}})},
      {group("repeated", {2, 2}, {{1, 0.7}, {0.7, 1}})},
      {group("beyond", {1, 4, 99}, {{1, 0.7, 0.7}, {0.7, 1, 0.7}, {0.7, 0.7, 1}})},
      {group("empty", {}, {})},
  };
  for (const auto& groups : cases) {
    SCOPED_TRACE(groups[0].group);
    auto sampler = Sampler::make(assumptions, 77, groups, Sampling::MonteCarlo);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->correlated_assumptions(), 0u);
    EXPECT_EQ(sampler->contributing_groups(), 0u);
    const auto result = sim::pipeline::draw(assumptions, 30, 77, groups, Sampling::MonteCarlo);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->correlation_applied);
    EXPECT_EQ(result->columns, plain);
  }
}

TEST(Sampler, OneTrialIsNotCorrelated) {
  const auto assumptions = mixed();
  const std::vector<GroupCorr> groups = {group("g", {0, 1}, {{1, 0.9}, {0.9, 1}})};
  const auto result = sim::pipeline::draw(assumptions, 1, 5, groups, Sampling::MonteCarlo);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->correlation_applied);
  EXPECT_EQ(result->contributing_groups, 1u);
  EXPECT_EQ(result->correlated_assumptions, 2u);
  EXPECT_EQ(result->columns, uncorrelated(assumptions, 5, 1, Sampling::MonteCarlo));
}

TEST(Sampler, LaterGroupsOverwriteAndOnlyTheUpperTriangleIsRead) {
  const auto assumptions = mixed();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<GroupCorr> groups = {
      group("first", {0, 1, 2}, {{1, 0.3, 0.4}, {nan, 1, 0}, {nan, nan, 1}}),
      group("second", {2, 0}, {{1, -0.5}, {nan, 1}}),
      group("silent", {3, 1}, {{1, 0}, {0.8, 1}}),
  };
  auto sampler = Sampler::make(assumptions, 1, groups, Sampling::MonteCarlo);
  ASSERT_TRUE(sampler);
  const Matrix expected = {{1, 0.3, -0.5, 0}, {0.3, 1, 0, 0}, {-0.5, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(sampler->correlation(), expected);
  EXPECT_EQ(sampler->correlated_assumptions(), 3u);
  EXPECT_EQ(sampler->contributing_groups(), 2u);
  EXPECT_TRUE(sampler->next(200));
}

TEST(Sampler, InducesTheRankCorrelationsAndKeepsEveryMarginal) {
  const auto assumptions = mixed();
  const Matrix target = {{1, 0.7, -0.3}, {0.7, 1, 0.2}, {-0.3, 0.2, 1}};
  const std::vector<GroupCorr> groups = {group("g", {0, 1, 2}, target)};
  const std::uint64_t n = 20'000;
  for (const Sampling s : {Sampling::MonteCarlo, Sampling::LatinHypercubeRandom, Sampling::Qmc}) {
    SCOPED_TRACE(std::string(sim::pipeline::key(s)));
    const auto result = sim::pipeline::draw(assumptions, n, 123, groups, s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->correlation_applied);
    EXPECT_EQ(result->correlated_assumptions, 3u);
    const auto plain = uncorrelated(assumptions, 123, n, s);
    for (std::size_t i = 0; i < assumptions.size(); ++i) {
      auto a = result->columns[i];
      auto b = plain[i];
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "assumption " << i << " lost its values";
    }
    // The sampling error of a rank correlation over 20,000 trials is below 0.01; 0.03 leaves
    // room for Iman-Conover's own approximation.
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = i + 1; j < 4; ++j) {
        const double want = j < 3 ? target[i][j] : 0.0;
        EXPECT_NEAR(sim::correlate::spearman(result->columns[i], result->columns[j]), want, 0.03) << i << "," << j;
      }
    }
  }
}

TEST(Sampler, RefusesTrialCountsBeyondMemory) {
  auto sampler = Sampler::make(mixed(), 1, {}, Sampling::MonteCarlo);
  const auto result = sampler->next(std::uint64_t{1} << 62);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "not enough memory to draw 4611686018427387904 trials of 4 assumptions");
  EXPECT_EQ(sampler->trials_drawn(), 0u);
  Rng generator(1);
  EXPECT_FALSE(sim::pipeline::unit_column(std::uint64_t{1} << 62, Sampling::MonteCarlo, 0, generator));
}

TEST(Sampling, KeysReadBack) {
  for (const Sampling s :
       {Sampling::MonteCarlo, Sampling::LatinHypercubeRandom, Sampling::LatinHypercubeMedian, Sampling::Qmc}) {
    EXPECT_EQ(sim::pipeline::sampling_from_key(sim::pipeline::key(s)), s);
  }
  EXPECT_EQ(sim::pipeline::key(Sampling::Qmc), "quasi-monte-carlo");
  EXPECT_EQ(static_cast<int>(Sampling::LatinHypercubeMedian), 2);
  EXPECT_EQ(sim::pipeline::sampling_from_key("Monte-Carlo"), std::nullopt);
  EXPECT_EQ(sim::pipeline::sampling_from_key(""), std::nullopt);
}

}  // namespace
