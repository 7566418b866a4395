// IF, IFS, IFERROR and IFNA as operands: they evaluate only the arguments they need, may
// return references, and answer element by element when their condition is an array.

#include <array>
#include <utility>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::eval_reference {

using lowered::Node;
using sheet::Ctx;
using value::Array;
using value::ErrorValue;

namespace {

bool is_single(const Array& a) { return a.one_cell(); }

// A condition read as a logical, or the error it gives (an error condition gives itself).
std::variant<bool, Value> condition(const Value& v) {
  if (v.is_error()) return v;
  const auto b = coerce::value_to_bool(v);
  if (!b) return Value::error(b.error());
  return *b;
}

eval::Outcome<Array> array_of(const Node& node, const Ctx& ctx) { return eval_array::eval_array(node, ctx); }

eval::Outcome<Operand> as_operand(eval::Outcome<Array> a) {
  if (!a) return tl::make_unexpected(std::move(a.error()));
  return Operand::array(std::move(*a));
}

}  // namespace

eval::Outcome<Operand> if_operand(const Node& call, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  const std::span<const Node> args = call.children;
  const bool has_else = args.size() == 3;
  if (!eval_array::lifts_to_array(call, c)) {
    auto v = eval_call::eval_in(args[0], c);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    const auto chosen = condition(*v);
    if (const auto* e = std::get_if<Value>(&chosen)) return Operand::scalar(*e);
    // Only the chosen argument is evaluated; a reference it yields stays a reference.
    if (std::get<bool>(chosen)) return eval_operand(args[1], c);
    if (has_else) return eval_operand(args[2], c);
    return Operand::scalar(Value::logical(false));
  }
  auto cond = array_of(args[0], c);
  if (!cond) return tl::make_unexpected(std::move(cond.error()));
  if (is_single(*cond)) {
    // One condition chooses one branch, as in the scalar form: the other is never evaluated,
    // so it can neither refuse the formula nor stretch the result to its own shape
    // (IF(A1="","",SEQUENCE(5)) is one empty text when A1 is empty, not five).
    const auto chosen = condition(cond->first());
    if (const auto* e = std::get_if<Value>(&chosen)) return Operand::array(Array::scalar(*e));
    const Node* branch = std::get<bool>(chosen) ? &args[1] : (has_else ? &args[2] : nullptr);
    if (!branch) return Operand::array(Array::scalar(Value::logical(false)));
    if (branch->has(lowered::kMayYieldUnion)) {
      auto op = eval_operand(*branch, c);
      if (!op || op->kind() == Operand::Kind::Union) return op;
    }
    auto picked = array_of(*branch, c);
    if (!picked) return tl::make_unexpected(std::move(picked.error()));
    const bool single = is_single(*picked);
    const std::array<Array, 1> inputs{std::move(*picked)};
    return as_operand(eval_array::zip_shapes(inputs, [&](std::span<const Value> pick) {
      return single ? pick[0] : pick[0].into_array_cell();
    }));
  }
  auto then = array_of(args[1], c);
  if (!then) return tl::make_unexpected(std::move(then.error()));
  auto otherwise = has_else ? array_of(args[2], c) : eval::Outcome<Array>(Array::scalar(Value::logical(false)));
  if (!otherwise) return tl::make_unexpected(std::move(otherwise.error()));
  const std::array<Array, 3> inputs{std::move(*cond), std::move(*then), std::move(*otherwise)};
  return as_operand(eval_array::zip_shapes(inputs, [&](std::span<const Value> picks) {
    const auto chosen = condition(picks[0]);
    if (const auto* e = std::get_if<Value>(&chosen)) return *e;
    return (std::get<bool>(chosen) ? picks[1] : picks[2]).into_array_cell();
  }));
}

eval::Outcome<Operand> ifs_operand(std::span<const Node> args, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Operand::scalar(Value::error(ErrorValue::Na));
    Value v;
    if (eval_array::lifts_to_array(args[i], c)) {
      auto a = array_of(args[i], c);
      if (!a) return tl::make_unexpected(std::move(a.error()));
      if (!is_single(*a)) return as_operand(ifs_array(args, ctx));
      v = a->first();
    } else {
      auto s = eval_call::eval_in(args[i], c);
      if (!s) return tl::make_unexpected(std::move(s.error()));
      v = std::move(*s);
    }
    const auto chosen = condition(v);
    if (const auto* e = std::get_if<Value>(&chosen)) return Operand::scalar(*e);
    if (!std::get<bool>(chosen)) continue;
    auto op = eval_operand(args[i + 1], c);
    if (op) {
      const auto* s = op->as<Operand::Scalar>();
      if (s && s->value.kind() == Value::Kind::EmptyResult) return Operand::scalar(Value::number(0));
    }
    return op;
  }
  return Operand::scalar(Value::error(ErrorValue::Na, value::kNoMatch));
}

