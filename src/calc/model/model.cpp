#include "calc/model/model.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "calc/eval/eval.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/fixed_areas.h"
#include "calc/model/fast.h"
#include "calc/model/model_build.h"
#include "calc/eval/sig.h"
#include "calc/value/stop.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::model {

value::Value refused_at(const value::CellId& cell) {
  return value::Value::error(
      value::ExcelError::of(value::ErrorValue::Other, value::kNeedsInput).at(cell.col, cell.row, cell.sheet));
}

namespace {

namespace ast = engine_core::ast;
namespace graph = engine_core::graph;
using value::ErrorValue;
using value::ExcelError;
using value::Value;

constexpr const char* kCycle = "circular reference through a dynamic reference";

// Every cell of the block the file recorded for a spill at `at` receives `v`, the anchor too.
void fill_block(sheet::Sheet& cells, const value::CellId& at, const spill::Extent& extent, const Value& v) {
  for (std::uint32_t r = 0; r < extent.rows; ++r)
    for (std::uint32_t c = 0; c < extent.columns; ++c) cells.set(at.sheet, at.col + c, at.row + r, v);
}

// A value as it is stored in a cell: blanks become 0, the element-wise detail is cleared, and
// an error without an origin takes `origin`.
Value placed(const Value& v, const value::CellId& origin) {
  if (v.is_empty_kind()) return Value::number(0);
  if (const auto* e = v.as<ExcelError>()) {
    ExcelError x = *e;
    if (x.detail == value::kElementWise) x.detail = value::kNoDetail;
    if (!x.has_origin()) x = x.at(origin.col, origin.row, origin.sheet);
    return Value::error(x);
  }
  return v;
}

// Calls `visit` with every cell of the area, row by row, left to right, that a step sits on,
// and with its step index. An area far larger than the model is matched against the steps
// instead of being walked cell by cell.
template <class Visit>
void for_each_step_in(const value::Area& a, const std::vector<Step>& steps,
                      const sheet::CellIndex& index,
                      std::vector<std::uint32_t>& scratch, Visit&& visit) {
  if (a.size() <= steps.size()) {
    for (std::uint32_t r = a.first_row;; ++r) {
      for (std::uint32_t c = a.first_col;; ++c) {
        if (const auto i = index.find(value::CellId{c, r, a.sheet})) visit(*i);
        if (c == a.last_col) break;
      }
      if (r == a.last_row) break;
    }
    return;
  }
  const std::size_t mark = scratch.size();
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    const value::CellId& c = steps[i].cell;
    if (c.sheet == a.sheet && a.contains(c.col, c.row)) scratch.push_back(i);
  }
  std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(mark), scratch.end(), [&](std::uint32_t x, std::uint32_t y) {
    const value::CellId& p = steps[x].cell;
    const value::CellId& q = steps[y].cell;
    return p.row != q.row ? p.row < q.row : p.col < q.col;
  });
  for (std::size_t k = mark; k < scratch.size(); ++k) visit(scratch[k]);
  scratch.resize(mark);
}

// ANCHORARRAY of a fixed cell ("B2#"): compiled into the range of the spill it names.
bool fixed_anchor(const ast::Call& call) {
  return engine_core::unicode::ascii_iequal(engine_core::parser::strip_fn_prefixes(call.name), "ANCHORARRAY") && call.args.size() == 1 &&
         call.args[0].is<ast::Cell>();
}

// The extent of every step's cell, when some step follows a computed reference to its spill.
std::shared_ptr<const volatiles::Env::FormulaExtents> formula_extents(const std::vector<Step>& steps) {
  bool wanted = false;
  for (const Step& s : steps) {
    if (wanted) break;
    if (!s.source || !s.dynamic_reads) continue;
    s.source->walk([&](const ast::Expr& e) {
      const auto* call = e.as<ast::Call>();
      if (call && engine_core::unicode::ascii_iequal(engine_core::parser::strip_fn_prefixes(call->name), "ANCHORARRAY") && !fixed_anchor(*call))
        wanted = true;
    });
  }
  if (!wanted) return nullptr;
  auto out = std::make_shared<volatiles::Env::FormulaExtents>();
  out->reserve(steps.size());
  for (const Step& s : steps) {
    std::pair<std::uint32_t, std::uint32_t> extent{1, 1};
    if (s.spill) extent = {s.spill->rows, s.spill->columns};
    out->emplace(volatiles::Env::extent_key(s.cell), extent);
  }
  return out;
}

}  // namespace

std::string ModelError::text() const {
  std::string out = fmt::format("circular reference among {} cell{}:", cells.size(), cells.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < cells.size() && i < 5; ++i) {
    out += ' ';
    out += cells[i].display();
  }
  return out;
}

