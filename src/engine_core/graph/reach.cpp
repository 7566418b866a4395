// The cells upstream and downstream of a set of seed cells, and the set that holds them as found.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine_core/graph/graph.h"

namespace engine_core::graph {

namespace {

// The walk both queries share: every cell taken off the stack offers its next cells, and
// those not yet reached join the result and the stack. Each area is expanded at most once.
// Reached nodes are marked by node index and other cells kept in a hash set. The graph's own
// lists name nodes by index, so a node reached through them is marked and stacked by its index,
// without hashing its cell; only cells met by value (soft reads, extra edges, seeds) are looked
// up. A long list (an area's members or readers, the readers of a much-read cell) is not
// stacked whole but taken an entry at a time once the stack is empty: a total over a big model
// would otherwise stack a node for every cell it sums, in megabytes of fresh memory.
class Walk {
 public:
  Walk(const Nodes& nodes, std::span<const CellId> seeds, std::size_t areas)
      : nodes_(nodes), node_reached_((nodes.size() + 63) / 64, 0), expanded_(areas, false) {
    for (const auto& s : seeds) reach(s);
  }

  // Takes the stacked cells one at a time: a node as (index, its cell), another cell as
  // (nothing, the cell). An entry of a list of members is given to `member`. The order of the
  // walk does not change the set it reaches.
  template <class Step, class Member>
  void run(Step&& step, Member&& member) {
    const auto identities = nodes_.identities();
    for (;;) {
      if (!node_stack_.empty()) {
        const NodeIndex n = node_stack_.back();
        node_stack_.pop_back();
        step(std::optional<NodeIndex>(n), identities[n]);
      } else if (!other_stack_.empty()) {
        const CellId c = std::move(other_stack_.back());
        other_stack_.pop_back();
        step(std::optional<NodeIndex>(), c);
      } else if (!lists_.empty()) {
        List& list = lists_.back();
        const std::uint32_t entry = list.entries.front();
        const bool members = list.members;
        list.entries = list.entries.subspan(1);
        if (list.entries.empty()) lists_.pop_back();
        if (members) {
          member(entry);
        } else {
          reach_node(entry);
        }
      } else {
        break;
      }
    }
  }

  // What the walk reached, as a set over the graph's nodes.
  Reached result(std::shared_ptr<const Graph> graph) {
    CellSet others(std::vector<CellId>(others_.begin(), others_.end()));
    return Reached(std::move(graph), std::move(node_reached_), reached_nodes_, std::move(others));
  }

  void reach(const CellId& c) {
    if (const auto node = nodes_.index(c)) {
      reach_node(*node);
    } else {
      reach_other(c);
    }
  }
  void reach_node(NodeIndex n) {
    std::uint64_t& word = node_reached_[n >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (n & 63);
    if ((word & bit) != 0) return;
    word |= bit;
    ++reached_nodes_;
    node_stack_.push_back(n);
  }
  // A cell known not to be a node.
  void reach_other(const CellId& c) {
    if (others_.insert(c).second) other_stack_.push_back(c);
  }
  template <class Cells>
  void reach_all(const Cells& cells) {
    for (const CellId& c : cells) reach(c);
  }
  // A list of the graph's that names nodes by index.
  void reach_nodes(std::span<const std::uint32_t> nodes) {
    if (nodes.size() > kStacked) {
      lists_.push_back(List{nodes, false});
    } else {
      for (const std::uint32_t n : nodes) reach_node(n);
    }
  }
  // An area's members, as places among the index's cells.
  void reach_members(std::span<const std::uint32_t> members) {
    if (!members.empty()) lists_.push_back(List{members, true});
  }
  // Whether the area is seen for the first time in this query.
  bool expand(AreaId id) {
    if (expanded_[id]) return false;
    expanded_[id] = true;
    return true;
  }

 private:
  const Nodes& nodes_;
  std::vector<std::uint64_t> node_reached_;  // one bit per node index
  std::size_t reached_nodes_ = 0;
  std::unordered_set<CellId, CellHash> others_;
  std::vector<NodeIndex> node_stack_;
  std::vector<CellId> other_stack_;
  // Lists taken an entry at a time, and the longest list stacked whole.
  struct List {
    std::span<const std::uint32_t> entries;
    bool members = false;
  };
  static constexpr std::size_t kStacked = 16;
  std::vector<List> lists_;
  std::vector<bool> expanded_;
};

// The graph, borrowed for a set that does not outlive the call that makes it.
std::shared_ptr<const Graph> borrowed(const Graph* graph) {
  return std::shared_ptr<const Graph>(std::shared_ptr<const Graph>(), graph);
}

const std::vector<CellId>* extra_for(const ExtraEdges& extra, const CellId& c) {
  if (extra.empty()) return nullptr;
  const auto it = extra.find(c);
  return it == extra.end() ? nullptr : &it->second;
}

}  // namespace

CellSet Graph::downstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra) const {
  Walk walk(nodes_, seeds, areas_.size());
  const auto step = [&](std::optional<NodeIndex> node, const CellId& c) {
    if (node) walk.reach_nodes(hard_readers_.row(*node));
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
      if (walk.expand(id)) walk.reach_nodes((hard_only ? area_hard_readers(id) : area_soft_readers(id)).indices());
  };
  // Readers are listed as nodes: no list of members is met.
  walk.run(step, [](std::uint32_t) {});
  return walk.result(borrowed(this)).cells();
}

CellSet Graph::upstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra) const {
  return reached_upstream(borrowed(this), seeds, hard_only, extra).cells();
}

