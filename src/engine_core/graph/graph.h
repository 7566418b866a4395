#pragma once
// The cell dependency graph of a merged model.
//
// Every formula cell is a node. What a formula reads comes in two grades: hard reads (the
// cells and rectangles every evaluation needs, known before it runs; only they order the
// recalculation) and influences (every reference the formula makes, reference-only uses
// included; those that are not hard reads are its soft reads, which reach queries follow).
//
// A read of one cell is an edge between two nodes. A read of a rectangle is never expanded
// into one edge per cell: each distinct rectangle is interned once as an area with a 32-bit
// id, its member list holds only the cells of the model that lie inside it (found in a
// sparse position index, so a whole column costs as much as the cells in it), a reader
// stores the id, and the area keeps the list of its readers.
//
// Storage is flat: adjacency, member and reader lists are compressed (offsets into one
// array), node and area lookups are open-addressing tables of positions, and lists of cells
// are positions into one table of cells. A graph is built whole, by one thread, and then
// only read (any number of threads may query it), except for `add_influence` and
// `unselect`, which need exclusive access.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/text/ast.h"
#include "engine_core/model/book_set.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/cell_set.h"
#include "engine_core/graph/prebuilt.h"
#include "engine_core/graph/reached.h"
#include "engine_core/graph/slot_table.h"

namespace engine_core::graph {

using NodeIndex = std::uint32_t;
using AreaId = std::uint32_t;

// ---- Influences --------------------------------------------------------------------------

// Adds every reference of a formula tree evaluated at the location to the record: cells,
// areas, the key and value parts of lookup tables, read gaps touched through tables, and the
// `unbounded` and `aggregate` flags. `depth` counts the names followed so far (start at 0).
void collect_influences(const ast::Expr& tree, const books::At& at, unsigned depth, Refs& out);

// Whether `a` and `b` split `whole` the way a lookup table splits into its key part and its
// value part: a left column block and the rest of the columns, or a top row block and the
// rest of the rows, all on one sheet.
bool tiled_by(const Area& whole, const Area& a, const Area& b);

// ---- Building blocks -----------------------------------------------------------------------

// Compressed adjacency: row i is targets[offsets[i] .. offsets[i + 1]).
struct Edges {
  std::vector<std::size_t> offsets{0};
  std::vector<NodeIndex> targets;

  std::size_t rows() const { return offsets.size() - 1; }
  std::span<const NodeIndex> row(std::size_t i) const {
    return std::span<const NodeIndex>(targets).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }

  // The rows are the lists, in order; each list's storage is released once copied.
  static Edges from_lists(std::vector<std::vector<NodeIndex>> lists);
  // `n` rows; each pair (row, target) is placed in its row, every row keeping pair order.
  // A row at or beyond `n` is a programming error and aborts.
  static Edges from_pairs(std::size_t n, std::span<const std::pair<NodeIndex, NodeIndex>> pairs);
};

// A list of cells given as positions into a table of cells (a node's hard reads, an area's
// members, an area's readers). Iterating gives the cells.
class CellList {
 public:
  CellList() = default;
  CellList(std::span<const CellId> table, std::span<const std::uint32_t> indices) : table_(table), indices_(indices) {}

