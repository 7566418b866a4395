#pragma once
// A reference's values with the reference's full shape. Whole columns and rows are read only
// as far as the sheet is written (`value::Sheets::readable`); the cells past the read part
// are empty. A function whose answer depends on its argument's size, or on positions counted
// from its end, reads through this, so that its answer is the whole reference's while the
// cost stays bounded by what the sheet holds. Shared by the families that pair or pick from
// whole columns.

#include <cstdint>

#include "calc/sheet/sheet.h"
#include "calc/value/value.h"

namespace calc::padded {

struct Padded {
  value::Array read;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;

  // The value at (row, column) of the full shape: past the read part, the array's pad (empty
  // past a reference's written cells, computed once past an operator's).
  value::Value at(std::uint64_t row, std::uint64_t column) const {
    if (row < read.rows && column < read.columns) return read.cells()[row * read.columns + column];
    if (row < read.full_rows() && column < read.full_columns()) return read.at(row, column);
    return value::Value();
  }
  // Whether the read part is the whole shape.
  bool whole() const { return read.rows == rows && read.columns == columns; }

  static Padded of(value::Array a) {
    Padded p;
    p.rows = a.full_rows();
    p.columns = a.full_columns();
    p.read = std::move(a);
    return p;
  }
  // An area read from the sheet: its whole shape, its written part. The caller bounds the
  // readable part (`Sheets::readable`) before, as `read` builds it whole.
  static Padded of_area(const value::Area& area, const sheet::Ctx& ctx) {
    Padded p;
    p.rows = area.rows();
    p.columns = area.columns();
    p.read = ctx.cells->read(area).padded_to(p.rows, p.columns);
    return p;
  }
};

}  // namespace calc::padded
