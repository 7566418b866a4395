#pragma once
// Model assembly: the compiled formulas and the spill plan become the engine's model. The
// dependency graph orders the formula cells (a static loop refuses the model), every
// distinct compiled tree is lowered once, and every sheet a formula lives on or reads gets
// an engine sheet id.

#include <memory>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "calc/model/model.h"
#include "calc/model/model_names.h"
#include "calc/model/model_spill.h"
#include "engine_core/model/book_set.h"

namespace calc::model::build {

// The model of the compiled formulas (one output per formula, in the formulas' order), or
// the cells that the recalculation order could not place. It takes the formulas and outputs
// to let go of them once read, and the plan's formula cells and texts to keep them in the
// model, so that a big model never holds them twice.
// `known`, when given, is the graph of the formulas' parsed trees (as `reads_as_parsed` found
// them to read): it serves as the model's graph when it holds the same formula cells and
// failures.
tl::expected<Model, ModelError> assemble_model(std::vector<Formula> formulas, std::vector<names::Output> outputs,
                                               spill::SpillPlan plan,
                                               std::shared_ptr<const engine_core::books::Books> books,
                                               std::shared_ptr<const engine_core::graph::Graph> known = nullptr);

// Whether every compiled formula reads what its parsed tree read (one output and one input per
// formula): a tree compiling left unchanged is compared once, any other cell by cell. False also
// where more than a quarter of a big model's formulas would be compared cell by cell, which would
// cost about what building their graph does.
bool reads_as_parsed(std::span<const Formula> formulas, std::span<const names::Input> inputs,
                     std::span<const names::Output> outputs, const engine_core::books::Books& books);

// The graph of the steps' compiled trees, with the given failures kept; the order of a
// model restricted to some cells is rebuilt from it.
engine_core::graph::Graph graph_of(const std::vector<Model::Tree>& trees,
                                   std::span<const engine_core::graph::Failure> failures,
                                   const engine_core::books::Books& books, const spill::SpillPlan::Covered& aliases);

}  // namespace calc::model::build
