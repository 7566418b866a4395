// Declaration discovery over a generated model of 1,000,000 formula cells of which 1% declare
// something (assumptions and forecasts, every tenth an assumption that reads a cell): the
// time of `from_cells`, the peak memory of the process before and after it, and what it adds
// to the resident memory. Plain cells share their trees down each column, so a tree that
// declares nothing is looked at once. Then the implicit draws' random source: nanoseconds per
// `uniform` for a draw served from a pre-drawn column and for one left to the keyed hash.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_core/model/merge.h"
#include "sim/discover.h"
#include "sim/implicit.h"

#include "bench_memory.h"

using namespace engine_core;
using bench_memory::peak_mib;
using bench_memory::resident_mib;

namespace {

constexpr std::uint32_t kColumns = 10;
constexpr std::uint32_t kRows = 100'000;

merge::Source workbook() {
  merge::Source s;
  s.file = "Generated.xlsx";
  s.sheets = {"Model"};
  s.cells.reserve(std::size_t{kColumns} * kRows + kRows);
  for (std::uint32_t r = 0; r < kRows; ++r) {
    merge::Cell v;
    v.sheet = "Model";
    v.cell = fmt::format("A{}", r + 1);
    v.cached = value::Scalar::number(r);
    s.cells.push_back(std::move(v));
  }
  for (std::uint32_t k = 0; k < kColumns; ++k) {
    const std::string col = reference::index_to_col(k + 1);
    for (std::uint32_t r = 0; r < kRows; ++r) {
      merge::Cell c;
      c.sheet = "Model";
      c.cell = fmt::format("{}{}", col, r + 1);
      const std::uint32_t n = r * kColumns + k;
      if (n % 200 == 7) {
        c.formula.emplace(fmt::format("=MC_OUTPUT(A{}*2+{},\"F{}\")", r + 1, k, n));
      } else if (n % 2000 == 3) {
        c.formula.emplace(fmt::format("=MC_NORMAL(A{},1,MC_STATIC(0,\"P{}\",\"\"))", r + 1, n));
      } else if (n % 200 == 3) {
        c.formula.emplace(fmt::format("=MC_TRIANG(1,{},100,MC_STATIC({},\"T{}\",\"g\"))", k + 2, k + 2, n));
      } else {
        c.formula.emplace(fmt::format("=IF(A{0}>{1},SUM(A{0}:A{2})*{1},$A$1-{1})", r + 1, k, r + 2));
      }
      c.cached = value::Scalar::number(r);
      s.cells.push_back(std::move(c));
    }
  }
  return s;
}

void BM_FromCells(benchmark::State& state) {
  std::vector<merge::Source> sources;
  sources.push_back(workbook());
  const merge::Merged base = merge::merge("Generated.xlsx", sources);
  sources.clear();
  std::size_t formulas = 0;
  for (const auto& c : base.cells) formulas += c.content.formula() != nullptr;
  double before = 0, added = 0;
  std::size_t declared = 0;
  for (auto _ : state) {
    state.PauseTiming();
    merge::Merged m = base;
    before = peak_mib();
    const double resident = resident_mib();
    state.ResumeTiming();
    const auto d = sim::discover::from_cells(m);
    state.PauseTiming();
    declared = d.assumptions.size() + d.pending.size() + d.forecasts.size();
    added = resident_mib() - resident;
    benchmark::DoNotOptimize(d);
    state.ResumeTiming();
  }
  state.counters["formula_cells"] = static_cast<double>(formulas);
  state.counters["declared"] = static_cast<double>(declared);
  state.counters["peak_before_MiB"] = before;
  state.counters["peak_after_MiB"] = peak_mib();
  state.counters["added_MiB"] = added;
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(formulas), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FromCells)->Unit(benchmark::kMillisecond)->Iterations(3);

sim::implicit::Source source(std::size_t draws, std::uint64_t trials) {
  sim::implicit::Layout layout;
  for (std::uint32_t k = 0; k < draws; ++k) {
    layout.draws.push_back({calc::value::CellId{k % 7, k, 0}, k % 3, 0});
    layout.cells.emplace_back();
  }
  auto columns = sim::pipeline::implicit_draws(layout, trials, 1, sim::pipeline::Sampling::LatinHypercubeRandom, 0);
  return sim::implicit::Source(1, layout, std::move(*columns));
}

void BM_UniformColumn(benchmark::State& state) {
  const auto s = source(1024, 4096);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const auto k = static_cast<std::uint32_t>(i & 1023);
    benchmark::DoNotOptimize(s.uniform(i & 4095, {calc::value::CellId{k % 7, k, 0}, k % 3, 0}));
    ++i;
  }
}
BENCHMARK(BM_UniformColumn);

void BM_UniformHash(benchmark::State& state) {
  const auto s = source(1024, 4096);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const auto k = static_cast<std::uint32_t>(i & 1023);
    benchmark::DoNotOptimize(s.uniform(i, {calc::value::CellId{k, k + 5'000'000, 1}, 9, 0}));
    ++i;
  }
}
BENCHMARK(BM_UniformHash);

}  // namespace

BENCHMARK_MAIN();
