#include "calc/functions/statistical_means/statistical_means.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "calc/eval/functions.h"
#include "calc/functions/stats.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"

namespace calc::statistical_means {

namespace {

using value::ErrorValue;
using value::ExcelError;
using value::Operand;
using value::Value;

// Direct texts are read without the model's date system, as the A-functions always have.
date_parse::DateSettings default_settings(const sheet::Ctx& ctx) { return {ctx.now, false}; }

tl::expected<double, ExcelError> direct_number(const Value& v, const sheet::Ctx& ctx) {
  switch (v.kind()) {
    case Value::Kind::Error: return tl::make_unexpected(*v.as<ExcelError>());
    case Value::Kind::Number: return *v.as<double>();
    case Value::Kind::Logical: return *v.as<bool>() ? 1.0 : 0.0;
    case Value::Kind::Text: {
      const auto n = coerce::text_to_number_at(v.as<value::Text>()->view(), default_settings(ctx));
      if (!n) return tl::make_unexpected(ExcelError::of(ErrorValue::Value, value::kWrongKind));
      return *n;
    }
    default: return 0.0;
  }
}

Value harmean(std::span<const double> xs) {
  if (xs.empty()) return Value::error(ErrorValue::Num);
  double s = -0.0;
  for (double x : xs) {
    if (!(x > 0)) return Value::error(ErrorValue::Num);
    s += 1 / x;
  }
  return stats::number_result(static_cast<double>(xs.size()) / s);
}

Value averagea(std::span<const double> xs) {
  if (xs.empty()) return Value::error(ErrorValue::Div0);
  return stats::number_result(functions::sum_left_to_right(xs) / static_cast<double>(xs.size()));
}

Value extreme(std::span<const double> xs, bool largest) {
  if (xs.empty()) return Value::number(0);
  double acc = largest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  for (double x : xs) acc = largest ? std::fmax(acc, x) : std::fmin(acc, x);
  return stats::number_result(acc);
}

}  // namespace

tl::expected<std::vector<double>, ExcelError> aggregate_a_values(std::span<const Operand> operands, bool averagea,
                                                                 const sheet::Ctx& ctx) {
  // The direct arguments are checked first, so that their error wins over a collection's.
  for (const Operand& op : operands) {
    if (const auto* s = op.as<Operand::Scalar>()) {
      if (auto n = direct_number(s->value, ctx); !n) return tl::make_unexpected(n.error());
    }
  }
  std::vector<double> out;
  std::optional<ExcelError> failure;
  for (const Operand& op : operands) {
    if (const auto* s = op.as<Operand::Scalar>()) {
      out.push_back(*direct_number(s->value, ctx));
      continue;
    }
    const bool cell_walk = op.kind() != Operand::Kind::Array;
    // The repeated part of an array over whole columns is laid out, within a bound.
    std::uint64_t laid_out = 0;
    functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t cells) {
      std::optional<double> x;
      switch (v.kind()) {
        case Value::Kind::Error: failure = *v.as<ExcelError>(); return value::Flow::Stop;
        case Value::Kind::Number: x = *v.as<double>(); break;
        case Value::Kind::Text:
          if (cell_walk || averagea) x = 0;
          break;
        case Value::Kind::Logical:
          if (cell_walk) x = *v.as<bool>() ? 1 : 0;
          break;
        default: break;
      }
      if (!x || functions::append_repeated(out, *x, cells, laid_out)) return value::Flow::Continue;
      failure = ExcelError::of(value::ErrorValue::Num, value::kNotFinite);
      return value::Flow::Stop;
    });
    if (failure) return tl::make_unexpected(*failure);
  }
  return out;
}

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value>,
               const sheet::Ctx& ctx) {
  if (name == "AVEDEV" || name == "GEOMEAN" || name == "HARMEAN") {
    const auto xs = functions::gather(operands, ctx);
    if (!xs) return Value::error(xs.error());
    if (name == "AVEDEV") return stats::avedev(*xs);
    if (name == "GEOMEAN") return stats::geomean(*xs);
    return harmean(*xs);
  }
  const auto xs = aggregate_a_values(operands, name == "AVERAGEA", ctx);
  if (!xs) return Value::error(xs.error());
  if (name == "AVERAGEA") return averagea(*xs);
  if (name == "MAXA" || name == "MINA") return extreme(*xs, name == "MAXA");
  if (name == "VARA") return stats::variance(*xs, true, false);
  if (name == "VARPA") return stats::variance(*xs, false, false);
  if (name == "STDEVA") return stats::variance(*xs, true, true);
  if (name == "STDEVPA") return stats::variance(*xs, false, true);
  throw std::logic_error(fmt::format("the means family has no function {}", name));
}

}  // namespace calc::statistical_means
