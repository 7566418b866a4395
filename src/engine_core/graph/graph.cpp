// Building the dependency graph, and its small building blocks.

#include "engine_core/graph/graph.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "engine_core/graph/dependency.h"
#include "engine_core/graph/profile.h"
#include "engine_core/graph/shape.h"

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

// Compressed rows from (row, target) pairs, each row keeping pair order. `pairs(emit)` calls
// `emit(row, target)` for each of the `count` pairs, the same each time it is called.
template <class Pairs>
Edges compress(std::size_t n, std::size_t count, const Pairs& pairs) {
  Edges e;
  // offsets[r + 2] counts row r; summed, offsets[r + 1] is where row r starts, and placing the
  // row's pairs moves it on to where the row ends, so no list of places is needed beside it.
  e.offsets.assign(n + 2, 0);
  pairs([&](std::size_t r, NodeIndex) {
    if (r >= n) {
      std::fputs("dependency graph: an edge names a row that does not exist\n", stderr);
      std::abort();
    }
    ++e.offsets[r + 2];
  });
  for (std::size_t i = 2; i < n + 2; ++i) e.offsets[i] += e.offsets[i - 1];
  e.targets.resize(count);
  pairs([&](std::size_t r, NodeIndex target) { e.targets[e.offsets[r + 1]++] = target; });
  e.offsets.pop_back();
  return e;
}

template <class Pair>
Edges compress(std::size_t n, std::span<const Pair> pairs) {
  return compress(n, pairs.size(), [&](const auto& emit) {
    for (const auto& p : pairs) emit(std::size_t{p.first}, p.second);
  });
}

// Saturating `v - by` for the cell where a shared tree was read.
std::uint32_t origin(std::uint32_t v, std::int32_t by) {
  const std::int64_t o = std::int64_t{v} - by;
  if (o < 0) return 0;
  if (o > std::int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(o);
}

// What the formula of an item reads, collected one formula at a time: its hard reads and its
// influences, with the read gaps it touches among the influences.
void collect_item(const Item& item, const books::Books& books, books::SheetMemo* memo, Refs& hard, Refs& influences) {
  const CellId& c = item.cell;
  std::vector<std::size_t> touched;
  books::At at(books, c.sheet, origin(c.col, item.offset.cols), origin(c.row, item.offset.rows), item.offset,
               &touched);
  at.memo = memo;
  collect_influences(*item.tree, at, 0, influences);
  dependency::collect(*item.tree, at, 0, false, hard);
  influences.gaps = std::move(touched);
}

bool operator==(const Refs& a, const Refs& b) {
  return a.cells == b.cells && a.areas == b.areas && a.value_parts == b.value_parts && a.gaps == b.gaps &&
         a.unbounded == b.unbounded && a.aggregate == b.aggregate;
}

}  // namespace

bool reads_alike(const Item& a, const Item& b, const books::Books& books) {
  if (!a.tree || !b.tree) return !a.tree && !b.tree;
  Refs hard_a, influences_a, hard_b, influences_b;
  collect_item(a, books, nullptr, hard_a, influences_a);
  collect_item(b, books, nullptr, hard_b, influences_b);
  return hard_a == hard_b && influences_a == influences_b;
}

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
  return compress(n, pairs);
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
  sort_unique(cells);
  n.formula_count_ = static_cast<std::uint32_t>(cells.size());
  n.identities_ = std::make_shared<std::vector<CellId>>(std::move(cells));
  const std::vector<CellId>& table = *n.identities_;
  n.registry_.reserve(table.capacity(), table);
  for (std::uint32_t i = 0; i < n.formula_count_; ++i) n.registry_.insert(i, table);
  return n;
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
  v.cells = CellList(table(), row);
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

Index Index::build(std::vector<CellId> own, const SpillAliases& aliases) {
  if (aliases.empty()) {
    const std::size_t count = own.size();
    return over(std::make_shared<const std::vector<CellId>>(std::move(own)), count);
  }
  // The supplying cells: the own positions no anchor replaces, and the anchors.
  std::vector<CellId> cells;
  cells.reserve(own.size() + aliases.size());
  auto a = aliases.begin();
  for (const CellId& c : own) {
    while (a != aliases.end() && a->first < c) ++a;
    if (a == aliases.end() || !(a->first == c)) cells.push_back(c);
  }
  for (const auto& [alias, anchor] : aliases) cells.push_back(anchor);
  sort_unique(cells);
  cells.shrink_to_fit();
  Index index;
  index.count_ = cells.size();
  index.table_ = std::make_shared<const std::vector<CellId>>(std::move(cells));
  index.place(own, aliases);
  return index;
}

