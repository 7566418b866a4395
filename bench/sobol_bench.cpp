// Sobol points per second: single columns and a whole quasi-Monte Carlo sample of 100
// assumptions by 100,000 trials.

#include <benchmark/benchmark.h>

#include <vector>

#include "sim/sobol.h"

namespace {

void BM_SobolColumn(benchmark::State& state) {
  const auto dimension = static_cast<std::uint32_t>(state.range(0));
  std::vector<double> out(100'000);
  std::uint32_t scramble = 0x9E3779B9u;
  for (auto _ : state) {
    sim::sobol::fill(out, dimension, scramble++);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_SobolColumn)->Arg(0)->Arg(1023);

void BM_SobolSample100x100k(benchmark::State& state) {
  constexpr std::size_t kAssumptions = 100, kTrials = 100'000;
  std::vector<std::vector<double>> columns(kAssumptions, std::vector<double>(kTrials));
  std::uint32_t scramble = 12345;
  for (auto _ : state) {
    for (std::size_t d = 0; d < kAssumptions; ++d) {
      sim::sobol::fill(columns[d], static_cast<std::uint32_t>(d), scramble++);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kAssumptions * kTrials);
}
BENCHMARK(BM_SobolSample100x100k)->Unit(benchmark::kMillisecond);

}  // namespace
