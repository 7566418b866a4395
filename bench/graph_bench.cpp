// Building the dependency graph and its recalculation order for generated models of 10,000
// to 1,000,000 formula cells. Each row of the model holds six formulas in the shapes real
// models repeat down their columns: a running chain of single cells, a moving ten-row window,
// a lookup into a fixed table, a share of a whole column, a choice between neighbours, and
// reference-only uses (INDEX over a whole column, ROW). Like a merged model, every column
// shares one parsed tree and each cell holds its offset from it.
//
// Reported per size: the time of construction plus ordering, the graph's areas and nodes,
// the resident memory the graph adds while it lives, and the process's peak memory (sizes
// run from small to large, so the peak belongs to the largest model so far).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_core/model/book_set.h"
#include "engine_core/graph/graph.h"
#include "engine_core/text/parser.h"
#include "engine_core/model/source.h"

#include "bench_memory.h"

using namespace engine_core;
using bench_memory::peak_mib;
using bench_memory::resident_mib;

namespace {

// The shapes, each as written in row 2 of its column (B to G); column A holds inputs.
constexpr const char* kShapes[] = {
    "=A2*2+B1",     "=SUM(A2:A11)",    "=VLOOKUP(A2,Data!$A$1:$C$1000,2,FALSE)",
    "=B2/SUM(B:B)", "=IF(C2>0,D2,E2)", "=INDEX($B:$B,5)+ROW(A2)",
};
constexpr std::uint32_t kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

struct Model {
  books::Books set;
  std::vector<ast::Expr> trees;
  std::vector<graph::Item> items;
  std::vector<graph::CellId> further;

  explicit Model(std::size_t formulas) {
    merge::Source s;
    s.file = "Generated.xlsx";
    s.sheets = {"Model", "Data"};
    set = books::Books::of(std::vector<merge::Source>{s});
    for (const char* shape : kShapes) trees.push_back(*parser::parse(shape));
    const auto model = *set.key("Generated.xlsx", "Model");
    const auto data = *set.key("Generated.xlsx", "Data");
    const auto rows = static_cast<std::uint32_t>(formulas / kShapeCount);
    items.reserve(std::size_t{rows} * kShapeCount);
    for (std::uint32_t k = 0; k < kShapeCount; ++k)
      for (std::uint32_t r = 1; r <= rows; ++r)
        items.push_back(graph::Item::parsed(graph::CellId{model, k + 1, r}, trees[k],
                                            reference::Delta{0, static_cast<std::int32_t>(r) - 1}));
    for (std::uint32_t r = 0; r <= rows + 10; ++r) further.push_back(graph::CellId{model, 0, r});
    for (std::uint32_t r = 0; r < 1000; ++r)
      for (std::uint32_t c = 0; c < 3; ++c) further.push_back(graph::CellId{data, c, r});
  }
};

void BM_GraphAndOrder(benchmark::State& state) {
  const Model m(static_cast<std::size_t>(state.range(0)));
  double added = 0;
  std::size_t areas = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const double before = resident_mib();
    const graph::Graph g = graph::Graph::build_ids(m.items, m.set, {}, m.further);
    const graph::Order order = g.topo_order();
    state.PauseTiming();
    if (!order) state.SkipWithError("the generated model does not order");
    added = resident_mib() - before;
    areas = g.areas().size();
    nodes = g.nodes().size();
    state.ResumeTiming();
    benchmark::DoNotOptimize(order);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * m.items.size()));
  state.counters["formulas"] = static_cast<double>(m.items.size());
  state.counters["areas"] = static_cast<double>(areas);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["graph_MiB"] = added;
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_GraphAndOrder)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The queries alone on the largest model: loop members (which reruns the order) and the
// reach of one input cell.
void BM_Queries(benchmark::State& state) {
  const Model m(static_cast<std::size_t>(state.range(0)));
  const graph::Graph g = graph::Graph::build_ids(m.items, m.set, {}, m.further);
  const std::vector<graph::CellId> seed{m.further[1]};
  std::size_t reached = 0;
  for (auto _ : state) {
    const auto loops = g.cycle_members();
    const auto down = g.downstream(seed, false);
    reached = down.size();
    benchmark::DoNotOptimize(loops);
  }
  state.counters["downstream_cells"] = static_cast<double>(reached);
}
BENCHMARK(BM_Queries)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