  class iterator {
   public:
    using value_type = CellId;
    using difference_type = std::ptrdiff_t;
    using reference = const CellId&;
    iterator() = default;
    iterator(const CellId* table, const std::uint32_t* at) : table_(table), at_(at) {}
    const CellId& operator*() const { return table_[*at_]; }
    const CellId* operator->() const { return &table_[*at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const CellId* table_ = nullptr;
    const std::uint32_t* at_ = nullptr;
  };

  iterator begin() const { return {table_.data(), indices_.data()}; }
  iterator end() const { return {table_.data(), indices_.data() + indices_.size()}; }
  std::size_t size() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  const CellId& operator[](std::size_t i) const { return table_[indices_[i]]; }
  std::span<const std::uint32_t> indices() const { return indices_; }
  std::vector<CellId> to_vector() const { return {begin(), end()}; }

  // For a list in cell order: whether the cell is in it, and its position or the position
  // where it would be inserted.
  struct Search {
    bool found = false;
    std::size_t position = 0;
  };
  Search binary_search(const CellId& cell) const;

 private:
  std::span<const CellId> table_;
  std::span<const std::uint32_t> indices_;
};

// Whether two cells are one: positions are compared before sheets, whose ids (made from their
// names) tell most apart before their names are, so that a look-up passing cells of other
// sheets seldom compares names.
struct SameCell {
  bool operator()(const CellId& a, const CellId& b) const {
    return a.row == b.row && a.col == b.col && a.sheet.id() == b.sheet.id() && a.sheet == b.sheet;
  }
};

// The borrowed view of one node: its hard single-cell reads (in cell order) and its lists.
struct Node {
  CellList cells;
  std::span<const AreaId> hard_areas;
  std::span<const CellId> soft_cells;
  std::span<const AreaId> influence_areas;
};

// Where one node's lists lie in the flat storage of the registry.
struct NodeDetails {
  std::size_t hard_areas = 0;
  std::size_t soft_cells = 0;
  std::size_t influence_areas = 0;
  std::size_t value_part_areas = 0;
  std::uint32_t hard_area_count = 0;
  std::uint32_t soft_cell_count = 0;
  std::uint32_t influence_area_count = 0;
  std::uint32_t value_part_count = 0;
};

// The node registry. Nodes 0 .. formula_count - 1 are the formula cells in cell order; the
// nodes after them are cells that formulas hard-read and that hold no formula, in the order
// they were first met.
class Nodes {
 public:
  // A registry whose formula nodes are `cells`, sorted and without duplicates; it is made with
  // room for as many nodes in all as the list has room for.
  static Nodes make(std::vector<CellId> cells);

  std::optional<NodeIndex> index(const CellId& cell) const { return registry_.find(cell, table()); }
  // The view of a formula node; nothing for any other cell.
  std::optional<Node> get(const CellId& cell) const;
  // The view of a node (empty lists for a node that is not a formula).
  Node at(NodeIndex node) const;
  // The formula cells, in node order.
  std::span<const CellId> keys() const { return identities().first(formula_count_); }

  std::span<const CellId> identities() const { return table(); }
  std::size_t size() const { return table().size(); }
  std::uint32_t formula_count() const { return formula_count_; }
  bool is_formula(NodeIndex node) const { return node < formula_count_; }
  const Edges& hard_cells() const { return hard_cells_; }
  // The lists of a formula node that has any.
  const NodeDetails* details(NodeIndex node) const;
  std::span<const AreaId> value_part_areas(NodeIndex node) const;
  std::size_t details_count() const { return details_.size(); }

 private:
  friend class Graph;
  std::span<const AreaId> ids(std::size_t at, std::uint32_t count) const {
    return std::span<const AreaId>(detail_ids_).subspan(at, count);
  }

  const std::vector<CellId>& table() const { return identities_ ? *identities_ : kNoCells; }

  inline static const std::vector<CellId> kNoCells{};
  // The node cells. Nothing changes them once the graph is built, so copies of the graph share
  // them, and so does the position index when its cells are the formula cells.
  std::shared_ptr<std::vector<CellId>> identities_;
  detail::SlotTable<CellId, CellHash, SameCell> registry_;
  Edges hard_cells_;
  std::uint32_t formula_count_ = 0;
  // Formula node → 1 + position in details_ (0: the node has no lists).
  std::vector<std::uint32_t> detail_of_;
  std::vector<NodeDetails> details_;
  std::vector<AreaId> detail_ids_;
  std::vector<CellId> detail_cells_;
};

// The position index: which cell supplies each position of the model (its own cell, or the
// anchor of the spill range it lies in). The supplying cells are held once, in cell order;
// positions refer to them by their place in that table.
class Index {
 public:
  // `own` are the positions that supply themselves, in cell order without repeats; a position
  // among `aliases` is supplied by its anchor instead, whether or not it is also in `own`.
  static Index build(std::vector<CellId> own, const SpillAliases& aliases);
  // The positions that supply themselves are the first `count` cells of `table`, in cell order
  // without repeats: the table is shared, not copied.
  static Index over(std::shared_ptr<const std::vector<CellId>> table, std::size_t count);

  // The supplying cells at positions inside the area, column by column, as places in
  // `cells()`; appended to `out`.
  void inside(const Area& area, std::vector<std::uint32_t>& out) const;
  std::vector<CellId> inside(const Area& area) const;
  // The place of a supplying cell in `cells()`.
  std::optional<std::uint32_t> member(const CellId& cell) const;
  std::span<const CellId> cells() const {
    return table_ ? std::span<const CellId>(*table_).first(count_) : std::span<const CellId>{};
  }

  std::size_t sheet_count() const { return sheets_.size(); }
  std::size_t column_count() const;
  std::size_t position_count() const;