namespace {

// The rows and columns of a cell or range written so that every cell of a shared formula reads
// the same shape (each axis absolute at both corners or relative at both); none otherwise.
std::optional<std::pair<std::uint64_t, std::uint64_t>> written_shape(const ast::Expr& e) {
  engine_core::reference::RangeRef range;
  if (const auto* c = e.as<ast::Cell>()) {
    range = {c->ref, c->ref};
  } else if (const auto* r = e.as<ast::Range>()) {
    range = r->ref;
    if (range.start.abs_col != range.end.abs_col || range.start.abs_row != range.end.abs_row) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto rect = engine_core::reference::Delta{}.rect(range);
  if (!rect) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{std::uint64_t{rect->last_row} - rect->first_row + 1,
                                                 std::uint64_t{rect->last_col} - rect->first_col + 1};
}

// LOOKUP(key, keys, result) reads its result on past its end where the keys outnumber its
// cells: which cell it reads there is known only at run time. A result written at least as
// long as keys written as a range never does.
bool lookup_reads_past_result(const ast::Call& call) {
  if (call.args.size() != 3 ||
      !engine_core::unicode::ascii_iequal(engine_core::parser::strip_fn_prefixes(call.name), "LOOKUP"))
    return false;
  const auto keys = written_shape(call.args[1]);
  const auto result = written_shape(call.args[2]);
  if (!keys || !result) return true;
  const auto [rows, columns] = *result;
  const std::uint64_t length = rows == 1 && columns > 1 ? columns : rows;
  return length < keys->first * keys->second;
}

}  // namespace

bool mentions_dynamic(const ast::Expr& tree) {
  bool found = false;
  tree.walk([&](const ast::Expr& e) {
    if (found) return;
    if (const auto* call = e.as<ast::Call>()) {
      const sig::Signature* s = sig::lookup(call->name);
      found = (s != nullptr && s->returns_reference && !fixed_anchor(*call)) || lookup_reads_past_result(*call);
    }
  });
  return found;
}

// ---- Building blocks --------------------------------------------------------------------------

void Model::rebuild_index() {
  // By cell, the later of two steps of one cell last, so that it is the one kept.
  std::vector<std::uint32_t> order(steps.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto by_cell = [&](std::uint32_t x, std::uint32_t y) { return sheet::cell_order(steps[x].cell, steps[y].cell); };
  // Steps computed in cell order (a model without chains across its rows) are in order already.
  if (!std::is_sorted(order.begin(), order.end(), by_cell)) std::stable_sort(order.begin(), order.end(), by_cell);
  std::vector<value::CellId> cells;
  std::vector<std::uint32_t> numbers;
  cells.reserve(order.size());
  numbers.reserve(order.size());
  for (const std::uint32_t i : order) {
    if (!cells.empty() && cells.back() == steps[i].cell) {
      numbers.back() = i;
      continue;
    }
    cells.push_back(steps[i].cell);
    numbers.push_back(i);
  }
  step_index = sheet::CellIndex::of_sorted(cells, numbers);
  spill_steps.clear();
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    const auto& e = steps[i].spill;
    if (e && e->placeable && std::uint64_t{e->rows} * e->columns > 1) spill_steps.push_back(i);
  }
  formula_extents = model::formula_extents(steps);
  reaches.clear();
  aggregate_cells.clear();
  std::unordered_map<sheet::SheetId, std::size_t> sheet_reach;
  std::size_t last = 0;
  for (const Step& step : steps) {
    if (step.aggregate) aggregate_cells.push_back(step.cell);
    std::uint32_t last_col = step.cell.col;
    std::uint32_t last_row = step.cell.row;
    if (step.spill && step.spill->placeable && step.spill->rows > 0 && step.spill->columns > 0) {
      last_col = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{last_col} + step.spill->columns - 1,
                                                                    engine_core::reference::kColumns - 1));
      last_row = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{last_row} + step.spill->rows - 1, engine_core::reference::kRows - 1));
    }
    // The sheet of the step before is the likely one; sheets are looked for by id otherwise.
    if (last >= reaches.size() || reaches[last].sheet != step.cell.sheet) {
      const auto at = sheet_reach.try_emplace(step.cell.sheet, reaches.size());
      if (at.second) reaches.push_back(Reach{step.cell.sheet, last_col, last_row});
      last = at.first->second;
    }
    Reach& r = reaches[last];
    r.col = std::max(r.col, last_col);
    r.row = std::max(r.row, last_row);
  }
}

graph::CellId Model::external_id(const value::CellId& cell) const {
  const engine_core::books::SheetKey* key = sheet_names.key(cell.sheet);
  return graph::CellId{key ? *key : engine_core::books::SheetKey(), cell.col, cell.row};
}

std::optional<value::CellId> Model::engine_id(const graph::CellId& cell) const {
  const auto id = sheet_names.id(cell.sheet);
  if (!id) return std::nullopt;
  return value::CellId{cell.col, cell.row, *id};
}

template <class Visit>
void Model::for_each_precedent_step(const Step& step, Visit&& visit) const {
  if (!graph) return;
  const engine_core::books::SheetKey* key = sheet_names.key(step.cell.sheet);
  if (!key) return;
  const auto reads = graph->hard_reads(graph::CellId{*key, step.cell.col, step.cell.row});
  if (!reads) return;
  // Runs of cells on one sheet cost one sheet lookup.
  const engine_core::books::SheetKey* last = nullptr;
  std::optional<sheet::SheetId> last_id;
  const auto offer = [&](const graph::CellId& c) {
    if (!last || !(c.sheet == *last)) {
      last = &c.sheet;
      last_id = sheet_names.id(c.sheet);
    }
    if (!last_id) return;
    if (const auto i = step_index.find(value::CellId{c.col, c.row, *last_id})) visit(*i);
  };
  for (const graph::CellId& c : reads->cells) offer(c);
  for (const graph::AreaId id : reads->areas)
    for (const graph::CellId& c : graph->area_cells(id)) offer(c);
}

