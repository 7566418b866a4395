// Merging a generated workbook of 1,000,000 formula cells in 300 distinct shapes: half of
// them plain formulas repeated down their columns, half members of shared formulas. Reports
// the time of the merge, cells per second, the peak memory of the process before and after
// it (the source records themselves are built before the clock starts), and how much the
// merged model adds to the resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_core/model/merge.h"

#include "bench_memory.h"

using namespace engine_core;
using bench_memory::peak_mib;
using bench_memory::resident_mib;

namespace {

constexpr std::uint32_t kShapes = 300;
constexpr std::uint32_t kRows = 1'000'000 / kShapes + 1;
constexpr std::size_t kCells = 1'000'000;

// The pattern of column k at one-based row r: a few operators, functions, absolute and
// relative references, and a constant that makes every column's shape its own.
std::string pattern(std::uint32_t k, std::uint32_t r) {
  switch (k % 5) {
    case 0: return fmt::format("=A{0}*B{0}+{1}", r, k);
    case 1: return fmt::format("=IF(A{0}>{1},SUM(B{0}:D{0}),$E$1*{1})", r, k);
    case 2: return fmt::format("=VLOOKUP(A{0},Data!$A$1:$F$5000,{1},FALSE)", r, k % 6 + 1);
    case 3: return fmt::format("=ROUND(A{0}/(1+Rate)^{1},2)-$C${1}", r, k);
    default: return fmt::format("=MAX(A{0},B{1})*{2}%", r, r > 1 ? r - 1 : 1, k);
  }
}

merge::Source workbook() {
  merge::Source s;
  s.file = "Generated.xlsx";
  s.sheets = {"Model", "Data"};
  s.defined_names = {{"Rate", "=0.05"}};
  s.cells.reserve(kCells);
  for (std::uint32_t k = 0; k < kShapes && s.cells.size() < kCells; ++k) {
    const std::uint32_t col = k + 6;  // from column G on
    std::shared_ptr<const formula_text::SharedFormula> master;
    if (k % 2 == 1) {
      std::string text = pattern(k, 1);
      master = std::make_shared<const formula_text::SharedFormula>(
          formula_text::SharedFormula::make(text.substr(1), col, 0));
    }
    for (std::uint32_t r = 0; r < kRows && s.cells.size() < kCells; ++r) {
      merge::Cell c;
      c.sheet = "Model";
      c.cell = reference::index_to_col(col) + std::to_string(r + 1);
      if (master) {
        c.formula.emplace(master, col, r);
      } else {
        c.formula.emplace(pattern(k, r + 1));
      }
      c.cached = value::Scalar::number(r);
      s.cells.push_back(std::move(c));
    }
  }
  return s;
}

void BM_Merge(benchmark::State& state) {
  std::vector<merge::Source> sources;
  sources.push_back(workbook());
  const double before = peak_mib();
  const double resident = resident_mib();
  std::size_t parses = 0;
  double model = 0;
  for (auto _ : state) {
    const std::size_t mark = merge::parse_count();
    merge::Merged m = merge::merge("Generated.xlsx", sources);
    parses = merge::parse_count() - mark;
    state.PauseTiming();
    model = resident_mib() - resident;
    state.ResumeTiming();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
  state.counters["cells"] = static_cast<double>(kCells);
  state.counters["parses"] = static_cast<double>(parses);
  state.counters["peak_MiB_sources"] = before;
  state.counters["peak_MiB_merged"] = peak_mib();
  state.counters["model_MiB"] = model;  // resident growth while the merged model lives
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
