#include "calc/functions/random/random.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/value/coerce.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"

namespace calc::random {

namespace {

using value::Array;
using value::ErrorValue;
using value::Value;

Value needs_source() { return Value::error(ErrorValue::Value, value::kNeedsInput); }

std::optional<double> draw(const sheet::Ctx& ctx) { return ctx.env ? ctx.env->uniform() : std::nullopt; }

// A bound of RANDBETWEEN: a logical is refused, an empty value reads 0, a text reads at the
// default date settings.
functions::Read<double> bound(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return 0.0;
    case Value::Kind::Number: return *v.as<double>();
    case Value::Kind::Text:
      if (const auto x = coerce::text_to_number_at(v.as<value::Text>()->view(), {})) return *x;
      break;
    case Value::Kind::Error: return tl::make_unexpected(*v.as<value::ExcelError>());
    case Value::Kind::Logical: break;
  }
  return tl::make_unexpected(value::ExcelError::of(ErrorValue::Value, value::kWrongKind));
}

// The integer drawn between lo and hi with u in [0, 1]; u = 1 stays inside the range.
double integer_between(double lo, double hi, double u) { return std::min(lo + std::floor((hi - lo + 1) * u), hi); }

Value randbetween(std::span<const Value> values, const sheet::Ctx& ctx) {
  if (values.size() < 2) return Value::error(ErrorValue::Na);
  const auto top = bound(values[1]);
  if (!top) return Value::error(top.error());
  const auto bottom = bound(values[0]);
  if (!bottom) return Value::error(bottom.error());
  if (std::isnan(*bottom) || std::isnan(*top) || *bottom > *top) return Value::error(ErrorValue::Num);
  const auto u = draw(ctx);
  if (!u) return needs_source();
  const double lo = std::ceil(*bottom);
  const double hi = std::floor(*top);
  if (hi < lo) return Value::number(lo);
  return Value::number(integer_between(lo, hi, *u));
}

// One argument of RANDARRAY as a value: an argument that may give a reference or an array
// is read as one value, any other evaluated at the cell; nothing but a refusal fails.
eval::Outcome<std::variant<Value, Array>> argument(const lowered::Node& node, const sheet::Ctx& ctx) {
  using Result = std::variant<Value, Array>;
  const bool shaped = node.has(lowered::kReferenceLike) || node.has(lowered::kCanHaveShape) ||
                      node.has(lowered::kArrayLiteral) || node.has(lowered::kHasApplicator);
  if (!shaped) {
    auto v = eval_call::eval_in(node, ctx);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    return Result(std::move(*v));
  }
  auto op = eval_reference::eval_operand(node, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* a = op->as<Array>()) return Result(a->top_left());
  auto v = coerce::scalar_value(*op, functions::cells_of(ctx));
  if (!v) return Result(applicators::refuse(ErrorValue::Value));
  return Result(std::move(*v));
}

// rows, columns, min and max read as numbers; unreadable text fails.
std::optional<double> number_argument(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return 0.0;
    case Value::Kind::Number: return *v.as<double>();
    case Value::Kind::Logical: return *v.as<bool>() ? 1.0 : 0.0;
    case Value::Kind::Text: return coerce::text_to_number_at(v.as<value::Text>()->view(), {});
    case Value::Kind::Error: break;
  }
  return std::nullopt;
}

bool whole(double x) { return std::isfinite(x) && std::trunc(x) == x; }

}  // namespace

Value dispatch(std::string_view name, std::span<const value::Operand>, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "RAND") {
    const auto u = draw(ctx);
    return u ? Value::number(*u) : needs_source();
  }
  if (name == "RANDBETWEEN") return randbetween(values, ctx);
  return Value::error(ErrorValue::Name, value::kNoFunction);
}

eval::Outcome<Array> randarray(const lowered::Node& call, const sheet::Ctx& ctx) {
  const auto& args = call.children;
  if (args.size() > 5) return applicators::refuse(ErrorValue::Value);
  // rows, columns, min, max, integer
  Value given[5] = {Value::number(1), Value::number(1), Value::number(0), Value::number(1), Value::logical(false)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].kind() == engine_core::ast::Expr::Kind::Missing) continue;
    auto a = argument(args[i], ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (auto* failed = std::get_if<Array>(&*a)) return std::move(*failed);
    given[i] = std::get<Value>(std::move(*a));
    if (given[i].is_error()) return Array::failure(given[i]);
  }
  double numbers[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto x = number_argument(given[i]);
    if (!x) return applicators::refuse(ErrorValue::Value);
    numbers[i] = *x;
  }
  const auto integer = coerce::value_to_bool(given[4]);
  if (!integer) return applicators::refuse(ErrorValue::Value);
  const auto counted = applicator_shape::counts(numbers[0], numbers[1]);
  if (const auto* e = std::get_if<Array>(&counted)) return *e;
  const auto [rows, columns] = std::get<std::pair<std::uint32_t, std::uint32_t>>(counted);
  const double lo = numbers[2];
  const double hi = numbers[3];
  if (!(lo <= hi) || (*integer && !(whole(lo) && whole(hi)))) return applicators::refuse(ErrorValue::Value);
  const std::uint64_t size = std::uint64_t{rows} * columns;
  if (size > eval_array::kMaxCells)
    return eval::refuse(fmt::format("RANDARRAY({},{}) is larger than this engine builds at once", rows, columns));
  if (!ctx.env || !ctx.env->has_random_source())
    return eval::refuse("RANDARRAY draws from a simulation's random source, and none was given");
  if (!call.call || !call.call->draw_site) return eval::refuse("RANDARRAY has no random call site");
  ctx.env->site = *call.call->draw_site;
  std::vector<Value> out;
  out.reserve(size);
  for (std::uint64_t i = 0; i < size; ++i) {
    const auto u = ctx.env->uniform();
    if (!u) return eval::refuse("RANDARRAY found no current cell to draw for");
    out.push_back(Value::number(*integer ? integer_between(lo, hi, *u) : lo + (hi - lo) * *u));
  }
  return Array::make(rows, columns, std::move(out));
}

}  // namespace calc::random
