// Cost per call of the number conditioning on the hot paths of every trial: reading texts
// as numbers, the decimal parse, and the 15-digit roundings; and reading a sheet area.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "calc/value/coerce.h"
#include "calc/value/decimal_input.h"
#include "calc/value/decimal_output.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"

namespace {

constexpr std::array<std::string_view, 8> kTexts{"1234.5", "$1,234.50", "12%",      "(42)",
                                                 "1.5e-7", "1 1/2",     "1/5/2024", "not a number"};

void BM_TextToNumber(benchmark::State& state) {
  const calc::date_parse::DateSettings settings{45000.0, false};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(calc::coerce::text_to_number_at(kTexts[i++ % kTexts.size()], settings));
  }
}
BENCHMARK(BM_TextToNumber);

void BM_TextToNumberPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(calc::coerce::text_to_number_at("1234.5678", {}));
}
BENCHMARK(BM_TextToNumberPlain);

void BM_DecimalParse(benchmark::State& state) {
  constexpr std::array<std::string_view, 4> kNumbers{"0.1", "123456.789012345", "6.02214076e23", "1.602176634e-19"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calc::decimal_input::parse(kNumbers[i++ % kNumbers.size()]));
}
BENCHMARK(BM_DecimalParse);

constexpr std::array<double, 4> kValues{0.1 + 0.2, 1.0 / 3, 123456789012344.5, 6.02214076e23};

void BM_RoundSignificant(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calc::quirks::round_significant(kValues[i++ % kValues.size()]));
}
BENCHMARK(BM_RoundSignificant);

void BM_RoundGeneral(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calc::decimal_output::round_general(kValues[i++ % kValues.size()]));
}
BENCHMARK(BM_RoundGeneral);

void BM_ParsePrecisionCached(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calc::quirks::parse_precision(kValues[i++ % kValues.size()]));
}
BENCHMARK(BM_ParsePrecisionCached);

void BM_SheetVisit(benchmark::State& state) {
  calc::sheet::Sheet store;
  for (std::uint32_t r = 0; r < 1000; ++r) store.set(0, 0, r, calc::value::Value::number(r));
  const calc::value::Area area{0, 0, 0, 999, 0};
  for (auto _ : state) {
    double total = 0;
    store.visit(area, [&](const calc::value::Value& v) {
      if (const auto* n = v.as<double>()) total += *n;
      return calc::value::Flow::Continue;
    });
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SheetVisit);

}  // namespace