Index Index::over(std::shared_ptr<const std::vector<CellId>> table, std::size_t count) {
  Index index;
  index.table_ = std::move(table);
  index.count_ = count;
  index.place(index.cells(), {});
  return index;
}

void Index::place(std::span<const CellId> own, const SpillAliases& aliases) {
  const auto cells = this->cells();
  Sheet* sheet = nullptr;
  const books::SheetKey* current = nullptr;
  const auto put = [&](const CellId& at, std::size_t cell) {
    if (!current || !(*current == at.sheet)) {
      sheet = &sheets_[at.sheet];
      current = &at.sheet;
    }
    if (sheet->columns.empty() || sheet->columns.back().col != at.col)
      sheet->columns.push_back(Column{at.col, sheet->entries.size()});
    sheet->entries.push_back(Entry{at.row, static_cast<std::uint32_t>(cell)});
  };
  // Positions and cells both run in cell order, so a cell placed at its own position is found
  // by walking forward from the last one; only spill positions search for their anchor.
  auto own_cell = cells.begin();
  auto o = own.begin();
  auto a = aliases.begin();
  while (o != own.end() || a != aliases.end()) {
    if (a == aliases.end() || (o != own.end() && *o < a->first)) {
      while (*own_cell < *o) ++own_cell;
      put(*o, static_cast<std::size_t>(own_cell - cells.begin()));
      ++o;
      continue;
    }
    if (o != own.end() && *o == a->first) ++o;
    const auto found = std::lower_bound(cells.begin(), cells.end(), a->second);
    put(a->first, static_cast<std::size_t>(found - cells.begin()));
    ++a;
  }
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
  const auto cells = this->cells();
  for (const auto p : places) out.push_back(cells[p]);
  return out;
}

