// Cost of the lookups a trial repeats: MATCH over an array the run keeps (a memoised
// sub-formula), answered by the exact-match index or by a scan, and the searches into a
// range of cells.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "calc/functions/lookup/lookup.h"
#include "calc/functions/lookup/lookup_approximate.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"

namespace {

using calc::value::Array;
using calc::value::Operand;
using calc::value::Value;

constexpr std::size_t kCount = 100000;

// 100,000 values of mixed kinds, every key distinct.
Array mixed_array() {
  std::vector<Value> values;
  values.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i)
    values.push_back(i % 4 == 0 ? Value::text("key " + std::to_string(i)) : Value::number(static_cast<double>(i)));
  return Array::make(kCount, 1, std::move(values));
}

struct Memoised {
  Array array = mixed_array();
  calc::volatiles::Env env;
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  calc::sheet::Ctx ctx;
  explicit Memoised(bool keep) {
    env.memo_slots = 1;
    env.start_run(1);
    // Without the slot the array is one the run does not keep: every MATCH scans it.
    if (keep) env.memoize_array(0, array);
    ctx = calc::sheet::Ctx::for_cell(cells, names, 0, {5, 5}, std::nullopt);
    ctx.env = &env;
  }
};

// Lookup values spread over the array, found and not found.
std::vector<Value> probes() {
  std::vector<Value> out;
  for (std::size_t i = 1; i < kCount; i += kCount / 64) out.push_back(Value::number(static_cast<double>(i)));
  out.push_back(Value::text("KEY 99996"));
  out.push_back(Value::number(-1));
  return out;
}

void run_match(benchmark::State& state, bool keep) {
  Memoised m(keep);
  const std::vector<Value> lookups = probes();
  std::size_t next = 0;
  for (auto _ : state) {
    const Operand ops[] = {Operand::scalar(lookups[next]), Operand::array(m.array), Operand::scalar(Value::number(0))};
    next = (next + 1) % lookups.size();
    benchmark::DoNotOptimize(calc::lookup::dispatch("MATCH", ops, {}, m.ctx));
  }
}

void BM_MatchMemoisedWithIndex(benchmark::State& state) { run_match(state, true); }
BENCHMARK(BM_MatchMemoisedWithIndex);

void BM_MatchWithoutIndex(benchmark::State& state) { run_match(state, false); }
BENCHMARK(BM_MatchWithoutIndex);

void BM_BuildIndex(benchmark::State& state) {
  const Array a = mixed_array();
  for (auto _ : state) benchmark::DoNotOptimize(calc::lookup_approximate::ExactIndex::build(a.cells()));
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// Searches into a column of cells: the approximate binary search and the exact scan.
struct Column {
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  calc::sheet::Ctx ctx;
  explicit Column(std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      cells.set(0, 0, r, Value::number(r * 2.0));
      cells.set(0, 1, r, Value::number(r));
    }
    ctx = calc::sheet::Ctx::for_cell(cells, names, 0, {5, 5}, std::nullopt);
  }
};

void BM_VlookupApproximateInRange(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Column c(rows);
  const Operand ops[] = {Operand::scalar(Value::number(rows * 1.5)), Operand::reference({0, 0, 1, rows - 1, 0}),
                         Operand::scalar(Value::number(2))};
  for (auto _ : state) benchmark::DoNotOptimize(calc::lookup::dispatch("VLOOKUP", ops, {}, c.ctx));
}
BENCHMARK(BM_VlookupApproximateInRange)->Arg(10)->Arg(10000);

void BM_MatchExactInRange(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  Column c(rows);
  const Operand ops[] = {Operand::scalar(Value::number(rows - 2.0)), Operand::reference({0, 0, 0, rows - 1, 0}),
                         Operand::scalar(Value::number(0))};
  for (auto _ : state) benchmark::DoNotOptimize(calc::lookup::dispatch("MATCH", ops, {}, c.ctx));
}
BENCHMARK(BM_MatchExactInRange)->Arg(10)->Arg(10000);

}  // namespace
