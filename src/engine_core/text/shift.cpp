// Moving a formula tree by a cell offset, as Excel moves the members of a shared formula.
#include "engine_core/text/ast.h"

namespace engine_core::ast {

namespace {

// One coordinate moved by `by` unless it is absolute; nothing when it leaves the grid.
std::optional<std::uint32_t> move(std::uint32_t v, bool abs, std::int32_t by, std::uint32_t limit) {
  std::int64_t moved = v;
  if (!abs) moved += by;
  if (moved < 0 || moved >= static_cast<std::int64_t>(limit)) return std::nullopt;
  return static_cast<std::uint32_t>(moved);
}

std::optional<reference::CellRef> move_cell(const reference::CellRef& c, reference::Delta by) {
  const auto col = move(c.col, c.abs_col, by.cols, reference::kColumns);
  const auto row = move(c.row, c.abs_row, by.rows, reference::kRows);
  if (!col || !row) return std::nullopt;
  reference::CellRef out = c;
  out.col = *col;
  out.row = *row;
  return out;
}

}  // namespace

std::optional<Expr> Expr::shifted(reference::Delta by) const {
  bool off_grid = false;
  Expr moved = transform([&](const Expr& e) -> std::optional<Expr> {
    if (const auto* c = e.as<Cell>()) {
      if (auto ref = move_cell(c->ref, by)) return Expr(Cell{std::move(*ref)});
      off_grid = true;
      return e;
    }
    if (const auto* r = e.as<Range>()) {
      auto start = move_cell(r->ref.start, by);
      auto end = move_cell(r->ref.end, by);
      if (start && end) return Expr(Range{reference::RangeRef{std::move(*start), std::move(*end)}});
      off_grid = true;
      return e;
    }
    return std::nullopt;
  });
  if (off_grid) return std::nullopt;
  return moved;
}

}  // namespace engine_core::ast
