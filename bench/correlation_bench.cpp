// Correlation records and the data sheet: reading a 300-member correlation block, composing
// 10,000 assumptions in 20 groups and 5 matrices, judging a 200 x 200 grid, and laying out the
// data sheet of 1,048,572 trials x 30 columns (time, and peak memory per cell).

#include <benchmark/benchmark.h>
#include <limits>

#include <string>
#include <vector>

#include "bench_memory.h"
#include "wasmapi/corrmat.h"
#include "wasmapi/groups.h"
#include "wasmapi/sheets.h"

namespace {

using engine_core::value::Scalar;
using wasmapi::corrmat::At;

// Equal small coefficients: deliverable for any size.
wasmapi::corrmat::Coefficients equal(std::size_t n, double rho) {
  wasmapi::corrmat::Coefficients m(n, std::vector<double>(n, rho));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = 1;
  return m;
}

std::vector<At> inputs(std::size_t n, std::size_t first_row) {
  std::vector<At> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back({"Model.xlsx", "Inputs", "B" + std::to_string(first_row + k)});
  return out;
}

void BM_ReadBlock300(benchmark::State& state) {
  const std::size_t n = 300;
  const auto writes = wasmapi::corrmat::block_formulas("Model.xlsx", "B2", "Big", inputs(n, 2), equal(n, 0.1));
  if (!writes) {
    state.SkipWithError(writes.error().c_str());
    return;
  }
  wasmapi::corrmat::Block block{"Model.xlsx", "Corr", "B2", {}};
  for (const auto& w : *writes) {
    if (w.text.front() == '=') block.cells.push_back({w.address, w.text, Scalar::empty()});
    else block.cells.push_back({w.address, std::nullopt, Scalar::number(std::stod(w.text))});
  }
  for (auto _ : state) {
    auto m = wasmapi::corrmat::read(block);
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ReadBlock300)->Unit(benchmark::kMillisecond);

void BM_Compose10000(benchmark::State& state) {
  std::vector<wasmapi::groups::Member> members;
  for (std::size_t i = 0; i < 10'000; ++i) {
    const std::string cell = "B" + std::to_string(i + 2);
    std::optional<std::string> group;
    if (i < 8'000) group = "G" + std::to_string(i % 20);
    members.push_back({0.2, "Inputs!" + cell, "Model.xlsx", "Inputs", cell, group});
  }
  std::vector<wasmapi::corrmat::Matrix> matrices;
  for (std::size_t m = 0; m < 5; ++m)
    matrices.push_back({"M" + std::to_string(m), "Model.xlsx", "Corr", "B2", inputs(400, 8'002 + 400 * m), equal(400, 0.1)});
  for (auto _ : state) {
    auto composed = wasmapi::groups::compose(members, std::nullopt, matrices);
    if (composed.sets.size() != 25) state.SkipWithError("not every set formed");
    benchmark::DoNotOptimize(composed);
  }
}
BENCHMARK(BM_Compose10000)->Unit(benchmark::kMillisecond);

void BM_Verdict200(benchmark::State& state) {
  const auto grid = equal(200, 0.3);
  for (auto _ : state) {
    auto v = wasmapi::corrmat::verdict(grid);
    if (!v.ok) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Verdict200)->Unit(benchmark::kMillisecond);

void BM_ExtractSheet(benchmark::State& state) {
  const std::size_t n = wasmapi::sheets::kMaxDataRows;
  wasmapi::out::ExtractOut e;
  e.trials.resize(n);
  for (std::size_t i = 0; i < n; ++i) e.trials[i] = i;
  for (std::size_t k = 0; k < 20; ++k) {
    e.assumptions.push_back({"A" + std::to_string(k), "Model.xlsx", "Inputs", "B" + std::to_string(k + 2)});
    e.assumption_values.emplace_back(n, 1.5);
  }
  for (std::size_t k = 0; k < 9; ++k) {
    e.forecasts.push_back({"F" + std::to_string(k), "Model.xlsx", "Out", "C" + std::to_string(k + 2)});
    // The first forecast failed in every trial: its cells are written empty.
    e.forecast_values.emplace_back(n, k == 0 ? std::numeric_limits<double>::quiet_NaN() : 2.5);
  }
  const double before = bench_memory::peak_mib();
  for (auto _ : state) {
    auto sheet = wasmapi::sheets::extract_sheet(e, wasmapi::sheets::ExtractRun{}, "MC Data");
    if (!sheet) state.SkipWithError(sheet.error().c_str());
    benchmark::DoNotOptimize(sheet);
  }
  const double cells = static_cast<double>(n) * 30;
  state.counters["peak_bytes_per_cell"] = (bench_memory::peak_mib() - before) * 1024 * 1024 / cells;
}
BENCHMARK(BM_ExtractSheet)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
