// The data workbook at the largest size a sheet holds.
//
//   bench_xlsxout [--benchmark_filter=DataWorkbook]
//
// - DataWorkbook: the extract of 1,048,572 trials with 7 assumptions and 8 forecasts (16
//   columns with the trial number) laid out by `wasmapi::sheets::extract_sheet` and written by
//   `vantrio::xlsxout::write_extract` in constant-memory mode: seconds to lay out and to
//   write, the file's size, the process's peak memory, and how far the peak rose while the
//   workbook was written (the writer's own share: constant-memory mode keeps one row).
// VANTRIO_BENCH_TRIALS scales the trial count down (for example to 10^5) for a quick look;
// VANTRIO_BENCH_DIR chooses the folder written to (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/xlsxout/xlsxout.h"
#include "bench_memory.h"
#include "sim/rng.h"
#include "wasmapi/sheets.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void DataWorkbook(benchmark::State& state) {
  const char* env = std::getenv("VANTRIO_BENCH_TRIALS");
  const std::uint64_t trials = env ? std::strtoull(env, nullptr, 10) : wasmapi::sheets::kMaxDataRows;
  const char* dir_env = std::getenv("VANTRIO_BENCH_DIR");
  const std::filesystem::path dir = dir_env ? std::filesystem::path(dir_env) : std::filesystem::temp_directory_path();
  constexpr int kAssumptions = 7;
  constexpr int kForecasts = 8;
  for (auto _ : state) {
    const double before = bench_memory::peak_mib();
    auto t0 = Clock::now();
    wasmapi::out::ExtractOut x;
    sim::rng::Rng rng(20260802);
    x.trials.resize(trials);
    for (std::uint64_t i = 0; i < trials; ++i) x.trials[i] = i;
    for (int a = 0; a < kAssumptions; ++a) {
      x.assumptions.push_back({"A" + std::to_string(a), "Model.xlsx", "Inputs", "B" + std::to_string(a + 2)});
      auto& col = x.assumption_values.emplace_back(trials);
      for (auto& v : col) v = rng.uniform() * 100;
    }
    for (int f = 0; f < kForecasts; ++f) {
      x.forecasts.push_back({"F" + std::to_string(f), "Model.xlsx", "Out", "C" + std::to_string(f + 2)});
      auto& col = x.forecast_values.emplace_back(trials);
      for (auto& v : col) v = rng.uniform() * 1e6 - 5e5;
    }
    wasmapi::sheets::ExtractRun run;
    run.trials_asked = run.trials_ran = trials;
    run.run_book = "Model.xlsx";
    run.cell_formats = {{"[Model.xlsx]Out!C2", "#,##0.00"}};
    auto layout = wasmapi::sheets::extract_sheet(x, run, "MC Data");
    if (!layout) {
      state.SkipWithError(layout.error().c_str());
      return;
    }
    const double layout_s = seconds_since(t0);
    const double peak_laid_out = bench_memory::peak_mib();

    const auto path = dir / ("bench_xlsxout_" + std::to_string(::getpid()) + ".xlsx");
    t0 = Clock::now();
    const auto written = vantrio::xlsxout::write_extract(path, *layout);
    const double write_s = seconds_since(t0);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    std::error_code ec;
    const double file_mib = static_cast<double>(std::filesystem::file_size(*written, ec)) / (1024.0 * 1024.0);
    std::filesystem::remove(*written, ec);
    state.counters["layout_s"] = layout_s;
    state.counters["write_s"] = write_s;
    state.counters["file_mib"] = file_mib;
    state.counters["peak_mib"] = bench_memory::peak_mib();
    state.counters["layout_peak_rise_mib"] = peak_laid_out - before;
    state.counters["write_peak_rise_mib"] = bench_memory::peak_mib() - peak_laid_out;
  }
  state.counters["trials"] = static_cast<double>(trials);
  state.counters["columns"] = 1 + kAssumptions + kForecasts;
}
BENCHMARK(DataWorkbook)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