std::vector<value::CellId> Model::precedents(const value::CellId& cell) const {
  std::vector<value::CellId> out;
  if (!graph) return out;
  const engine_core::books::SheetKey* key = sheet_names.key(cell.sheet);
  const auto cells = graph->precedents(graph::CellId{key ? *key : engine_core::books::SheetKey(), cell.col, cell.row});
  const engine_core::books::SheetKey* last = nullptr;
  std::optional<sheet::SheetId> last_id;
  for (const graph::CellId& c : cells) {
    if (!last || !(c.sheet == *last)) {
      last = &c.sheet;
      last_id = sheet_names.id(c.sheet);
    }
    if (last_id) out.push_back(value::CellId{c.col, c.row, *last_id});
  }
  return out;
}

std::vector<Model::Tree> Model::trees() const {
  std::vector<Tree> out;
  out.reserve(steps.size());
  for (const Step& s : steps) out.push_back(Tree{external_id(s.cell), s.source, s.delta});
  return out;
}

std::vector<std::string> Model::called(const value::CellId& cell) const {
  const auto i = step_index.find(cell);
  if (!i || !steps[*i].source) return {};
  return engine_core::parser::called_functions(*steps[*i].source);
}

Model Model::restricted(const std::vector<bool>& kept, std::vector<graph::Failure> failures) const {
  Model out;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (kept[i]) out.steps.push_back(steps[i]);
  out.sheet_names = sheet_names;
  out.formula_metadata = formula_metadata;
  out.spill_aliases = spill_aliases;
  out.memo_slots = memo_slots;
  out.unaddressed = unaddressed;
  out.rebuild_index();
  const auto books = sheet_names.books() ? sheet_names.books() : std::make_shared<const engine_core::books::Books>();
  // A step on a loop through lazy arguments is ordered by what every evaluation of it reads.
  auto trees = out.trees();
  for (std::size_t i = 0; i < trees.size(); ++i)
    if (out.steps[i].ordered) trees[i].tree = out.steps[i].ordered;
  out.graph = std::make_shared<const graph::Graph>(build::graph_of(trees, failures, *books, spill_aliases));
  return out;
}

const Computed* Model::computed_at(const inhouse::Scratch& scratch, const value::CellId& cell) const {
  const auto i = step_index.find(cell);
  if (!i) return nullptr;
  const Computed& c = computed(scratch, *i);
  return c.cell == cell ? &c : nullptr;
}

const Computed& Model::computed(const inhouse::Scratch& scratch, std::uint32_t i) const {
  const auto [it, fresh] = scratch.held.try_emplace(i);
  inhouse::Scratch::Held& h = it->second;
  if (!fresh && h.generation == scratch.generation) return h.computed;
  // Not refused in this run: the step's value is what its cell holds, a number in its slot.
  const value::CellId& cell = steps[i].cell;
  Computed& c = h.computed;
  c.refusal.reset();
  c.cell = cell;
  if (fast && scratch.sheet.slots() == fast->slots.get() &&
      scratch.sheet.tags()[fast->step_slot[i]] == sheet::Sheet::kNumber)
    sheet::Sheet::assign_number(c.value, scratch.sheet.numbers()[fast->step_slot[i]]);
  else
    c.value = scratch.sheet.stored(cell.sheet, cell.col, cell.row);
  h.generation = scratch.generation;
  return c;
}

Reading Model::reading(const inhouse::Scratch& scratch, std::uint32_t i) const {
  // An outcome kept in this run (a refusal, or one kept before an input was set) decides; any
  // other step's value is what its cell holds, read without keeping an entry for it, so that
  // reading every formula cell once (the check's comparison) does not grow the scratch by an
  // outcome per cell.
  if (const auto it = scratch.held.find(i); it != scratch.held.end() && it->second.generation == scratch.generation)
    return result::observed(it->second.computed);
  const value::CellId& cell = steps[i].cell;
  if (fast && scratch.sheet.slots() == fast->slots.get() &&
      scratch.sheet.tags()[fast->step_slot[i]] == sheet::Sheet::kNumber)
    return engine_core::preflight::Observed::number(scratch.sheet.numbers()[fast->step_slot[i]]);
  return result::observed_value(scratch.sheet.stored(cell.sheet, cell.col, cell.row));
}

// ---- Scratch ----------------------------------------------------------------------------------

inhouse::Scratch Model::scratch(const sheet::Sheet& literals) const { return scratch(sheet::Sheet(literals)); }

inhouse::Scratch Model::scratch(sheet::Sheet&& literals) const {
  inhouse::Scratch s;
  s.sheet = std::move(literals);
  if (fast) s.sheet.use_slots(fast->slots);
  // The used range that whole rows and columns end at holds every formula cell and every cell
  // of a spill the file recorded, written yet or not: otherwise a formula that reads a whole
  // column would see a shorter one in a scratch's first run than in the runs after it.
  for (const value::CellId& cell : aggregate_cells) s.sheet.mark_aggregate_formula(cell);
  for (const Reach& r : reaches) s.sheet.reach(r.sheet, r.col, r.row);
  if (graph)
    for (const graph::Failure& f : graph->failures())
      if (const auto id = engine_id(f.cell)) s.sheet.set(id->sheet, id->col, id->row, refused_at(*id));
  // Steps computed in order by the arithmetic stream need no stamps of their own.
  if (!fast || fast->dynamic) s.stamps.assign(steps.size(), 0);
  s.env.metadata = formula_metadata;
  s.env.memo_slots = memo_slots;
  s.env.formula_extents = formula_extents;
  return s;
}

// ---- One run ------------------------------------------------------------------------------------

