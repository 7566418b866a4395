#pragma once
// The small records every stage of the model check shares: the share of problems one stage
// contributes, the cells held only provisionally at Excel's cached value, the record of a
// problem kept out of the run because the forecasts never read it, the requested
// calculation, and the helpers that hold one cell and that gather "values used as cached"
// warnings per workbook.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/graph/prebuilt.h"
#include "engine_core/graph/reached.h"
#include "engine_core/reference/cell_set.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/state.h"
#include "engine_core/reference/cell.h"
#include "engine_core/reference/reference.h"
#include "engine_core/text/ast.h"

namespace sim::preparation {

using engine_core::graph::CellId;

// One problem kept out of the run, in the words of the problem it stands for.
struct Diagnostic {
  std::string title;
  std::string workbook;
  std::string sheet;
  std::string cell;
  std::string explanation;  // the problem's explanation, a line break, and the note
  std::string code;
  std::string level;  // "error" or "warning"

  static Diagnostic excluded_error(const engine_core::state::Blocked& blocked, std::string workbook, std::string sheet,
                                   std::string cell, std::string_view reason);
  static Diagnostic excluded_warning(const engine_core::state::Warning& warning, std::string workbook,
                                     std::string sheet, std::string cell);
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The code of a problem's kind, as the windows and the logs name it.
std::string_view code(const engine_core::state::Blocked& blocked);
std::string_view code(const engine_core::state::Warning& warning);

// The value a cell outside the requested calculation is held at: Excel's cached value, or
// #N/A without one.
engine_core::value::Scalar cache_or_na(const engine_core::merge::MergedCell& cell);

// Holds the cell at its cached value (#N/A without one), recording the formula it had in
// `held_formulas`; the diagnostic tells why.
Diagnostic exclude_cell(engine_core::merge::MergedCell& cell, const engine_core::state::Blocked& blocked,
                        std::map<CellId, std::string>& held_formulas);

// A workbook name in ASCII lower case: workbook names compare without regard to ASCII case.
std::string lower_name(std::string_view name);

// Holds the cell at `value` and records the formula it had; false when it held a value already.
bool hold_recorded(engine_core::merge::MergedCell& cell, engine_core::value::Scalar value,
                   std::map<CellId, std::string>& held_formulas);

}  // namespace sim::preparation

namespace sim::pipeline {

using engine_core::graph::CellId;

// A formula cell reading a closed workbook whose value may vary between trials: held at
// Excel's cached value until the base run tells whether that is safe.
struct Provisional {
  CellId cell;
  std::string address;
  std::variant<engine_core::ast::Expr, engine_core::merge::Unparsed> tree;
  std::vector<std::string> workbooks;  // the closed workbooks it names, in formula order
  engine_core::reference::Delta delta;
  bool requested = false;       // inside the reach with every closed-workbook reader fixed
  bool requested_live = false;  // inside the reach with only the fixed ones fixed
};

struct PreparationOutcome {
  std::vector<engine_core::state::Warning> warnings;
  std::vector<preparation::Diagnostic> diagnostics;
  std::vector<engine_core::state::Blocked> blocked;
  std::vector<Provisional> provisional;
  std::size_t held = 0;
  // The graph of the merged formulas as they stand after this stage, when the stage built one
  // that the compile may take for its own.
  engine_core::graph::Prebuilt graph;

  // Appends the other stage's outcome, which came after this one: a graph of this one no longer
  // stands for cells that stage held.
  void extend(PreparationOutcome other);
};

// The requested calculation: the cells the run needs and the read gaps they meet.
struct Reach {
  engine_core::graph::Reached cells;
  std::set<std::size_t> gaps;
  bool everything = false;  // every problem counts as inside
  bool unsettled = false;   // a runtime-selected reference may select other cells in the trials

  bool contains(const CellId& cell) const { return everything || cells.contains(cell); }
  friend bool operator==(const Reach&, const Reach&) = default;
};

// Counts of cells held at the cached values of closed workbooks, by (workbook, inside).
using CachedCounts = std::map<std::pair<std::string, bool>, std::size_t>;

// One "external_values_frozen" warning per workbook inside the reach, a diagnostic per
// workbook outside, in key order.
std::pair<std::vector<engine_core::state::Warning>, std::vector<preparation::Diagnostic>> cached_warnings(
    const CachedCounts& counts);

// Appends the warnings, adding the count of an "external_values_frozen" warning to one the
// target already holds for the same workbook (spelled byte for byte the same).
void merge_warnings(std::vector<engine_core::state::Warning>& target,
                    std::vector<engine_core::state::Warning> incoming);

}  // namespace sim::pipeline
