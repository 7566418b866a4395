#pragma once
// The compiled model and its run loop. A model is the list of formula steps in recalculation
// order with their shared lowered trees; one run evaluates every step once into a worker's
// scratch, writing each value (or the cells of its spill) into the scratch's own cell store
// so that later steps read it. The model never changes during a run, so any number of
// workers run it at once, each with its own scratch.
//
// Steps that read through dynamic references (INDIRECT, OFFSET, ...) first compute the steps
// those references denote, on an explicit work stack: a forward chain of any length costs
// heap, not stack.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "calc/eval/lowered.h"
#include "calc/model/model_spill.h"
#include "calc/sheet/sheet.h"
#include "calc/value/value.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/text/ast.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/entry.h"
#include "engine_core/graph/graph.h"
#include "engine_core/model/preflight.h"
#include "engine_core/reference/reference.h"

namespace calc::fast {
struct Programs;
}

namespace calc::model {

// Engine cells hash (sheet id, column, row) with the multiply-rotate hasher.
using EngineCellHash = sheet::CellIdHash;

// One formula cell of the model.
struct Step {
  value::CellId cell;
  // From the cell its compiled tree was written for to this cell.
  engine_core::reference::Delta delta;
  // The compiled tree (shared by every cell of a shared formula) and its lowering.
  std::shared_ptr<const engine_core::ast::Expr> source;
  std::shared_ptr<const lowered::Lowered> tree;
  // The spill the file records here and the engine planned: a dynamic-array anchor or a
  // legacy array formula's range; 0 × 0 for a spill recorded as blocked.
  std::optional<spill::Extent> spill;
  engine_core::entry::Entry entry = engine_core::entry::Entry::Plain;
  bool dynamic_reads = false;  // calls a function that returns a reference
  // On a loop every one of whose paths passes through an argument that a lazy call (IF, IFS,
  // CHOOSE, SWITCH, IFERROR, IFNA) evaluates only where its decision leads: ordered by what
  // every evaluation reads (`ordered`), while what the arguments taken read is found as the
  // model runs, as dynamic reads are (so `dynamic_reads` is set too). A trial that takes the
  // loop refuses its cells as circular.
  bool lazy_reads = false;
  std::shared_ptr<const engine_core::ast::Expr> ordered;
  bool lookup_calls = false;   // calls VLOOKUP or HLOOKUP
  bool aggregate = false;      // calls SUBTOTAL or AGGREGATE
  bool shaped = false;         // the root operator builds an array
};

// A step's outcome in one scratch.
struct Computed {
  std::optional<std::string> refusal;  // why the engine would not compute it
  value::Value value;                  // for a spill, its top-left value
  value::CellId cell;
};

// The model has no recalculation order: the formula cells on a loop of static references and
// those that read one.
struct ModelError {
  std::vector<engine_core::graph::CellId> cells;
  // "circular reference among {} cells:" and at most five of them.
  std::string text() const;
};

// A formula recorded at an address that does not read as a cell: it has no cell to compute or
// to write, so it is kept apart and reported by the address text it was recorded under.
struct Unaddressed {
  engine_core::books::SheetKey sheet;
  std::string address;
  std::string text;   // the formula
  std::string error;  // "unrecognised cell address {}"
  friend bool operator==(const Unaddressed&, const Unaddressed&) = default;
};

// What a reader of the engine gets for a cell: its value, or why the engine refused it.
using Reading = tl::expected<engine_core::preflight::Observed, std::string>;

// Whether the tree calls a function whose signature marks it as returning a reference.
bool mentions_dynamic(const engine_core::ast::Expr& tree);

class Model;

}  // namespace calc::model

namespace calc::inhouse {

// One worker's run state. It belongs to the engine that made it: its slots and stamps are
// indexed by that engine's steps.
struct Scratch {
  volatiles::Env env;
  // A run writes each step's value once, into the cell store (a number in its cell's dense
  // slot); only a refused step also keeps its Computed, here. Any other step's Computed is
  // built from the store when it is read and kept here for the rest of the run, so that a
  // reader after a run sees every step's outcome, and a formula cell set between runs keeps
  // its last outcome. An entry counts only in the generation it was written in.
  struct Held {
    std::uint32_t generation = 0;
    model::Computed computed;
  };
  mutable std::unordered_map<std::uint32_t, Held> held;  // by step
  // Per step: 0 never computed, g computed in run g, kInProgress being resolved, kAside put
  // aside while it is. Empty for a model whose steps a run computes in order, one by one (no
  // dynamic reference): every step then ends a run stamped with its generation (`Model::stamp`).
  std::vector<std::uint32_t> stamps;
  sheet::Sheet sheet;  // literals, trial inputs, step values and spilled values
  std::uint32_t generation = 0;
  // The flag this scratch's runs answer to; none: a run always ends. Once it is set, a run ends
  // at its next check point however long its recalculation (see calc/value/stop.h).
  const std::atomic<bool>* stop = nullptr;
  // The last run ended at its stop: the values it left are no result, and the next run
  // computes every step afresh.
  bool stopped = false;

