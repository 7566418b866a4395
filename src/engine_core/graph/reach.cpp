// The cells upstream and downstream of a set of seed cells.

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine_core/graph/graph.h"

namespace engine_core::graph {

namespace {

// The walk both queries share: every cell taken off the stack offers its next cells, and
// those not yet reached join the result and the stack. Each area is expanded at most once.
// Reached nodes are marked by node index and other cells kept in a hash set; the ordered
// result is made once, at the end, from the sorted cells.
class Walk {
 public:
  Walk(const Nodes& nodes, std::span<const CellId> seeds, std::size_t areas)
      : nodes_(nodes), node_reached_(nodes.size(), false), expanded_(areas, false) {
    for (const auto& s : seeds) reach(s);
  }

  template <class Step>
  CellSet run(Step&& step) {
    while (!stack_.empty()) {
      const CellId c = std::move(stack_.back());
      stack_.pop_back();
      step(c);
    }
    std::vector<CellId> cells;
    cells.reserve(reached_nodes_ + others_.size());
    const auto identities = nodes_.identities();
    for (std::size_t n = 0; n < node_reached_.size(); ++n)
      if (node_reached_[n]) cells.push_back(identities[n]);
    cells.insert(cells.end(), others_.begin(), others_.end());
    return CellSet(std::move(cells));
  }

  void reach(const CellId& c) {
    if (const auto node = nodes_.index(c)) {
      if (node_reached_[*node]) return;
      node_reached_[*node] = true;
      ++reached_nodes_;
    } else if (!others_.insert(c).second) {
      return;
    }
    stack_.push_back(c);
  }
  template <class Cells>
  void reach_all(const Cells& cells) {
    for (const CellId& c : cells) reach(c);
  }
  // Whether the area is seen for the first time in this query.
  bool expand(AreaId id) {
    if (expanded_[id]) return false;
    expanded_[id] = true;
    return true;
  }

 private:
  const Nodes& nodes_;
  std::vector<bool> node_reached_;
  std::size_t reached_nodes_ = 0;
  std::unordered_set<CellId, CellHash> others_;
  std::vector<CellId> stack_;
  std::vector<bool> expanded_;
};

const std::vector<CellId>* extra_for(const ExtraEdges& extra, const CellId& c) {
  if (extra.empty()) return nullptr;
  const auto it = extra.find(c);
  return it == extra.end() ? nullptr : &it->second;
}

}  // namespace

CellSet Graph::downstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra) const {
  Walk walk(nodes_, seeds, areas_.size());
  return walk.run([&](const CellId& c) {
    const auto node = nodes_.index(c);
    if (node) walk.reach_all(CellList(nodes_.identities(), hard_readers_.row(*node)));
    if (!hard_only) walk.reach_all(extra_readers(c));
    if (const auto* more = extra_for(extra, c)) walk.reach_all(*more);
    // A node's place among the area members is known; other cells are looked up.
    std::span<const AreaId> areas;
    if (!node) {
      areas = cell_areas(c);
    } else if (const auto m = member_of_node(*node)) {
      areas = member_areas(*m);
    }
    for (const AreaId id : areas)
      if (walk.expand(id)) walk.reach_all(hard_only ? area_hard_readers(id) : area_soft_readers(id));
  });
}

CellSet Graph::upstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra) const {
  Walk walk(nodes_, seeds, areas_.size());
  return walk.run([&](const CellId& c) {
    const auto node = nodes_.get(c);
    if (node) walk.reach_all(node->cells);
    if (const auto* more = extra_for(extra, c)) walk.reach_all(*more);
    if (!node) return;
    if (!hard_only) walk.reach_all(node->soft_cells);
    for (const AreaId id : hard_only ? node->hard_areas : node->influence_areas)
      if (walk.expand(id)) walk.reach_all(area_cells(id));
  });
}

}  // namespace engine_core::graph
