#pragma once
// Which formula cells a trial must recalculate, and which cells the forecasts read at all.
//
// `plan_inner` sorts the formula cells into live ones (recalculated every trial: everything
// downstream of the assumptions, of random and clock-reading formulas, of references built at
// runtime without evidence, and of formulas that did not parse) and frozen ones (constant
// across trials). `freeze` runs it before any engine exists and holds frozen cells at Excel's
// cached values; `evidence_plan` runs it again with what the base run saw of runtime
// references; `prune_in_place` holds that plan's frozen cells at their base-run values so the
// engine rebuilt for the trials carries only live formulas. A wrong freeze gives wrong results
// silently, so every doubt counts as live.

#include <cstddef>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "calc/model/inhouse.h"
#include "engine_core/graph/graph.h"
#include "engine_core/model/merge.h"
#include "sim/base_run.h"
#include "sim/discover.h"
#include "sim/preparation_records.h"

namespace sim::prune {

using engine_core::graph::CellId;
using engine_core::graph::CellSet;
using Note = std::pair<CellId, std::string>;

struct Plan {
  CellSet live;
  std::optional<CellSet> before;  // what varies when clock-only cells are not counted
  std::vector<CellId> frozen;     // formula cells of the graph that are not live, in cell order
  std::vector<CellId> cycles;
  std::vector<Note> runtime_notes;
  std::vector<Note> unresolved_notes;
  std::vector<Note> unparsed;
  std::vector<Note> volatile_notes;
  std::vector<Note> random_notes;
  std::size_t resolved_runtime = 0;
  std::size_t graph_cells = 0;
};

// Classifies the formula items. `dynamic`, when given, is the base run's record of the cells
// that references selected at runtime read.
Plan plan_inner(std::span<const engine_core::graph::Item> items, const engine_core::books::Books& books,
                const engine_core::graph::SpillAliases& aliases, std::span<const CellId> roots,
                const std::vector<calc::model::DynamicDependency>* dynamic);

// The freezing's plan (without the list of frozen cells) and its graph, which is built without
// the roots as the compile builds its own: a root an area holds reaches that area's readers
// through an added edge instead of as a member, and a reach query finds what `plan_inner` does.
// `built` is that graph, or nothing where the graph had to be built with the roots.
Plan plan_frozen(std::span<const engine_core::graph::Item> items, const engine_core::books::Books& books,
                 const engine_core::graph::SpillAliases& aliases, std::span<const CellId> roots,
                 std::shared_ptr<engine_core::graph::Graph>& built);

// The same over `graph`, already built from exactly these items, roots and spill aliases; the
// evidence's reads go into a copy of it, when there are any.
Plan plan_on(std::span<const engine_core::graph::Item> items, const engine_core::graph::Graph& graph,
             std::span<const CellId> roots, const std::vector<calc::model::DynamicDependency>* dynamic);
// The formula items of the model's formula cells (borrowing the model's trees).
std::vector<engine_core::graph::Item> model_items(const engine_core::merge::Merged& merged);

}  // namespace sim::prune

namespace sim::preparation {

// The cells the forecasts read as far as the model tells before any engine exists, and the
// read gaps they meet; `excluded` cells count as fixed values.
pipeline::Reach read_reach(const engine_core::merge::Merged& merged, std::span<const discover::Pending> pending,
                           std::span<const CellId> roots, std::span<const CellId> forecasts,
                           const engine_core::graph::CellSet& excluded);

}  // namespace sim::preparation

namespace sim::pipeline {

// Holds the frozen formula cells at Excel's cached values and sorts out the cells that read
// closed workbooks and the cells on loops. `unexcluded`, when given, is `read_reach` with no
// excluded cell, already computed by the caller.
PreparationOutcome freeze(engine_core::merge::Merged& merged, std::span<const CellId> roots,
                          std::span<const discover::Pending> pending, std::span<const CellId> forecasts,
                          const std::set<std::string>& failed_lower, const Reach* unexcluded = nullptr);

// The plan with the base run's evidence, over the engine's formulas and the provisional cells.
prune::Plan evidence_plan(const engine_core::merge::Merged& merged, std::span<const CellId> roots, const BaseRun& base,
                          std::span<const Provisional> provisional);

// The requested calculation of the check: what the forecasts read, following the reads the
// base run recorded.
Reach calculation_reach(const engine_core::merge::Merged& merged, const BaseRun& base,
                        std::span<const CellId> forecasts, std::span<const CellId> roots,
                        std::span<const discover::Pending> pending, std::span<const Provisional> provisional);

// The cells the forecasts depend on, the roots included when a runtime reference may select
// other cells in the trials.
engine_core::graph::Reached forecast_reach(const engine_core::merge::Merged& merged, const BaseRun& base,
                                           std::span<const CellId> forecasts, std::span<const CellId> roots);
// The same from a reach already computed with the same inputs.
engine_core::graph::Reached forecast_reach_of(Reach reach, std::span<const CellId> roots);

struct Pruned : prune::Plan {
  std::size_t held = 0;
};

// Holds the frozen formula cells whose base-run value is a finite number at that number.
Pruned prune_in_place(engine_core::merge::Merged& merged, std::span<const CellId> roots, const BaseRun& base);

}  // namespace sim::pipeline
