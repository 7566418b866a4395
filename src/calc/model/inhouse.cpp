#include "calc/model/inhouse.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "calc/eval/compat.h"
#include "calc/model/fast.h"
#include "calc/model/model_build.h"
#include "calc/model/model_names.h"
#include "calc/model/model_spill.h"
#include "calc/eval/sig.h"
#include "calc/eval/worker.h"
#include "engine_core/reference/a1.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::inhouse {

namespace {

namespace ast = engine_core::ast;
namespace graph = engine_core::graph;
namespace merge = engine_core::merge;
using engine_core::books::SheetKey;

constexpr std::uint64_t kMaxListedCells = 100000;

// Runs `body` on a thread with the evaluator's stack: compiling and lowering recurse once
// per level of a formula tree.
tl::expected<void, std::string> on_worker(const std::function<void()>& body) { return worker::run(body); }

// Runs an evaluation: it recurses once per level of a formula, and on a thread without the
// stack for the deepest (the main thread of a tool, a thread started without one) it runs on a
// worker of its own. A worker's trials run in place, with nothing allocated.
template <class F>
void with_eval_stack(F&& body) {
  if (worker::has_stack(worker::kEvalStackBytes)) {
    body();
    return;
  }
  auto ran = worker::run(std::forward<F>(body));
  if (!ran) throw std::runtime_error(ran.error());
}

std::shared_ptr<const engine_core::books::Books> books_of(const merge::Merged& merged) {
  return merged.books ? merged.books : std::make_shared<const engine_core::books::Books>();
}

bool same_cell(const graph::CellId& a, const graph::CellId& b) {
  return a.col == b.col && a.row == b.row && a.sheet == b.sheet;
}

model::Formula formula_of(const merge::MergedCell& cell, std::string text) {
  model::Formula f;
  f.sheet = cell.sheet;
  f.address = cell.cell;
  f.text = std::move(text);
  if (const auto* e = cell.spill.extent()) {
    f.spill = 1;
    f.spill_rows = e->rows;
    f.spill_columns = e->cols;
  } else if (cell.spill.blocked()) {
    f.spill = 1;
  }
  f.entry = cell.entry;
  return f;
}

// Whether any parsed tree calls FORMULATEXT; each shared tree is looked at once.
bool wants_formula_texts(std::span<const model::names::Input> inputs) {
  std::unordered_set<const merge::Parsed*> seen;
  for (const auto& input : inputs) {
    if (!input.parsed || !*input.parsed || !seen.insert(input.parsed.get()).second) continue;
    for (const std::string& name : engine_core::parser::called_functions(**input.parsed))
      if (engine_core::unicode::ascii_iequal(name, "FORMULATEXT")) return true;
  }
  return false;
}

tl::expected<Plan, std::string> compile_on_this_thread(merge::Merged& merged, graph::Prebuilt parsed) {
  std::size_t count = 0;
  for (const merge::MergedCell& cell : merged.cells) {
    if (std::holds_alternative<merge::Content::Taken>(cell.content.v))
      return tl::make_unexpected(fmt::format("{} {}!{} was already compiled; the model owns its tree now",
                                             cell.sheet.book(), cell.sheet.sheet(), cell.cell));
    count += std::holds_alternative<merge::Formula>(cell.content.v) ? 1 : 0;
  }
  // Sized once: a big model's records never stand twice in memory while their vectors grow.
  std::vector<model::Formula> formulas;
  std::vector<model::names::Input> inputs;
  formulas.reserve(count);
  inputs.reserve(count);
  bool untreed = false;
  for (merge::MergedCell& cell : merged.cells) {
    auto taken = cell.take_tree();
    if (!taken) continue;
    formulas.push_back(formula_of(cell, std::string()));
    untreed = untreed || !taken->first;
    inputs.push_back(model::names::Input{std::move(taken->first), taken->second});
  }
  // The formula texts are read only for FORMULATEXT and for a formula without a tree: a big
  // model's half a million are not copied otherwise. The cells whose trees were taken are the
  // formulas, in their order (none had been taken before).
  const bool texts = wants_formula_texts(inputs);
  if (texts || untreed) {
    std::size_t f = 0;
    for (const merge::MergedCell& cell : merged.cells)
      if (const auto* text = std::get_if<merge::Content::Taken>(&cell.content.v)) formulas[f++].text = text->text;
  }
  const auto books = books_of(merged);
  auto plan = model::spill::plan_spills(formulas, texts, merged.held);
  auto compiled = model::names::compile_formulas(formulas, inputs, *books, plan);
  // The caller's graph of the parsed trees is the graph of the compiled ones when compiling
  // changed no formula's reads; otherwise it goes before the model's own is built.
  std::shared_ptr<const graph::Graph> known;
  if (parsed.graph && parsed.aliases == plan.covered &&
      model::build::reads_as_parsed(formulas, inputs, compiled.outputs, *books))
    known = std::move(parsed.graph);
  parsed = {};
  std::vector<model::names::Input>().swap(inputs);  // the trees now live in the compiled outputs
  auto assembled = model::build::assemble_model(std::move(formulas), std::move(compiled.outputs), std::move(plan),
                                                books, std::move(known));
  if (!assembled)
    return tl::make_unexpected(fmt::format("compiling the merged workbook: {}", assembled.error().text()));
  Plan out{std::move(*assembled), {}};
  out.model.memo_slots = compiled.memo_slots;
  out.model.sheet_names.set_lotus(merged.lotus_sheets);
  out.model.fast = fast::Programs::build(out.model.steps, out.model.sheet_names);
  auto literals = literals_of(merged, out.model, out.model.fast->slots);
  if (!literals) return tl::make_unexpected(std::move(literals.error()));
  out.literals = std::move(*literals);
  return out;
}

const ast::Expr* below_parentheses(const ast::Expr* e) {
  while (e)
    if (const auto* g = e->as<ast::Group>())
      e = &g->inner.get();
    else
      break;
  return e;
}

}  // namespace