sheet::Ctx Model::prepare(const Step& step, inhouse::Scratch& scratch, std::optional<double> clock) const {
  scratch.env.start_step(step.cell);
  sheet::Ctx ctx = sheet::Ctx::for_cell(scratch.sheet, sheet_names, step.cell.sheet,
                                        value::CellPos{step.cell.col, step.cell.row}, clock);
  ctx.delta = step.delta;
  ctx.env = &scratch.env;
  ctx.entry = step.entry;
  return ctx;
}

void Model::place(std::uint32_t i, inhouse::Scratch& scratch, std::optional<std::string> refusal, Value v,
                  std::uint32_t generation) const {
  const value::CellId& cell = steps[i].cell;
  if (!scratch.stamps.empty()) scratch.stamps[i] = generation;
  if (refusal) {
    // The reason goes beside the value: the store holds only the refused error.
    inhouse::Scratch::Held& h = scratch.held[i];
    h.generation = generation;
    h.computed.refusal = std::move(refusal);
    h.computed.value = v;
    h.computed.cell = cell;
  } else if (!scratch.held.empty()) {
    // An outcome kept from earlier in this run (read before the step ran) no longer holds.
    if (const auto it = scratch.held.find(i); it != scratch.held.end()) it->second.generation = 0;
  }
  if (fast && scratch.sheet.slots() == fast->slots.get())
    scratch.sheet.set_slot(fast->step_slot[i], std::move(v));
  else
    scratch.sheet.set(cell.sheet, cell.col, cell.row, std::move(v));
}

std::optional<double> Model::general_number(const Step& step, const lowered::Node& node, inhouse::Scratch& scratch,
                                            std::optional<double> clock) const {
  value::check_stop();
  // Out of eval_fast's frame: a context is made only for the subtrees that need one.
  const sheet::Ctx ctx = prepare(step, scratch, clock);
  const auto v = eval::eval_formula_operator(node, ctx, false);
  if (!v) return std::nullopt;
  const double* x = v->as<double>();
  if (!x) return std::nullopt;
  return *x;
}

bool Model::eval_fast(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                      std::uint32_t generation) const {
  // A program touches the environment only through the subtrees it hands to the general
  // evaluator, and those start the step (its draw counters) as every general step does.
  const auto general = [&](const lowered::Node& node) { return general_number(steps[i], node, scratch, clock); };
  double x = 0;
  if (!fast::run(*fast, i, scratch.sheet, general, x)) return false;
  scratch.sheet.set_slot_number(fast->step_slot[i], x);
  if (!scratch.stamps.empty()) scratch.stamps[i] = generation;
  return true;
}

void Model::eval_step(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                      std::uint32_t generation) const {
  if (fast && fast->begin[i] != fast::Programs::kNone && scratch.sheet.slots() == fast->slots.get() &&
      eval_fast(i, scratch, clock, generation))
    return;
  eval_general(i, scratch, clock, generation);
}

void Model::eval_general(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                         std::uint32_t generation) const {
  value::check_stop();
  const Step& step = steps[i];
  const value::CellId& at = step.cell;
  const sheet::Ctx ctx = prepare(step, scratch, clock);
  // Every read of the cell store notes a refusal it meets; a step that met one is refused
  // with it, whatever its formula made of the value (an error caught, skipped or tested).
  scratch.sheet.take_refused_read();

  if (!step.spill) {
    auto out = eval::eval_formula_shaped(step.tree->root, ctx, step.shaped);
    const auto met = scratch.sheet.take_refused_read();
    if (!out) return place(i, scratch, std::move(out.error().reason), refused_at(at), generation);
    Value v = met && !value::is_refusal(*out) ? Value::error(*met) : placed(*out, at);
    auto poison = result::caught_poison(v);
    return place(i, scratch, std::move(poison), std::move(v), generation);
  }

  const spill::Extent extent = *step.spill;
  if (!extent.placeable)
    return place(i, scratch,
                 fmt::format("the file records a {}x{} spill, beyond what this engine places at once", extent.rows,
                             extent.columns),
                 refused_at(at), generation);

  auto out = eval_array::array_result(step.tree->root, ctx, false);
  const auto met = scratch.sheet.take_refused_read();
  if (out && met) {
    // The whole block stands on a refused cell: every cell of it is refused with that cell.
    const Value refused = Value::error(*met);
    fill_block(scratch.sheet, at, extent, refused);
    return place(i, scratch, result::caught_poison(refused), refused, generation);
  }

  if (extent.rows != 0 || extent.columns != 0) {
    const auto fill = [&](const Value& v) { fill_block(scratch.sheet, at, extent, v); };
    if (!out) {
      fill(refused_at(at));
      return place(i, scratch, std::move(out.error().reason), refused_at(at), generation);
    }
    value::Array array = std::move(*out);
    if (step.entry == engine_core::entry::Entry::Cse) array = spill::legacy_fit(array, extent.rows, extent.columns);
    // A result over whole columns or rows spills its whole shape.
    if (array.full_rows() != extent.rows || array.full_columns() != extent.columns) {
      fill(refused_at(at));
      return place(i, scratch,
                   fmt::format("spill extent changed: the file recorded a {}x{} spill, this run computed {}x{}",
                               extent.rows, extent.columns, array.full_rows(), array.full_columns()),
                   refused_at(at), generation);
    }
    for (std::uint32_t r = 0; r < extent.rows; ++r)
      for (std::uint32_t c = 0; c < extent.columns; ++c)
        if (r != 0 || c != 0) scratch.sheet.set(at.sheet, at.col + c, at.row + r, placed(array.at(r, c), at));
    Value top = placed(array.at(0, 0), at);
    auto poison = result::caught_poison(top);
    return place(i, scratch, std::move(poison), std::move(top), generation);
  }

  // The file records the spill as blocked: only the anchor is written.
  if (!out) return place(i, scratch, std::move(out.error().reason), refused_at(at), generation);
  if (out->full_rows() == 1 && out->full_columns() == 1)
    return place(i, scratch, std::string("the file records this spill as blocked, but the result is a single value"),
                 refused_at(at), generation);
  bool blocked = false;
  for (std::uint64_t r = 0; r < out->full_rows() && !blocked; ++r)
    for (std::uint64_t c = 0; c < out->full_columns() && !blocked; ++c) {
      if (r == 0 && c == 0) continue;
      const std::uint64_t col = at.col + c;
      const std::uint64_t row = at.row + r;
      // A block that leaves the grid cannot spill either.
      if (col >= engine_core::reference::kColumns || row >= engine_core::reference::kRows) {
        blocked = true;
        break;
      }
      const value::CellId cell{static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), at.sheet};
      blocked =
          step_index.contains(cell) || scratch.sheet.get(cell.sheet, cell.col, cell.row).kind() != Value::Kind::Empty;
    }
  if (blocked)
    return place(i, scratch, std::nullopt, Value::error(ExcelError::of(ErrorValue::Spill).at(at.col, at.row, at.sheet)),
                 generation);
  return place(i, scratch,
               std::string("the file records this spill as blocked, but its extent is free — a stale save, or an "
                           "extent we compute differently"),
               refused_at(at), generation);
}

