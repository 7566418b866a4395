// Time of one recalculation of a formula that reads whole columns, whole rows, whole sheets or
// a 3-D span of sheets that hold few cells but one far stray cell, which stretches each sheet's
// used range over a large area. Reading such a range must cost what the sheets hold, not
// their area: the time stays flat as the stray cell moves further out (the area grows) and
// grows in step with the cells held.
//
//   bench_whole_sheet --benchmark_filter=Area     the area grows, the cells held stay
//   bench_whole_sheet --benchmark_filter=Held     the cells held grow, the area stays
//
// Arguments: the formula (an index into kFormulas), the row of the stray cell, the cells held
// on each data sheet (its first two columns).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calc/model/inhouse.h"
#include "engine_core/model/entry.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/source.h"

namespace {

namespace merge = engine_core::merge;
using calc::inhouse::InHouse;
using engine_core::value::Scalar;

constexpr int kSheets = 8;  // Part2 .. Part9 (Part60 for the compile)

// Each reads the data sheets over ranges their stray cell stretches; the stray cell is in
// column Z, or in XFD for the whole-sheet reads.
struct Formula {
  const char* name;
  const char* text;
  bool far_column;
  engine_core::entry::Entry entry = engine_core::entry::Entry::Plain;
};
constexpr std::array<Formula, 16> kFormulas{{
    {"COUNT", "COUNT(Part2!A:Z)", false},
    {"SUM", "SUM(Part2!A:Z)", false},
    {"SUMPRODUCT", "SUMPRODUCT(Part2!A:A,Part3!B:B)", false},
    {"SUMIFS", "SUMIFS(Part2!B:B,Part2!A:A,\">0\")", false},
    {"COUNTBLANK", "COUNTBLANK(Part2!A:Z)", false},
    {"MATCH", "MATCH(3,Part2!A:A,0)", false},
    {"COUNT3D", "COUNT(Part2:Part9!1:1048576)", true},
    {"SUMSHEET", "SUM(Part2!1:1048576)", true},
    {"DSUM", "DSUM(Part2!A:B,1,Part3!A1:A2)", false},
    {"DSUMSHEET", "DSUM(Part2!1:1048576,1,Part3!A1:A2)", true},
    {"CORREL", "CORREL(Part2!A:A,Part3!B:B)", false},
    {"CORRELSHEET", "CORREL(Part2!1:1048576,Part3!1:1048576)", true},
    {"SUMXMY2", "SUMXMY2(Part2!A:A,Part3!B:B)", false},
    {"SUMX2PY2SHEET", "SUMX2PY2(Part2!1:1048576,Part3!1:1048576)", true},
    // Whole columns in array arithmetic.
    {"SUMTIMES", "SUM(Part2!A:A*Part3!B:B)", false, engine_core::entry::Entry::Cse},
    {"SUMPRODUCTIF", "SUMPRODUCT((Part2!A:A>0)*Part3!B:B)", false},
}};

merge::Cell cell(const std::string& sheet, std::string address, double x) {
  merge::Cell c;
  c.sheet = sheet;
  c.cell = std::move(address);
  c.cached = Scalar::number(x);
  return c;
}

merge::Cell formula(const std::string& sheet, std::string address, std::string text,
                    engine_core::entry::Entry entry = engine_core::entry::Entry::Plain) {
  merge::Cell c;
  c.sheet = sheet;
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  c.entry = entry;
  if (entry != engine_core::entry::Entry::Plain) c.spill = c.cell;
  return c;
}

// Model!A1 is the input, Model!B1 = A1 + the formula; each data sheet holds `held` numbers in
// A1:B(held/2) and one stray number in row `stray_row`.
std::unique_ptr<InHouse> build(const Formula& f, std::int64_t stray_row, std::int64_t held, int sheets = kSheets,
                               const char* text = nullptr) {
  merge::Source s;
  s.file = "Bench.xlsx";
  s.sheets = {"Model"};
  for (int p = 2; p < 2 + sheets; ++p) s.sheets.push_back(fmt::format("Part{}", p));
  s.cells.push_back(cell("Model", "A1", 1));
  s.cells.push_back(formula("Model", "B1", fmt::format("A1+{}", text ? text : f.text), f.entry));
  for (int p = 2; p < 2 + sheets; ++p) {
    const std::string sheet = fmt::format("Part{}", p);
    for (std::int64_t i = 0; i < held; ++i)
      s.cells.push_back(cell(sheet, fmt::format("{}{}", i % 2 ? "B" : "A", i / 2 + 1), static_cast<double>(i % 7)));
    s.cells.push_back(cell(sheet, fmt::format("{}{}", f.far_column ? "XFD" : "Z", stray_row), 1));
  }
  std::vector<merge::Source> sources;
  sources.push_back(std::move(s));
  auto merged = merge::merge("Bench.xlsx", std::move(sources));
  auto engine = InHouse::compile(merged);
  if (!engine) {
    fmt::print(stderr, "the benchmark model did not compile: {}\n", engine.error());
    std::abort();
  }
  return std::make_unique<InHouse>(std::move(*engine));
}

void recalculate(benchmark::State& state) {
  const Formula& f = kFormulas[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(f.name);
  const auto engine = build(f, state.range(1), state.range(2));
  auto scratch = engine->scratch();
  const auto model = engine_core::books::SheetKey::make("Bench.xlsx", "Model");
  const engine_core::graph::CellId input{model, 0, 0};
  engine->run(scratch);
  const auto total = engine->value(scratch, engine_core::graph::CellId{model, 1, 0});
  if (!total || !total->as<Scalar::Number>()) {
    fmt::print(stderr, "{} gave no number: {}\n", f.name, total ? total->text() : total.error());
    std::abort();
  }
  double x = 1;
  for (auto _ : state) {
    (void)engine->set(scratch, input, x);
    x = x >= 100 ? 1 : x + 1;
    engine->run(scratch);
  }
  state.counters["held"] = static_cast<double>(state.range(2));
  state.counters["stray_row"] = static_cast<double>(state.range(1));
}

// The area grows a hundredfold twice, the cells held stay at 100 a sheet.
void area_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t f = 0; f < static_cast<std::int64_t>(kFormulas.size()); ++f)
    for (std::int64_t row : {100, 10000, 1048576}) b->Args({f, row, 100});
}
// The cells held grow tenfold twice, the stray cell stays at the last row.
void held_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t f = 0; f < static_cast<std::int64_t>(kFormulas.size()); ++f)
    for (std::int64_t held : {100, 1000, 10000}) b->Args({f, 1048576, held});
}

// Compiling and first running a model whose formula reads 59 whole sheets, each holding
// `held` cells and one in the far corner (the crafted workbook of the readers' tests).
void BM_Compile(benchmark::State& state) {
  const Formula& f = kFormulas[6];
  for (auto _ : state) {
    const auto engine = build(f, 1048576, state.range(0), 59, "COUNT(Part2:Part60!1:1048576)");
    auto scratch = engine->scratch();
    engine->run(scratch);
    benchmark::DoNotOptimize(engine->value(scratch, engine_core::graph::CellId{
                                                       engine_core::books::SheetKey::make("Bench.xlsx", "Model"), 1, 0}));
  }
}
BENCHMARK(BM_Compile)->Arg(3)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_Area(benchmark::State& state) { recalculate(state); }
void BM_Held(benchmark::State& state) { recalculate(state); }
BENCHMARK(BM_Area)->Apply(area_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Held)->Apply(held_args)->Unit(benchmark::kMicrosecond);

}  // namespace
