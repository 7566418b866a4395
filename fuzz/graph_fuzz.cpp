// Builds the dependency graph of a small model whose formulas come from the input (one
// formula a line, placed down columns A to C, with values in D1:D3) and checks what must hold
// of any graph. Aborts when:
// - a complete recalculation order misses a formula, repeats one, or places a formula before
//   a formula it hard-reads, alone or as a member of an area;
// - an incomplete order leaves no loop members, or names a loop member it placed;
// - reach is not symmetric: b is downstream of a exactly when a is upstream of b, in both
//   strengths.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/graph/graph.h"
#include "engine_core/model/merge.h"

using namespace engine_core;

namespace {

constexpr std::size_t kMaxFormulas = 24;

merge::Source model(std::string_view text) {
  merge::Source s;
  s.file = "Fuzz.xlsx";
  s.sheets = {"Sheet1", "Sheet2"};
  s.defined_names = {{"Here", "=Sheet1!$A$1:$B$4"}, {"There", "=Sheet2!$A$1"}};
  std::size_t n = 0;
  while (!text.empty() && n < kMaxFormulas) {
    const std::size_t cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    merge::Cell c;
    c.sheet = "Sheet1";
    c.cell = reference::index_to_col(static_cast<std::uint32_t>(n % 3)) + std::to_string(n / 3 + 1);
    c.formula.emplace(std::string(line));
    s.cells.push_back(std::move(c));
    ++n;
  }
  for (int r = 1; r <= 3; ++r) {
    merge::Cell c;
    c.sheet = "Sheet1";
    c.cell = "D" + std::to_string(r);
    c.cached = value::Scalar::number(r);
    s.cells.push_back(std::move(c));
  }
  return s;
}

void check_order(const graph::Graph& g) {
  const graph::Order order = g.topo_order();
  const graph::CellSet loops = g.cycle_members();
  if (!order) {
    if (loops.empty()) std::abort();
    for (const auto& c : loops)
      if (std::find(order.error().cells.begin(), order.error().cells.end(), c) == order.error().cells.end())
        std::abort();
    return;
  }
  if (!loops.empty() || order->size() != g.nodes().formula_count()) std::abort();
  std::map<graph::CellId, std::size_t> place;
  for (std::size_t i = 0; i < order->size(); ++i)
    if (!place.emplace((*order)[i], i).second) std::abort();
  for (const auto& [cell, at] : place) {
    for (const auto& read : g.precedents(cell)) {
      const auto it = place.find(read);
      if (it != place.end() && it->second >= at) std::abort();
    }
  }
}

void check_reach(const graph::Graph& g) {
  std::vector<graph::CellId> cells(g.nodes().identities().begin(), g.nodes().identities().end());
  for (const auto& c : g.index().cells()) cells.push_back(c);
  for (const bool hard_only : {true, false}) {
    std::map<graph::CellId, graph::CellSet> up;
    for (const auto& c : cells) up.emplace(c, g.upstream(std::vector{c}, hard_only));
    for (const auto& a : cells) {
      const graph::CellSet down = g.downstream(std::vector{a}, hard_only);
      for (const auto& b : cells)
        if (down.contains(b) != up.at(b).contains(a)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const merge::Merged m = merge::merge("Fuzz.xlsx", std::vector<merge::Source>{model(text)});
  std::vector<graph::Item> items;
  std::vector<graph::CellId> further;
  for (const auto& mc : m.cells) {
    const auto id = mc.id();
    if (!id) continue;
    const auto* f = mc.content.formula();
    if (!f) {
      further.push_back(*id);
    } else if (f->tree && f->tree->has_value()) {
      items.push_back(graph::Item::parsed(*id, **f->tree, f->offset));
    } else {
      items.push_back(graph::Item::failed(*id, f->text, "did not parse"));
    }
  }
  const graph::Graph g = graph::Graph::build_ids(items, *m.books, {}, further);
  check_order(g);
  check_reach(g);
  return 0;
}
