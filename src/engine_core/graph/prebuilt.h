#pragma once
// A graph handed from the stage that built it to a later one, and the spill aliases it was built
// with. Apart from graph.h, so that the records the stages share do not include the graph's
// whole declaration.

#include <map>
#include <memory>

#include "engine_core/reference/cell.h"

namespace engine_core::graph {

class Graph;

// A cell inside a recorded spill range (not the anchor) → the anchor.
using SpillAliases = std::map<CellId, CellId>;

// A graph of a model's parsed formulas with the spill aliases it was built with, handed from a
// stage that built it to a later one that would build it again: the later stage checks that its
// own items read what these did before it takes the graph.
struct Prebuilt {
  std::shared_ptr<const Graph> graph;
  SpillAliases aliases;
};

}  // namespace engine_core::graph
