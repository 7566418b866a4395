#pragma once
// An ordered set of cells kept as one sorted vector.
//
// Reach queries return sets of millions of cells (everything a total over a big model reads).
// A node-based tree spends an allocation and a reference count per cell and scatters the cells
// over the heap; a sorted vector is built once from the sorted result, iterates in cell order
// and answers membership by binary search. Inserting one cell keeps the order: appending past
// the last cell is cheap, inserting in the middle moves the cells after it, so code that adds
// many cells in no particular order collects them first and builds the set once.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "engine_core/reference/cell.h"

namespace engine_core::graph {

class CellSet {
 public:
  using value_type = CellId;
  using const_iterator = std::vector<CellId>::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = std::vector<CellId>::const_reverse_iterator;
  using size_type = std::size_t;

  CellSet() = default;
  CellSet(std::initializer_list<CellId> cells) : cells_(cells) { normalise(); }
  template <class It>
  CellSet(It first, It last) : cells_(first, last) {
    normalise();
  }
  // Any list of cells, in any order and with repeats.
  explicit CellSet(std::vector<CellId> cells) : cells_(std::move(cells)) { normalise(); }

  const_iterator begin() const { return cells_.begin(); }
  const_iterator end() const { return cells_.end(); }
  const_reverse_iterator rbegin() const { return cells_.rbegin(); }
  const_reverse_iterator rend() const { return cells_.rend(); }
  std::size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  const std::vector<CellId>& cells() const { return cells_; }

  const_iterator find(const CellId& c) const {
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), c);
    return it != cells_.end() && *it == c ? it : cells_.end();
  }
  bool contains(const CellId& c) const { return find(c) != cells_.end(); }
  std::size_t count(const CellId& c) const { return contains(c) ? 1 : 0; }

  std::pair<const_iterator, bool> insert(const CellId& c) {
    if (cells_.empty() || cells_.back() < c) {
      cells_.push_back(c);
      return {std::prev(cells_.end()), true};
    }
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), c);
    if (*it == c) return {it, false};
    return {cells_.insert(it, c), true};
  }
  // Adds many cells at once: appended, sorted and merged with the cells already held.
  template <class It>
  void insert(It first, It last) {
    const auto held = static_cast<std::ptrdiff_t>(cells_.size());
    cells_.insert(cells_.end(), first, last);
    const auto middle = cells_.begin() + held;
    std::sort(middle, cells_.end());
    std::inplace_merge(cells_.begin(), middle, cells_.end());
    cells_.erase(std::unique(cells_.begin(), cells_.end()), cells_.end());
  }
  std::size_t erase(const CellId& c) {
    const auto it = find(c);
    if (it == cells_.end()) return 0;
    cells_.erase(it);
    return 1;
  }
  void clear() { cells_.clear(); }

  friend bool operator==(const CellSet&, const CellSet&) = default;

 private:
  void normalise() {
    if (!std::is_sorted(cells_.begin(), cells_.end())) std::sort(cells_.begin(), cells_.end());
    cells_.erase(std::unique(cells_.begin(), cells_.end()), cells_.end());
  }

  std::vector<CellId> cells_;
};

}  // namespace engine_core::graph