template <class Visit>
void Model::for_each_step_holding(const value::Area& a, std::vector<std::uint32_t>& scratch, Visit&& visit) const {
  for_each_step_in(a, steps, step_index, scratch, visit);
  // A cell of a block another step spills into is that step's to write.
  for (const std::uint32_t t : spill_steps) {
    const value::CellId& c = steps[t].cell;
    if (c.sheet != a.sheet || a.contains(c.col, c.row)) continue;
    const std::uint64_t last_col = std::uint64_t{c.col} + steps[t].spill->columns - 1;
    const std::uint64_t last_row = std::uint64_t{c.row} + steps[t].spill->rows - 1;
    if (c.col <= a.last_col && last_col >= a.first_col && c.row <= a.last_row && last_row >= a.first_row) visit(t);
  }
}

void Model::refuse_cycle(std::uint32_t i, inhouse::Scratch& scratch, std::uint32_t generation) const {
  scratch.resolution.circular.push_back(i);
  const Step& step = steps[i];
  // The block the file recorded holds the refusal, as after any other refusal of its anchor.
  // Left alone it would show what an earlier trial spilled there (or, in a new scratch,
  // nothing), and a formula reading it would compute from a refused cell.
  if (step.spill && step.spill->placeable) fill_block(scratch.sheet, step.cell, *step.spill, refused_at(step.cell));
  place(i, scratch, std::string(kCycle), refused_at(step.cell), generation);
}

bool Model::dynamic_areas(std::uint32_t i, inhouse::Scratch& scratch, std::optional<double> clock,
                          std::vector<value::Area>& areas) const {
  const Step& step = steps[i];
  const sheet::Ctx ctx = prepare(step, scratch, clock);
  return eval_reference::dynamic_areas(step.tree->root, ctx, areas, step.lazy_reads);
}

void Model::start_resolving(std::uint32_t i, inhouse::Scratch& scratch, std::uint32_t stamp) const {
  scratch.stamps[i] = stamp;
  (void)forget_outcome(i, scratch);
}

bool Model::forget_outcome(std::uint32_t i, inhouse::Scratch& scratch) const {
  // What the cell holds until the step is computed or refused in this run is the last trial's
  // outcome, or nothing in a new scratch. An area found from it (a range trimmed to the cells
  // that hold values, an OFFSET moved by it) would differ between the two; it reads as a cell
  // not computed yet in every run.
  const Step& step = steps[i];
  const value::CellId& at = step.cell;
  const std::uint32_t rows = step.spill && step.spill->placeable ? step.spill->rows : 1;
  const std::uint32_t columns = step.spill && step.spill->placeable ? step.spill->columns : 1;
  bool held = false;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) held = scratch.sheet.forget(at.sheet, at.col + c, at.row + r) || held;
  return held;
}

