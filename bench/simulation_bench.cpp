// A simulation from a workbook file to its results: a workbook written with libxlsxwriter (10
// assumptions, 3 of them in a correlation group, a RAND cell, about a hundred formulas, 3
// forecasts) is read, merged, compiled, sampled, run in shards of 32 trials on worker threads
// and finished; then streamed in blocks of 8,192.
//
//   bench_simulation
//
// Reports the time of each stage, trials per second on 1 thread and on every core, and for the
// streamed run (10^7 trials; VANTRIO_BENCH_TRIALS overrides) trials per second and peak memory.

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../tests/sim/run_harness.h"
#include "bench_memory.h"
#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "sim/sampler.h"
#include "sim/shards.h"
#include "workbook/source.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

constexpr int kAssumptions = 10;
constexpr int kChain = 100;

std::filesystem::path write_workbook() {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("vantrio_bench_{}.xlsx", ::getpid());
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Model");
  for (int a = 0; a < kAssumptions; ++a) worksheet_write_number(ws, static_cast<lxw_row_t>(a), 0, 1.0 + a, nullptr);
  worksheet_write_formula(ws, 0, 1, "=RAND()", nullptr);
  // A chain of formulas over the assumptions: arithmetic, IF, a lookup into the inputs.
  for (int r = 0; r < kChain; ++r) {
    const int a = r % kAssumptions + 1;
    std::string f;
    if (r == 0)
      f = "=A1*2+A2";
    else if (r % 10 == 3)
      f = fmt::format("=IF(C{}>A{},C{}-A{},C{}+A{})", r, a, r, a, r, a);
    else if (r % 10 == 7)
      f = fmt::format("=C{}+INDEX(A1:A10,{})*0.5", r, a);
    else
      f = fmt::format("=C{}*0.99+A{}*B1", r, a);
    worksheet_write_formula(ws, static_cast<lxw_row_t>(r), 2, f.c_str(), nullptr);
  }
  worksheet_write_formula(ws, 0, 3, fmt::format("=SUM(C1:C{})", kChain).c_str(), nullptr);
  worksheet_write_formula(ws, 1, 3, "=C50/(A3-3)", nullptr);
  worksheet_write_formula(ws, 2, 3, "=MAX(C1:C100)-MIN(C1:C100)", nullptr);
  workbook_close(wb);
  return path;
}

engine_core::graph::CellId at(int col, int row) {
  return engine_core::graph::CellId{engine_core::books::SheetKey::make(
                                        std::string("vantrio_bench_") + std::to_string(::getpid()) + ".xlsx", "Model"),
                                    static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row)};
}

std::uint64_t trials_or(std::uint64_t fallback) {
  const char* env = std::getenv("VANTRIO_BENCH_TRIALS");
  return env ? std::strtoull(env, nullptr, 10) : fallback;
}

void FromFile(benchmark::State& state) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    auto t = Clock::now();
    const auto path = write_workbook();
    state.counters["write_ms"] = since(t);
    t = Clock::now();
    auto source = workbook::source::from_file(path);
    if (!source) {
      state.SkipWithError(source.error().text().c_str());
      return;
    }
    state.counters["read_ms"] = since(t);
    t = Clock::now();
    auto merged = engine_core::merge::merge(source->file, std::vector<engine_core::merge::Source>{*source});
    state.counters["merge_ms"] = since(t);
    t = Clock::now();
    auto engine = calc::inhouse::InHouse::compile(merged);
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      return;
    }
    state.counters["compile_ms"] = since(t);

    sim::testing::Model model;
    model.engine = &*engine;
    for (int a = 0; a < kAssumptions; ++a) model.assumptions.push_back(at(0, a));
    model.forecasts = {at(3, 0), at(3, 1), at(3, 2)};
    model.random = std::make_shared<sim::testing::HashSource>(7);
    std::vector<sim::pipeline::Assumption> assumptions;
    for (int a = 0; a < kAssumptions; ++a)
      assumptions.push_back({fmt::format("a{}", a), sim::dist::Normal{1.0 + a, 0.5},
                             a < 3 ? std::optional<std::string>("g") : std::nullopt});
    const std::vector<sim::pipeline::GroupCorr> groups = {
        {"g", {0, 1, 2}, {{1, 0.5, 0.2}, {0.5, 1, 0.3}, {0.2, 0.3, 1}}}};

    const std::uint64_t trials = 100'000;
    t = Clock::now();
    auto drawn = sim::pipeline::draw(assumptions, trials, 11, groups, sim::pipeline::Sampling::LatinHypercubeRandom);
    if (!drawn) {
      state.SkipWithError(drawn.error().c_str());
      return;
    }
    state.counters["draw_ms"] = since(t);
    for (std::size_t threads : {std::size_t{1}, cores}) {
      t = Clock::now();
      auto shards = sim::testing::run_in_memory(model, drawn->columns, trials, threads);
      if (!shards) {
        state.SkipWithError(shards.error().c_str());
        return;
      }
      const double ms = since(t);
      state.counters[threads == 1 ? "trials_per_s_1" : "trials_per_s_all"] = trials / (ms / 1000);
      if (threads == cores) {
        t = Clock::now();
        std::vector<sim::pipeline::Identity> ids(3);
        std::vector<std::string> names;
        for (const auto& a : assumptions) names.push_back(a.name);
        auto finished = sim::pipeline::finish(*shards, ids, names, drawn->columns, trials, "", 0);
        benchmark::DoNotOptimize(finished);
        state.counters["finish_ms"] = since(t);
      }
    }

    // Streamed.
    const std::uint64_t streamed = trials_or(10'000'000);
    auto sampler = sim::pipeline::Sampler::make(assumptions, 11, groups, sim::pipeline::Sampling::MonteCarlo);
    auto run = sim::streaming::Run::make(3, kAssumptions);
    t = Clock::now();
    auto r = sim::testing::run_streamed(model, *sampler, assumptions, run, streamed, cores);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    state.counters["streamed_trials_per_s"] = streamed / (since(t) / 1000);
    state.counters["streamed_trials"] = static_cast<double>(streamed);
    state.counters["peak_mib"] = bench_memory::peak_mib();
    std::filesystem::remove(path);
  }
  state.counters["cores"] = static_cast<double>(cores);
}
BENCHMARK(FromFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
