// Cost of the everyday functions in a trial: whole formulas lowered once and evaluated over
// and over, as a run evaluates them — nested IF over aggregates, LET and LAMBDA bindings,
// order statistics and spreads of a column, the normal quantile.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "calc/eval/eval.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/functions/stats.h"
#include "engine_core/text/parser.h"

namespace {

using calc::value::Value;

struct Column {
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  explicit Column(std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) cells.set(0, 0, r, Value::number((r * 7919 % 1000) * 0.25));
  }
};

void evaluate(benchmark::State& state, const std::string& formula, std::uint32_t rows) {
  Column column(rows);
  const auto lowered = calc::lowered::Lowered::build(
      std::make_shared<const engine_core::ast::Expr>(*engine_core::parser::parse(formula)), column.names, 0);
  const auto ctx = calc::sheet::Ctx::for_cell(column.cells, column.names, 0, {3, 3}, std::nullopt);
  for (auto _ : state) {
    auto v = calc::eval::eval_formula_shaped(lowered.root, ctx, false);
    if (!v) state.SkipWithError(v.error().reason.c_str());
    benchmark::DoNotOptimize(v);
  }
}

void BM_NestedIfOverAggregates(benchmark::State& state) {
  evaluate(state, "=IF(A1>10, IF(A2>5, SUM(A1:A1000), AVERAGE(A1:A1000)), MAX(A1:A1000))", 1000);
}
BENCHMARK(BM_NestedIfOverAggregates);

void BM_LetAndLambda(benchmark::State& state) {
  evaluate(state, "=LET(r, A5, f, LAMBDA(x, y, x*y-r), g, LAMBDA(v, f(v, 2)), g(A1)+g(A2)+f(A3, A4))", 10);
}
BENCHMARK(BM_LetAndLambda);

void BM_MedianOfColumn(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  evaluate(state, "=MEDIAN(A1:A" + std::to_string(rows) + ")", rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_MedianOfColumn)->Arg(1000)->Arg(100000);

void BM_StdevOfColumn(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  evaluate(state, "=STDEV(A1:A" + std::to_string(rows) + ")", rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StdevOfColumn)->Arg(1000)->Arg(100000);

void BM_NormalQuantile(benchmark::State& state) {
  double p = 0.0001;
  for (auto _ : state) {
    benchmark::DoNotOptimize(calc::stats::normal_inverse_number(p, 0, 1));
    p = p < 0.9998 ? p + 0.0001 : 0.0001;
  }
}
BENCHMARK(BM_NormalQuantile);

}  // namespace
