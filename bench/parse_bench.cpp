// Formulas parsed per second on a realistic mix: long nested IFs, lookups, structured
// references, external prefixes and array constants. Also the canonical text and the
// shared-formula translation of the same mix.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_core/text/formula_text.h"
#include "engine_core/text/parser.h"

using namespace engine_core;

namespace {

std::vector<std::string> mix() {
  std::vector<std::string> out = {
      "=IF($B2>100000,\"Large\",IF($B2>50000,\"Medium\",IF($B2>10000,\"Small\",IF($B2>0,\"Tiny\",IF($B2=0,\"None\","
      "IF(ISBLANK($B2),\"\",IF($B2<-10000,\"Loss\",\"Minor loss\")))))))",
      "=VLOOKUP($A2,Data!$A$1:$F$5000,MATCH(C$1,Data!$1:$1,0),FALSE)",
      "=INDEX(Prices[[#Data],[Unit Price]],MATCH(1,(Prices[Region]=$A3)*(Prices[@Year]=B$2),0))",
      "=SUMIFS(Sales[Amount],Sales[Region],$A3,Sales[[#Data],[Year]],B$2)*(1+Assumptions!$C$4)",
      "='[Budget 2024.xlsx]Summary'!$B$2*[1]Rates!$C$4+'C:\\Models\\[Plan.xlsx]Q1'!D7",
      "=SUM(Jan:Dec!B7)+'Q1:Q4'!C5-{1,2,3;4,5,6}*2^-1%",
      "=XLOOKUP(A2,Table1[Key],Table1[Value],\"missing\",0,1)&TEXT(NOW(),\"yyyy-mm-dd\")",
      "=LET(x,SEQUENCE(10,1,1,1),FILTER(x,MOD(x,2)=0,\"none\"))",
      "=IFERROR(NPV(Rate,C5:C40)/IRR(C4:C40),#N/A)",
      "=MC_NORMAL(100,15)*MC_TRIANG(0.8,1,1.3)+MC_OUTPUT(\"Profit\")",
      "=(A1:B10 B5:C20)+SUMPRODUCT((A2:A100=\"x\")*(B2:B100>0),C2:C100)",
      "=A1+A2+A3+A4+A5+A6+A7+A8+A9+A10+A11+A12+A13+A14+A15+A16+A17+A18+A19+A20",
  };
  return out;
}

void BM_Parse(benchmark::State& state) {
  const auto formulas = mix();
  std::size_t bytes = 0;
  for (const auto& f : formulas) bytes += f.size();
  for (auto _ : state) {
    for (const auto& f : formulas) {
      auto tree = parser::parse(f);
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Parse);

void BM_Lex(benchmark::State& state) {
  const auto formulas = mix();
  for (auto _ : state) {
    for (const auto& f : formulas) {
      auto toks = lexer::lex(f);
      benchmark::DoNotOptimize(toks);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas.size()));
}
BENCHMARK(BM_Lex);

void BM_CanonicalText(benchmark::State& state) {
  std::vector<ast::Expr> trees;
  for (const auto& f : mix()) trees.push_back(*parser::parse(f));
  for (auto _ : state) {
    for (const auto& t : trees) {
      auto text = t.formula_text();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trees.size()));
}
BENCHMARK(BM_CanonicalText);

void BM_TranslateSharedMember(benchmark::State& state) {
  std::vector<formula_text::SharedFormula> masters;
  for (const auto& f : mix()) masters.push_back(formula_text::SharedFormula::make(f.substr(1), 3, 1));
  std::int64_t row = 0;
  for (auto _ : state) {
    ++row;
    for (const auto& m : masters) {
      auto text = m.translate(0, row % 1000);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * masters.size()));
}
BENCHMARK(BM_TranslateSharedMember);

}  // namespace
