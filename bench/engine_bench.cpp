// Recalculations per second of the engine on generated models, on one worker and on every
// core: each worker has its own scratch over one shared engine, as in a simulation run.
//
//   bench_engine --benchmark_format=json    (the "recalcs_per_s" counter compares commits)
//
// Models:
// - Chain: a 10,000-cell arithmetic chain from one input.
// - Wide: 100 chains of 1,000 cells (100,000 formulas), recalculated whole.
// - WideReplanned: the same model replanned to the one chain its input feeds, the others
//   held at their values: a trial that touches a small part of a large model.
// - CashFlow: a 1,000-period cash-flow model: revenue growing by the input rate, costs with
//   IF, a VLOOKUP into a 10-row fee table, each period discounted, and their SUM.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/source.h"

namespace {

namespace merge = engine_core::merge;
using calc::inhouse::InHouse;
using engine_core::value::Scalar;

merge::Cell formula(std::string address, std::string text) {
  merge::Cell c;
  c.sheet = "S";
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  return c;
}

merge::Cell number(std::string address, double x) {
  merge::Cell c;
  c.sheet = "S";
  c.cell = std::move(address);
  c.cached = Scalar::number(x);
  return c;
}

std::vector<merge::Source> workbook(std::vector<merge::Cell> cells) {
  merge::Source s;
  s.file = "Bench.xlsx";
  s.sheets = {"S"};
  s.cells = std::move(cells);
  return {std::move(s)};
}

InHouse compiled(merge::Merged& merged) {
  auto engine = InHouse::compile(merged);
  if (!engine) {
    fmt::print(stderr, "the benchmark model did not compile: {}\n", engine.error());
    std::abort();
  }
  return std::move(*engine);
}

// A1 is the input; A2 = A1+1, A3 = A2*1.0001-1, ... down to A10000.
const InHouse& chain() {
  static const InHouse engine = [] {
    std::vector<merge::Cell> cells = {number("A1", 1)};
    for (int r = 2; r <= 10000; ++r)
      cells.push_back(
          formula(fmt::format("A{}", r), r % 2 ? fmt::format("A{}*1.0001-1", r - 1) : fmt::format("A{}+1", r - 1)));
    auto merged = merge::merge("Bench.xlsx", workbook(std::move(cells)));
    return compiled(merged);
  }();
  return engine;
}

constexpr int kChains = 100;
constexpr int kChainLength = 1000;

std::string column(int c) { return engine_core::reference::index_to_col(static_cast<std::uint32_t>(c)); }

std::vector<merge::Cell> wide_cells() {
  std::vector<merge::Cell> cells;
  for (int c = 0; c < kChains; ++c) {
    cells.push_back(number(column(c) + "1", c));
    for (int r = 2; r <= kChainLength + 1; ++r)
      cells.push_back(formula(fmt::format("{}{}", column(c), r), fmt::format("{}{}*2+1", column(c), r - 1)));
  }
  return cells;
}

const InHouse& wide() {
  static const InHouse engine = [] {
    auto merged = merge::merge("Bench.xlsx", workbook(wide_cells()));
    return compiled(merged);
  }();
  return engine;
}

const InHouse& wide_replanned() {
  static const InHouse engine = [] {
    auto merged = merge::merge("Bench.xlsx", workbook(wide_cells()));
    const InHouse full = compiled(merged);
    // Every chain but the first is held at a value: only column A recalculates.
    for (auto& cell : merged.cells)
      if (auto id = cell.id(); id && id->col != 0 && !cell.content.held())
        merged.held.emplace(*id, *cell.hold(Scalar::number(0)));
    auto replanned = InHouse::replan(full, merged);
    if (!replanned) std::abort();
    return std::move(*replanned);
  }();
  return engine;
}

// A1 growth per period (the input, in hundredths of a percent), A2 discount rate, A3 first
// revenue; H1:I10 the fee table; rows 5 to 1004 the periods; F1 the discounted total.
const InHouse& cash_flow() {
  static const InHouse engine = [] {
    std::vector<merge::Cell> cells = {number("A1", 50), number("A2", 0.08), number("A3", 1000)};
    for (int k = 1; k <= 10; ++k) {
      cells.push_back(number(fmt::format("H{}", k), (k - 1) * 1000.0));
      cells.push_back(number(fmt::format("I{}", k), 25.0 * k));
    }
    for (int r = 5; r <= 1004; ++r) {
      cells.push_back(number(fmt::format("A{}", r), r - 4));
      cells.push_back(formula(fmt::format("B{}", r), r == 5 ? "A3" : fmt::format("B{}*(1+$A$1/10000)", r - 1)));
      cells.push_back(formula(fmt::format("C{}", r),
                              fmt::format("IF(B{0}>5000,B{0}*0.55,B{0}*0.7)+VLOOKUP(B{0},$H$1:$I$10,2,TRUE)", r)));
      cells.push_back(formula(fmt::format("D{}", r), fmt::format("B{0}-C{0}", r)));
      cells.push_back(formula(fmt::format("E{}", r), fmt::format("D{0}/(1+$A$2)^A{0}", r)));
    }
    cells.push_back(formula("F1", "SUM(E5:E1004)"));
    auto merged = merge::merge("Bench.xlsx", workbook(std::move(cells)));
    InHouse built = compiled(merged);
    // A model the engine refused would measure nothing: its total must be a number.
    auto scratch = built.scratch();
    built.run(scratch);
    const auto total =
        built.value(scratch, engine_core::graph::CellId{engine_core::books::SheetKey::make("Bench.xlsx", "S"), 5, 0});
    if (!total || !total->as<Scalar::Number>()) {
      fmt::print(stderr, "the cash-flow model gave no total: {}\n", total ? total->text() : total.error());
      std::abort();
    }
    return built;
  }();
  return engine;
}

void recalculate(benchmark::State& state, const InHouse& engine) {
  auto scratch = engine.scratch();
  const auto input = engine_core::graph::CellId{engine_core::books::SheetKey::make("Bench.xlsx", "S"), 0, 0};
  double x = 1;
  for (auto _ : state) {
    (void)engine.set(scratch, input, x);
    x = x >= 100 ? 1 : x + 1;  // inputs 1 to 100, so that no model grows without bound
    engine.run(scratch);
  }
  state.counters["recalcs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The model's size, the same whatever the number of threads.
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(engine.model().steps.size()), benchmark::Counter::kAvgThreads);
}

void BM_Chain(benchmark::State& state) { recalculate(state, chain()); }
void BM_Wide(benchmark::State& state) { recalculate(state, wide()); }
void BM_WideReplanned(benchmark::State& state) { recalculate(state, wide_replanned()); }
void BM_CashFlow(benchmark::State& state) { recalculate(state, cash_flow()); }

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

BENCHMARK(BM_Chain)->Threads(1)->Threads(cores())->UseRealTime();
BENCHMARK(BM_Wide)->Threads(1)->Threads(cores())->UseRealTime();
BENCHMARK(BM_WideReplanned)->Threads(1)->Threads(cores())->UseRealTime();
BENCHMARK(BM_CashFlow)->Threads(1)->Threads(cores())->UseRealTime();

}  // namespace
