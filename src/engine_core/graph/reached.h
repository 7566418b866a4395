#pragma once
// The cells a reach query found, kept as the query found them.
//
// A total over a big model reaches millions of cells, nearly all of them nodes of the graph.
// Copying each into a list and sorting the list costs a reference count per cell, a sort and
// tens of megabytes of fresh pages, while most callers only ask whether a cell is inside. So
// the reached nodes stay one bit per node index and only the reached cells that are no node (a
// few: empty members of ranges, cells added by extra edges) are a sorted list. The set shares
// the graph whose node table it indexes, so it stays valid however long it is kept; a set made
// from plain cells has no graph and keeps every cell in the list. Apart from graph.h, so that
// the records the stages share do not include the graph's whole declaration.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine_core/reference/cell.h"
#include "engine_core/reference/cell_set.h"

namespace engine_core::graph {

class Graph;

class Reached {
 public:
  Reached() = default;
  Reached(std::initializer_list<CellId> cells) : others_(cells) {}
  // A set of plain cells, without a graph.
  Reached(CellSet cells) : others_(std::move(cells)) {}  // NOLINT: implicit on purpose
  // The nodes of `graph` whose bits are set in `nodes` (one bit per node index, `count` set)
  // and cells that are no node of it.
  Reached(std::shared_ptr<const Graph> graph, std::vector<std::uint64_t> nodes, std::size_t count, CellSet others);

  bool contains(const CellId& cell) const;
  std::size_t size() const { return node_count_ + others_.size(); }
  bool empty() const { return size() == 0; }
  // Whether the predicate holds for some cell, asked in no particular order.
  template <class Pred>
  bool any_of(Pred&& pred) const {
    for (std::size_t w = 0; w < bits_.size(); ++w)
      for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1)
        if (pred(identities_[w * 64 + static_cast<std::size_t>(std::countr_zero(word))])) return true;
    for (const CellId& c : others_)
      if (pred(c)) return true;
    return false;
  }
  // The cells in cell order.
  CellSet cells() const;
  // Adds the cells: nodes of the graph by their bits, other cells to the list.
  void insert(std::span<const CellId> cells);

  // The same cells, however each set holds them.
  friend bool operator==(const Reached& a, const Reached& b);
  friend bool operator==(const Reached& a, const CellSet& b);

 private:
  // Marks the cell when it is a node of the graph; false when it is none.
  bool mark(const CellId& cell);

  std::shared_ptr<const Graph> graph_;
  std::span<const CellId> identities_;  // the graph's node cells, by node index
  std::vector<std::uint64_t> bits_;
  std::size_t node_count_ = 0;
  CellSet others_;
};

}  // namespace engine_core::graph