bool Model::resolve_dynamic_reads(std::uint32_t s, inhouse::Scratch& scratch, std::optional<double> clock,
                                  std::uint32_t generation) const {
  // Each frame resolves one step's dynamic reads; a step met on the way whose own dynamic
  // reads are outstanding opens a frame above it instead of a nested call. A frame's part of
  // the pending stack lies above its parent's, and the step that opened it stays on top of
  // the parent's part until the frame is done.
  auto& res = scratch.resolution;
  auto& stamps = scratch.stamps;
  if (res.expanded_by.size() != steps.size()) res.expanded_by.assign(steps.size(), 0);
  res.frames.clear();
  res.pending.clear();
  res.aside.clear();
  res.done = 0;
  const auto compute = [&](std::uint32_t step) {
    eval_step(step, scratch, clock, generation);
    ++res.done;
  };
  const auto refuse = [&](std::uint32_t step) {
    refuse_cycle(step, scratch, generation);
    ++res.done;
  };

  // Calls `reach` with every step not computed in this run that holds a cell of one of the
  // areas.
  const auto each_step_to_compute = [&](value::FnRef<void(std::uint32_t)> reach) {
    for (const value::Area& a : res.areas)
      for_each_step_holding(a, res.collected, [&](std::uint32_t t) {
        if (stamps[t] != generation) reach(t);
      });
  };
  const auto discover = [&](std::uint32_t step) {
    // The areas are found from what this run has computed alone: a step not computed yet
    // whose cell they reach still holds the last trial's outcome, which is forgotten, and the
    // areas are found again without it. Else a new scratch and one that ran before would find
    // different areas, and meet different cycles in them before those steps are computed.
    // Pushed in area order, row by row: the first cell read is looked at last. A step is
    // computed first, or met in a cycle when it is this step's own: unordered, the read would
    // see an earlier trial's value, or nothing in a new scratch.
    // Areas that no cell's value moves are found once: forgetting changes nothing in them.
    const std::size_t base = res.pending.size();
    for (bool forgot = true; forgot;) {
      res.pending.resize(base);
      res.areas.clear();
      dynamic_areas(step, scratch, clock, res.areas);
      forgot = false;
      each_step_to_compute([&](std::uint32_t t) {
        forgot = forget_outcome(t, scratch) || forgot;
        res.pending.push_back(t);
      });
      forgot = forgot && !(!steps[step].lazy_reads && eval_reference::areas_fixed(steps[step].tree->root));
    }
  };
  // A read of `t`, a step being resolved further out, closes a cycle through the frames from
  // the one t opened, or the one above where t waits for its precedents, up to the current
  // one: their openers are refused as circular. A frame below is not in the cycle: its opener
  // reads a refused cell. Refused too, it would answer by the order the cells were met in,
  // which the areas a run finds may change from one run to the next. True when t opened a
  // frame still open.
  const auto close_cycle = [&](std::uint32_t t) {
    std::size_t from = 0;
    bool opener = false;
    for (std::size_t k = res.frames.size(); k-- > 0;) {
      if (res.frames[k].step == t) {
        from = k;
        opener = true;
        break;
      }
      if (res.expanded_by[t] == res.frames[k].token) {
        from = k + 1;
        break;
      }
    }
    for (std::size_t k = from; k < res.frames.size(); ++k) res.frames[k].cycle = true;
    return opener;
  };
  const auto open = [&](std::uint32_t step) {
    const std::size_t base = res.pending.size();
    discover(step);
    res.frames.push_back(inhouse::Scratch::Frame{step, ++res.next_token, base, res.done, res.aside.size(), false, false});
  };
  // A read that would close a cycle, met before the frame's areas are found from the values
  // of the cells they depend on, is put aside, and so is every step waiting for it: the area
  // it was met in may have been found from a cell not computed yet (an OFFSET moved by a cell
  // the run has not reached), and the cycle would not be there once that cell is computed.
  const auto put_aside = [&](std::uint32_t q) {
    if (stamps[q] != kInProgress || res.expanded_by[q] == res.frames.back().token) start_resolving(q, scratch, kAside);
    res.aside.push_back(q);
  };
  // A step put aside goes back to be resolved: unstamped, and no longer counted as expanded.
  const auto unstamp_aside = [&](std::uint32_t q) {
    if (stamps[q] != kAside) return;
    stamps[q] = 0;
    res.expanded_by[q] = 0;
  };
  const auto take_back = [&](inhouse::Scratch::Frame& frame) {
    for (std::size_t k = frame.put_aside; k < res.aside.size(); ++k) unstamp_aside(res.aside[k]);
  };

  open(s);
  for (;;) {
    inhouse::Scratch::Frame& frame = res.frames.back();
    if (res.pending.size() == frame.base) {
      if (frame.seen != res.done) {
        // The areas were found before the cells just computed held this run's values. An area
        // found from what they hold (a range to an area trimmed to the cells OFFSET's area
        // holds, an OFFSET moved by a cell another OFFSET picks) is found again, until finding
        // leaves nothing new to compute: else a new scratch stops short of cells not yet
        // written, and one that ran before reads where the last trial pointed. A frame already
        // found in a cycle looks again too: its opener is refused either way, but a cell its
        // areas reach only now is in the cycle, and not looking would leave it so only after a
        // trial that had written those cells.
        frame.seen = res.done;
        frame.settled = false;
        take_back(frame);
        res.aside.resize(frame.put_aside);
        discover(frame.step);
        continue;
      }
      if (res.aside.size() > frame.put_aside) {
        // Nothing was computed since the areas were found: they stand. The reads put aside
        // are resolved now, in the order they were met.
        take_back(frame);
        frame.settled = true;
        res.pending.insert(res.pending.end(), res.aside.rbegin(),
                           res.aside.rend() - static_cast<std::ptrdiff_t>(frame.put_aside));
        res.aside.resize(frame.put_aside);
        continue;
      }
      const bool cycle = frame.cycle;
      const std::uint32_t opener = frame.step;
      res.frames.pop_back();
      if (res.frames.empty()) return cycle;
      // The opener is the top of its parent's part.
      if (cycle) {
        refuse(opener);
      } else {
        compute(opener);
      }
      res.pending.pop_back();
      continue;
    }
    const std::uint32_t q = res.pending.back();
    if (stamps[q] == generation) {
      res.pending.pop_back();
      continue;
    }
    const bool expanded = res.expanded_by[q] == frame.token;
    if ((stamps[q] == kAside || (stamps[q] == kInProgress && !expanded)) && !frame.settled) {
      // A read of a step put aside waits for it like a read that would close a cycle.
      put_aside(q);
      res.pending.pop_back();
      continue;
    }
    // As for a precedent below: a settled frame resolves a step another frame put aside.
    unstamp_aside(q);
    if (stamps[q] == kInProgress && !expanded) {
      // Being resolved further out: q reads itself. A step whose frame is still open stays in
      // progress until the frame ends, refused then: every step of the frame that reads it is
      // in the cycle too, which a refusal written now would hide from them.
      if (!close_cycle(q)) refuse(q);
      res.pending.pop_back();
      continue;
    }
    res.collected.clear();
    bool loop = false;
    bool waits = false;
    for_each_precedent_step(steps[q], [&](std::uint32_t t) {
      if (stamps[t] == generation) return;
      const bool outer = stamps[t] == kInProgress && res.expanded_by[t] != frame.token;
      if (!frame.settled && (outer || stamps[t] == kAside)) {
        waits = true;
      } else if (outer) {
        if (!loop) close_cycle(t);
        loop = true;
      } else {
        // A settled frame waits no longer: a step another frame put aside is resolved here.
        unstamp_aside(t);
        res.collected.push_back(t);
      }
    });
    if (waits && !loop) {
      put_aside(q);
      res.pending.pop_back();
      continue;
    }
    if (loop) {
      refuse(q);
      res.pending.pop_back();
      continue;
    }
    if (!res.collected.empty()) {
      start_resolving(q, scratch);
      res.expanded_by[q] = frame.token;
      res.pending.insert(res.pending.end(), res.collected.begin(), res.collected.end());
      continue;
    }
    if (steps[q].dynamic_reads) {
      if (!expanded) start_resolving(q, scratch);
      open(q);  // `frame` is not used past this point
      continue;
    }
    compute(q);
    res.pending.pop_back();
  }
}

