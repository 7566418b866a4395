#include "calc/eval/eval.h"

#include <fmt/format.h>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"

namespace calc::eval {

namespace ast = engine_core::ast;
using lowered::Node;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

constexpr std::uint8_t kSwitch = 3;

// A formula's reference result meets the formula cell by implicit intersection when the
// reference is written in it or made by a function that hands references on.
bool intersects_result(const Node& n) {
  if (n.kind() == ast::Expr::Kind::Cell || n.kind() == ast::Expr::Kind::Range) return true;
  if (!n.call) return false;
  const lowered::CallInfo& c = *n.call;
  return c.is_let || c.returns_reference || c.slices_reference || c.operand_call == kSwitch;
}

Value reduced(const Operand& op, const sheet::Ctx& ctx) {
  const value::Sheets& cells = functions::cells_of(ctx);
  switch (op.kind()) {
    case Operand::Kind::Scalar: return op.as<Operand::Scalar>()->value;
    case Operand::Kind::Array: return op.as<value::Array>()->top_left();
    case Operand::Kind::Reference:
      if (op.as<Operand::Reference>()->area.is_cell()) return op.top_left(cells);
      break;
    case Operand::Kind::Union: break;
  }
  return Value::error(ErrorValue::Value, value::kWrongKind);
}

Outcome<Value> binary(const Node& node, const sheet::Ctx& ctx, bool top) {
  auto left = eval_formula_operator(node.children[0], ctx, false);
  if (!left) return left;
  auto right = eval_formula_operator(node.children[1], ctx, false);
  if (!right) return right;
  const auto op = node.expr->as<ast::Binary>()->op;
  const bool final = top && (op == ast::BinOp::Add || op == ast::BinOp::Sub);
  return eval_operator::binary_at(op, *left, *right, ctx, final);
}

}  // namespace

Outcome<Value> eval_formula_shaped(const Node& root, const sheet::Ctx& ctx, bool shaped) {
  if (root.has(lowered::kTooDeep)) return refuse(lowered::kTooDeepReason);
  if (shaped || ctx.in_array_formula()) {
    // A shaped formula loses the top-level cancellation of its operator.
    auto a = eval_array::array_result(root, ctx, !shaped);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (ctx.entry == engine_core::entry::Entry::Dynamic && (a->full_rows() != 1 || a->full_columns() != 1))
      return refuse(
          fmt::format("dynamic array formula: the {}x{} result spills into neighbouring cells, which is not "
                      "implemented",
                      a->full_rows(), a->full_columns()));
    return a->top_left();
  }
  const Node& below = root.unwrapped();
  switch (below.kind()) {
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Binary:
    case ast::Expr::Kind::Percent: return eval_formula_operator(root, ctx, true);
    default: break;
  }
  // The formula's one value is read from a stack's pieces (`Array::top_left`):
  // laying out a stack of whole columns to read its first value costs their whole length.
  auto op = eval_reference::eval_operand_kept(root, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (intersects_result(below)) return op->single_at(functions::cells_of(ctx), ctx.cell);
  return reduced(*op, ctx);
}

Outcome<Value> eval_formula_operator(const Node& node, const sheet::Ctx& ctx, bool top) {
  if (node.has(lowered::kTooDeep)) return refuse(lowered::kTooDeepReason);
  switch (node.kind()) {
    case ast::Expr::Kind::Call:
      if (node.call && node.call->operand_call == kSwitch) {
        auto op = eval_reference::eval_operand(node, ctx);
        if (!op) return tl::make_unexpected(std::move(op.error()));
        return op->single_at(functions::cells_of(ctx), ctx.cell);
      }
      return eval_call::eval_in(node, ctx);
    case ast::Expr::Kind::Group: {
      // Parentheses clear the top-level flag of the operator they hold.
      const Node& inner = node.unwrapped();
      if (inner.kind() == ast::Expr::Kind::Binary) return binary(inner, ctx, false);
      return eval_formula_operator(inner, ctx, top);
    }
    case ast::Expr::Kind::Unary: {
      auto v = eval_formula_operator(node.children[0], ctx, false);
      if (!v) return v;
      if (node.expr->as<ast::Unary>()->op == ast::UnOp::Plus) return v->is_empty_kind() ? Value::empty_result() : *v;
      return eval_operator::binary_at(ast::BinOp::Sub, Value::number(0), *v, ctx, false);
    }
    case ast::Expr::Kind::Percent: {
      auto v = eval_formula_operator(node.children[0], ctx, false);
      if (!v) return v;
      return eval_operator::binary_at(ast::BinOp::Div, *v, Value::number(100), ctx, false);
    }
    case ast::Expr::Kind::Binary: return binary(node, ctx, top);
    default: return eval_call::eval_in(node, ctx);
  }
}

}  // namespace calc::eval
