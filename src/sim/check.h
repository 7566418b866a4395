#pragma once
// The model check: the step between reading a model and running its trials. It calculates
// the model once with our engine, compares that with the values Excel stored, infers the
// sheets Excel evaluates by Lotus 1-2-3 rules, decides for each cell reading a closed
// workbook whether its cached value may stand, and sorts every problem into one that blocks
// the run, one that only warns, or one outside the requested calculation. The result is
// either the problems that refuse the run or everything the trials build on.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "calc/sheet/volatiles.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/preflight.h"
#include "sim/base_run.h"
#include "sim/discover.h"
#include "sim/preparation.h"
#include "sim/prune.h"

namespace sim::pipeline {

// A progress mark: 0 after the reading stage, 1 once the requested calculation is known,
// 2 when the check is ready.
using Stage = unsigned;

struct Checked {
  BaseRun base;
  discover::Discovered discovered;
  engine_core::graph::Reached forecast_reach;
  std::vector<engine_core::state::Warning> warnings;
  std::vector<preparation::Diagnostic> diagnostics;
  std::size_t held = 0;
  std::size_t compared = 0;
};

// A check that refuses the run.
struct Refused {
  std::vector<engine_core::state::Blocked> blocked;
  std::vector<engine_core::state::Warning> warnings;
  std::vector<preparation::Diagnostic> diagnostics;
  std::size_t compared = 0;
};

// Fails only when the engine does not compile.
using CheckResult = tl::expected<std::variant<Refused, Checked>, std::string>;

// `declared`: the assumption cells in key order, then the pending assumption cells;
// `forecasts`: the forecast cells in their order.
CheckResult check(engine_core::merge::Merged& merged, discover::Discovered discovered, std::span<const CellId> declared,
                  std::span<const CellId> forecasts, const calc::volatiles::Volatiles& volatiles,
                  preparation::ReadFacts facts, const std::function<void(Stage)>& stage);

// The problems of the provisional cells once the evidence plan tells which of them vary.
PreparationOutcome decide(std::span<const Provisional> provisional, const prune::Plan& plan);

struct Inferred {
  BaseRun base;
  engine_core::preflight::Report report;
  std::vector<engine_core::books::SheetKey> sheets;  // switched to Lotus rules, ascending
};

// Finds the sheets whose disagreements with Excel Lotus rules explain and switches them, with
// at most two further base runs; gives up whenever the outcome is unclear.
Inferred infer_lotus(engine_core::merge::Merged& merged, const calc::volatiles::Volatiles& volatiles, BaseRun base,
                     engine_core::preflight::Report report);

}  // namespace sim::pipeline
