// Planning an @RISK conversion: rows per second for 100,000 formula rows of which a tenth call
// @RISK (assumptions, a forecast, a result cell), and translations per second of 1,000,000
// ordinary formulas, which are left alone without being parsed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/convert/convert.h"
#include "wasmapi/riskplan.h"
#include "wasmapi/riskplan_plan.h"

namespace {

std::vector<wasmapi::riskplan::Row> rows(std::size_t n) {
  std::vector<wasmapi::riskplan::Row> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string formula;
    switch (i % 40) {
      case 0: formula = fmt::format("=RiskNormal({},2,RiskName(\"x{}\"))", i % 97, i); break;
      case 10: formula = fmt::format("=RiskTriang(1,{},9)", 2 + i % 5); break;
      case 20: formula = fmt::format("=RiskOutput(\"P{}\")+A{}*B{}", i, i + 1, i + 1); break;
      case 30: formula = fmt::format("=RiskMean(C{})", i + 1); break;
      default: formula = fmt::format("=SUM(A{}:A{})*1.05+IF(B{}>0,B{},0)", i + 1, i + 9, i + 1, i + 1);
    }
    out.push_back({"Model", fmt::format("D{}", i + 1), std::move(formula)});
  }
  return out;
}

void PlanRows(benchmark::State& state) {
  const auto input = rows(100'000);
  for (auto _ : state) {
    auto plan = wasmapi::riskplan::plan(input, {}, nullptr);
    benchmark::DoNotOptimize(plan);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PlanRows)->Unit(benchmark::kMillisecond);

// The same rows planned as the conversion command plans them: static values of reference
// arguments read through the dumped workbook's values.
void PlanRowsFromTheDump(benchmark::State& state) {
  auto input = rows(100'000);
  engine_core::merge::Source source;
  source.file = "Model.xlsx";
  for (std::size_t i = 0; i < input.size(); ++i) {
    engine_core::merge::Cell c;
    c.sheet = "Model";
    c.cell = fmt::format("A{}", i + 1);
    c.cached = engine_core::value::Scalar::number(static_cast<double>(i % 17));
    source.cells.push_back(std::move(c));
    if (i % 40 == 10) input[i].formula = fmt::format("=RiskTriang(A{},A{}+1,9,RiskName(\"t{}\"))", i + 1, i + 1, i);
  }
  const vantrio::convert::Workbook workbook(source);
  const auto reader = [&](std::string_view sheet, const engine_core::ast::Expr& tree) {
    return vantrio::convert::lookup(workbook.values(), workbook.names(), sheet, tree, 0);
  };
  for (auto _ : state) {
    auto plan = wasmapi::riskplan::plan(input, reader, &workbook);
    benchmark::DoNotOptimize(plan);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PlanRowsFromTheDump)->Unit(benchmark::kMillisecond);

void UntouchedRecords(benchmark::State& state) {
  std::vector<std::string> formulas;
  formulas.reserve(1'000'000);
  for (std::size_t i = 0; i < 1'000'000; ++i) formulas.push_back(fmt::format("=A{}*B{}+SUM(C1:C{})", i + 1, i + 1, i % 50 + 1));
  for (auto _ : state) {
    std::size_t untouched = 0;
    for (const std::string& f : formulas)
      untouched += wasmapi::riskplan::translate(f, "").kind == wasmapi::riskplan::TranslationKind::Untouched;
    benchmark::DoNotOptimize(untouched);
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(formulas.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(UntouchedRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
