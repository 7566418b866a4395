// Streamed statistics and in-memory results at the sizes of real runs.
//
//   bench_streaming [--benchmark_filter=Fold]
//
// - Fold: 10^8 trials (4 forecasts, 8 assumptions) folded block by block into the streamed run
//   state, from blocks made beforehand (the engine's work is not measured here): trials per
//   second, resident memory after the pilots and once every trial is folded (flat between them,
//   whatever the trial count), and the checkpoint's size and the time to write and to read it.
// - Finish: `finish` of an in-memory run of 10^6 trials x 10 forecasts x 100 assumptions
//   (summaries, failure counts, mid-rank sensitivities).
// VANTRIO_BENCH_TRIALS scales both down (for example to 10^6) for a quick look.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "sim/rng.h"
#include "sim/shards.h"
#include "sim/streaming.h"

namespace {

using namespace sim::streaming;

std::uint64_t trials_or(std::uint64_t fallback) {
  const char* env = std::getenv("VANTRIO_BENCH_TRIALS");
  return env ? std::strtoull(env, nullptr, 10) : fallback;
}

constexpr std::size_t kForecasts = 4;
constexpr std::size_t kAssumptions = 8;

// A few distinct blocks, reused with shifted starts: their values span a normal forecast, a
// long-tailed one, one with a point mass and failures, and a Cauchy.
std::vector<Block> make_blocks(std::size_t count) {
  std::vector<Block> blocks(count);
  sim::rng::Rng g(17);
  for (Block& b : blocks) {
    b.values.assign(kForecasts, std::vector<double>(kBlockTrials));
    b.fail_kinds.resize(kForecasts);
    b.draws.assign(kAssumptions, std::vector<double>(kBlockTrials));
    b.ranks.assign(kAssumptions, std::vector<double>(kBlockTrials));
    for (std::size_t j = 0; j < kBlockTrials; ++j) {
      double sum = 0;
      for (std::size_t a = 0; a < kAssumptions; ++a) {
        const double u = g.uniform();
        b.ranks[a][j] = u;
        b.draws[a][j] = u * 10;
        sum += (a + 1) * (u - 0.5);
      }
      const double e = g.uniform();
      b.values[0][j] = 100 + sum;
      b.values[1][j] = std::exp(sum);
      b.values[2][j] = e < 0.3 ? 0.0 : e < 0.31 ? std::nan("") : sum;
      b.values[3][j] = std::tan(3.141592653589793 * (e - 0.5));
    }
    b.fail_kinds[2].add("#DIV/0!", static_cast<std::uint64_t>(
                                       std::count_if(b.values[2].begin(), b.values[2].end(), [](double v) { return std::isnan(v); })));
  }
  return blocks;
}

// Arg 0: the blocks as the engine leaves them, so the fold does all the work; arg 1: the blocks
// located beforehand among the bins, as the streamed run's workers hand them over once the
// pilots have ended, so only the fold's own share (what no two workers share) is timed.
void Fold(benchmark::State& state) {
  const std::uint64_t trials = trials_or(100'000'000);
  const bool located = state.range(0) == 1;
  std::vector<Block> blocks = make_blocks(16);
  double seconds = 0, after_pilots = 0;
  std::string checkpoint;
  for (auto _ : state) {
    Run run = Run::make(kForecasts, kAssumptions);
    double located_seconds = 0;
    if (located) {
      // The pilots end within the first 13 blocks (100,000 values).
      for (std::uint64_t b = 0; b < 16; ++b) {
        blocks[b].start = run.folded;
        if (!run.fold(blocks[b])) state.SkipWithError("fold refused");
      }
      std::vector<FixedBins> bins;
      run.fixed_bins(bins);
      const auto t = std::chrono::steady_clock::now();
      for (Block& block : blocks) locate(block, bins);
      located_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    const std::uint64_t from = run.folded;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t b = 0; run.folded < trials; ++b) {
      Block& block = blocks[b % blocks.size()];
      block.start = run.folded;
      if (!run.fold(block)) state.SkipWithError("fold refused");
      if (b == 200) after_pilots = bench_memory::resident_mib();  // 1.6 million trials in
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (located) {
      // Folding from the located blocks, and what locating them costs the workers, per trial.
      state.counters["fold_ns_per_trial"] = seconds * 1e9 / static_cast<double>(run.folded - from);
      state.counters["locate_ns_per_trial"] = located_seconds * 1e9 / static_cast<double>(16 * kBlockTrials);
    }
    state.counters["resident_folded_mib"] = bench_memory::resident_mib();  // before any checkpoint
    const auto w0 = std::chrono::steady_clock::now();
    checkpoint = write_state(run);
    const auto w1 = std::chrono::steady_clock::now();
    auto back = read_state(checkpoint, kForecasts, kAssumptions);
    const auto w2 = std::chrono::steady_clock::now();
    if (!back) state.SkipWithError(back.error().c_str());
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(w1 - w0).count();
    state.counters["read_ms"] = std::chrono::duration<double, std::milli>(w2 - w1).count();
    benchmark::DoNotOptimize(back);
  }
  state.counters["trials"] = static_cast<double>(trials);
  state.counters["trials_per_s"] = static_cast<double>(trials) / seconds;
  state.counters["resident_after_pilots_mib"] = after_pilots;
  state.counters["resident_end_mib"] = bench_memory::resident_mib();
  state.counters["peak_mib"] = bench_memory::peak_mib();
  state.counters["checkpoint_mib"] = static_cast<double>(checkpoint.size()) / (1024.0 * 1024.0);
}
BENCHMARK(Fold)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void Finish(benchmark::State& state) {
  const std::uint64_t trials = trials_or(1'000'000);
  constexpr std::size_t kF = 10, kA = 100;
  sim::rng::Rng g(23);
  std::vector<std::vector<double>> columns(kA, std::vector<double>(trials));
  for (auto& c : columns)
    for (double& v : c) v = g.uniform();
  // Shards of 32 trials; forecasts are sums of a few assumptions, one fails now and then.
  std::vector<sim::pipeline::Shard> shards;
  for (std::uint64_t first = 0; first < trials; first += 32) {
    sim::pipeline::Shard s;
    s.first = first;
    s.forecasts.resize(kF);
    for (std::uint64_t t = first; t < std::min(trials, first + 32); ++t)
      for (std::size_t f = 0; f < kF; ++f) {
        double y = columns[f][t] + 0.5 * columns[f + 10][t] + columns[f + 20][t] * columns[f + 30][t];
        if (f == 9 && t % 1000 == 7) {
          y = std::nan("");
          s.forecasts[f].counts.add("#VALUE!", 1);
          if (!s.forecasts[f].first_failure) s.forecasts[f].first_failure = t;
        }
        s.forecasts[f].values.push_back(y);
      }
    shards.push_back(std::move(s));
  }
  std::vector<sim::pipeline::Identity> ids(kF);
  std::vector<std::string> names(kA, "a");
  for (auto _ : state) {
    auto finished = sim::pipeline::finish(shards, ids, names, columns, trials, "", 0);
    benchmark::DoNotOptimize(finished);
  }
  state.counters["trials"] = static_cast<double>(trials);
  state.counters["peak_mib"] = bench_memory::peak_mib();
}
BENCHMARK(Finish)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