// The most spills the engine does not place that one workbook may record.
constexpr std::size_t kMostUnplacedSpills = 64;

tl::expected<sheet::Sheet, std::string> literals_of(const merge::Merged& merged, const model::Model& model,
                                                    std::shared_ptr<const sheet::Sheet::Slots> slots) {
  const sheet::SheetNames& names = model.sheet_names;
  // The blocks of the spills the model does not place (past the most cells it places) hold the
  // values Excel spilled there when the file was saved: stale once a trial changes an input.
  // The anchor is refused in every run, and so is each value of its block.
  struct Unplaced {
    value::Area block;
    value::CellId anchor;
  };
  std::vector<Unplaced> unplaced;
  for (const model::Step& step : model.steps)
    if (step.spill && !step.spill->placeable && step.spill->rows > 0 && step.spill->columns > 0) {
      const value::CellId& a = step.cell;
      unplaced.push_back({value::Area{a.col, a.row, a.col + step.spill->columns - 1, a.row + step.spill->rows - 1, a.sheet},
                          a});
    }
  // Each value is matched against every block: a crafted file with a million such spills past
  // the budget would cost a million checks a value. No real model comes near the bound.
  if (unplaced.size() > kMostUnplacedSpills)
    return tl::make_unexpected(fmt::format(
        "the file records {} spills beyond what this engine places (more than {} cells in one block or in all "
        "blocks together); it refuses a workbook with more than {} of them",
        unplaced.size(), model::spill::kMaxSpillCells, kMostUnplacedSpills));
  const auto anchor_over = [&](sheet::SheetId sheet, std::uint32_t col, std::uint32_t row) -> const value::CellId* {
    for (const Unplaced& u : unplaced)
      if (u.block.sheet == sheet && u.block.contains(col, row)) return &u.anchor;
    return nullptr;
  };
  sheet::Sheet store;
  // Literals go straight to their dense places, so that a big model's values never stand in
  // a map of cells on the way there.
  if (slots) store.use_slots(std::move(slots));
  for (const merge::MergedCell& cell : merged.cells) {
    const auto* held = cell.content.held();
    if (!held) continue;
    const auto id = names.id(cell.sheet);
    if (!id) continue;
    const auto at = engine_core::a1::parse(cell.cell);
    if (!at)
      return tl::make_unexpected(fmt::format("{} {}: {} is not a cell address. Refusing rather than guessing at one.",
                                             cell.sheet.book(), cell.sheet.sheet(),
                                             engine_core::books::quoted(cell.cell)));
    const value::CellId* anchor = unplaced.empty() ? nullptr : anchor_over(*id, at->first, at->second);
    store.set(*id, at->first, at->second,
              anchor ? model::refused_at(*anchor) : value::Value::from_scalar(held->scalar));
  }
  for (const merge::HiddenRowAt& h : merged.hidden_rows)
    if (const auto id = names.id(h.sheet))
      store.hide_row(*id, h.row, h.filtered ? value::RowHidden::Filter : value::RowHidden::Other);
  return store;
}

