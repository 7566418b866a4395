/*
 * Evaluates lowered formula nodes to operands, keeping cells and ranges as areas instead of
 * reading their values. Both public entry points lead to operand_of, which branches on the kind of
 * expression; calls go on to call_operand, and whatever has no special route ends in generic as an
 * array or a single value. The union and intersection operators at the end evaluate their own
 * arguments through eval_operand_kept, so the two namespaces call each other. Two kinds of failure
 * stay apart throughout: a refusal travels as the unexpected side of an Outcome, while a worksheet
 * error is a normal scalar operand.
 */
#include "calc/eval/eval_reference.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"

namespace calc::eval_reference {

namespace ast = engine_core::ast;
namespace reference = engine_core::reference;
using lowered::Node;
using sheet::Ctx;
using value::ErrorValue;

namespace {

// A worksheet error is a successful outcome holding an error value, so formulas around it can
// still handle it.
Operand error_operand(ErrorValue kind) { return Operand::scalar(Value::error(kind)); }

// A coordinate moved by the shared formula's offset; nothing when it leaves the grid.
std::optional<std::uint32_t> moved(std::uint32_t v, bool abs, std::int32_t by, std::uint32_t limit) {
  // Signed 64-bit arithmetic keeps a step below zero visible: a relative row 0 moved by -1 becomes
  // -1 and is rejected, where unsigned arithmetic would wrap. Coordinates count from 0, so the
  // limit itself is already outside.
  std::int64_t m = v;
  if (!abs) m += by;
  if (m < 0 || m >= static_cast<std::int64_t>(limit)) return std::nullopt;
  return static_cast<std::uint32_t>(m);
}

// The sheet of a reference node: the formula's own without a qualifier; with one, the
// resolution made at lowering for the formula's sheet, else a resolution now.
std::optional<sheet::SheetId> sheet_of(const Node& node, const std::optional<reference::SheetRef>& qualifier,
                                       const Ctx& ctx) {
  if (!qualifier) return ctx.sheet;
  // The stored resolution holds only for the sheet the formula was lowered on. When it applies and
  // is not Found, the sheet is missing and the caller answers #REF!.
  if (node.ref_state != lowered::RefSheet::Unresolved && node.formula_sheet == ctx.sheet) {
    if (node.ref_state == lowered::RefSheet::Found) return node.ref_sheet;
    return std::nullopt;
  }
  if (!ctx.names) return std::nullopt;
  return ctx.names->id_in(ctx.sheet, *qualifier);
}

Operand cell_reference(const Node& node, const ast::Cell& cell, const Ctx& ctx) {
  const reference::CellRef& r = cell.ref;
  const auto col = moved(r.col, r.abs_col, ctx.delta.cols, reference::kColumns);
  const auto row = moved(r.row, r.abs_row, ctx.delta.rows, reference::kRows);
  if (!col || !row) return error_operand(ErrorValue::Ref);
  const auto sheet = sheet_of(node, r.sheet, ctx);
  if (!sheet) return error_operand(ErrorValue::Ref);
  return Operand::reference(Area::cell(*col, *row, *sheet));
}

Operand range_reference(const Node& node, const ast::Range& range, const Ctx& ctx) {
  // The qualifier is taken from the start corner and the resulting sheet serves the whole range.
  const auto sheet = sheet_of(node, range.ref.start.sheet, ctx);
  if (!sheet) return error_operand(ErrorValue::Ref);
  const auto rect = ctx.delta.rect(range.ref);
  if (!rect) return error_operand(ErrorValue::Ref);
  // Whole columns and rows keep their whole extent; reading them stops at the used cells.
  return Operand::reference(Area{rect->first_col, rect->first_row, rect->last_col, rect->last_row, *sheet});
}

// LET, INDEX, IF and IFS hand on one of their argument's arrays: outside an array formula
// only its first value is a function's input.
eval::Outcome<Operand> handed_on(eval::Outcome<Operand> op, bool first_cell_input) {
  if (op) {
    // Only arrays are marked; references, scalars and refusals pass through unchanged.
    if (const auto* a = op->as<value::Array>()) {
      value::Array marked = *a;
      marked.passed_on = true;
      // Once set, the mark is kept, so an outer call that passes false cannot clear what an inner
      // one set.
      marked.first_cell_input = marked.first_cell_input || first_cell_input;
      *op = Operand::array(std::move(marked));
    }
  }
  return op;
}

bool is_isformula_of_one(const Node& node) { return node.call && node.call->is_isformula && node.children.size() == 1; }

// A node that is no reference and no special call: an array when it yields one here,
// otherwise its one value.
// `keep_stack`: a stack computed with its pieces kept (`value::Stacked`) is handed on as it
// is, for a binding that lays it out only where a reader needs it laid out.
eval::Outcome<Operand> generic(const Node& node, const Ctx& ctx, bool keep_stack = false) {
  // Whether the node becomes an array depends on the context as well as on the node, so the same
  // call can give an array in one place and one value in another.
  if (eval_array::lifts_to_array(node, ctx)) {
    auto a = keep_stack ? eval_array::eval_array_kept(node, ctx) : eval_array::eval_array(node, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    // A one-cell array normally collapses to its value. ISFORMULA with one argument in an
    // array-entered formula is the exception and stays an array.
    const bool keep = ctx.entry == engine_core::entry::Entry::Cse && is_isformula_of_one(node);
    if (a->one_cell() && !keep) return Operand::scalar(a->first());
    return Operand::array(std::move(*a));
  }
  auto v = eval_call::eval_scalar(node, ctx);
  if (!v) return tl::make_unexpected(std::move(v.error()));
  return Operand::scalar(std::move(*v));
}

eval::Outcome<Operand> scalar_of(eval::Outcome<Value> v) {
  if (!v) return tl::make_unexpected(std::move(v.error()));
  return Operand::scalar(std::move(*v));
}

eval::Outcome<Operand> mirr_operand(const Node& node, const Ctx& ctx) {
  // In an array context the call is evaluated as an array and a one-cell result is reduced to a
  // scalar; elsewhere the lazy form receives the unevaluated arguments.
  if (ctx.array_context) {
    auto a = eval_array::eval_array(node, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (a->one_cell()) return Operand::scalar(a->first());
    return Operand::array(std::move(*a));
  }
  return scalar_of(financial_extra_cashflow::mirr_lazy(node.children, ctx));
}

// The tests run in a fixed order and the first match answers, so moving one changes the result for
// a call that carries several flags. A test that also checks the argument count lets other counts
// fall through to later tests and at last to generic. The node must have its call information,
// which is dereferenced at once.
eval::Outcome<Operand> call_operand(const Node& node, const Ctx& ctx, bool keep) {
  const lowered::CallInfo& info = *node.call;
  const std::span<const Node> args = node.children;
  const std::size_t n = args.size();
  // A miscounted call may yield no answer here, and then it goes on through the tests below like
  // any other call.
  if (info.miscounted)
    if (auto answer = eval_call::miscounted(node, ctx)) return scalar_of(std::move(*answer));
  if (info.is_let)
    return handed_on(keep ? eval_lambda::with_let_scope_kept(node, ctx) : eval_lambda::with_let_scope(node, ctx), true);
  if (info.memo_slot) return memo_operand(node, ctx);
  if (info.reference_operator) return reference_union::operand(info.name, args, ctx);
  if (info.is_transpose) return applicator_shape::transpose_operand(node, ctx);
  if (info.slices_reference) return applicator_shape::slice_reference(node, ctx);
  // An applicator can decline by returning nothing, in which case the later tests get their turn;
  // a refusal ends the evaluation.
  if (info.applicator) {
    if (auto r = applicators::eval(node, ctx, keep)) {
      if (!*r) return tl::make_unexpected(std::move(r->error()));
      return Operand::built(**r);
    }
  }
  if (eval_lambda::is_bound_lambda(node, ctx)) return eval_lambda::apply_bound_lambda(node, ctx);
  if (info.is_index && n >= 2 && n <= 4) return handed_on(index_operand(args, ctx), true);
  // Passes false, unlike INDEX: the array is marked as passed on, but not as one of which only the
  // first value is a function's input. SWITCH below does the same.
  if (info.is_xlookup && n >= 3 && n <= 6) return handed_on(lookup_selection::xlookup(args, ctx), false);
  if (info.admits_arrays) return eval_array::admitted_operand(node, ctx);
  if (info.returns_reference) {
    auto placed = dynamic_area(info.name, args, ctx);
    if (!placed) return tl::make_unexpected(std::move(placed.error()));
    // An area stays a reference, so a caller can still use its position; the other alternative is
    // a value and becomes a scalar.
    if (const auto* a = std::get_if<Area>(&*placed)) return Operand::reference(*a);
    return Operand::scalar(std::get<Value>(std::move(*placed)));
  }
  // operand_call selects the conditional: 0 is CHOOSE, 1 is IF, 2 is IFERROR or IFNA and 3 is
  // SWITCH. IF receives the whole node, the others just their arguments.
  if (info.operand_call == 0) return lookup_selection::choose(args, ctx);
  if (info.operand_call == 1) return handed_on(if_operand(node, ctx), true);
  if (info.is_ifs && n >= 2) return handed_on(ifs_operand(args, ctx), true);
  if (info.operand_call == 2) return if_error_operand(info.name, args, ctx);
  if (info.operand_call == 3) return handed_on(logical::switch_result_operand(args, ctx), false);
  if (info.collection_call == 1) return scalar_of(statistical_mode::mode_lazy(info.name, args, ctx));
  if (info.collection_call == 2 && n == 3) return mirr_operand(node, ctx);
  if (info.is_rows_or_columns) return scalar_of(lookup_reference::rows_columns_lazy(info.name, args, ctx));
  return generic(node, ctx, keep);
}

eval::Outcome<Operand> operand_of(const Node& whole, const Ctx& ctx, bool keep) {
  // Tested before anything recurses into the node, so an expression nested too deeply is refused
  // without being walked.
  if (whole.has(lowered::kTooDeep)) return eval::refuse(lowered::kTooDeepReason);
  // Looked up with the node as it was given, before unwrapping. An operand already on offer is
  // returned without evaluating anything.
  if (const Operand* done = eval_array::offered_operand(whole, ctx)) return *done;
  const Node& node = whole.unwrapped();
  const ast::Expr& e = *node.expr;
  switch (e.kind()) {
    case ast::Expr::Kind::Cell: return cell_reference(node, *e.as<ast::Cell>(), ctx);
    case ast::Expr::Kind::Range: return range_reference(node, *e.as<ast::Range>(), ctx);
    case ast::Expr::Kind::Name: {
      const ast::NameRef& ref = e.as<ast::Name>()->ref;
      // Names bound by LET or LAMBDA carry no sheet, so a name with a qualifier skips the lookup
      // and is refused.
      if (!ref.sheet) {
        auto bound = keep ? eval_lambda::bound_operand_kept(node, ctx) : eval_lambda::bound_operand(node, ctx);
        if (!bound) return tl::make_unexpected(std::move(bound.error()));
        // Two layers are opened here: the outer one held a possible refusal, the inner one is
        // empty when no binding has this name.
        if (*bound) return std::move(**bound);
      }
      // Defined names are inlined before lowering: a name left here names nothing.
      std::string text = "defined name ";
      ref.fmt(text);
      return eval::refuse(std::move(text));
    }
    case ast::Expr::Kind::Call: return call_operand(node, ctx, keep);
    case ast::Expr::Kind::Apply: return handed_on(eval_lambda::apply_expr(node, ctx), true);
    case ast::Expr::Kind::Array: {
      // An array literal stays an array even with a single element, unlike the one-cell arrays
      // that generic reduces to a scalar.
      auto a = eval_array::array_literal(node, ctx);
      if (!a) return tl::make_unexpected(std::move(a.error()));
      return Operand::array(std::move(*a));
    }
    default: return generic(node, ctx, keep);
  }
}

}  // namespace

eval::Outcome<Operand> eval_operand(const Node& node, const Ctx& ctx) { return operand_of(node, ctx, false); }

eval::Outcome<Operand> eval_operand_kept(const Node& node, const Ctx& ctx) { return operand_of(node, ctx, true); }

eval::Outcome<Operand> memo_operand(const Node& call, const Ctx& ctx) {
  // Written in a formula without its expression, "_MEMO" is no function at all.
  if (call.children.size() < 2) return Operand::scalar(Value::error(ErrorValue::Name));
  // The slot is dereferenced without a test, so callers must know that it is set, as call_operand
  // does. The expression to store is the second child.
  const std::uint64_t slot = *call.call->memo_slot;
  // A slot must lie below memo_slots to be used: with 3 slots, slot 3 is out of range and a null
  // environment is passed on instead.
  volatiles::Env* env = ctx.env && slot < ctx.env->memo_slots ? ctx.env : nullptr;
  // The expression is evaluated with eval_operand, not the kept form, so a stack is not stored
  // with its pieces kept.
  return volatiles::memoised(env, slot, ctx.cells, [&] { return eval_operand(call.children[1], ctx); });
}

// Reads a fact computed from the tree alone; nothing is evaluated and no context is needed.
bool contains_applicator(const ast::Expr& tree) { return (lowered::tree_facts(tree) & lowered::kHasApplicator) != 0; }

bool root_builds_array(const ast::Expr& tree) { return (lowered::tree_facts(tree) & lowered::kRootBuildsArray) != 0; }

}  // namespace calc::eval_reference

namespace calc::reference_union {

using value::Area;
using value::ErrorValue;
using value::Operand;
using value::Value;

std::variant<std::vector<Area>, Value> areas_of(const Operand& operand) {
  if (const auto* r = operand.as<Operand::Reference>()) return std::vector<Area>{r->area};
  if (const auto* u = operand.as<Operand::Union>()) return u->areas;
  if (const auto* s = operand.as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
  return Value::error(ErrorValue::Value);
}

namespace {

// The caller chooses the error for an empty list: #NULL! for an intersection, #VALUE! for a union.
// A single area becomes a plain reference, so code that handles references needs no special case
// for a union of one.
Operand of_areas(std::vector<Area> areas, ErrorValue none) {
  if (areas.empty()) return Operand::scalar(Value::error(none));
  if (areas.size() == 1) return Operand::reference(areas.front());
  return Operand::union_of(std::move(areas));
}

eval::Outcome<Operand> intersect(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 2) return Operand::scalar(Value::error(ErrorValue::Value));
  std::vector<Area> sides[2];
  for (int i = 0; i < 2; ++i) {
    // An operand that is no reference is read only for its kind: a stack is not laid out.
    auto op = eval_reference::eval_operand_kept(args[i], ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    auto areas = areas_of(*op);
    // The left side is finished first, so its error is returned without evaluating the right side.
    if (auto* v = std::get_if<Value>(&areas)) return Operand::scalar(std::move(*v));
    sides[i] = std::get<std::vector<Area>>(std::move(areas));
  }
  std::vector<Area> out;
  // Each left area is paired with each right one, and overlaps are kept in that order without
  // merging, so a cell can appear more than once in the result.
  for (const Area& a : sides[0]) {
    for (const Area& b : sides[1]) {
      if (a.sheet != b.sheet) continue;
      // The larger of the first corners and the smaller of the last ones bound the overlap. A1:C3
      // with B2:D5 gives columns 1 to 2 and rows 1 to 2, which is B2:C3.
      const Area x{std::max(a.first_col, b.first_col), std::max(a.first_row, b.first_row),
                   std::min(a.last_col, b.last_col), std::min(a.last_row, b.last_row), a.sheet};
      // Corners are inclusive, so equal ones mean a one-cell overlap, while areas that do not meet
      // give a first corner beyond the last.
      if (x.first_col <= x.last_col && x.first_row <= x.last_row) out.push_back(x);
    }
  }
  return of_areas(std::move(out), ErrorValue::Null);
}

eval::Outcome<Operand> unite(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  std::vector<Area> out;
  std::optional<Value> first_error;
  for (const lowered::Node& arg : args) {
    auto op = eval_reference::eval_operand_kept(arg, ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    if (const auto* r = op->as<Operand::Reference>()) {
      out.push_back(r->area);
    } else if (const auto* u = op->as<Operand::Union>()) {
      // A nested union is flattened into the list in order. Repeated areas are kept, so (A1,A1)
      // has two.
      out.insert(out.end(), u->areas.begin(), u->areas.end());
    } else if (const auto* s = op->as<Operand::Scalar>(); s && s->value.is_error()) {
      // The loop goes on after an error, because a later argument can still end it with a refusal,
      // or with #VALUE! for an operand that is no reference.
      if (!first_error) first_error = s->value;
    } else {
      return Operand::scalar(Value::error(ErrorValue::Value));
    }
  }
  // The first error survives only when no area was found: (#REF!,#N/A) gives #REF!, but (A1,#REF!)
  // gives #VALUE!.
  if (first_error) return Operand::scalar(out.empty() ? *first_error : Value::error(ErrorValue::Value));
  return of_areas(std::move(out), ErrorValue::Value);
}

}  // namespace

eval::Outcome<Operand> operand(std::string_view name, std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  // Any name other than _INTERSECT is treated as a union, so a further reference operator would
  // need its own test here.
  if (name == "_INTERSECT") return intersect(args, ctx);
  return unite(args, ctx);
}

}  // namespace calc::reference_union
