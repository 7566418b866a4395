#pragma once
// The engine's one door: compiles a merged cell model into steps plus a store of the
// workbooks' literal values, hands out one scratch per worker, takes trial inputs, runs the
// model and reads results back as the simulation sees them. An engine never changes after it
// is built and is shared read-only by every worker; everything mutable lives in a Scratch.
//
// A trial: write the trial number into the scratch's environment (`scratch.env.trial`),
// `set` every input cell, `run` once, read every output cell with `value`.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "calc/model/model.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/merge.h"

namespace calc::model {

// What a step's formula calls that does not depend on cells alone.
struct StaticDependency {
  engine_core::graph::CellId cell;
  bool clock_or_environment = false;  // NOW, TODAY, INFO
  bool random = false;                // RAND, RANDBETWEEN, RANDARRAY
  bool now = false;                   // NOW
  bool excel_environment = false;     // INFO, CELL("filename")
  friend bool operator==(const StaticDependency&, const StaticDependency&) = default;
};

// The cells a step's dynamic references read in one scratch.
struct DynamicDependency {
  std::vector<engine_core::graph::CellId> reads;  // in cell order, without repeats
  engine_core::graph::CellId cell;
  bool dynamic_reads = false;
  bool complete = true;  // every area was determined and small enough to list
};

}  // namespace calc::model

namespace calc::inhouse {

struct Plan {
  model::Model model;
  sheet::Sheet literals;
};

class InHouse {
 public:
  // Compiles the merged model, taking its trees: a merged model compiles once. `parsed`, a graph
  // built from the merged formulas as they stand and nothing beside them, becomes the model's
  // graph when every compiled formula reads what its parsed tree reads, instead of a second one
  // being built.
  static tl::expected<InHouse, std::string> compile(engine_core::merge::Merged& merged,
                                                    engine_core::graph::Prebuilt parsed = {});
  // The engine restricted to the formula cells of `merged`; nothing is compiled again.
  static tl::expected<InHouse, std::string> replan(const InHouse& engine, const engine_core::merge::Merged& merged);
  // The same for a caller that no longer needs `engine`: its model is taken over instead of shared
  // when every formula stays, and released before the new literal store is read otherwise, so a
  // big model is never held twice. `engine` is left empty either way.
  static tl::expected<InHouse, std::string> replan(InHouse&& engine, const engine_core::merge::Merged& merged);
  // A copy whose given sheets are evaluated with Lotus 1-2-3 rules.
  static InHouse with_lotus(const InHouse& engine, std::span<const engine_core::books::SheetKey> sheets);

  // A fresh scratch for one worker; it belongs to this engine only.
  Scratch scratch() const;
  // The scratch of a caller that runs this engine in one scratch only (a single recalculation):
  // the engine's literal store becomes the scratch's instead of being copied, so that a big
  // model's values are neither held twice nor copied into memory the process has not touched
  // yet (which, on a machine that hands memory out lazily, took longer than the run itself).
  // The engine keeps its model and answers every query of it; asking it for its literal store
  // afterwards (`scratch`, `sole_scratch`, `literals`, `with_lotus`) throws std::logic_error.
  Scratch sole_scratch();
  static void set_volatiles(Scratch& scratch, volatiles::Volatiles volatiles);
  // From now on every random draw of the scratch's runs is recorded (an earlier record is dropped).
  static void record_draws(Scratch& scratch);
  tl::expected<void, std::string> set(Scratch& scratch, const engine_core::graph::CellId& cell, double x) const;
  // An input cell resolved once, so that a trial's `set` of it is one store: its engine cell
  // and, when the cell has a dense place in every scratch of this engine, that place.
  struct Input {
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
    value::CellId cell;
    std::uint32_t slot = kNoSlot;
    std::uint32_t step = kNoSlot;  // the step at the cell, if one sits there
  };
  // The handle of an input cell; fails as `set` does for a sheet the model does not know.
  tl::expected<Input, std::string> input(const engine_core::graph::CellId& cell) const;
  // `set` through a handle of this engine.
  void set(Scratch& scratch, const Input& input, double x) const;
  void run(Scratch& scratch, std::optional<double> clock = std::nullopt) const;
  model::Reading value(const Scratch& scratch, const engine_core::graph::CellId& cell) const;
  // A cell read after every run, resolved once, so that a trial's reading of it looks nothing up
  // by name: the step that computes it, or its engine cell, or why it cannot be read.
  struct Output {
    static constexpr std::uint32_t kNoStep = 0xFFFFFFFF;
    value::CellId cell;
    std::uint32_t step = kNoStep;
    std::optional<std::string> failure;
  };
  Output output(const engine_core::graph::CellId& cell) const;
  // `value` through a handle of this engine.
  model::Reading value(const Scratch& scratch, const Output& output) const;

  std::vector<model::StaticDependency> static_dependencies() const;
  bool parse_failed(const engine_core::graph::CellId& cell) const;
  // The formulas recorded at addresses that do not read as cells, with their address texts;
  // they compute nothing and no cell reads or holds them.
  std::span<const model::Unaddressed> unaddressed() const { return model_->unaddressed; }
  bool calls(const engine_core::graph::CellId& cell, value::FnRef<bool(std::string_view)> accept) const;
  engine_core::graph::CellId external(const value::CellId& cell) const { return model_->external_id(cell); }
  // After a run of the scratch: the cells each dynamic step reads with its current values.
  std::vector<model::DynamicDependency> dynamic_dependencies(Scratch& scratch) const;

  const model::Model& model() const { return *model_; }
  const sheet::Sheet& literals() const { return held_literals(); }

 private:
  explicit InHouse(Plan plan);
  // Shares a model that already carries the arithmetic programs of its steps: the model never
  // changes once built, so engines that differ only in their literal stores hold one model.
  InHouse(std::shared_ptr<const model::Model> model, sheet::Sheet literals);
  void slot_literals();
  // `replan` from a model shared with the caller's engine, or from an engine given up by the caller
  // (`owned`, whose model has been moved into `model`).
  static tl::expected<InHouse, std::string> replan_from(std::shared_ptr<const model::Model> model, InHouse* owned,
                                                        const engine_core::merge::Merged& merged);
  const engine_core::graph::Failure* failure_at(const engine_core::graph::CellId& cell) const;

  // The literal store, which must not have been handed to a sole scratch.
  const sheet::Sheet& held_literals() const;

  std::shared_ptr<const model::Model> model_;
  sheet::Sheet literals_;
  bool literals_taken_ = false;
};

// The literal store: every value cell of the merged model on a sheet the model's names know,
// and the hidden rows of those sheets; a store that uses `slots` when given. A value in the
// block the file records for a spill the model does not place is refused with its anchor.
tl::expected<sheet::Sheet, std::string> literals_of(const engine_core::merge::Merged& merged,
                                                    const model::Model& model,
                                                    std::shared_ptr<const sheet::Sheet::Slots> slots = nullptr);

}  // namespace calc::inhouse
