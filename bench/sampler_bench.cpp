// The sampler: samples (assumption values) per second for 100 assumptions by 100,000 trials with
// one 100-member correlation group, for each sampling method, and for the blocks of a streamed run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sampler.h"

namespace {

using sim::pipeline::Sampling;

constexpr std::size_t kAssumptions = 100;
constexpr std::uint64_t kTrials = 100'000;
constexpr std::uint64_t kBlock = 8'192;

// A mix of the common kinds, so that the quantiles cost what a real model's do.
std::vector<sim::pipeline::Assumption> assumptions() {
  std::vector<sim::pipeline::Assumption> out;
  for (std::size_t i = 0; i < kAssumptions; ++i) {
    const double x = static_cast<double>(i);
    const sim::dist::Dist dist = [&]() -> sim::dist::Dist {
      switch (i % 5) {
        case 0: return sim::dist::Normal{x, 1.0 + x / 10};
        case 1: return sim::dist::Triangular{x, x + 1, x + 4};
        case 2: return sim::dist::Lognormal{10.0, 2.0};
        case 3: return sim::dist::BetaPert{0.0, x, 2 * x + 1};
        default: return sim::dist::Uniform{-x, x + 1};
      }
    }();
    out.push_back({"a" + std::to_string(i), dist, "all"});
  }
  return out;
}

std::vector<sim::pipeline::GroupCorr> one_group() {
  sim::pipeline::GroupCorr group{"all", {}, {}};
  for (std::size_t i = 0; i < kAssumptions; ++i) group.members.push_back(i);
  group.matrix.assign(kAssumptions, std::vector<double>(kAssumptions, 0.5));
  for (std::size_t i = 0; i < kAssumptions; ++i) group.matrix[i][i] = 1.0;
  return {group};
}

void BM_Draw(benchmark::State& state) {
  const auto sampling = static_cast<Sampling>(state.range(0));
  state.SetLabel(std::string(sim::pipeline::key(sampling)));
  const auto list = assumptions();
  const auto groups = one_group();
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto drawn = sim::pipeline::draw(list, kTrials, seed++, groups, sampling);
    if (!drawn) state.SkipWithError("refused");
    benchmark::DoNotOptimize(drawn);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAssumptions * kTrials));
}
BENCHMARK(BM_Draw)
    ->Arg(static_cast<int>(Sampling::MonteCarlo))
    ->Arg(static_cast<int>(Sampling::LatinHypercubeRandom))
    ->Arg(static_cast<int>(Sampling::LatinHypercubeMedian))
    ->Arg(static_cast<int>(Sampling::Qmc))
    ->Unit(benchmark::kMillisecond);

// A streamed run's blocks of 8,192 trials, drawn one after another from one sampler.
void BM_StreamedBlocks(benchmark::State& state) {
  const auto list = assumptions();
  const auto groups = one_group();
  auto sampler = sim::pipeline::Sampler::make(list, 1, groups, Sampling::MonteCarlo);
  std::uint64_t b = 0;
  for (auto _ : state) {
    auto block = sampler->block(b++, kBlock);
    if (!block) state.SkipWithError("refused");
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAssumptions * kBlock));
}
BENCHMARK(BM_StreamedBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