 private:
  struct Column {
    std::uint32_t col = 0;
    std::size_t begin = 0;  // its rows are entries[begin .. next column's begin)
  };
  struct Entry {
    std::uint32_t row = 0;
    std::uint32_t cell = 0;  // place in cells()
  };
  struct Sheet {
    std::vector<Column> columns;
    std::vector<Entry> entries;
  };
  // Places the positions, in cell order, with the aliases among them.
  void place(std::span<const CellId> own, const SpillAliases& aliases);

  std::unordered_map<books::SheetKey, Sheet> sheets_;
  std::shared_ptr<const std::vector<CellId>> table_;
  std::size_t count_ = 0;
};

// A formula that did not parse: its cell, its text and why.
struct Failure {
  CellId cell;
  std::string text;
  std::string error;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// One formula cell given to the builder: its parsed tree (borrowed) and the offset that moves
// that tree to the cell, or the text and parse error of a formula that did not parse.
struct Item {
  CellId cell;
  const ast::Expr* tree = nullptr;
  std::string_view text;
  std::string_view error;
  reference::Delta offset;

  static Item parsed(CellId cell, const ast::Expr& tree, reference::Delta offset = {}) {
    return Item{std::move(cell), &tree, {}, {}, offset};
  }
  static Item failed(CellId cell, std::string_view text, std::string_view error) {
    return Item{std::move(cell), nullptr, text, error, {}};
  }
};

// Whether two items read the same: the same hard reads and the same influences, met in the same
// order, so that a graph built with either one gets the same nodes, areas and lists. Two failures
// read alike (nothing); a failure and a parsed item do not.
bool reads_alike(const Item& a, const Item& b, const books::Books& books);

// Edges a caller adds to a reach query: cell → further readers (downstream) or further
// precedents (upstream).
using ExtraEdges = std::map<CellId, std::vector<CellId>>;

// The formula cells a recalculation order could not place, in node order.
struct Unplaced {
  std::vector<CellId> cells;
};
using Order = tl::expected<std::vector<CellId>, Unplaced>;

class Graph;

// A formula's hard reads: single cells in cell order and the ids of its areas.
struct HardReads {
  CellList cells;
  std::span<const AreaId> areas;
  const Graph* graph = nullptr;
};

class Graph {
 public:
  // Builds the graph of the formula items, resolving names and sheets through the workbook
  // set. `aliases` maps cells inside recorded spill ranges to their anchors; `further` are
  // cells without a formula item that must still count as members of the areas that contain
  // them. When a cell has several parsed items, the last one stands for it.
  static Graph build_ids(std::span<const Item> items, const books::Books& books, const SpillAliases& aliases = {},
                         std::span<const CellId> further = {});

  // ---- Members -----------------------------------------------------------------------------
  const Nodes& nodes() const { return nodes_; }
  // The formula cells whose references cannot be bounded before evaluation.
  const CellSet& unbounded() const { return unbounded_; }
  std::span<const Area> areas() const { return areas_; }
  std::optional<AreaId> area_id(const Area& area) const { return area_of_.find(area, areas_); }
  // An area's member cells, in cell order.
  CellList area_cells(AreaId id) const;
  // The formula cells whose hard areas, or influence areas, hold the id.
  CellList area_hard_readers(AreaId id) const;
  CellList area_soft_readers(AreaId id) const;
  // The ids of the areas the cell is a member of, in the order they were interned.
  std::span<const AreaId> cell_areas(const CellId& cell) const;
  // The cells that read `cell` without a hard single-cell read.
  std::span<const CellId> extra_readers(const CellId& cell) const;
  const Edges& hard_reader_edges() const { return hard_readers_; }
  const Index& index() const { return index_; }
  const std::vector<Failure>& failures() const { return failures_; }
  // Read-gap number → the cells recorded under it.
  const std::map<std::size_t, std::vector<CellId>>& gap_cells() const { return gap_cells_; }
  const std::set<books::SheetKey>& area_sheets() const { return area_sheets_; }

  // ---- Queries -------------------------------------------------------------------------------
  // A formula's hard single-cell reads, then each hard area's members (ascending id).
  std::vector<CellId> precedents(const CellId& cell) const;
  std::optional<HardReads> hard_reads(const CellId& cell) const;
  // The formula cells that hard-read the node's cell as a single cell.
  std::optional<CellList> hard_readers(const CellId& cell) const;