  // Working lists of dynamic resolution, kept so that a warm scratch allocates nothing.
  struct Frame {
    std::uint32_t step = 0;   // the step whose dynamic reads this frame computes
    std::uint32_t token = 0;  // marks the steps this frame expanded
    std::size_t base = 0;     // where its part of the pending stack begins
    std::uint64_t seen = 0;   // `Resolution::done` when it last found its areas
    std::size_t put_aside = 0;  // where its part of the reads put aside begins
    bool settled = false;       // nothing was computed since it last found its areas
    bool cycle = false;
  };
  struct Resolution {
    std::vector<Frame> frames;
    std::vector<std::uint32_t> pending;
    std::vector<std::uint32_t> aside;  // reads that would close a cycle, until the areas settle
    std::vector<std::uint32_t> collected;
    std::vector<std::uint32_t> expanded_by;  // per step: the token of the frame that expanded it
    std::uint32_t next_token = 0;
    std::uint64_t done = 0;  // steps this resolution has computed or refused
    std::vector<value::Area> areas;
    // The steps this run refused as circular; the loops through them are named once it ends.
    std::vector<std::uint32_t> circular;
  } resolution;
  // Working lists of the search for the loops through the cells refused as circular.
  struct Loops {
    std::vector<std::uint32_t> local;  // per step: its place among the nodes + 1, 0 when not one
    std::vector<std::uint32_t> nodes;  // steps, in the order they were reached
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // reader → read, by place
    std::vector<std::uint32_t> first;  // per node: where its reads begin in `reads`
    std::vector<std::uint32_t> reads;
    std::vector<std::uint32_t> index, low, next, stack, walk;  // the search's own
    std::vector<bool> on_stack;
    std::vector<value::Area> areas;
    std::vector<std::uint32_t> collected;
  } loops;
};

}  // namespace calc::inhouse

namespace calc::model {

// The error a refused cell holds: #ERROR! with detail 10 and the cell as origin. A formula
// that reads it is refused as depending on that cell.
value::Value refused_at(const value::CellId& cell);

class Model {
 public:
  static constexpr std::uint32_t kInProgress = 0xFFFFFFFF;
  // Put aside by dynamic resolution until the areas it was found in are found from this run's
  // values; no run's generation reaches it.
  static constexpr std::uint32_t kAside = 0xFFFFFFFE;

  // Per step, in model order: its workbook cell, compiled tree and offset.
  struct Tree {
    engine_core::graph::CellId cell;
    std::shared_ptr<const engine_core::ast::Expr> tree;
    engine_core::reference::Delta delta;
  };

  std::vector<Step> steps;  // in recalculation order
  // Each step's cell → its index (the last step of a cell when several share one).
  sheet::CellIndex step_index;
  sheet::SheetNames sheet_names;
  // The dependency graph, which also keeps the formulas that did not parse.
  std::shared_ptr<const engine_core::graph::Graph> graph;
  // The formulas whose address does not read, in formula order; no cell holds them.
  std::vector<Unaddressed> unaddressed;
  std::shared_ptr<const spill::FormulaMetadata> formula_metadata;
  // Each cell of a planned spill other than its anchor → the anchor.
  spill::SpillPlan::Covered spill_aliases;
  // The steps that place a block of more than their own cell, in model order.
  std::vector<std::uint32_t> spill_steps;
  // How many "_MEMO" slots the compiler handed out.
  std::size_t memo_slots = 0;
  // Every step's extent, for ANCHORARRAY of a computed reference; none when no step needs it.
  std::shared_ptr<const volatiles::Env::FormulaExtents> formula_extents;
  // The arithmetic programs of the steps and the dense slots of the cell store; none for a
  // model built without them (the general path then computes every step).
  std::shared_ptr<const fast::Programs> fast;

  // The used range a fresh scratch starts with, worked out once instead of per scratch: per
  // sheet, the last column and row of its steps' cells and of the spills planned at them.
  struct Reach {
    sheet::SheetId sheet = 0;
    std::uint32_t col = 0;
    std::uint32_t row = 0;
  };
  std::vector<Reach> reaches;
  // The cells of the steps that call SUBTOTAL or AGGREGATE, in model order.
  std::vector<value::CellId> aggregate_cells;

  // Maps every step's cell to its position (and to its extent, when some step needs that), and
  // works out the reaches and aggregate cells.
  void rebuild_index();

