// Calls per second of the date and financial functions on the hot path of a trial: the
// solvers (RATE, IRR over 100 flows, XIRR, YIELD), the closed forms (PMT, PRICE), VDB's
// walk and NETWORKDAYS over 30 years with 1,000 holidays.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "calc/functions/date/dates.h"
#include "calc/functions/financial/financial.h"
#include "calc/functions/financial/financial_securities.h"
#include "calc/sheet/sheet.h"

namespace {

using calc::value::Operand;
using calc::value::Value;

// A sheet with 100 flows in column A (one outlay, then returns), their dates in column B,
// and 1,000 holidays in column C.
struct Book {
  calc::sheet::Sheet cells;
  calc::sheet::SheetNames names;
  Book() {
    cells.set(0, 0, 0, Value::number(-1000));
    for (std::uint32_t r = 1; r < 100; ++r) cells.set(0, 0, r, Value::number(15 + r % 7));
    for (std::uint32_t r = 0; r < 100; ++r) cells.set(0, 1, r, Value::number(45000 + 30 * r));
    for (std::uint32_t r = 0; r < 1000; ++r) cells.set(0, 2, r, Value::number(40000 + 11 * r));
  }
  calc::sheet::Ctx ctx() const { return calc::sheet::Ctx::for_cell(cells, names, 0, {5, 5}, std::nullopt); }
};

using Dispatch = Value (*)(std::string_view, std::span<const Operand>, std::span<const Value>, const calc::sheet::Ctx&);

template <std::size_t N>
void call(benchmark::State& state, Dispatch dispatch, std::string_view name, const std::array<Operand, N>& operands) {
  static const Book book;
  const auto ctx = book.ctx();
  std::array<Value, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    const auto* s = operands[i].template as<Operand::Scalar>();
    values[i] = s ? s->value : Value();
  }
  for (auto _ : state) benchmark::DoNotOptimize(dispatch(name, operands, values, ctx));
  state.SetItemsProcessed(state.iterations());
}

Operand n(double x) { return Operand::scalar(Value::number(x)); }
Operand column(std::uint32_t col, std::uint32_t rows) { return Operand::reference({col, 0, col, rows - 1, 0}); }

void BM_Pmt(benchmark::State& s) {
  call(s, &calc::financial::dispatch, "PMT", std::array{n(0.005), n(360), n(150000)});
}
void BM_Rate(benchmark::State& s) {
  call(s, &calc::financial::dispatch, "RATE", std::array{n(360), n(-1000), n(150000)});
}
void BM_Irr100(benchmark::State& s) { call(s, &calc::financial::dispatch, "IRR", std::array{column(0, 100)}); }
void BM_Xirr100(benchmark::State& s) {
  call(s, &calc::financial::dispatch, "XIRR", std::array{column(0, 100), column(1, 100)});
}
void BM_Yield(benchmark::State& s) {
  call(s, &calc::financial_securities::dispatch, "YIELD", std::array{n(45292), n(48000), n(0.05), n(95), n(100), n(2)});
}
void BM_Price(benchmark::State& s) {
  call(s, &calc::financial_securities::dispatch, "PRICE",
       std::array{n(45292), n(48000), n(0.05), n(0.06), n(100), n(2)});
}
void BM_Vdb(benchmark::State& s) {
  call(s, &calc::financial_securities::dispatch, "VDB", std::array{n(10000), n(500), n(30), n(2.5), n(27.5)});
}
void BM_Networkdays30YearsThousandHolidays(benchmark::State& s) {
  call(s, &calc::dates::dispatch, "NETWORKDAYS", std::array{n(40000), n(40000 + 30 * 365.25), column(2, 1000)});
}

BENCHMARK(BM_Pmt);
BENCHMARK(BM_Rate);
BENCHMARK(BM_Irr100);
BENCHMARK(BM_Xirr100);
BENCHMARK(BM_Yield);
BENCHMARK(BM_Price);
BENCHMARK(BM_Vdb);
BENCHMARK(BM_Networkdays30YearsThousandHolidays);

}  // namespace