  // Every formula after everything it hard-reads, or the cells that cannot be placed.
  Order topo_order() const;
  // The formula cells on loops of hard reads.
  CellSet cycle_members() const;
  // Reports the graph's storage figures to the profile sink.
  void profile_storage() const;

  // The seeds and every cell they read, directly or through others; with `hard_only` clear
  // soft reads count too. `extra` adds precedents the graph does not hold.
  CellSet upstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra = {}) const;
  // The cells `upstream` gives, kept as the walk found them (see Reached): for a caller that
  // mostly asks whether a cell is inside. The set shares the graph.
  static Reached reached_upstream(std::shared_ptr<const Graph> graph, std::span<const CellId> seeds, bool hard_only,
                                  const ExtraEdges& extra = {});
  // The seeds and every cell that reads them, directly or through others.
  CellSet downstream(std::span<const CellId> seeds, bool hard_only, const ExtraEdges& extra = {}) const;
  template <class Range>
  CellSet upstream_of(const Range& seeds, bool hard_only, const ExtraEdges& extra = {}) const {
    const std::vector<CellId> list(std::begin(seeds), std::end(seeds));
    return upstream(list, hard_only, extra);
  }
  template <class Range>
  CellSet downstream_of(const Range& seeds, bool hard_only, const ExtraEdges& extra = {}) const {
    const std::vector<CellId> list(std::begin(seeds), std::end(seeds));
    return downstream(list, hard_only, extra);
  }

  // ---- Changes after construction -------------------------------------------------------------
  // Records that `reader` reads `read` although construction did not know it.
  void add_influence(const CellId& read, const CellId& reader);
  // Forgets the lookup value parts a formula cell reads.
  void unselect(const CellId& cell);

 private:
  class Builder;
  friend class Builder;

  AreaId intern(const Area& area);
  // Kahn's method over the formula nodes: those it can place, in the order placed.
  std::vector<NodeIndex> placed_order() const;
  std::vector<NodeIndex> unplaced(std::span<const NodeIndex> placed) const;
  std::optional<std::uint32_t> member_of_node(NodeIndex node) const {
    if (members_are_formulas_) return node < nodes_.formula_count() ? std::optional<std::uint32_t>(node) : std::nullopt;
    const std::uint32_t m = node < node_member_.size() ? node_member_[node] : kNone;
    return m == kNone ? std::nullopt : std::optional<std::uint32_t>(m);
  }
  // The node of a member (kNone: a cell that is no node).
  std::uint32_t member_node(std::uint32_t member) const {
    return members_are_formulas_ ? member : member_node_[member];
  }
  std::span<const AreaId> member_areas(std::uint32_t member) const {
    if (cell_area_ids_.empty()) return {};
    return std::span<const AreaId>(cell_area_ids_)
        .subspan(cell_area_offsets_[member], cell_area_offsets_[member + 1] - cell_area_offsets_[member]);
  }
  std::span<const std::uint32_t> members(AreaId id) const {
    return std::span<const std::uint32_t>(area_members_)
        .subspan(area_member_offsets_[id], area_member_offsets_[id + 1] - area_member_offsets_[id]);
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  Nodes nodes_;
  CellSet unbounded_;
  std::vector<Area> areas_;
  detail::SlotTable<Area, AreaHash> area_of_;
  // Area members, as places in the index's cells.
  std::vector<std::size_t> area_member_offsets_{0};
  std::vector<std::uint32_t> area_members_;
  // By member (place in the index's cells): the ids of the areas holding it.
  std::vector<std::size_t> cell_area_offsets_{0};
  std::vector<AreaId> cell_area_ids_;
  Edges hard_readers_;
  std::unordered_map<CellId, std::vector<CellId>, CellHash> extra_readers_;
  // By area: node indices of its hard readers, and of its soft readers (the first
  // area_soft_count_[id] entries of each row are live; `unselect` shrinks them).
  Edges area_hard_readers_;
  Edges area_soft_readers_;
  std::vector<std::uint32_t> area_soft_count_;
  Index index_;
  // Node → its place among the index's cells, and member place → node; or, when the index's
  // cells are the formula cells, neither list: a formula's place is its node.
  bool members_are_formulas_ = false;
  std::vector<std::uint32_t> node_member_;
  std::vector<std::uint32_t> member_node_;
  std::vector<Failure> failures_;
  std::map<std::size_t, std::vector<CellId>> gap_cells_;
  std::set<books::SheetKey> area_sheets_;
};

}  // namespace engine_core::graph