std::optional<std::uint32_t> Index::member(const CellId& cell) const {
  const auto cells = this->cells();
  const auto it = std::lower_bound(cells.begin(), cells.end(), cell);
  if (it == cells.end() || !(*it == cell)) return std::nullopt;
  return static_cast<std::uint32_t>(it - cells.begin());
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

namespace {

// The places of the cells in cell order, equal cells in the order given. A merged model's
// formulas come row by row while cell order runs down each column: dealt into buckets by sheet
// and column, in the order given, each column's cells come out in row order already, and only
// a bucket whose rows came out of order is sorted.
template <class CellAt>
std::vector<std::uint32_t> cell_order(std::size_t n, const CellAt& cell) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = !(cell(i) < cell(i - 1));
  if (sorted) return order;
  const auto by_cell = [&](std::uint32_t a, std::uint32_t b) { return cell(a) < cell(b); };

  struct Bucket {
    std::uint64_t sheet = 0;  // the sheet's id, made from its names
    std::uint32_t col = 0;
    std::uint32_t first = 0;  // the place of its first cell
    std::uint32_t count = 0;
    std::uint32_t last_row = 0;
    bool in_order = true;
    std::uint32_t next = 0;  // where its next cell goes in the order
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint32_t>& k) const noexcept {
      FastHasher h;
      h.word(k.first);
      h.word(k.second);
      return h.finish();
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t, KeyHash> bucket_at;
  std::vector<Bucket> buckets;
  // The columns of a block take turns: the buckets met lately are found without the map.
  std::array<std::uint32_t, 64> recent;
  recent.fill(kNone);
  const auto bucket = [&](std::uint32_t i) -> Bucket& {
    const CellId& c = cell(i);
    const std::uint64_t id = c.sheet.id();
    std::uint32_t& seen = recent[static_cast<std::size_t>((id + c.col) * 0x9E3779B97F4A7C15ULL >> 58)];
    if (seen == kNone || buckets[seen].sheet != id || buckets[seen].col != c.col) {
      const auto [it, fresh] = bucket_at.try_emplace({id, c.col}, static_cast<std::uint32_t>(buckets.size()));
      if (fresh) buckets.push_back(Bucket{id, c.col, i});
      seen = it->second;
    }
    return buckets[seen];
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    Bucket& b = bucket(i);
    const CellId& c = cell(i);
    // Two sheets whose ids agree would share a bucket: then the whole is sorted.
    if (!(cell(b.first).sheet == c.sheet)) {
      std::stable_sort(order.begin(), order.end(), by_cell);
      return order;
    }
    if (b.count > 0 && c.row < b.last_row) b.in_order = false;
    b.last_row = c.row;
    ++b.count;
  }
  std::vector<std::uint32_t> ranked(buckets.size());
  std::iota(ranked.begin(), ranked.end(), 0u);
  std::sort(ranked.begin(), ranked.end(), [&](std::uint32_t a, std::uint32_t b) {
    const CellId& x = cell(buckets[a].first);
    const CellId& y = cell(buckets[b].first);
    return std::tie(x.sheet, x.col) < std::tie(y.sheet, y.col);
  });
  std::uint32_t at = 0;
  for (const std::uint32_t b : ranked) {
    buckets[b].next = at;
    at += buckets[b].count;
  }
  for (std::uint32_t i = 0; i < n; ++i) order[bucket(i).next++] = i;
  const auto by_row = [&](std::uint32_t a, std::uint32_t b) { return cell(a).row < cell(b).row; };
  for (const Bucket& b : buckets)
    if (!b.in_order) std::stable_sort(order.begin() + (b.next - b.count), order.begin() + b.next, by_row);
  return order;
}

// The node table's cells while a graph is built: those it has room for, then the cells past
// that room, which are kept apart (in a list that never moves what it holds) until the end.
struct NodeKeys {
  const std::vector<CellId>& table;
  const std::deque<CellId>* overflow = nullptr;
  const CellId& operator[](std::size_t i) const { return i < table.size() ? table[i] : (*overflow)[i - table.size()]; }
};

}  // namespace

// The state of one construction: the items split into parsed ones and failures, the edge
// pairs gathered per formula, and scratch lists reused from one formula to the next.
class Graph::Builder {
 public:
  Builder(Graph& g, const books::Books& books, const SpillAliases& aliases) : g_(g), books_(books), aliases_(aliases) {}

  void run(std::span<const Item> items, std::span<const CellId> further) {
    // The parsed items: all of them, unless some failed (then a list of those that parsed).
    std::vector<const Item*> some;
    for (const auto& item : items)
      if (!item.tree) g_.failures_.push_back(Failure{item.cell, std::string(item.text), std::string(item.error)});
    if (!g_.failures_.empty())
      for (const auto& item : items)
        if (item.tree) some.push_back(&item);
    const bool all = g_.failures_.empty();
    const std::size_t count = all ? items.size() : some.size();
    const auto parsed = [&](std::size_t i) -> const Item& { return all ? items[i] : *some[i]; };
    profile::event("graph.parsed", count);

    // One ordering of the formula cells gives the formula nodes, each item's node and the
    // position index. Several items for one cell: the last one stands for it, so that its
    // edges and lists agree with each other.
    std::vector<CellId> cells;
    node_of_.resize(count);
    // The items in cell order; then, by node, the item that stands for it (written over the
    // order at places already read).
    last_ = cell_order(count, [&](std::size_t i) -> const CellId& { return parsed(i).cell; });
    // The node table takes these cells, then the other cells the formulas read: it is made with
    // room for as many of those as of formulas, which a big model's inputs often are, and a
    // sixteenth more for the few inputs kept beside them, so that it need not move while it
    // grows (room never written costs no memory).
    cells.reserve(2 * count + count / 16);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t i = last_[k];
      const CellId& c = parsed(i).cell;
      if (cells.empty() || !(cells.back() == c)) cells.push_back(c);
      last_[cells.size() - 1] = i;
      node_of_[i] = static_cast<NodeIndex>(cells.size() - 1);
    }
    last_.resize(cells.size());

    g_.nodes_ = Nodes::make(std::move(cells));
    index(further);
    profile::event("graph.index", count);

    if (books_.gap_count > 0) {
      for (const auto& c : further) record_gaps(c);
      for (const auto& f : g_.failures_) record_gaps(f.cell);
    }

    // Each formula's hard single-cell reads are counted into its row of the edges as they are
    // found, and placed there once all are known.
    g_.nodes_.hard_cells_.offsets.assign(g_.nodes_.formula_count() + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
      if (stands(i)) formula(parsed(i), node_of_[i]);
    g_.unbounded_ = CellSet(std::move(unbounded_));

    finish();
  }

 private:
  // The positions: the formula cells, the failures and the further cells, each supplying
  // itself, and the spill aliases. When they are the formula cells alone, the index shares the
  // node table's cells and a formula's place among them is its node.
  void index(std::span<const CellId> further) {
    const auto formulas = g_.nodes_.keys();
    std::vector<CellId> others;
    others.reserve(g_.failures_.size() + further.size());
    for (const auto& f : g_.failures_) others.push_back(f.cell);
    others.insert(others.end(), further.begin(), further.end());
    sort_unique(others);
    std::erase_if(others, [&](const CellId& c) { return std::binary_search(formulas.begin(), formulas.end(), c); });
    if (others.empty() && aliases_.empty()) {
      g_.index_ = Index::over(g_.nodes_.identities_, formulas.size());
      g_.members_are_formulas_ = true;
      return;
    }
    std::vector<CellId> own;
    own.reserve(formulas.size() + others.size());
    std::merge(formulas.begin(), formulas.end(), others.begin(), others.end(), std::back_inserter(own));
    g_.index_ = Index::build(std::move(own), aliases_);
  }

  void record_gaps(const CellId& cell) {
    for (const auto& book : books_.books)
      for (const auto& gap : book.gaps)
        if (gap.holds_cell(cell)) g_.gap_cells_[gap.index].push_back(cell);
  }

  bool stands(std::size_t item) const { return last_[node_of_[item]] == item; }

  // The cell's node, a new one after all others when the cell is not known yet.
  NodeIndex intern(const CellId& cell) {
    Nodes& n = g_.nodes_;
    std::vector<CellId>& table = *n.identities_;
    if (const auto i = n.registry_.find(cell, NodeKeys{table, &overflow_})) return *i;
    const auto i = static_cast<NodeIndex>(table.size() + overflow_.size());
    if (overflow_.empty() && table.size() < table.capacity()) {
      table.push_back(cell);
    } else {
      overflow_.push_back(cell);
    }
    n.registry_.insert(i, NodeKeys{table, &overflow_});
    return i;
  }

  const CellId& anchor(const CellId& cell) const {
    if (aliases_.empty()) return cell;
    const auto it = aliases_.find(cell);
    return it == aliases_.end() ? cell : it->second;
  }

  // The shape of the item's tree on its sheet, from a small cache that the formulas of one
  // block, which come near each other, find it in.
  Shape& shape_of(const Item& item) {
    const auto key = reinterpret_cast<std::uintptr_t>(item.tree);
    std::optional<Shape>& slot = shapes_[static_cast<std::size_t>((key >> 4) * 0x9E3779B97F4A7C15ULL >> 58)];
    if (!slot || !slot->of(item.tree, item.cell.sheet)) slot.emplace(*item.tree, books_, item.cell.sheet, &sheet_memo_);
    return *slot;
  }

  void formula(const Item& item, NodeIndex x) {
    const CellId& c = item.cell;
    // The reference records are kept from one formula to the next, so that a big model's
    // formulas cost no allocation for them each.
    Refs& hard = hard_;
    clear(hard);
    // A plain shared tree's formulas read the same as hard reads and as influences.
    Shape* shape = books_.gap_count == 0 ? &shape_of(item) : nullptr;
    const bool plain = shape && shape->plain();
    Refs& influences = plain ? hard_ : influences_;
    if (plain) {
      shape->place(item.offset, hard);
    } else {
      clear(influences);
      collect_item(item, books_, &sheet_memo_, hard, influences);
    }
    if (influences.unbounded) unbounded_.push_back(c);
    if (books_.gap_count > 0)
      for (const std::size_t gap : books_.gaps_met(c, influences)) g_.gap_cells_[gap].push_back(c);
    // Hard single cells, read through spill anchors (sorted and unique as collected when no
    // cell is an alias).
    const std::vector<CellId>* hard_cells = &hard.cells;
    if (!aliases_.empty()) {
      hard_cells_.clear();
      for (const auto& h : hard.cells) hard_cells_.push_back(anchor(h));
      sort_unique(hard_cells_);
      hard_cells = &hard_cells_;
    }

    hard_areas_.clear();
    for (const auto& a : hard.areas) insert_sorted(hard_areas_, g_.intern(a));

    soft_cells_.clear();
    influence_areas_.clear();
    value_parts_.clear();
    if (plain) {
      // The influences are the hard reads: no soft cell, and the areas are the hard areas.
      influence_areas_ = hard_areas_;
    } else {
      for (const auto& s : influences.cells) {
        const CellId& read = anchor(s);
        if (!std::binary_search(hard_cells->begin(), hard_cells->end(), read)) soft_cells_.push_back(read);
      }
      sort_unique(soft_cells_);

      for (const auto& a : influences.areas) influence_areas_.push_back(g_.intern(a));
      sort_unique(influence_areas_);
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
    }

    for (const auto& h : *hard_cells) reads_.push_back(intern(h));
    g_.nodes_.hard_cells_.offsets[x + 1] = hard_cells->size();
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
    // Made with the first node that has lists: a model of plain formulas has none.
    if (n.detail_of_.empty()) n.detail_of_.assign(n.formula_count_, 0);
    n.detail_of_[x] = static_cast<std::uint32_t>(n.details_.size());
  }

  void finish() {
    Nodes& n = g_.nodes_;
    // The node table was made with room for as many other cells as formulas: the cells past
    // that room join it, moving it once, or else a large surplus is given back.
    std::vector<CellId>& table = *n.identities_;
    if (!overflow_.empty()) {
      table.reserve(table.size() + overflow_.size());
      std::move(overflow_.begin(), overflow_.end(), std::back_inserter(table));
      std::deque<CellId>().swap(overflow_);
    } else if (table.capacity() - table.size() > table.size() / 8) {
      table.shrink_to_fit();
    }
    n.details_.shrink_to_fit();
    n.detail_ids_.shrink_to_fit();
    n.detail_cells_.shrink_to_fit();

    // The reads, gathered formula by formula in item order, placed in their rows; then the
    // readers of each node, taken from those rows in the same order.
    Edges& rows = n.hard_cells_;
    for (std::size_t x = 0; x < n.formula_count(); ++x) rows.offsets[x + 1] += rows.offsets[x];
    rows.targets.resize(reads_.size());
    auto read = reads_.cbegin();
    for (std::size_t i = 0; i < node_of_.size(); ++i) {
      if (!stands(i)) continue;
      const NodeIndex x = node_of_[i];
      const auto to = rows.targets.begin() + static_cast<std::ptrdiff_t>(rows.offsets[x]);
      const auto length = static_cast<std::ptrdiff_t>(rows.offsets[x + 1] - rows.offsets[x]);
      std::copy(read, read + length, to);
      read += length;
    }
    std::deque<NodeIndex>().swap(reads_);
    g_.hard_readers_ = compress(n.size(), rows.targets.size(), [&](const auto& emit) {
      for (std::size_t i = 0; i < node_of_.size(); ++i)
        if (stands(i))
          for (const NodeIndex p : rows.row(node_of_[i])) emit(std::size_t{p}, node_of_[i]);
    });
    std::vector<NodeIndex>().swap(node_of_);
    std::vector<std::uint32_t>().swap(last_);

    const std::size_t areas = g_.areas_.size();
    g_.area_hard_readers_ = Edges::from_pairs(areas, area_hard_);
    g_.area_soft_readers_ = Edges::from_pairs(areas, area_soft_);
    g_.area_soft_count_.resize(areas);
    for (std::size_t a = 0; a < areas; ++a)
      g_.area_soft_count_[a] = static_cast<std::uint32_t>(g_.area_soft_readers_.row(a).size());

    // Each member's areas, in the order the areas were interned (none without areas).
    const std::size_t members = g_.index_.cells().size();
    if (!g_.area_members_.empty()) {
      Edges by_member = compress(members, g_.area_members_.size(), [&](const auto& emit) {
        for (AreaId a = 0; a < areas; ++a)
          for (const std::uint32_t m : g_.members(a)) emit(std::size_t{m}, a);
      });
      g_.cell_area_offsets_ = std::move(by_member.offsets);
      g_.cell_area_ids_ = std::move(by_member.targets);
    }

    if (g_.members_are_formulas_) return;
    // Members and formula nodes both run in cell order: only a member that is no formula is
    // looked up.
    g_.node_member_.assign(n.size(), kNone);
    g_.member_node_.assign(members, kNone);
    const auto cells = g_.index_.cells();
    const auto formulas = n.keys();
    std::size_t f = 0;
    for (std::uint32_t m = 0; m < members; ++m) {
      while (f < formulas.size() && formulas[f] < cells[m]) ++f;
      const auto node =
          f < formulas.size() && formulas[f] == cells[m] ? std::optional<NodeIndex>(f) : n.index(cells[m]);
      if (node) {
        g_.member_node_[m] = *node;
        g_.node_member_[*node] = m;
      }
    }
  }

  Graph& g_;
  const books::Books& books_;
  const SpillAliases& aliases_;
  std::vector<NodeIndex> node_of_;   // by item
  std::vector<std::uint32_t> last_;  // by node: the item that stands for it
  // Each formula's hard single-cell reads, formula after formula in item order; kept in
  // blocks, so that a big model's list is never moved while it grows.
  std::deque<NodeIndex> reads_;
  std::deque<CellId> overflow_;  // the nodes past the node table's room, in the order met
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
  std::array<std::optional<Shape>, 64> shapes_;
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
