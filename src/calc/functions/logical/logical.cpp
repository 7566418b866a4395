#include "calc/functions/logical/logical.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "calc/value/coerce.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "engine_core/reference/unicode.h"

namespace calc::logical {

namespace ast = engine_core::ast;
using lowered::Node;
using sheet::Ctx;
using value::Array;
using value::ErrorValue;
using value::ExcelError;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

constexpr std::size_t kLongText = 255;

template <class T>
tl::unexpected<eval::Unsupported> pass(eval::Outcome<T>& refused) {
  return tl::make_unexpected(std::move(refused.error()));
}

Value zero_if_empty_result(Value v) { return v.kind() == Value::Kind::EmptyResult ? Value::number(0) : v; }

// ---- SWITCH ----

// One SWITCH argument as one value: whole under array evaluation, else met by the formula
// cell.
eval::Outcome<Value> switch_value(const Node& node, const Ctx& ctx) {
  if (eval_array::in_array_evaluation(ctx)) return eval_call::eval_in(node, ctx);
  auto op = eval_reference::eval_operand(node, ctx);
  if (!op) return pass(op);
  return op->single_at(functions::cells_of(ctx), ctx.cell);
}

bool is_zero(const Value& v) {
  const auto* x = v.as<double>();
  return x && *x == 0;
}

bool case_matches(const Value& selector, const Value& case_value) {
  const bool a = selector.is_empty_kind(), b = case_value.is_empty_kind();
  if (a && b) return true;
  if (a) return is_zero(case_value);
  if (b) return is_zero(selector);
  return eval_operator::compare_operator_values(selector, case_value) == std::weak_ordering::equivalent;
}

bool spreads(const Node& node, const Ctx& ctx) {
  if (eval_array::in_array_evaluation(ctx)) {
    auto a = eval_array::eval_array(node, ctx);
    return a && (a->rows != 1 || a->columns != 1);
  }
  return eval_reference::switch_argument_spreads(node, ctx);
}

// Every argument evaluated whole; each cell of the broadcast shape chooses on its own.
eval::Outcome<Operand> switch_elementwise(std::span<const Node> args, const Ctx& ctx) {
  Ctx whole = ctx;
  whole.array_context = true;
  std::vector<eval::Outcome<Array>> arrays;
  arrays.reserve(args.size());
  std::size_t rows = 0, columns = 0;
  for (const Node& arg : args) {
    auto op = eval_reference::eval_operand(arg, whole);
    arrays.push_back(op ? eval_array::operand_to_array(*op, whole) : tl::make_unexpected(std::move(op.error())));
    if (arrays.back()) {
      rows = std::max(rows, arrays.back()->rows);
      columns = std::max(columns, arrays.back()->columns);
    }
  }
  // Every argument refused: there is no shape, and the selector's refusal is the answer.
  if (rows == 0) return tl::make_unexpected(std::move(arrays[0].error()));
  if (auto refused = eval_array::too_large(rows, columns)) return tl::make_unexpected(std::move(*refused));
  const std::size_t n = args.size();
  std::vector<Value> cells;
  cells.reserve(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::optional<eval::Unsupported> refusal;
      const auto pick = [&](std::size_t i) {
        if (!arrays[i]) {
          refusal = arrays[i].error();
          return Value();
        }
        return eval_array::broadcast_pick(*arrays[i], r, c);
      };
      const auto cell = [&]() -> Value {
        const Value selector = pick(0);
        if (refusal || selector.is_error()) return selector;
        std::size_t i = 1;
        for (; i + 1 < n; i += 2) {
          const Value case_value = pick(i);
          if (refusal || case_value.is_error()) return case_value;
          if (case_matches(selector, case_value)) return pick(i + 1);
        }
        if (i < n) return pick(i);
        return Value::error(ErrorValue::Na, value::kNoMatch);
      }();
      if (refusal) return tl::make_unexpected(std::move(*refusal));
      cells.push_back(zero_if_empty_result(cell));
    }
  }
  return Operand::array(Array::make(rows, columns, std::move(cells)));
}

// ---- AND, OR, XOR ----

