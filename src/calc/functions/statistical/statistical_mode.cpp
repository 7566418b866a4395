#include "calc/functions/statistical/statistical_mode.h"

#include <optional>
#include <vector>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/functions/stats.h"

namespace calc::statistical_mode {

using value::ErrorValue;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

// The check pass: an empty or erring single argument, or a union, ends MODE before any
// number is collected.
std::optional<Value> check(const Operand& op, const sheet::Ctx& ctx) {
  const Value blank = Value::error(ErrorValue::Value);
  switch (op.kind()) {
    case Operand::Kind::Scalar: {
      const Value& v = op.as<Operand::Scalar>()->value;
      if (v.is_empty_kind()) return blank;
      if (v.is_error()) return v;
      return std::nullopt;
    }
    case Operand::Kind::Union: return blank;
    case Operand::Kind::Reference: {
      const value::Area& area = op.as<Operand::Reference>()->area;
      if (!area.is_cell()) return std::nullopt;
      Value v = functions::cells_of(ctx).read_one(area);
      if (v.is_empty_kind()) return blank;
      if (v.is_error()) return v;
      return std::nullopt;
    }
    case Operand::Kind::Array: {
      const auto& a = *op.as<value::Array>();
      if (a.rows == 1 && a.columns == 1 && a.first().is_error()) return a.first();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Value apply(std::string_view, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  for (const Operand& op : operands)
    if (auto stop = check(op, ctx)) return *stop;
  // Storage this thread keeps: the arguments were evaluated before MODE is called.
  thread_local std::vector<double> xs;
  xs.clear();
  std::optional<Value> error;
  std::uint64_t laid_out = 0;  // the repeated part of arrays over whole columns, laid out
  for (const Operand& op : operands) {
    const bool whole = functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t cells) {
      if (v.is_error()) {
        error = v;
        return Flow::Stop;
      }
      // Direct text and logicals are passed over, like the texts and logicals of a range.
      const auto* x = v.as<double>();
      if (x && !functions::append_repeated(xs, *x, cells, laid_out)) {
        error = Value::error(value::ErrorValue::Num, value::kNotFinite);
        return Flow::Stop;
      }
      return Flow::Continue;
    });
    if (!whole && error) return *error;
  }
  return stats::mode(xs);
}

eval::Outcome<Value> mode_lazy(std::string_view name, std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  sheet::Ctx collecting = ctx;
  collecting.lambda_array = 1;
  collecting.array_context = true;
  if (ctx.marker == 0xFF) collecting.marker = eval_array::in_array_evaluation(ctx) ? 1 : 0;
  functions::OperandBuf operands(args.size());
  for (const lowered::Node& arg : args) {
    const lowered::Node& inner = arg.unwrapped();
    const bool even_odd = inner.call && inner.call->is_even_or_odd;
    auto op = eval_reference::eval_operand(arg, even_odd ? ctx : collecting);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    operands.items().push_back(std::move(*op));
  }
  return functions::apply_operands(name, operands.view(), ctx);
}

}  // namespace calc::statistical_mode