eval::Outcome<Array> ifs_array(std::span<const Node> args, const Ctx& ctx) {
  if (args.size() < 2 || args.size() % 2 != 0) return Array::scalar(Value::error(ErrorValue::Na));
  const Ctx c = ctx.in_value_consumer();
  // Conditions of one value decide in turn, as in the plain form: a value behind a FALSE one is
  // never evaluated, nor anything after a TRUE one. What the formula reads must be what the
  // cell order was built from, which follows these decisions; a value read but never picked
  // would be read before its cell is computed, and the answer would change from one
  // recalculation to the next. Only from the first condition that is an array on does every
  // argument count, element by element.
  std::size_t from = 0;
  std::optional<Array> first_condition;
  for (; from < args.size(); from += 2) {
    auto cond = array_of(args[from], c);
    if (!cond) return tl::make_unexpected(std::move(cond.error()));
    if (!is_single(*cond)) {
      first_condition = std::move(*cond);
      break;
    }
    const auto chosen = condition(cond->first());
    if (const auto* e = std::get_if<Value>(&chosen)) return Array::scalar(*e);
    if (!std::get<bool>(chosen)) continue;
    auto picked = array_of(args[from + 1], c);
    if (!picked) return tl::make_unexpected(std::move(picked.error()));
    const std::array<Array, 1> inputs{std::move(*picked)};
    return eval_array::zip_shapes(inputs, [](std::span<const Value> pick) { return pick[0]; });
  }
  if (!first_condition) return Array::scalar(Value::error(ErrorValue::Na, value::kNoMatch));
  std::vector<Array> arrays;
  arrays.reserve(args.size() - from);
  arrays.push_back(std::move(*first_condition));
  for (std::size_t i = from + 1; i < args.size(); ++i) {
    auto x = array_of(args[i], c);
    if (!x) return tl::make_unexpected(std::move(x.error()));
    arrays.push_back(std::move(*x));
  }
  return eval_array::zip_shapes(arrays, [](std::span<const Value> picks) {
    for (std::size_t i = 0; i + 1 < picks.size(); i += 2) {
      const auto chosen = condition(picks[i]);
      if (const auto* e = std::get_if<Value>(&chosen)) return *e;
      if (std::get<bool>(chosen)) return picks[i + 1];
    }
    return Value::error(ErrorValue::Na, value::kNoMatch);
  });
}

eval::Outcome<Operand> if_error_operand(std::string_view name, std::span<const Node> args, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  const bool any_error = engine_core::unicode::ascii_iequal(name, "IFERROR");
  const auto caught = [any_error](const Value& v) {
    const auto* e = v.as<value::ExcelError>();
    return e && (any_error || e->kind == ErrorValue::Na);
  };
  const bool array_formula = c.in_array_formula();
  Value v;
  if (array_formula || args[0].has(lowered::kArrayLiteral)) {
    auto tried = array_of(args[0], c);
    if (!tried) return tl::make_unexpected(std::move(tried.error()));
    if (array_formula) {
      auto fallback = array_of(args[1], c);
      if (!fallback) return tl::make_unexpected(std::move(fallback.error()));
      if (!is_single(*tried) || !is_single(*fallback)) {
        const std::array<Array, 2> inputs{std::move(*tried), std::move(*fallback)};
        return as_operand(eval_array::zip_shapes(inputs, [&](std::span<const Value> picks) {
          return (caught(picks[0]) ? picks[1] : picks[0]).into_array_cell();
        }));
      }
    }
    v = tried->first();
  } else {
    auto one = eval_call::eval_in(args[0], c);
    if (!one) return tl::make_unexpected(std::move(one.error()));
    v = std::move(*one);
  }
  const auto blank_if_empty = [](Value x) { return x.is_empty_kind() ? Value::empty_result() : x; };
  if (!caught(v)) return Operand::scalar(blank_if_empty(v));
  // The fallback is evaluated only when the value is caught.
  auto fallback = eval_operand(args[1], c);
  if (!fallback) return fallback;
  const value::Sheets& cells = functions::cells_of(c);
  if (array_formula) return fallback->promote_single_blank(cells);
  return Operand::scalar(blank_if_empty(fallback->single_at(cells, c.cell)));
}

bool switch_argument_spreads(const Node& node, const Ctx& ctx) {
  const Node& n = node.unwrapped();
  if ((n.call && n.call->is_trimrange) || n.has(lowered::kCollapsesTrimrange)) return false;
  if (!n.has(lowered::kArrayLiteral) && !n.has(lowered::kHasApplicator)) return false;
  auto a = array_of(node, ctx);
  return a && !is_single(*a);
}

}  // namespace calc::eval_reference