tl::expected<InHouse, std::string> InHouse::compile(merge::Merged& merged, graph::Prebuilt parsed) {
  tl::expected<Plan, std::string> plan = tl::make_unexpected(std::string("the compiler did not run"));
  auto ran = on_worker([&] { plan = compile_on_this_thread(merged, std::move(parsed)); });
  if (!ran) return tl::make_unexpected(std::move(ran.error()));
  if (!plan) return tl::make_unexpected(std::move(plan.error()));
  return InHouse(std::move(*plan));
}

namespace {

// The formula cells of `merged` that the replanned engine keeps.
std::unordered_set<graph::CellId, graph::CellHash> kept_cells(const merge::Merged& merged) {
  std::unordered_set<graph::CellId, graph::CellHash> keep;
  keep.reserve(merged.cells.size());
  for (const merge::MergedCell& cell : merged.cells) {
    if (cell.content.held()) continue;
    if (const auto id = cell.id()) keep.insert(*id);
  }
  return keep;
}

}  // namespace

tl::expected<InHouse, std::string> InHouse::replan(const InHouse& engine, const merge::Merged& merged) {
  return replan_from(engine.model_, nullptr, merged);
}

tl::expected<InHouse, std::string> InHouse::replan(InHouse&& engine, const merge::Merged& merged) {
  auto model = std::move(engine.model_);
  // The engine given up stays usable, as an engine of nothing.
  engine.model_ = std::make_shared<const model::Model>();
  return replan_from(std::move(model), &engine, merged);
}

tl::expected<InHouse, std::string> InHouse::replan_from(std::shared_ptr<const model::Model> model, InHouse* owned,
                                                        const merge::Merged& merged) {
  auto keep = kept_cells(merged);
  const auto kept = [&](const graph::CellId& c) { return keep.contains(c); };
  const model::Model& before = *model;
  // When every step and every refused formula stays, the model is the check's as it stands: it
  // is shared, graph and arithmetic programs included, and only the literal store is read anew.
  bool all_kept = std::all_of(before.steps.begin(), before.steps.end(),
                              [&](const model::Step& step) { return kept(before.external_id(step.cell)); });
  if (all_kept && before.graph)
    all_kept = std::all_of(before.graph->failures().begin(), before.graph->failures().end(),
                           [&](const graph::Failure& f) { return kept(f.cell); });
  // What an engine given up held beyond its model goes before the literals are read anew, so a
  // big model's stores are never held twice.
  const auto release = [&] {
    if (!owned) return;
    owned->literals_ = sheet::Sheet{};
    std::unordered_set<graph::CellId, graph::CellHash>().swap(keep);
  };
  if (all_kept) {
    release();
    auto literals = literals_of(merged, before);
    if (!literals) return tl::make_unexpected(std::move(literals.error()));
    return InHouse(std::move(model), std::move(*literals));
  }
  tl::expected<Plan, std::string> plan = tl::make_unexpected(std::string("the planner did not run"));
  auto ran = on_worker([&] {
    // Otherwise the graph is rebuilt from the kept steps; their trees and lowerings are reused.
    Plan out{before.restrict(kept), {}};
    release();
    model.reset();
    out.model.fast = fast::Programs::build(out.model.steps, out.model.sheet_names);
    auto literals = literals_of(merged, out.model, out.model.fast->slots);
    if (!literals) {
      plan = tl::make_unexpected(std::move(literals.error()));
      return;
    }
    out.literals = std::move(*literals);
    plan = std::move(out);
  });
  if (!ran) return tl::make_unexpected(std::move(ran.error()));
  if (!plan) return tl::make_unexpected(std::move(plan.error()));
  return InHouse(std::move(*plan));
}

