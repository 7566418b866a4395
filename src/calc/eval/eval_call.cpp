/*
 * Reduces a lowered node to one value. An operand enters through `eval_in`, which settles
 * references, bound names and calls that may bring arrays, and leaves the rest to `eval_scalar`;
 * that switches on the expression kind and sends the children of operators and groups back through
 * `eval_in`. Calls pass `call_value` first, then `call_scalar`, and end in `registry_call` unless
 * an earlier case answers. Two kinds of failure stay apart: a spreadsheet error is an ordinary
 * `Value` that operators receive, while a refusal is the unexpected side of `Outcome` and ends the
 * evaluation at once.
 */
#include "calc/eval/eval_call.h"

#include <utility>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"

namespace calc::eval_call {

namespace ast = engine_core::ast;
using lowered::Node;
using sheet::Ctx;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

// Outside an array formula the operand is reduced against the formula cell. Inside one there is no
// such reduction: an array gives its first value and a reference must be a single cell, so a name
// bound to A1:A3 leaves the switch and answers #VALUE!, as a union does.
eval::Outcome<Value> bound_name_value(const Node& node, const Ctx& ctx) {
  auto op = eval_reference::eval_operand(node, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  const value::Sheets& cells = functions::cells_of(ctx);
  if (!ctx.in_array_formula()) return op->single_at(cells, ctx.cell);
  switch (op->kind()) {
    case Operand::Kind::Scalar: return op->as<Operand::Scalar>()->value;
    case Operand::Kind::Array: return op->as<value::Array>()->first();
    case Operand::Kind::Reference:
      if (op->as<Operand::Reference>()->area.is_cell()) return op->top_left(cells);
      break;
    case Operand::Kind::Union: break;
  }
  return Value::error(ErrorValue::Value, value::kWrongKind);
}

// The order of the tests matters: each case takes the call away from those below it, and only a
// call that none of them claims is evaluated as a plain scalar call.
eval::Outcome<Value> call_value(const Node& node, const Ctx& ctx) {
  const lowered::CallInfo& info = *node.call;
  if (info.miscounted)
    if (auto answer = miscounted(node, ctx)) return std::move(*answer);
  if (info.is_let) return eval_lambda::with_let_scope_value(node, ctx);
  if (eval_lambda::is_bound_lambda(node, ctx)) return eval_lambda::apply_bound_lambda_value(node, ctx);
  // One value of an array result is read from a stack's pieces (`Array::top_left`): a
  // stack of whole columns is not laid out for it.
  if (info.applicator && !info.slices_reference) {
    // An empty optional means the applicator did not take the call, which then goes on to the
    // tests below; a refusal inside the optional is final.
    if (auto r = applicators::eval(node, ctx, true)) {
      if (!*r) return tl::make_unexpected(std::move(r->error()));
      return (*r)->top_left();
    }
  }
  // Tested before the array frontend, so these calls are not lifted element by element even when
  // an argument brings an array.
  if (info.collection_call == 1 || info.collection_call == 2) return registry_call(node, ctx);
  // Element-wise over arrays when an argument brings one where one value is expected.
  if (eval_array::call_uses_array_frontend(node, ctx)) {
    auto a = eval_array::eval_array_kept(node, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    return a->top_left();
  }
  return eval_scalar(node, ctx);
}

eval::Outcome<Value> external_refusal(const ast::External& ext) {
  if (const auto* book = ext.source.workbook())
    return eval::refuse(fmt::format("reference into {}, which is not open", book->file));
  return eval::refuse("reference into a workbook that is not open");
}

// Repeats the argument count test of `call_value` because `eval_scalar` can also be entered
// directly, without passing through it.
eval::Outcome<Value> call_scalar(const Node& node, const Ctx& ctx) {
  const lowered::CallInfo& info = *node.call;
  if (info.miscounted)
    if (auto answer = miscounted(node, ctx)) return std::move(*answer);
  if (info.returns_reference || info.slices_reference) {
    auto op = eval_reference::eval_operand(node, ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    // Two results are possible: a value, which is the answer as it stands, or an operand still to
    // be reduced against the formula cell.
    auto top = op->into_array_top_left();
    if (auto* v = std::get_if<Value>(&top)) return std::move(*v);
    return std::get<Operand>(top).reference_scalar_at(functions::cells_of(ctx), ctx.cell, ctx.in_array_formula());
  }
  if (info.is_isomitted) return eval_lambda::is_omitted(node, ctx);
  if (info.memo_slot) {
    auto op = eval_reference::memo_operand(node, ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    return functions::scalar(*op, ctx);
  }
  return registry_call(node, ctx);
}

}  // namespace

// Nothing means that evaluation should go on. A name bound to a lambda hides the function of the
// same name, so that function's argument count does not apply to it.
std::optional<eval::Outcome<Value>> miscounted(const Node& call, const Ctx& ctx) {
  if (!call.call || !call.call->miscounted) return std::nullopt;
  if (call.hint && eval_lambda::is_bound_lambda(call, ctx)) return std::nullopt;
  return functions::answer_before_arguments(*call.call, ctx);
}

// Arguments are handed over unevaluated: the function asks for argument i through `operand`, in a
// context of its choosing. `args` points into `node` and at the local callback, so it must not
// outlive this call.
eval::Outcome<Value> registry_call(const Node& node, const Ctx& ctx) {
  const bool kept = node.call->reads_stacks;
  const auto operand = [&node, kept](std::size_t i, const Ctx& c) {
    return kept ? eval_reference::eval_operand_kept(node.children[i], c) : eval_reference::eval_operand(node.children[i], c);
  };
  const functions::CallArgs args{node.children.data(), node.children.size(), operand, &node};
  return functions::call(*node.call, args, ctx);
}

eval::Outcome<Value> eval_in(const Node& node, const Ctx& ctx) {
  if (node.has(lowered::kTooDeep)) return eval::refuse(lowered::kTooDeepReason);
  switch (node.kind()) {
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range: {
      auto op = eval_reference::eval_operand(node, ctx);
      if (!op) return tl::make_unexpected(std::move(op.error()));
      // An ordinary formula meets a multi-cell range in its own row or column; an array
      // formula cannot reduce it to one value.
      return op->reference_scalar_at(functions::cells_of(ctx), ctx.cell, ctx.in_array_formula());
    }
    case ast::Expr::Kind::Name: {
      // A name qualified with a sheet is not looked up among the bound names; like an unbound one,
      // it goes on to `eval_scalar`, which refuses it.
      if (node.expr->as<ast::Name>()->ref.sheet) break;
      auto bound = eval_lambda::bound_operand(node, ctx);
      if (!bound) return tl::make_unexpected(std::move(bound.error()));
      if (*bound) return bound_name_value(node, ctx);
      break;
    }
    case ast::Expr::Kind::Call: return call_value(node, ctx);
    default: break;
  }
  return eval_scalar(node, ctx);
}

// Expects references and bound names to have been settled by `eval_in`. The depth test is repeated
// for callers that enter here directly.
eval::Outcome<Value> eval_scalar(const Node& node, const Ctx& ctx) {
  if (node.has(lowered::kTooDeep)) return eval::refuse(lowered::kTooDeepReason);
  const ast::Expr& e = *node.expr;
  switch (e.kind()) {
    case ast::Expr::Kind::Number: return Value::number(quirks::parse_precision(e.as<ast::Number>()->value));
    case ast::Expr::Kind::Text: return node.text ? Value::text(*node.text) : Value::text(e.as<ast::Text>()->value);
    case ast::Expr::Kind::Bool: return Value::logical(e.as<ast::Bool>()->value);
    case ast::Expr::Kind::Error: return Value::error(e.as<ast::Error>()->value);
    // `eval_in` reduces cells and ranges itself, so only a reference passed here directly answers
    // #REF!.
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range: return Value::error(ErrorValue::Ref, value::kBareReference);
    case ast::Expr::Kind::Name: {
      std::string text = "defined name ";
      e.as<ast::Name>()->ref.fmt(text);
      return eval::refuse(std::move(text));
    }
    case ast::Expr::Kind::Structured: {
      std::string text = "structured reference ";
      e.as<ast::Structured>()->ref.fmt(text);
      return eval::refuse(std::move(text));
    }
    case ast::Expr::Kind::External: return external_refusal(*e.as<ast::External>());
    case ast::Expr::Kind::Span3D: {
      const auto& span = *e.as<ast::Span3D>();
      return eval::refuse(fmt::format("3-D reference across {}:{}", span.first, span.last));
    }
    // Goes back through `eval_in`, so that a parenthesised range such as (A1:A3) still meets the
    // formula cell instead of answering #REF!.
    case ast::Expr::Kind::Group: return eval_in(node.children[0], ctx);
    case ast::Expr::Kind::Unary: {
      auto v = eval_in(node.children[0], ctx);
      if (!v) return v;
      return eval_operator::unary_at(e.as<ast::Unary>()->op, *v, ctx);
    }
    // A refusal on the left returns before the right side is evaluated. An error value does not:
    // in #N/A+1 both sides are evaluated and `binary_at` decides the result.
    case ast::Expr::Kind::Binary: {
      auto left = eval_in(node.children[0], ctx);
      if (!left) return left;
      auto right = eval_in(node.children[1], ctx);
      if (!right) return right;
      return eval_operator::binary_at(e.as<ast::Binary>()->op, *left, *right, ctx, false);
    }
    case ast::Expr::Kind::Percent: {
      auto v = eval_in(node.children[0], ctx);
      if (!v) return v;
      return eval_operator::percent_at(*v, ctx);
    }
    case ast::Expr::Kind::Call: return call_scalar(node, ctx);
    case ast::Expr::Kind::Apply: return eval_lambda::apply_expr_value(node, ctx);
    case ast::Expr::Kind::Array: return eval::refuse("array literal");
    case ast::Expr::Kind::Missing: return Value();
  }
  return Value();
}

}  // namespace calc::eval_call