void Model::name_cycles(inhouse::Scratch& scratch, std::optional<double> clock, std::uint32_t generation) const {
  // The search refuses as circular the steps whose frames a read closed; a step still waiting
  // in one of them when it closed is computed afterwards, from a circular cell's refusal, and
  // reads as depending on it though it is on the loop too. The loops are found here among the
  // refused cells the circular ones read, from what each reads once the run is over.
  auto& w = scratch.loops;
  const auto refusal = [&](std::uint32_t t) -> std::string* {
    const auto it = scratch.held.find(t);
    if (it == scratch.held.end() || it->second.generation != generation || !it->second.computed.refusal) return nullptr;
    return &*it->second.computed.refusal;
  };
  if (w.local.size() != steps.size()) w.local.assign(steps.size(), 0);
  w.nodes.clear();
  w.edges.clear();
  const auto reach = [&](std::uint32_t t) {
    if (w.local[t] == 0) {
      w.nodes.push_back(t);
      w.local[t] = static_cast<std::uint32_t>(w.nodes.size());
    }
    return w.local[t] - 1;
  };
  for (const std::uint32_t c : scratch.resolution.circular) reach(c);
  for (std::uint32_t n = 0; n < w.nodes.size(); ++n) {
    const std::uint32_t q = w.nodes[n];
    const auto read = [&](std::uint32_t t) {
      if (refusal(t)) w.edges.emplace_back(n, reach(t));
    };
    for_each_precedent_step(steps[q], read);
    if (!steps[q].dynamic_reads) continue;
    // The areas are found as the search finds them, without what the cell itself holds: the
    // run had not written it when it looked, and a range trimmed to the cells that hold values
    // would otherwise reach further once the cell holds its own refusal.
    const value::CellId& at = steps[q].cell;
    const std::uint32_t rows = steps[q].spill && steps[q].spill->placeable ? steps[q].spill->rows : 1;
    const std::uint32_t columns = steps[q].spill && steps[q].spill->placeable ? steps[q].spill->columns : 1;
    std::vector<Value> kept;
    kept.reserve(std::size_t{rows} * columns);
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < columns; ++c) kept.push_back(scratch.sheet.stored(at.sheet, at.col + c, at.row + r));
    (void)forget_outcome(q, scratch);
    w.areas.clear();
    dynamic_areas(q, scratch, clock, w.areas);
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < columns; ++c)
        if (Value& v = kept[std::size_t{r} * columns + c]; v.kind() != Value::Kind::Empty)
          scratch.sheet.set(at.sheet, at.col + c, at.row + r, std::move(v));
    for (const value::Area& a : w.areas) for_each_step_holding(a, w.collected, read);
  }
  // Finding the areas read cells, refused ones among them: the note is no step's.
  scratch.sheet.take_refused_read();

  // Each node's reads, together.
  const auto count = static_cast<std::uint32_t>(w.nodes.size());
  w.first.assign(count + 1, 0);
  for (const auto& [from, to] : w.edges) ++w.first[from + 1];
  for (std::uint32_t n = 0; n < count; ++n) w.first[n + 1] += w.first[n];
  w.reads.resize(w.edges.size());
  w.walk.assign(w.first.begin(), w.first.end() - 1);
  for (const auto& [from, to] : w.edges) w.reads[w.walk[from]++] = to;

  // The groups in which each cell reaches every other (Tarjan's, without recursion: a loop
  // may be as long as the model).
  constexpr std::uint32_t kUnseen = 0;
  w.index.assign(count, kUnseen);
  w.low.assign(count, 0);
  w.on_stack.assign(count, false);
  w.stack.clear();
  w.walk.clear();
  auto& next = w.next;
  next.assign(count, 0);
  std::uint32_t counter = 0;
  const auto rename = [&](std::uint32_t n) {
    std::string* r = refusal(w.nodes[n]);
    if (r && r->starts_with("depends on ")) *r = kCycle;
  };
  for (std::uint32_t root = 0; root < count; ++root) {
    if (w.index[root] != kUnseen) continue;
    const auto enter = [&](std::uint32_t n) {
      w.index[n] = w.low[n] = ++counter;
      next[n] = w.first[n];
      w.stack.push_back(n);
      w.on_stack[n] = true;
      w.walk.push_back(n);
    };
    enter(root);
    while (!w.walk.empty()) {
      const std::uint32_t n = w.walk.back();
      if (next[n] < w.first[n + 1]) {
        const std::uint32_t m = w.reads[next[n]++];
        if (w.index[m] == kUnseen)
          enter(m);
        else if (w.on_stack[m])
          w.low[n] = std::min(w.low[n], w.index[m]);
        continue;
      }
      w.walk.pop_back();
      if (!w.walk.empty()) w.low[w.walk.back()] = std::min(w.low[w.walk.back()], w.low[n]);
      if (w.low[n] != w.index[n]) continue;
      // n heads a group: a group of one is a loop only when the cell reads itself.
      const bool alone = w.stack.back() == n;
      bool loop = !alone;
      if (alone)
        for (std::uint32_t k = w.first[n]; k < w.first[n + 1] && !loop; ++k) loop = w.reads[k] == n;
      for (;;) {
        const std::uint32_t m = w.stack.back();
        w.stack.pop_back();
        w.on_stack[m] = false;
        if (loop) rename(m);
        if (m == n) break;
      }
    }
  }
  for (const std::uint32_t t : w.nodes) w.local[t] = 0;
}