InHouse InHouse::with_lotus(const InHouse& engine, std::span<const SheetKey> sheets) {
  auto copy = std::make_shared<model::Model>(*engine.model_);
  copy->sheet_names.set_lotus(sheets);
  return InHouse(std::move(copy), engine.held_literals());
}

InHouse::InHouse(Plan plan) : literals_(std::move(plan.literals)) {
  if (!plan.model.fast) plan.model.fast = fast::Programs::build(plan.model.steps, plan.model.sheet_names);
  model_ = std::make_shared<const model::Model>(std::move(plan.model));
  slot_literals();
}

InHouse::InHouse(std::shared_ptr<const model::Model> model, sheet::Sheet literals)
    : model_(std::move(model)), literals_(std::move(literals)) {
  slot_literals();
}

// The literal store keeps its numbers in the model's dense slots from the start, so that every
// worker's scratch copies two flat arrays instead of a hash map of every literal cell (which, with
// many workers starting at once, cost far more memory than the scratches themselves).
void InHouse::slot_literals() {
  if (model_->fast) literals_.use_slots(model_->fast->slots);
}

Scratch InHouse::scratch() const { return model_->scratch(held_literals()); }

Scratch InHouse::sole_scratch() {
  (void)held_literals();
  literals_taken_ = true;
  return model_->scratch(std::move(literals_));
}

const sheet::Sheet& InHouse::held_literals() const {
  // An empty store here would run every later scratch on blanks: a wrong result, not an error.
  if (literals_taken_) throw std::logic_error("the engine's literal store was handed to its sole scratch");
  return literals_;
}

void InHouse::set_volatiles(Scratch& scratch, volatiles::Volatiles volatiles) {
  scratch.env.volatiles = std::move(volatiles);
}

void InHouse::record_draws(Scratch& scratch) { scratch.env.record.emplace(); }

tl::expected<void, std::string> InHouse::set(Scratch& scratch, const graph::CellId& cell, double x) const {
  const auto in = input(cell);
  if (!in) return tl::make_unexpected(in.error());
  set(scratch, *in, x);
  return {};
}

tl::expected<InHouse::Input, std::string> InHouse::input(const graph::CellId& cell) const {
  const auto id = model_->sheet_names.id(cell.sheet);
  if (!id) return tl::make_unexpected(fmt::format("no sheet {} in the merged model", cell.sheet.debug()));
  Input in{value::CellId{cell.col, cell.row, *id}};
  if (const auto& fast = model_->fast)
    if (const auto slot = fast->slots->find(in.cell)) in.slot = *slot;
  if (const auto i = model_->step_index.find(in.cell)) in.step = *i;
  return in;
}

void InHouse::set(Scratch& scratch, const Input& in, double x) const {
  const auto& fast = model_->fast;
  // A formula cell set between runs: its last outcome, which readers still see until the
  // next run, is taken out of the slot before the slot is overwritten.
  if (in.step != Input::kNoSlot) (void)model_->computed(scratch, in.step);
  if (in.slot != Input::kNoSlot && fast && scratch.sheet.slots() == fast->slots.get())
    scratch.sheet.set_slot_number(in.slot, x);
  else
    scratch.sheet.set(in.cell.sheet, in.cell.col, in.cell.row, value::Value::number(x));
}

void InHouse::run(Scratch& scratch, std::optional<double> clock) const {
  with_eval_stack([&] { model_->run_into(scratch, clock); });
}

const graph::Failure* InHouse::failure_at(const graph::CellId& cell) const {
  if (!model_->graph) return nullptr;
  for (const graph::Failure& f : model_->graph->failures())
    if (same_cell(f.cell, cell)) return &f;
  return nullptr;
}

model::Reading InHouse::value(const Scratch& scratch, const graph::CellId& cell) const {
  const model::Model& m = *model_;
  const auto id = m.sheet_names.id(cell.sheet);
  if (!id) return tl::make_unexpected(fmt::format("no sheet {}", cell.sheet.debug()));
  const value::CellId at{cell.col, cell.row, *id};
  if (const auto i = m.step_index.find(at); i && m.steps[*i].cell == at) return m.reading(scratch, *i);
  if (const graph::Failure* f = failure_at(cell))
    return tl::make_unexpected(fmt::format("did not parse: {}", f->error));
  return model::result::observed_value(scratch.sheet.get(at.sheet, at.col, at.row));
}

