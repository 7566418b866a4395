// Rows per second of SORT, UNIQUE and FILTER over 100,000 rows of cells: one and three
// columns, numbers and texts, with and without duplicates. Each iteration evaluates the
// formula as a dynamic-array formula, reading the range from the sheet.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "calc/eval/eval_array.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/model/book_set.h"
#include "engine_core/text/parser.h"

namespace {

using calc::value::Value;

constexpr std::uint32_t kRows = 100000;

// Columns A to C of 100,000 rows: numbers or texts, distinct or drawn from 100 values.
struct Fixture {
  std::shared_ptr<engine_core::books::Books> books = std::make_shared<engine_core::books::Books>();
  calc::sheet::SheetNames names;
  calc::sheet::Sheet cells;
  calc::volatiles::Env env;

  Fixture(bool texts, bool duplicates) {
    engine_core::books::Book book;
    book.name = "Book1.xlsx";
    book.sheets = {"Sheet1"};
    books->books.push_back(std::move(book));
    names = calc::sheet::SheetNames::with_books(books);
    std::uint64_t x = 88172645463325252ull;
    for (std::uint32_t r = 0; r < kRows; ++r)
      for (std::uint32_t c = 0; c < 3; ++c) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::uint64_t k = duplicates ? x % 100 : x % 1000000007ull;
        cells.set(0, c, r, texts ? Value::text("Item " + std::to_string(k)) : Value::number(static_cast<double>(k)));
      }
  }
};

// Evaluates the formula over the fixture once an iteration and reports `per_iteration` units of `counter` as a rate.
void run(benchmark::State& state, const char* formula, bool texts, bool duplicates, const char* counter = "rows/s",
         double per_iteration = static_cast<double>(kRows)) {
  Fixture f(texts, duplicates);
  auto tree = engine_core::parser::parse(formula);
  const auto lowered = calc::lowered::Lowered::build(std::make_shared<const engine_core::ast::Expr>(std::move(*tree)),
                                                     f.names, 0);
  calc::sheet::Ctx ctx = calc::sheet::Ctx::for_cell(f.cells, f.names, 0, {5, 0}, std::nullopt);
  ctx.entry = engine_core::entry::Entry::Dynamic;
  ctx.env = &f.env;
  for (auto _ : state) {
    f.env.start_step({5, 0, 0});
    auto a = calc::eval_array::eval_array(lowered.root, ctx);
    if (!a) state.SkipWithError(a.error().reason.c_str());
    benchmark::DoNotOptimize(a);
  }
  state.counters[counter] = benchmark::Counter(per_iteration * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

#define ARRAY_BENCH(NAME, FORMULA)                                                                    \
  void BM_##NAME##_Numbers(benchmark::State& s) { run(s, FORMULA, false, false); }                   \
  BENCHMARK(BM_##NAME##_Numbers)->Unit(benchmark::kMillisecond);                                     \
  void BM_##NAME##_NumbersDuplicated(benchmark::State& s) { run(s, FORMULA, false, true); }          \
  BENCHMARK(BM_##NAME##_NumbersDuplicated)->Unit(benchmark::kMillisecond);                           \
  void BM_##NAME##_Texts(benchmark::State& s) { run(s, FORMULA, true, false); }                      \
  BENCHMARK(BM_##NAME##_Texts)->Unit(benchmark::kMillisecond);                                       \
  void BM_##NAME##_TextsDuplicated(benchmark::State& s) { run(s, FORMULA, true, true); }             \
  BENCHMARK(BM_##NAME##_TextsDuplicated)->Unit(benchmark::kMillisecond);

ARRAY_BENCH(Sort1, "=SORT(A1:A100000)")
ARRAY_BENCH(Sort3, "=SORT(A1:C100000, 2)")
ARRAY_BENCH(Unique1, "=UNIQUE(A1:A100000)")
ARRAY_BENCH(Unique3, "=UNIQUE(A1:C100000)")
ARRAY_BENCH(Filter1, "=FILTER(A1:A100000, A1:A100000<>B1:B100000)")
ARRAY_BENCH(Filter3, "=FILTER(A1:C100000, A1:A100000<>B1:B100000)")

// Calls per second of the LAMBDA helpers whose body yields one value: 2,097,152 calls of
// MAKEARRAY, and MAP, BYROW, SCAN and REDUCE over the 100,000 rows of column A.
void run_calls(benchmark::State& state, const char* formula, double calls) {
  run(state, formula, false, false, "calls/s", calls);
}

#define CALLS_BENCH(NAME, FORMULA, CALLS)                                  \
  void BM_##NAME(benchmark::State& s) { run_calls(s, FORMULA, CALLS); } \
  BENCHMARK(BM_##NAME)->Unit(benchmark::kMillisecond);

CALLS_BENCH(MakeArraySum, "=SUM(MAKEARRAY(1024,2048,LAMBDA(r,c,r)))", 1024.0 * 2048.0)
CALLS_BENCH(MapColumn, "=MAP(A1:A100000,LAMBDA(x,x*2+1))", kRows)
CALLS_BENCH(ByRowSum, "=BYROW(A1:C100000,LAMBDA(r,SUM(r)))", kRows)
CALLS_BENCH(ScanColumn, "=SCAN(0,A1:A100000,LAMBDA(a,x,a+x))", kRows)
CALLS_BENCH(ReduceColumn, "=REDUCE(0,A1:A100000,LAMBDA(a,x,a+x))", kRows)

}  // namespace