void Model::run_into(inhouse::Scratch& scratch, std::optional<double> clock) const {
  scratch.stopped = false;
  const value::WatchStop watch(scratch.stop);
  try {
    run_steps(scratch, clock);
  } catch (const value::Stopped&) {
    scratch.stopped = true;
    // Steps left in progress or put aside, memos and outcomes of the run cut short must not
    // count in the next one: it starts as after the generation counter wrapped.
    scratch.generation = kAside - 1;
  }
}

void Model::run_steps(inhouse::Scratch& scratch, std::optional<double> clock) const {
  if (!clock) clock = scratch.env.volatiles.clock;
  std::uint32_t generation = 0;
  if (scratch.generation >= kAside - 1) {
    // Old generation numbers come again: every stamp and memo is forgotten.
    generation = 1;
    std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
    for (auto& [step, h] : scratch.held) h.generation = 0;
    scratch.env.forget_memos();
  } else {
    generation = scratch.generation + 1;
  }
  scratch.generation = generation;
  scratch.env.start_run(generation);

  auto& stamps = scratch.stamps;
  // Steps with programs read no dynamic references: they are tried first, from dense arrays.
  const fast::Programs* programs = fast && scratch.sheet.slots() == fast->slots.get() ? fast.get() : nullptr;
  if (programs && !programs->dynamic) {
    // No step is computed ahead of its turn: runs of steps with programs go in one loop, and
    // a step without one, or whose program gives way, the general way between them.
    const auto general = [&](std::uint32_t i, const lowered::Node& node) {
      return general_number(steps[i], node, scratch, clock);
    };
    const auto n = static_cast<std::uint32_t>(steps.size());
    const bool bound = programs->bound();
    for (std::uint32_t i = 0; i < n; ++i) {
      i = fast::run_steps(*programs, i, bound, scratch.sheet, general);
      if (i < n) eval_general(i, scratch, clock, generation);
    }
    return;
  }
  if (stamps.size() != steps.size()) stamps.assign(steps.size(), 0);
  scratch.resolution.circular.clear();
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    if (stamps[i] == generation) continue;
    if (programs && programs->begin[i] != fast::Programs::kNone) {
      if (!eval_fast(i, scratch, clock, generation)) eval_general(i, scratch, clock, generation);
    } else if (!steps[i].dynamic_reads) {
      eval_general(i, scratch, clock, generation);
    } else if (stamps[i] == kInProgress) {
      refuse_cycle(i, scratch, generation);
    } else {
      start_resolving(i, scratch);
      if (resolve_dynamic_reads(i, scratch, clock, generation))
        refuse_cycle(i, scratch, generation);
      else
        eval_step(i, scratch, clock, generation);
    }
  }
  if (!scratch.resolution.circular.empty()) name_cycles(scratch, clock, generation);
}

}  // namespace calc::model

namespace calc::model::result {

engine_core::preflight::Observed observed_value(const Value& v) {
  using engine_core::preflight::Observed;
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return Observed::empty();
    case Value::Kind::Number: return Observed::number(*v.as<double>());
    case Value::Kind::Text: return Observed::text(v.as<value::Text>()->str());
    case Value::Kind::Logical: return Observed::boolean(*v.as<bool>());
    case Value::Kind::Error: return Observed::error(std::string(v.as<ExcelError>()->text()));
  }
  return Observed::empty();
}

Reading observed(const Computed& computed) {
  if (computed.refusal) return tl::make_unexpected(*computed.refusal);
  return observed_value(computed.value);
}

std::optional<std::string> caught_poison(const Value& v) {
  const auto* e = v.as<ExcelError>();
  if (!e || e->detail != value::kNeedsInput) return std::nullopt;
  if (!e->has_origin()) return std::string("depends on a refused cell");
  return fmt::format("depends on refused cell {}{}", engine_core::reference::index_to_col(e->origin_col),
                     std::uint64_t{e->origin_row} + 1);
}

}  // namespace calc::model::result
