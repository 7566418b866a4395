// Cost of the function plumbing on every trial: one call through the router to a family,
// an aggregate folding a range, and criteria over ranges.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "calc/functions/criteria.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"

namespace {

using calc::value::Operand;
using calc::value::Value;

struct Sheet1 {
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  calc::sheet::Ctx ctx;
  explicit Sheet1(std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      cells.set(0, 0, r, Value::number(r * 0.5));
      cells.set(0, 1, r, Value::text(r % 3 ? "apple pie" : "Banana split"));
    }
    ctx = calc::sheet::Ctx::for_cell(cells, names, 0, {5, 5}, std::nullopt);
  }
};

Value add_values(std::string_view, std::span<const Operand>, std::span<const Value> values, const calc::sheet::Ctx&) {
  double total = 0;
  for (const Value& v : values)
    if (const auto* n = v.as<double>()) total += *n;
  return Value::number(total);
}
constexpr std::string_view kAddNames[] = {"ADD"};
const calc::functions::Family kAdd{"add", &add_values, kAddNames};

void BM_CallThroughRouter(benchmark::State& state) {
  Sheet1 s(100);
  calc::lowered::CallInfo info;
  info.name = "ADD";
  info.family = &kAdd;
  info.signature = calc::sig::lookup("SUM");
  const auto operand = [](std::size_t i, const calc::sheet::Ctx&) -> calc::eval::Outcome<Operand> {
    return i == 0 ? Operand::reference({0, 0, 0, 99, 0}) : Operand::scalar(Value::number(1));
  };
  for (auto _ : state)
    benchmark::DoNotOptimize(calc::functions::call(info, calc::functions::CallArgs{nullptr, 3, operand}, s.ctx));
}
BENCHMARK(BM_CallThroughRouter);

void BM_FoldSumOfRange(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Sheet1 s(rows);
  const Operand ops[] = {Operand::reference({0, 0, 0, rows - 1, 0}), Operand::scalar(Value::text("2"))};
  for (auto _ : state) {
    auto sum = calc::functions::fold_aggregate_numbers(ops, s.ctx, calc::quirks::AdditiveAccumulator{},
                                                       calc::functions::steps::Sum{});
    benchmark::DoNotOptimize(sum->finish());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FoldSumOfRange)->Arg(1000)->Arg(100000);

void BM_CountifsTwoCriteria(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Sheet1 s(rows);
  const Operand args[] = {Operand::reference({1, 0, 1, rows - 1, 0}), Operand::scalar(Value::text("ban*")),
                          Operand::reference({0, 0, 0, rows - 1, 0}), Operand::scalar(Value::text(">=100"))};
  for (auto _ : state) benchmark::DoNotOptimize(calc::criteria::ifs_count(args, s.ctx));
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_CountifsTwoCriteria)->Arg(1000)->Arg(100000);

void BM_SumifWildcard(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Sheet1 s(rows);
  const Operand args[] = {Operand::reference({1, 0, 1, rows - 1, 0}), Operand::scalar(Value::text("a*")),
                          Operand::reference({0, 0, 0, rows - 1, 0})};
  for (auto _ : state) benchmark::DoNotOptimize(calc::criteria::sumif("SUMIF", args, s.ctx));
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SumifWildcard)->Arg(1000)->Arg(100000);

}  // namespace