InHouse::Output InHouse::output(const graph::CellId& cell) const {
  const model::Model& m = *model_;
  Output out;
  const auto id = m.sheet_names.id(cell.sheet);
  if (!id) {
    out.failure = fmt::format("no sheet {}", cell.sheet.debug());
    return out;
  }
  out.cell = value::CellId{cell.col, cell.row, *id};
  if (const auto i = m.step_index.find(out.cell); i && m.steps[*i].cell == out.cell)
    out.step = *i;
  else if (const graph::Failure* f = failure_at(cell))
    out.failure = fmt::format("did not parse: {}", f->error);
  return out;
}

model::Reading InHouse::value(const Scratch& scratch, const Output& out) const {
  if (out.failure) return tl::make_unexpected(*out.failure);
  if (out.step != Output::kNoStep) return model_->reading(scratch, out.step);
  return model::result::observed_value(scratch.sheet.get(out.cell.sheet, out.cell.col, out.cell.row));
}

bool InHouse::parse_failed(const graph::CellId& cell) const { return failure_at(cell) != nullptr; }

bool InHouse::calls(const graph::CellId& cell, value::FnRef<bool(std::string_view)> accept) const {
  const auto id = model_->engine_id(cell);
  if (!id) return false;
  for (const std::string& name : model_->called(*id))
    if (accept(name)) return true;
  return false;
}

std::vector<model::StaticDependency> InHouse::static_dependencies() const {
  std::vector<model::StaticDependency> out;
  out.reserve(model_->steps.size());
  for (const model::Step& step : model_->steps) {
    model::StaticDependency d;
    d.cell = model_->external_id(step.cell);
    if (step.source) {
      for (const std::string& name : engine_core::parser::called_functions(*step.source)) {
        const std::uint8_t kind = sig::volatility(name);
        d.clock_or_environment = d.clock_or_environment || kind == sig::kClockOrSession;
        d.random = d.random || kind == sig::kRandom;
        const sig::Signature* s = sig::lookup(engine_core::parser::normalise_fn(name));
        d.now = d.now || (s && s->clock);
      }
      step.source->walk([&](const ast::Expr& e) {
        const auto* call = e.as<ast::Call>();
        if (!call) return;
        const ast::Expr* first = call->args.empty() ? nullptr : below_parentheses(&call->args[0]);
        const auto session = volatiles::session_call_with(call->name, first);
        if (session && (*session == "INFO" || *session == "CELL")) d.excel_environment = true;
      });
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<model::DynamicDependency> InHouse::dynamic_dependencies(Scratch& scratch) const {
  const model::Model& m = *model_;
  std::vector<model::DynamicDependency> out;
  std::vector<value::Area> areas;
  // Finding a step's areas evaluates its formula.
  with_eval_stack([&] {
    for (std::uint32_t i = 0; i < m.steps.size(); ++i) {
      const model::Step& step = m.steps[i];
      if (!step.dynamic_reads && !step.lookup_calls) continue;
      areas.clear();
      bool complete = m.dynamic_areas(i, scratch, scratch.env.volatiles.clock, areas);
      std::set<graph::CellId> reads;
      for (const value::Area& a : areas) {
        const SheetKey* key = m.sheet_names.key(a.sheet);
        if (a.size() > kMaxListedCells || !key) {
          complete = false;
          continue;
        }
        for (std::uint32_t r = a.first_row;; ++r) {
          for (std::uint32_t c = a.first_col;; ++c) {
            graph::CellId cell{*key, c, r};
            if (const auto alias = m.spill_aliases.find(cell); alias != m.spill_aliases.end()) cell = alias->second;
            reads.insert(std::move(cell));
            if (c == a.last_col) break;
          }
          if (r == a.last_row) break;
        }
      }
      out.push_back(model::DynamicDependency{std::vector<graph::CellId>(reads.begin(), reads.end()),
                                             m.external_id(step.cell), step.dynamic_reads, complete});
    }
  });
  return out;
}

}  // namespace calc::inhouse