// The checks every logical aggregate makes first: the first error of a single argument
// (XOR sets its marked texts aside), a long single text, then the first error inside a
// collection.
std::optional<Value> first_failure(std::span<const Operand> operands, const Ctx& ctx,
                                   std::optional<ExcelError>* set_aside) {
  for (const Operand& op : operands) {
    if (op.kind() != Operand::Kind::Scalar) continue;
    const Value v = functions::scalar(op, ctx);
    const auto* e = v.as<ExcelError>();
    if (!e) continue;
    if (set_aside && e->detail == value::kXorText) {
      if (!*set_aside) *set_aside = *e;
      continue;
    }
    return v;
  }
  for (const Operand& op : operands) {
    const auto length = op.scalar_text_utf16_len();
    if (length && *length > kLongText) return Value::error(ErrorValue::Na);
  }
  if (auto e = functions::first_collection_error(operands, ctx)) return Value::error(*e);
  return std::nullopt;
}

Value and_or(bool is_and, std::span<const Operand> operands, const Ctx& ctx) {
  if (auto failed = first_failure(operands, ctx, nullptr)) return *failed;
  bool answer = is_and;
  bool seen = false;
  std::optional<Value> failure;
  for (const Operand& op : operands) {
    const bool direct = op.kind() == Operand::Kind::Scalar;
    functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t) {
      if (!direct && (v.is_empty_kind() || v.kind() == Value::Kind::Text)) return Flow::Continue;
      const auto b = coerce::value_to_bool(v);
      if (b) {
        seen = true;
        answer = is_and ? answer && *b : answer || *b;
        return Flow::Continue;
      }
      if (v.kind() == Value::Kind::Text) return Flow::Continue;
      failure = Value::error(b.error());
      return Flow::Stop;
    });
    if (failure) return *failure;
  }
  return seen ? Value::logical(answer) : Value::error(ErrorValue::Value);
}

Value exclusive_or(std::span<const Operand> operands, const Ctx& ctx) {
  std::optional<ExcelError> set_aside;
  if (auto failed = first_failure(operands, ctx, &set_aside)) return *failed;
  std::uint64_t counted = 0, trues = 0;
  const auto count = [&](bool b, std::uint64_t cells) {
    counted += cells;
    if (b) trues += cells;
  };
  for (const Operand& op : operands) {
    if (op.kind() == Operand::Kind::Scalar) {
      const Value v = functions::scalar(op, ctx);
      if (v.kind() == Value::Kind::Empty || v.is_error()) continue;
      if (v.kind() == Value::Kind::EmptyResult) {
        count(false, 1);
        continue;
      }
      if (const auto b = coerce::value_to_bool(v)) count(*b, 1);
      continue;
    }
    functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t cells) {
      if (v.kind() == Value::Kind::Number || v.kind() == Value::Kind::Logical) count(*coerce::value_to_bool(v), cells);
      return Flow::Continue;
    });
  }
  if (counted > 0) return Value::logical(trues % 2 == 1);
  if (set_aside) return Value::error(*set_aside);
  return Value::error(ErrorValue::Value);
}

}  // namespace

// ---- Lazy forms ----

eval::Outcome<Value> if_lazy(std::span<const Node> args, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  auto condition = eval_call::eval_in(args[0], c);
  if (!condition) return condition;
  if (condition->is_error()) return condition;
  const auto b = coerce::value_to_bool(*condition);
  if (!b) return Value::error(b.error());
  // Only the chosen argument is evaluated, and its value is handed on unchanged.
  if (*b) return eval_call::eval_in(args[1], c);
  if (args.size() >= 3) return eval_call::eval_in(args[2], c);
  return Value::logical(false);
}

eval::Outcome<Value> iferror_lazy(std::string_view name, std::span<const Node> args, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  auto tried = eval_call::eval_in(args[0], c);
  if (!tried) return tried;  // a refusal is never caught
  const bool na_only = name.size() == 4 && engine_core::unicode::ascii_iequal(name, "IFNA");
  const auto* e = tried->as<ExcelError>();
  const bool caught = e && (!na_only || e->kind == ErrorValue::Na);
  auto result = caught ? eval_call::eval_in(args[1], c) : std::move(tried);
  if (result && result->is_empty_kind()) return Value::empty_result();
  return result;
}

eval::Outcome<Value> ifs_lazy(std::span<const Node> args, const Ctx& ctx) {
  for (std::size_t i = 0;; i += 2) {
    if (i >= args.size()) return Value::error(ErrorValue::Na, value::kNoMatch);
    // A condition without a value, every earlier one FALSE: not evaluated.
    if (i + 1 >= args.size()) return Value::error(ErrorValue::Na);
    auto condition = eval_call::eval_in(args[i], ctx);
    if (!condition) return condition;
    if (condition->is_error()) return condition;
    const auto b = coerce::value_to_bool(*condition);
    if (!b) return Value::error(b.error());
    if (!*b) continue;
    auto chosen = eval_call::eval_in(args[i + 1], ctx);
    if (!chosen) return chosen;
    return zero_if_empty_result(std::move(*chosen));
  }
}

