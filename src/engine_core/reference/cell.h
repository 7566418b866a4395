#pragma once
// Cells, rectangles and the references record of one formula, and the hasher of every
// map keyed by them.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_core/reference/books.h"

namespace engine_core::graph {

// One cell of the model. Ordered by sheet key, then column, then row.
struct CellId {
  books::SheetKey sheet;
  std::uint32_t col = 0;
  std::uint32_t row = 0;

  friend bool operator==(const CellId&, const CellId&) = default;
  friend std::strong_ordering operator<=>(const CellId&, const CellId&) = default;

  // "[Book1.xlsx]Sheet1!A1": the sheet key's display text, "!", the A1 address.
  std::string display() const;
};

// One rectangle of cells, inclusive and zero-based.
struct Area {
  books::SheetKey sheet;
  std::uint32_t first_col = 0;
  std::uint32_t first_row = 0;
  std::uint32_t last_col = 0;
  std::uint32_t last_row = 0;

  friend bool operator==(const Area&, const Area&) = default;
  friend std::strong_ordering operator<=>(const Area&, const Area&) = default;

  bool contains(std::uint32_t col, std::uint32_t row) const {
    return col >= first_col && col <= last_col && row >= first_row && row <= last_row;
  }
  std::uint64_t cell_count() const {
    return std::uint64_t{last_col - first_col + 1} * std::uint64_t{last_row - first_row + 1};
  }
  std::string display() const;
};

// The references of one formula.
struct Refs {
  std::vector<CellId> cells;      // single cells: sorted, no duplicates
  std::vector<Area> areas;        // in the order met, duplicates kept
  std::vector<Area> value_parts;  // value parts of VLOOKUP and HLOOKUP tables, in the order met
  std::vector<std::size_t> gaps;  // read-gap indices
  bool unbounded = false;         // some reference cannot be bounded before evaluation
  bool aggregate = false;         // the formula calls SUBTOTAL or AGGREGATE

  // Adds a cell, keeping `cells` sorted and free of duplicates.
  void cell(CellId c) {
    auto it = std::lower_bound(cells.begin(), cells.end(), c);
    if (it == cells.end() || !(*it == c)) cells.insert(it, std::move(c));
  }
  void area(const books::SheetKey& sheet, std::uint32_t first_col, std::uint32_t first_row, std::uint32_t last_col,
            std::uint32_t last_row) {
    areas.push_back(Area{sheet, first_col, first_row, last_col, last_row});
  }
};

// The hasher of maps keyed by cells, areas and node indices: each 64-bit word w is folded
// in as state = (rotl(state, 5) ^ w) * 0x517cc1b727220a95.
class FastHasher {
 public:
  void word(std::uint64_t w) {
    state_ = ((state_ << 5) | (state_ >> 59)) ^ w;
    state_ *= 0x517cc1b727220a95ULL;
  }
  std::uint64_t finish() const { return state_; }

  static std::uint64_t of(const CellId& c) {
    FastHasher h;
    h.word(c.sheet.id());
    h.word(c.col);
    h.word(c.row);
    return h.finish();
  }
  static std::uint64_t of(const Area& a) {
    FastHasher h;
    h.word(a.sheet.id());
    h.word(a.first_col);
    h.word(a.first_row);
    h.word(a.last_col);
    h.word(a.last_row);
    return h.finish();
  }
  static std::uint64_t of(std::uint64_t index) {
    FastHasher h;
    h.word(index);
    return h.finish();
  }

 private:
  std::uint64_t state_ = 0;
};

// Hash functors for unordered containers.
struct CellHash {
  std::size_t operator()(const CellId& c) const noexcept { return FastHasher::of(c); }
};
struct AreaHash {
  std::size_t operator()(const Area& a) const noexcept { return FastHasher::of(a); }
};
struct IndexHash {
  std::size_t operator()(std::uint64_t i) const noexcept { return FastHasher::of(i); }
};

}  // namespace engine_core::graph
