// Iman-Conover rank correlation: samples (assumption values) per second for 100 assumptions in
// one correlation group, over a whole run of 100,000 trials and over one streamed block.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sim/correlate.h"
#include "sim/rng.h"

namespace {

void BM_ImanConover(benchmark::State& state) {
  const std::size_t k = 100;
  const auto n = static_cast<std::size_t>(state.range(0));
  sim::rng::Rng draw(7);
  std::vector<std::vector<double>> columns(k, std::vector<double>(n));
  for (auto& column : columns) {
    for (double& x : column) x = -std::log(draw.uniform());
  }
  sim::correlate::Matrix target(k, std::vector<double>(k, 0.6));
  for (std::size_t i = 0; i < k; ++i) target[i][i] = 1.0;
  sim::rng::Rng generator(20260802);
  for (auto _ : state) {
    // Reordering keeps the values, so every pass works on a sample of the same size and shape.
    const auto result = sim::correlate::iman_conover(columns, target, generator);
    if (!result) state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k * n));
}
BENCHMARK(BM_ImanConover)->Arg(8192)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Spearman(benchmark::State& state) {
  const std::size_t n = 100'000;
  sim::rng::Rng draw(3);
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = draw.uniform();
    y[i] = x[i] + draw.uniform();
  }
  for (auto _ : state) benchmark::DoNotOptimize(sim::correlate::spearman(x, y));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Spearman)->Unit(benchmark::kMillisecond);

}  // namespace
