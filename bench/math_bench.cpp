// Cost of the array sums, SUBTOTAL and the rounding functions in a trial: whole formulas
// lowered once and evaluated over and over over columns of 100,000 rows (every tenth row
// hidden for SUBTOTAL), and ROUND and ROUNDUP per call.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "calc/eval/eval.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "engine_core/text/parser.h"

namespace {

using calc::value::Value;

struct Columns {
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  explicit Columns(std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      cells.set(0, 0, r, Value::number((r * 7919 % 1000) * 0.25 - 100));
      cells.set(0, 1, r, Value::number(r % 17 + 0.5));
      cells.set(0, 2, r, Value::number(r % 5));
      if (r % 10 == 9) cells.hide_row(0, r, calc::value::RowHidden::Other);
    }
  }
};

void evaluate(benchmark::State& state, const std::string& formula, std::uint32_t rows) {
  Columns columns(rows);
  const auto lowered = calc::lowered::Lowered::build(
      std::make_shared<const engine_core::ast::Expr>(*engine_core::parser::parse(formula)), columns.names, 0);
  const auto ctx = calc::sheet::Ctx::for_cell(columns.cells, columns.names, 0, {10, 3}, std::nullopt);
  for (auto _ : state) {
    auto v = calc::eval::eval_formula_shaped(lowered.root, ctx, false);
    if (!v) state.SkipWithError(v.error().reason.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

constexpr std::uint32_t kRows = 100000;

void BM_SumproductTwoColumns(benchmark::State& state) { evaluate(state, "=SUMPRODUCT(A1:A100000, B1:B100000)", kRows); }
BENCHMARK(BM_SumproductTwoColumns);

void BM_SumproductThreeColumns(benchmark::State& state) {
  evaluate(state, "=SUMPRODUCT(A1:A100000, B1:B100000, C1:C100000)", kRows);
}
BENCHMARK(BM_SumproductThreeColumns);

void BM_SumproductOfCondition(benchmark::State& state) {
  evaluate(state, "=SUMPRODUCT((A1:A100000>0)*B1:B100000)", kRows);
}
BENCHMARK(BM_SumproductOfCondition);

void BM_Subtotal9(benchmark::State& state) { evaluate(state, "=SUBTOTAL(9, A1:A100000)", kRows); }
BENCHMARK(BM_Subtotal9);

void BM_Subtotal109(benchmark::State& state) { evaluate(state, "=SUBTOTAL(109, A1:A100000)", kRows); }
BENCHMARK(BM_Subtotal109);

void BM_Round(benchmark::State& state) { evaluate(state, "=ROUND(A7, 2)", 10); }
BENCHMARK(BM_Round);

void BM_RoundUp(benchmark::State& state) { evaluate(state, "=ROUNDUP(A7, 1)", 10); }
BENCHMARK(BM_RoundUp);

}  // namespace
