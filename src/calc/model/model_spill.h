#pragma once
// What the compiled model must know about formula cells before any formula is compiled:
// which cells hold formulas (ISFORMULA), how each formula is displayed (FORMULATEXT), and
// which spill ranges recorded in the files the engine honours (ANCHORARRAY, the placement of
// spilled values). Also the fitting of a legacy array formula's result to its range.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calc/sheet/formula_metadata.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/entry.h"

namespace calc::model {

// One formula cell of the merged model as the facade hands it to compilation.
struct Formula {
  engine_core::books::SheetKey sheet;
  std::string address;  // A1 text as read
  std::string text;     // the formula text, empty when the merged cell keeps none
  // The spill the file records at this cell: a blocked spill has the flag with 0 × 0.
  std::uint32_t spill = 0;
  std::uint32_t spill_rows = 0;
  std::uint32_t spill_columns = 0;
  engine_core::entry::Entry entry = engine_core::entry::Entry::Plain;

  // The cell, when the address reads as A1.
  std::optional<engine_core::graph::CellId> cell() const;
};

}  // namespace calc::model

namespace calc::model::spill {

using engine_core::graph::CellHash;
using engine_core::graph::CellId;

// The most cells one recorded spill may cover; a file recording more is refused at its anchor
// instead of being visited cell by cell.
inline constexpr std::uint64_t kMaxSpillCells = 4194304;
// The most covered cells one plan records over all spills; spills past it are refused too.
inline constexpr std::uint64_t kMaxPlannedCells = kMaxSpillCells;

// The extent a planned spill covers, rows then columns; 0 × 0 for a spill recorded as
// blocked. `placeable` is false for a recorded extent the engine will not place (beyond
// kMaxSpillCells or the bound on arrays, or past the plan's budget): no cell of it is recorded
// as covered, and the values the file holds in it are refused with the anchor.
struct Extent {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  bool placeable = true;
  friend bool operator==(const Extent&, const Extent&) = default;
};

struct SpillPlan {
  FormulaCells formula_cells;
  // Filled only when some formula calls FORMULATEXT.
  std::unordered_map<CellId, std::string, CellHash> formula_texts;
  std::unordered_map<CellId, Extent, CellHash> anchors;
  // Every cell of a planned spill other than its anchor, with its anchor.
  using Covered = std::map<CellId, CellId>;
  Covered covered;
  // By formula: true where a later formula stands at the same cell. Only a damaged or crafted
  // file lists a cell twice; its last record stands for the cell, here as in the graph, so
  // that no step takes its formula from one record and its spill from another. Empty when no
  // cell is listed twice.
  std::vector<bool> superseded;
  bool stands(std::size_t formula) const { return superseded.empty() || !superseded[formula]; }
};

// How an expression shows under implicit intersection.
enum class DisplayResult : std::uint8_t { Single = 0, Array = 1, Lambda = 2 };

// (upper-case name, how its value shows), searched from the most recent entry.
using Bindings = std::vector<std::pair<std::string, DisplayResult>>;

// The plan: formula cells (formulas with readable addresses and the held formulas), texts
// when wanted, and the recorded spills that neither cover a formula cell nor overlap an
// earlier spill.
SpillPlan plan_spills(std::span<const Formula> formulas, bool wants_formula_texts,
                      const std::map<CellId, std::string>& held);

// The formula text the way a spreadsheet shows it: "=" first, "@" where implicit
// intersection applies, storage prefixes removed, "{=...}" for a legacy array formula.
std::string displayed_formula(std::string_view text, engine_core::entry::Entry entry);
DisplayResult display_result(const engine_core::ast::Expr& expr, Bindings& bindings);
DisplayResult let_display_result(std::span<const engine_core::ast::Expr> args, Bindings& bindings);
// The name without a leading "_xlpm." (any case), in ASCII upper case.
std::string display_name(std::string_view name);

// The result of a legacy array formula fitted to its range: a one-row or one-column source
// repeats, positions beyond the source read #N/A.
value::Array legacy_fit(const value::Array& array, std::uint32_t rows, std::uint32_t columns);

}  // namespace calc::model::spill