eval::Outcome<Branch> switch_branch(std::span<const Node> args, const Ctx& ctx) {
  const std::size_t n = args.size();
  auto selector = switch_value(args[0], ctx);
  if (!selector) return pass(selector);
  if (const auto* e = selector->as<ExcelError>()) {
    if (e->detail == value::kNoFunction && n >= 3) {
      // A selector naming no function: an error among the case values is reported first.
      for (std::size_t i = 1; i + 1 < n; i += 2) {
        auto case_value = eval_call::eval_in(args[i], ctx);
        if (!case_value) return pass(case_value);
        if (case_value->is_error()) return Branch(std::move(*case_value));
      }
    }
    return Branch(std::move(*selector));
  }
  std::size_t i = 1;
  for (; i + 1 < n; i += 2) {
    auto case_value = switch_value(args[i], ctx);
    if (!case_value) return pass(case_value);
    if (case_value->is_error()) return Branch(std::move(*case_value));
    if (case_matches(*selector, *case_value)) return Branch(&args[i + 1]);
  }
  if (i < n) return Branch(&args[i]);
  return Branch(Value::error(ErrorValue::Na, value::kNoMatch));
}

eval::Outcome<Value> switch_lazy(std::span<const Node> args, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  auto branch = switch_branch(args, c);
  if (!branch) return pass(branch);
  if (auto* v = std::get_if<Value>(&*branch)) return std::move(*v);
  const Node& chosen = *std::get<const Node*>(*branch);
  if (eval_array::in_array_evaluation(c)) {
    auto v = eval_call::eval_in(chosen, c);
    if (!v) return v;
    return zero_if_empty_result(std::move(*v));
  }
  auto op = eval_reference::eval_operand(chosen, c);
  if (!op) return pass(op);
  return zero_if_empty_result(op->top_left(functions::cells_of(c)));
}

eval::Outcome<Operand> switch_operand(std::span<const Node> args, const Ctx& ctx) {
  auto branch = switch_branch(args, ctx);
  if (!branch) return pass(branch);
  if (auto* v = std::get_if<Value>(&*branch)) return Operand::scalar(std::move(*v));
  auto op = eval_reference::eval_operand(*std::get<const Node*>(*branch), ctx);
  if (op) {
    if (const auto* s = op->as<Operand::Scalar>(); s && s->value.kind() == Value::Kind::EmptyResult)
      return Operand::scalar(Value::number(0));
  }
  return op;
}

eval::Outcome<const Node*> switch_taken(std::span<const Node> args, const Ctx& ctx) {
  auto branch = switch_branch(args, ctx.in_value_consumer());
  if (!branch) return tl::make_unexpected(std::move(branch.error()));
  const Node* const* chosen = std::get_if<const Node*>(&*branch);
  return chosen ? *chosen : nullptr;
}

eval::Outcome<Operand> switch_result_operand(std::span<const Node> args, const Ctx& ctx) {
  Ctx c = ctx.in_value_consumer();
  if (c.outer_array) {
    c.array_context = *c.outer_array;
    c.outer_array.reset();
  }
  if (spreads(args[0], c)) return switch_elementwise(args, c);
  auto selector = switch_value(args[0], c);
  if (!selector) return pass(selector);
  if (!selector->is_error()) {
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
      if (spreads(args[i], c)) return switch_elementwise(args, c);
      auto case_value = switch_value(args[i], c);
      if (!case_value) return pass(case_value);
      if (case_value->is_error() || case_matches(*selector, *case_value)) break;
    }
  }
  return switch_operand(args, c);
}

