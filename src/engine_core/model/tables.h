#pragma once
// Worksheet tables and the structured references that name their parts.
//
// Every structured reference that can be resolved (Sales[Amount], Sales[#Totals],
// [@Amount] inside the table) is replaced by the plain cell or range it stands for, so that
// the dependency rules and the evaluator deal with plain references only. One that cannot
// be resolved stays in the tree, and the evaluator refuses the formula that uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/text/ast.h"
#include "engine_core/model/source.h"

namespace engine_core::tables {

struct Table {
  std::string name;
  std::string sheet;
  std::vector<std::string> columns;
  // The whole table, header and totals rows included; first ≤ last on both axes.
  std::uint32_t first_col = 0;
  std::uint32_t first_row = 0;
  std::uint32_t last_col = 0;
  std::uint32_t last_row = 0;
  bool has_headers = false;
  bool has_totals = false;

  // A table over the range text "B2:D6" (with `has_totals` false); nothing when the text
  // is not two addresses joined by ":".
  static std::optional<Table> make(std::string name, std::string sheet, std::string_view range,
                                   std::vector<std::string> columns, bool has_headers);

  // The absolute column of a column name (white space trimmed, ASCII case ignored).
  std::optional<std::uint32_t> column(std::string_view name) const;
  // The rows between the header and totals rows; nothing when there are none.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> data_rows() const;
  bool holds(std::uint32_t col, std::uint32_t row) const {
    return col >= first_col && col <= last_col && row >= first_row && row <= last_row;
  }

  friend bool operator==(const Table&, const Table&) = default;
};

// The tables of one source that read, in order.
std::vector<Table> from_merged(const std::vector<merge::Table>& tables);

// An absolute reference to a cell, or to a rectangle, on the table's sheet (by name).
ast::Expr cell(const Table& table, std::uint32_t col, std::uint32_t row);
ast::Expr range(const Table& table, std::uint32_t first_col, std::uint32_t first_row, std::uint32_t last_col,
                std::uint32_t last_row);

// Where a structured reference is resolved from: the row of the formula's own cell (none
// for definitions and for references into other workbooks) and the table that encloses the
// formula's cell, if any. A this-row item needs a row; in a formula cell outside the
// table's data rows it is the error #VALUE!, as Excel shows it.
struct Place {
  std::optional<std::uint32_t> row;
  const Table* enclosing = nullptr;
};

// The plain reference a structured reference stands for, or nothing.
std::optional<ast::Expr> resolve(const ast::TableRef& ref, const std::vector<Table>& tables, Place place);
// The tree with every resolvable structured reference replaced (not inside External or
// Span3D nodes).
ast::Expr substitute(const ast::Expr& tree, const std::vector<Table>& tables, Place place);
// Whether a tree holds a structured reference (outside External and Span3D nodes).
bool has_structured(const ast::Expr& tree);

}  // namespace engine_core::tables
