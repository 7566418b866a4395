#pragma once
// Small functions over the merged cell model with which the simulation works out which cells a
// run must read and recalculate: the formula trees of the model, the cells covered by recorded
// spill ranges, the seeds of its walks, and cell addresses to and from text.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine_core/text/ast.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/reference.h"

namespace workbook::scope {

using engine_core::graph::CellId;

// One formula of the model: its cell, its parsed tree (borrowed from the model, which must
// outlive it) or the text and reason of a formula that did not parse, and the offset that
// moves a shared tree to the cell.
struct FormulaTree {
  CellId cell;
  std::variant<std::reference_wrapper<const engine_core::ast::Expr>, engine_core::merge::Unparsed> tree;
  engine_core::reference::Delta offset;
};

// Every formula cell of the model whose address reads, in the model's order. Cells holding a
// value are left out, and so are formula cells whose tree the engine has taken.
std::vector<FormulaTree> formula_trees(const engine_core::merge::Merged& merged);

// The most cells `spill_aliases` maps: a spill over a whole column fits; cells of larger
// recorded ranges past it get no alias, so that a recorded range of the whole sheet costs
// bounded time and memory.
inline constexpr std::size_t kMaxSpillAliases = std::size_t{1} << 20;

// Every cell of a recorded spill range other than its anchor, mapped to the anchor; where
// ranges overlap, the later anchor in the model's order wins. Ranges are cut at the edges of
// the sheet, and cells are taken column by column up to `kMaxSpillAliases` in all.
std::map<CellId, CellId> spill_aliases(const engine_core::merge::Merged& merged, std::size_t most = kMaxSpillAliases);

// The given cells in order, then the anchor of each given cell that lies in a spill range, in
// the same order (duplicates kept).
std::vector<CellId> seeds(const std::vector<CellId>& cells, const std::map<CellId, CellId>& aliases);

// The A1 address of a cell, without sheet or "$" (column 27, row 9 gives AB10).
std::string a1_of(const CellId& cell);

// The cell at an address on `sheet`: letters (any number, case ignored) then a row number from
// 1 (an optional "+", digits only); nothing for anything else or a column past 32 bits.
std::optional<CellId> cell_id(const engine_core::books::SheetKey& sheet, std::string_view text);

}  // namespace workbook::scope