eval::Outcome<Value> xor_lazy(std::string_view name, std::span<const Node> args, const Ctx& ctx) {
  const bool array_evaluation = eval_array::in_array_evaluation(ctx);
  functions::OperandBuf operands(args.size());
  for (const Node& arg : args) {
    const Node& inner = arg.unwrapped();
    if (const auto* text = inner.expr->as<ast::Text>()) {
      // A text literal is tested at once; one that is no logical is marked for XOR to pass
      // over, remembering its error for a call with nothing else to count.
      const auto b = coerce::value_to_bool(Value::text(text->value));
      operands.items().push_back(
          Operand::scalar(b ? Value::logical(*b) : Value::error(b.error().kind, value::kXorText)));
      continue;
    }
    auto op = eval_reference::eval_operand(arg, ctx);
    if (!op) return pass(op);
    const bool many = inner.kind() != ast::Expr::Kind::Range && arg.has(lowered::kXorRangeShape);
    if (many && !array_evaluation) {
      const auto* s = op->as<Operand::Scalar>();
      const auto* e = s ? s->value.as<ExcelError>() : nullptr;
      if (!(e && e->detail != value::kWrongKind)) *op = Operand::scalar(Value::error(ErrorValue::Value));
    } else if (inner.kind() != ast::Expr::Kind::Range && arg.has(lowered::kXorSingleCell)) {
      const auto* s = op->as<Operand::Scalar>();
      const auto* e = s ? s->value.as<ExcelError>() : nullptr;
      if (e && e->detail == value::kWrongKind) *op = Operand::scalar(Value::error(ErrorValue::Value));
    }
    operands.items().push_back(std::move(*op));
  }
  return functions::apply_operands(name, operands.view(), ctx);
}

// ---- Shapes ----

RangeShape xor_range_shape_of(const ast::Expr& e, std::span<const RangeShape> children) {
  switch (e.kind()) {
    case ast::Expr::Kind::Range: {
      const auto& r = e.as<ast::Range>()->ref;
      return r.start.col != r.end.col || r.start.row != r.end.row ? RangeShape::Many : RangeShape::Single;
    }
    case ast::Expr::Kind::Group:
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Percent: return children.empty() ? RangeShape::None : children[0];
    case ast::Expr::Kind::Binary: {
      if (children.size() < 2) return RangeShape::None;
      const RangeShape a = children[0], b = children[1];
      if (a == RangeShape::None) return b;
      if (b == RangeShape::None) return a;
      return a == RangeShape::Many || b == RangeShape::Many ? RangeShape::Many : RangeShape::Single;
    }
    default: return RangeShape::None;
  }
}

RangeShape xor_range_shape(const ast::Expr& e) {
  // Only operators and parentheses are looked into; walk them without recursion.
  struct Frame {
    const ast::Expr* expr;
    std::size_t next = 0;
    RangeShape shapes[2] = {RangeShape::None, RangeShape::None};
  };
  const auto operands = [](const ast::Expr& x, std::size_t i) -> const ast::Expr* {
    switch (x.kind()) {
      case ast::Expr::Kind::Group: return i == 0 ? &x.as<ast::Group>()->inner.get() : nullptr;
      case ast::Expr::Kind::Unary: return i == 0 ? &x.as<ast::Unary>()->operand.get() : nullptr;
      case ast::Expr::Kind::Percent: return i == 0 ? &x.as<ast::Percent>()->operand.get() : nullptr;
      case ast::Expr::Kind::Binary:
        return i == 0 ? &x.as<ast::Binary>()->left.get() : i == 1 ? &x.as<ast::Binary>()->right.get() : nullptr;
      default: return nullptr;
    }
  };
  std::vector<Frame> stack{Frame{&e}};
  RangeShape done = RangeShape::None;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (const ast::Expr* child = operands(*top.expr, top.next)) {
      stack.push_back(Frame{child});
      continue;
    }
    const std::size_t n = top.next;
    done = xor_range_shape_of(*top.expr, std::span<const RangeShape>(top.shapes, n));
    stack.pop_back();
    if (!stack.empty()) stack.back().shapes[stack.back().next++] = done;
  }
  return done;
}

// ---- The family ----

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
               const Ctx& ctx) {
  if (name == "TRUE") return Value::logical(true);
  if (name == "FALSE") return Value::logical(false);
  if (name == "AND" || name == "OR") return and_or(name == "AND", operands, ctx);
  if (name == "XOR") return exclusive_or(operands, ctx);
  if (name == "NOT") {
    const Value& v = values[0];
    if (v.is_error()) return v;
    const auto b = coerce::value_to_bool(v);
    if (!b) return Value::error(b.error());
    return Value::logical(!*b);
  }
  // IFNA, reached when it is lifted over arrays rather than routed lazily.
  const Value& first = values[0];
  if (first.is_empty_kind()) return Value::empty_result();
  const auto* e = first.as<ExcelError>();
  if (!e || e->kind != ErrorValue::Na) return first;
  const Value& second = values.size() > 1 ? values[1] : Value();
  return second.is_empty_kind() ? Value::empty_result() : second;
}

}  // namespace calc::logical