Reached Graph::reached_upstream(std::shared_ptr<const Graph> graph, std::span<const CellId> seeds, bool hard_only,
                                const ExtraEdges& extra) {
  const Graph& g = *graph;
  const Nodes& nodes = g.nodes_;
  Walk walk(nodes, seeds, g.areas_.size());
  const auto step = [&](std::optional<NodeIndex> node, const CellId& c) {
    const bool formula = node && *node < nodes.formula_count();
    const Node view = formula ? nodes.at(*node) : Node{};
    walk.reach_nodes(view.cells.indices());
    if (const auto* more = extra_for(extra, c)) walk.reach_all(*more);
    if (!formula) return;
    if (!hard_only) walk.reach_all(view.soft_cells);
    for (const AreaId id : hard_only ? view.hard_areas : view.influence_areas)
      if (walk.expand(id)) walk.reach_members(g.members(id));
  };
  // Members are known as nodes or as cells that are none.
  const auto member = [&](std::uint32_t m) {
    const std::uint32_t n = g.member_node(m);
    if (n == kNone) {
      walk.reach_other(g.index_.cells()[m]);
    } else {
      walk.reach_node(n);
    }
  };
  walk.run(step, member);
  return walk.result(std::move(graph));
}

// ---- Reached -------------------------------------------------------------------------------

Reached::Reached(std::shared_ptr<const Graph> graph, std::vector<std::uint64_t> nodes, std::size_t count,
                 CellSet others)
    : graph_(std::move(graph)),
      identities_(graph_->nodes().identities()),
      bits_(std::move(nodes)),
      node_count_(count),
      others_(std::move(others)) {}

bool Reached::contains(const CellId& cell) const {
  if (graph_) {
    if (const auto n = graph_->nodes().index(cell)) return ((bits_[*n >> 6] >> (*n & 63)) & 1) != 0;
  }
  return others_.contains(cell);
}

bool Reached::mark(const CellId& cell) {
  if (!graph_) return false;
  const auto n = graph_->nodes().index(cell);
  if (!n) return false;
  std::uint64_t& word = bits_[*n >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (*n & 63);
  if ((word & bit) == 0) {
    word |= bit;
    ++node_count_;
  }
  return true;
}

void Reached::insert(std::span<const CellId> cells) {
  std::vector<CellId> rest;
  for (const CellId& c : cells)
    if (!mark(c)) rest.push_back(c);
  others_.insert(rest.begin(), rest.end());
}

CellSet Reached::cells() const {
  if (!graph_) return others_;
  std::vector<CellId> cells;
  cells.reserve(size());
  // Formula nodes come first and in cell order: only the rest needs sorting before the two
  // are merged.
  const std::size_t formula_nodes = std::min<std::size_t>(graph_->nodes().formula_count(), identities_.size());
  const auto reached = [&](std::size_t n) { return ((bits_[n >> 6] >> (n & 63)) & 1) != 0; };
  for (std::size_t n = 0; n < formula_nodes; ++n)
    if (reached(n)) cells.push_back(identities_[n]);
  const auto formulas = static_cast<std::ptrdiff_t>(cells.size());
  for (std::size_t n = formula_nodes; n < identities_.size(); ++n)
    if (reached(n)) cells.push_back(identities_[n]);
  cells.insert(cells.end(), others_.begin(), others_.end());
  std::sort(cells.begin() + formulas, cells.end());
  std::inplace_merge(cells.begin(), cells.begin() + formulas, cells.end());
  return CellSet(std::move(cells));
}

bool operator==(const Reached& a, const CellSet& b) {
  return a.size() == b.size() && std::all_of(b.begin(), b.end(), [&](const CellId& c) { return a.contains(c); });
}

bool operator==(const Reached& a, const Reached& b) {
  if (a.graph_ == b.graph_) return a.node_count_ == b.node_count_ && a.bits_ == b.bits_ && a.others_ == b.others_;
  return a == b.cells();
}

}  // namespace engine_core::graph
