// Building the dependency graph, and its small building blocks.

#include "engine_core/graph/graph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine_core/graph/dependency.h"
#include "engine_core/graph/profile.h"

namespace engine_core::graph {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Inserts a value into a sorted list unless present.
template <class T>
void insert_sorted(std::vector<T>& list, const T& value) {
  auto it = std::lower_bound(list.begin(), list.end(), value);
  if (it == list.end() || !(*it == value)) list.insert(it, value);
}

template <class T>
void sort_unique(std::vector<T>& list) {
  if (std::is_sorted(list.begin(), list.end()) && std::adjacent_find(list.begin(), list.end()) == list.end()) return;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Compressed rows from (row, target) pairs, each row keeping pair order.
template <class Pairs, class RowOf, class TargetOf>
Edges compress(std::size_t n, const Pairs& pairs, RowOf row_of, TargetOf target_of) {
  Edges e;
  e.offsets.assign(n + 1, 0);
  for (const auto& p : pairs) {
    const std::size_t r = row_of(p);
    if (r >= n) {
      std::fputs("dependency graph: an edge names a row that does not exist\n", stderr);
      std::abort();
    }
    ++e.offsets[r + 1];
  }
  for (std::size_t i = 0; i < n; ++i) e.offsets[i + 1] += e.offsets[i];
  e.targets.resize(pairs.size());
  std::vector<std::size_t> next(e.offsets.begin(), e.offsets.end() - 1);
  for (const auto& p : pairs) e.targets[next[row_of(p)]++] = target_of(p);
  return e;
}

// Saturating `v - by` for the cell where a shared tree was read.
std::uint32_t origin(std::uint32_t v, std::int32_t by) {
  const std::int64_t o = std::int64_t{v} - by;
  if (o < 0) return 0;
  if (o > std::int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(o);
}

}  // namespace

// ---- Edges ---------------------------------------------------------------------------------

Edges Edges::from_lists(std::vector<std::vector<NodeIndex>> lists) {
  Edges e;
  e.offsets.reserve(lists.size() + 1);
  std::size_t total = 0;
  for (const auto& l : lists) total += l.size();
  e.targets.reserve(total);
  for (auto& l : lists) {
    e.targets.insert(e.targets.end(), l.begin(), l.end());
    e.offsets.push_back(e.targets.size());
    std::vector<NodeIndex>().swap(l);
  }
  return e;
}

Edges Edges::from_pairs(std::size_t n, std::span<const std::pair<NodeIndex, NodeIndex>> pairs) {
  return compress(
      n, pairs, [](const auto& p) { return std::size_t{p.first}; }, [](const auto& p) { return p.second; });
}

// ---- CellList ------------------------------------------------------------------------------

CellList::Search CellList::binary_search(const CellId& cell) const {
  std::size_t lo = 0;
  std::size_t hi = indices_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto c = (*this)[mid] <=> cell;
    if (c == 0) return {true, mid};
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {false, lo};
}

// ---- Nodes ---------------------------------------------------------------------------------

Nodes Nodes::make(std::vector<CellId> cells) {
  Nodes n;
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  n.identities_ = std::move(cells);
  n.formula_count_ = static_cast<std::uint32_t>(n.identities_.size());
  n.registry_.reserve(n.identities_.size(), n.identities_);
  for (std::uint32_t i = 0; i < n.formula_count_; ++i) n.registry_.insert(i, n.identities_);
  n.detail_of_.assign(n.formula_count_, 0);
  return n;
}

NodeIndex Nodes::intern(const CellId& cell) {
  if (auto i = index(cell)) return *i;
  const auto i = static_cast<NodeIndex>(identities_.size());
  identities_.push_back(cell);
  registry_.insert(i, identities_);
  return i;
}

const NodeDetails* Nodes::details(NodeIndex node) const {
  if (node >= detail_of_.size() || detail_of_[node] == 0) return nullptr;
  return &details_[detail_of_[node] - 1];
}

std::span<const AreaId> Nodes::value_part_areas(NodeIndex node) const {
  const NodeDetails* d = details(node);
  if (!d) return {};
  return ids(d->value_part_areas, d->value_part_count);
}

Node Nodes::at(NodeIndex node) const {
  Node v;
  if (node >= formula_count_) return v;
  const auto row = hard_cells_.rows() > node ? hard_cells_.row(node) : std::span<const NodeIndex>{};
  v.cells = CellList(identities_, row);
  if (const NodeDetails* d = details(node)) {
    v.hard_areas = ids(d->hard_areas, d->hard_area_count);
    v.soft_cells = std::span<const CellId>(detail_cells_).subspan(d->soft_cells, d->soft_cell_count);
    v.influence_areas = ids(d->influence_areas, d->influence_area_count);
  }
  return v;
}

std::optional<Node> Nodes::get(const CellId& cell) const {
  const auto i = index(cell);
  if (!i || *i >= formula_count_) return std::nullopt;
  return at(*i);
}

// ---- Index ---------------------------------------------------------------------------------

Index Index::build(std::vector<Placement> placements) {
  Index index;
  // Sorting keeps placements of one position in their given order, so the last one wins.
  std::stable_sort(placements.begin(), placements.end(),
                   [](const Placement& a, const Placement& b) { return a.position < b.position; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (i + 1 < placements.size() && placements[i + 1].position == placements[i].position) continue;
    if (kept != i) placements[kept] = std::move(placements[i]);
    ++kept;
  }
  placements.resize(kept);

  index.cells_.reserve(placements.size());
  for (const auto& p : placements) index.cells_.push_back(p.supplier ? *p.supplier : p.position);
  sort_unique(index.cells_);
  index.cells_.shrink_to_fit();

  Sheet* sheet = nullptr;
  const books::SheetKey* current = nullptr;
  // Placements and cells both run in cell order, so a cell placed at its own position is
  // found by walking forward from the last one; only spill positions search for their anchor.
  auto own = index.cells_.begin();
  for (const auto& p : placements) {
    const CellId& at = p.position;
    if (!current || !(*current == at.sheet)) {
      sheet = &index.sheets_[at.sheet];
      current = &at.sheet;
    }
    if (sheet->columns.empty() || sheet->columns.back().col != at.col)
      sheet->columns.push_back(Column{at.col, sheet->entries.size()});
    std::vector<CellId>::const_iterator found;
    if (p.supplier) {
      found = std::lower_bound(index.cells_.cbegin(), index.cells_.cend(), *p.supplier);
    } else {
      while (own != index.cells_.end() && *own < at) ++own;
      found = own;
    }
    sheet->entries.push_back(Entry{at.row, static_cast<std::uint32_t>(found - index.cells_.cbegin())});
  }
  return index;
}

void Index::inside(const Area& area, std::vector<std::uint32_t>& out) const {
  const auto found = sheets_.find(area.sheet);
  if (found == sheets_.end()) return;
  const Sheet& s = found->second;
  auto col = std::lower_bound(s.columns.begin(), s.columns.end(), area.first_col,
                              [](const Column& c, std::uint32_t v) { return c.col < v; });
  for (; col != s.columns.end() && col->col <= area.last_col; ++col) {
    const std::size_t end = col + 1 == s.columns.end() ? s.entries.size() : (col + 1)->begin;
    auto first = s.entries.begin() + static_cast<std::ptrdiff_t>(col->begin);
    const auto last = s.entries.begin() + static_cast<std::ptrdiff_t>(end);
    first = std::lower_bound(first, last, area.first_row, [](const Entry& e, std::uint32_t v) { return e.row < v; });
    for (; first != last && first->row <= area.last_row; ++first) out.push_back(first->cell);
  }
}

std::vector<CellId> Index::inside(const Area& area) const {
  std::vector<std::uint32_t> places;
  inside(area, places);
  std::vector<CellId> out;
  out.reserve(places.size());
  for (const auto p : places) out.push_back(cells_[p]);
  return out;
}

std::optional<std::uint32_t> Index::member(const CellId& cell) const {
  const auto it = std::lower_bound(cells_.begin(), cells_.end(), cell);
  if (it == cells_.end() || !(*it == cell)) return std::nullopt;
  return static_cast<std::uint32_t>(it - cells_.begin());
}

std::size_t Index::column_count() const {
  std::size_t n = 0;
  for (const auto& [key, s] : sheets_) n += s.columns.size();
  return n;
}

std::size_t Index::position_count() const {
  std::size_t n = 0;
  for (const auto& [key, s] : sheets_) n += s.entries.size();
  return n;
}

// ---- Construction ------------------------------------------------------------------------

// The state of one construction: the items split into parsed ones and failures, the edge
// pairs gathered per formula, and scratch lists reused from one formula to the next.
class Graph::Builder {
 public:
  Builder(Graph& g, const books::Books& books, const SpillAliases& aliases) : g_(g), books_(books), aliases_(aliases) {}

  void run(std::span<const Item> items, std::span<const CellId> further) {
    std::vector<const Item*> parsed;
    parsed.reserve(items.size());
    for (const auto& item : items) {
      if (item.tree) {
        parsed.push_back(&item);
      } else {
        g_.failures_.push_back(Failure{item.cell, std::string(item.text), std::string(item.error)});
      }
    }
    profile::event("graph.parsed", parsed.size());

    index(parsed, further);
    profile::event("graph.index", parsed.size());

    if (books_.gap_count > 0) {
      for (const auto& c : further) record_gaps(c);
      for (const auto& f : g_.failures_) record_gaps(f.cell);
    }

    std::vector<CellId> cells;
    cells.reserve(parsed.size());
    for (const Item* item : parsed) cells.push_back(item->cell);
    g_.nodes_ = Nodes::make(std::move(cells));

    // Several items for one cell: the last one stands for it, so that its edges and lists
    // agree with each other.
    std::vector<std::uint32_t> last(g_.nodes_.formula_count(), kNone);
    std::vector<NodeIndex> node_of(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      node_of[i] = *g_.nodes_.index(parsed[i]->cell);
      last[node_of[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i < parsed.size(); ++i)
      if (last[node_of[i]] == i) formula(*parsed[i], node_of[i]);
    g_.unbounded_ = CellSet(std::move(unbounded_));

    finish();
  }

 private:
  void index(const std::vector<const Item*>& parsed, std::span<const CellId> further) {
    std::vector<Index::Placement> placements;
    placements.reserve(parsed.size() + g_.failures_.size() + further.size() + aliases_.size());
    for (const Item* item : parsed) placements.push_back({item->cell, nullptr});
    for (const auto& f : g_.failures_) placements.push_back({f.cell, nullptr});
    for (const auto& c : further) placements.push_back({c, nullptr});
    for (const auto& [alias, anchor] : aliases_) placements.push_back({alias, &anchor});
    g_.index_ = Index::build(std::move(placements));
  }

  void record_gaps(const CellId& cell) {
    for (const auto& book : books_.books)
      for (const auto& gap : book.gaps)
        if (gap.holds_cell(cell)) g_.gap_cells_[gap.index].push_back(cell);
  }

  const CellId& anchor(const CellId& cell) const {
    if (aliases_.empty()) return cell;
    const auto it = aliases_.find(cell);
    return it == aliases_.end() ? cell : it->second;
  }

  void formula(const Item& item, NodeIndex x) {
    const CellId& c = item.cell;
    std::vector<std::size_t> touched;
    books::At at(books_, c.sheet, origin(c.col, item.offset.cols), origin(c.row, item.offset.rows), item.offset,
                 &touched);
    at.memo = &sheet_memo_;
    // The reference records are kept from one formula to the next, so that a big model's
    // formulas cost no allocation for them each.
    Refs& influences = influences_;
    Refs& hard = hard_;
    clear(influences);
    clear(hard);
    collect_influences(*item.tree, at, 0, influences);
    if (influences.unbounded) unbounded_.push_back(c);
    dependency::collect(*item.tree, at, 0, false, hard);
    influences.gaps = std::move(touched);
    if (books_.gap_count > 0)
      for (const std::size_t gap : books_.gaps_met(c, influences)) g_.gap_cells_[gap].push_back(c);

    // Hard single cells, read through spill anchors.
    hard_cells_.clear();
    for (const auto& h : hard.cells) hard_cells_.push_back(anchor(h));
    sort_unique(hard_cells_);

    hard_areas_.clear();
    for (const auto& a : hard.areas) insert_sorted(hard_areas_, g_.intern(a));

    soft_cells_.clear();
    for (const auto& s : influences.cells) {
      const CellId& read = anchor(s);
      if (!std::binary_search(hard_cells_.begin(), hard_cells_.end(), read)) soft_cells_.push_back(read);
    }
    sort_unique(soft_cells_);

    influence_areas_.clear();
    for (const auto& a : influences.areas) influence_areas_.push_back(g_.intern(a));
    sort_unique(influence_areas_);
    value_parts_.clear();
    for (const auto& v : influences.value_parts) {
      const AreaId id = g_.intern(v);
      if (!std::binary_search(influence_areas_.begin(), influence_areas_.end(), id)) insert_sorted(value_parts_, id);
    }
    for (const AreaId id : value_parts_) insert_sorted(influence_areas_, id);
    // A whole lookup table read hard is an influence only where its key and value parts do
    // not already stand for it.
    for (const auto& a : hard.areas) {
      const bool tiled = std::any_of(influences.areas.begin(), influences.areas.end(), [&](const Area& key) {
        return std::any_of(influences.value_parts.begin(), influences.value_parts.end(),
                           [&](const Area& value) { return tiled_by(a, key, value); });
      });
      if (!tiled) insert_sorted(influence_areas_, g_.intern(a));
    }

    for (const auto& h : hard_cells_) reads_.emplace_back(x, g_.nodes_.intern(h));
    for (const AreaId id : hard_areas_) area_hard_.emplace_back(id, x);
    for (const auto& s : soft_cells_) g_.extra_readers_[s].push_back(c);
    for (const AreaId id : influence_areas_) area_soft_.emplace_back(id, x);
    store_details(x);
  }

  void store_details(NodeIndex x) {
    Nodes& n = g_.nodes_;
    if (hard_areas_.empty() && soft_cells_.empty() && influence_areas_.empty() && value_parts_.empty()) return;
    NodeDetails d;
    const auto add_ids = [&](const std::vector<AreaId>& ids, std::size_t& at, std::uint32_t& count) {
      at = n.detail_ids_.size();
      count = static_cast<std::uint32_t>(ids.size());
      n.detail_ids_.insert(n.detail_ids_.end(), ids.begin(), ids.end());
    };
    add_ids(hard_areas_, d.hard_areas, d.hard_area_count);
    add_ids(influence_areas_, d.influence_areas, d.influence_area_count);
    add_ids(value_parts_, d.value_part_areas, d.value_part_count);
    d.soft_cells = n.detail_cells_.size();
    d.soft_cell_count = static_cast<std::uint32_t>(soft_cells_.size());
    n.detail_cells_.insert(n.detail_cells_.end(), soft_cells_.begin(), soft_cells_.end());
    n.details_.push_back(d);
    n.detail_of_[x] = static_cast<std::uint32_t>(n.details_.size());
  }

  void finish() {
    Nodes& n = g_.nodes_;
    n.hard_cells_ = Edges::from_pairs(n.formula_count(), reads_);
    n.identities_.shrink_to_fit();
    n.details_.shrink_to_fit();
    n.detail_ids_.shrink_to_fit();
    n.detail_cells_.shrink_to_fit();
    g_.hard_readers_ = compress(
        n.size(), reads_, [](const auto& p) { return std::size_t{p.second}; }, [](const auto& p) { return p.first; });
    std::vector<std::pair<NodeIndex, NodeIndex>>().swap(reads_);

    const std::size_t areas = g_.areas_.size();
    g_.area_hard_readers_ = Edges::from_pairs(areas, area_hard_);
    g_.area_soft_readers_ = Edges::from_pairs(areas, area_soft_);
    g_.area_soft_count_.resize(areas);
    for (std::size_t a = 0; a < areas; ++a)
      g_.area_soft_count_[a] = static_cast<std::uint32_t>(g_.area_soft_readers_.row(a).size());

    // Each member's areas, in the order the areas were interned.
    const std::size_t members = g_.index_.cells().size();
    std::vector<std::pair<std::uint32_t, AreaId>> holds;
    holds.reserve(g_.area_members_.size());
    for (AreaId a = 0; a < areas; ++a)
      for (const std::uint32_t m : g_.members(a)) holds.emplace_back(m, a);
    const Edges by_member = compress(
        members, holds, [](const auto& p) { return std::size_t{p.first}; }, [](const auto& p) { return p.second; });
    g_.cell_area_offsets_ = by_member.offsets;
    g_.cell_area_ids_ = by_member.targets;

    g_.node_member_.assign(n.size(), kNone);
    g_.member_node_.assign(members, kNone);
    for (std::uint32_t m = 0; m < members; ++m) {
      if (const auto node = n.index(g_.index_.cells()[m])) {
        g_.member_node_[m] = *node;
        g_.node_member_[*node] = m;
      }
    }
  }

  Graph& g_;
  const books::Books& books_;
  const SpillAliases& aliases_;
  std::vector<std::pair<NodeIndex, NodeIndex>> reads_;  // (reader, precedent), per formula in cell order
  std::vector<std::pair<AreaId, NodeIndex>> area_hard_;
  std::vector<std::pair<AreaId, NodeIndex>> area_soft_;
  static void clear(Refs& refs) {
    refs.cells.clear();
    refs.areas.clear();
    refs.value_parts.clear();
    refs.gaps.clear();
    refs.unbounded = false;
    refs.aggregate = false;
  }

  std::vector<CellId> unbounded_;  // the set is made once, from all of them
  Refs influences_;
  Refs hard_;
  books::SheetMemo sheet_memo_;
  std::vector<CellId> hard_cells_;
  std::vector<AreaId> hard_areas_;
  std::vector<CellId> soft_cells_;
  std::vector<AreaId> influence_areas_;
  std::vector<AreaId> value_parts_;
};

Graph Graph::build_ids(std::span<const Item> items, const books::Books& books, const SpillAliases& aliases,
                       std::span<const CellId> further) {
  Graph g;
  Builder(g, books, aliases).run(items, further);
  profile::event("graph.complete", g.nodes_.formula_count());
  if (profile::enabled()) g.profile_storage();
  return g;
}

AreaId Graph::intern(const Area& area) {
  if (const auto id = area_of_.find(area, areas_)) return *id;
  const auto id = static_cast<AreaId>(areas_.size());
  const std::size_t from = area_members_.size();
  index_.inside(area, area_members_);
  // Places in the index follow cell order, so only spill anchors (which stand for several
  // positions) can break the order or repeat a member.
  const auto first = area_members_.begin() + static_cast<std::ptrdiff_t>(from);
  if (!std::is_sorted(first, area_members_.end()) ||
      std::adjacent_find(first, area_members_.end()) != area_members_.end()) {
    std::sort(first, area_members_.end());
    area_members_.erase(std::unique(first, area_members_.end()), area_members_.end());
  }
  area_member_offsets_.push_back(area_members_.size());
  area_sheets_.insert(area.sheet);
  areas_.push_back(area);
  area_of_.insert(id, areas_);
  return id;
}

// ---- Members and queries -----------------------------------------------------------------

CellList Graph::area_cells(AreaId id) const { return CellList(index_.cells(), members(id)); }

CellList Graph::area_hard_readers(AreaId id) const { return CellList(nodes_.identities(), area_hard_readers_.row(id)); }

CellList Graph::area_soft_readers(AreaId id) const {
  return CellList(nodes_.identities(), area_soft_readers_.row(id).first(area_soft_count_[id]));
}

std::span<const AreaId> Graph::cell_areas(const CellId& cell) const {
  if (cell_area_ids_.empty()) return {};
  const auto m = index_.member(cell);
  if (!m) return {};
  return member_areas(*m);
}

std::span<const CellId> Graph::extra_readers(const CellId& cell) const {
  const auto it = extra_readers_.find(cell);
  if (it == extra_readers_.end()) return {};
  return it->second;
}

std::vector<CellId> Graph::precedents(const CellId& cell) const {
  std::vector<CellId> out;
  const auto node = nodes_.get(cell);
  if (!node) return out;
  out.assign(node->cells.begin(), node->cells.end());
  for (const AreaId id : node->hard_areas) {
    const CellList m = area_cells(id);
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

std::optional<HardReads> Graph::hard_reads(const CellId& cell) const {
  const auto node = nodes_.get(cell);
  if (!node) return std::nullopt;
  return HardReads{node->cells, node->hard_areas, this};
}

std::optional<CellList> Graph::hard_readers(const CellId& cell) const {
  const auto node = nodes_.index(cell);
  if (!node) return std::nullopt;
  return CellList(nodes_.identities(), hard_readers_.row(*node));
}

void Graph::add_influence(const CellId& read, const CellId& reader) {
  if (const auto node = nodes_.get(reader); node && node->cells.binary_search(read).found) return;
  extra_readers_[read].push_back(reader);
}

void Graph::unselect(const CellId& cell) {
  const auto node = nodes_.index(cell);
  if (!node || *node >= nodes_.detail_of_.size() || nodes_.detail_of_[*node] == 0) return;
  NodeDetails& d = nodes_.details_[nodes_.detail_of_[*node] - 1];
  const auto parts = nodes_.ids(d.value_part_areas, d.value_part_count);
  for (const AreaId id : parts) {
    // Drop the cell from the area's soft readers, keeping the rest in order.
    auto row = area_soft_readers_.targets.begin() + static_cast<std::ptrdiff_t>(area_soft_readers_.offsets[id]);
    const auto end = std::remove(row, row + area_soft_count_[id], *node);
    area_soft_count_[id] = static_cast<std::uint32_t>(end - row);
  }
  auto infl = nodes_.detail_ids_.begin() + static_cast<std::ptrdiff_t>(d.influence_areas);
  const auto kept = std::remove_if(infl, infl + d.influence_area_count,
                                   [&](AreaId id) { return std::binary_search(parts.begin(), parts.end(), id); });
  d.influence_area_count = static_cast<std::uint32_t>(kept - infl);
  d.value_part_count = 0;
}

}  // namespace engine_core::graph