  // A fresh scratch over the literal store: aggregate cells marked, cells of formulas that
  // did not parse holding the refused error.
  inhouse::Scratch scratch(const sheet::Sheet& literals) const;
  // The same scratch made of the store itself, which it takes over instead of copying.
  inhouse::Scratch scratch(sheet::Sheet&& literals) const;
  // One recalculation; `clock` replaces the scratch's clock reading for this run. A run whose
  // stop is asked for ends at its next check point with the scratch marked `stopped`.
  void run_into(inhouse::Scratch& scratch, std::optional<double> clock) const;
  // The recalculation itself, which a stop leaves by `value::Stopped`.
  void run_steps(inhouse::Scratch& scratch, std::optional<double> clock) const;
  // Evaluates and places step i, stamping it with the generation.
  void eval_step(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                 std::uint32_t generation) const;
  // Computes every step that step i's dynamic references read; true when a cycle was met.
  bool resolve_dynamic_reads(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                             std::uint32_t generation) const;
  // Refuses step i for a cycle through a dynamic reference.
  void refuse_cycle(std::uint32_t i, inhouse::Scratch& scratch, std::uint32_t generation) const;
  // After a run that refused a cell as circular: a cell refused only for reading a refused
  // cell takes the circular reason when it lies on a loop of refused cells, found from their
  // static reads and the areas their dynamic references reach once the run is over.
  void name_cycles(inhouse::Scratch& scratch, std::optional<double> clock, std::uint32_t generation) const;
  // Stamps step i and forgets its outcome.
  void start_resolving(std::uint32_t i, inhouse::Scratch& scratch, std::uint32_t stamp = kInProgress) const;
  // Empties step i's cell and the block it spills into; true when one of them held a value.
  bool forget_outcome(std::uint32_t i, inhouse::Scratch& scratch) const;
  // The areas step i's dynamic references denote with the scratch's current values; true
  // when all of them were determined.
  bool dynamic_areas(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                     std::vector<value::Area>& areas) const;

  // The outcome of the step at the cell, if a step sits there.
  const Computed* computed_at(const inhouse::Scratch& scratch, const value::CellId& cell) const;
  // The outcome of step i, brought up to date.
  const Computed& computed(const inhouse::Scratch& scratch, std::uint32_t i) const;
  // What a reader sees of step i (`result::observed` of its outcome), keeping nothing in the
  // scratch.
  Reading reading(const inhouse::Scratch& scratch, std::uint32_t i) const;
  // Step i's stamp: 0 never computed, g computed in run g.
  std::uint32_t stamp(const inhouse::Scratch& scratch, std::uint32_t i) const {
    return scratch.stamps.empty() ? scratch.generation : scratch.stamps[i];
  }

  // A model of the steps (and failure records) whose workbook cells pass `keep`; the graph is
  // rebuilt from the kept steps.
  template <class Keep>
  Model restrict(Keep&& keep) const {
    std::vector<bool> kept(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) kept[i] = keep(external_id(steps[i].cell));
    std::vector<engine_core::graph::Failure> failures;
    if (graph)
      for (const auto& f : graph->failures())
        if (keep(f.cell)) failures.push_back(f);
    return restricted(kept, failures);
  }
  // The static precedents of a step's cell as engine cells (cells on unknown sheets left out).
  std::vector<value::CellId> precedents(const value::CellId& cell) const;
  // Per step, in model order.
  std::vector<Tree> trees() const;
  // The function names the step at the cell calls; none without a step.
  std::vector<std::string> called(const value::CellId& cell) const;
  // The workbook cell of an engine cell (a sheet id without key gives an empty sheet key).
  engine_core::graph::CellId external_id(const value::CellId& cell) const;
  // The engine cell of a workbook cell, when the sheet names know its sheet.
  std::optional<value::CellId> engine_id(const engine_core::graph::CellId& cell) const;

 private:
  Model restricted(const std::vector<bool>& kept, std::vector<engine_core::graph::Failure> failures) const;
  sheet::Ctx prepare(const Step& step, inhouse::Scratch& scratch, std::optional<double> clock) const;
  void place(std::uint32_t i, inhouse::Scratch& scratch, std::optional<std::string> refusal, value::Value v,
             std::uint32_t generation) const;
  // Step i by its arithmetic program; false when the general path must compute it.
  bool eval_fast(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                 std::uint32_t generation) const;
  // Step i by the general evaluator.
  void eval_general(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                    std::uint32_t generation) const;
  // A subtree a program hands to the general evaluator, in the step's context: its number, or
  // nothing when its value is not a number or it was refused.
  std::optional<double> general_number(const Step& step, const lowered::Node& node, inhouse::Scratch& scratch,
                                       std::optional<double> clock) const;
  // Calls `visit` with every step that holds a cell of the area, or spills into one.
  template <class Visit>
  void for_each_step_holding(const value::Area& a, std::vector<std::uint32_t>& scratch, Visit&& visit) const;
  // Calls `visit` with the step index of every static precedent of the step that is a step.
  template <class Visit>
  void for_each_precedent_step(const Step& step, Visit&& visit) const;
};

}  // namespace calc::model

namespace calc::model::result {

// What a reader sees of a step: the refusal text as a failure, else its value.
Reading observed(const Computed& computed);
// A stored value as a reader sees it: both empty kinds are Empty.
engine_core::preflight::Observed observed_value(const value::Value& v);
// The dependency text of an error with detail 10: "depends on refused cell {}".
std::optional<std::string> caught_poison(const value::Value& v);

}  // namespace calc::model::result
