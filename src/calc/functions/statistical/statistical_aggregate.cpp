// Counting, averaging, order statistics, spreads and correlation: which values of the
// arguments are taken and which are skipped, then the kernels of `calc::stats`.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "calc/value/coerce.h"
#include "calc/eval/functions.h"
#include "calc/functions/statistical/statistical.h"
#include "calc/functions/stats.h"

namespace calc::statistical_aggregate {

using functions::Read;
using value::ErrorValue;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

constexpr std::size_t kLongText = 255;

Value error_of(const value::ExcelError& e) { return Value::error(e); }

bool is_direct(const Operand& op) { return op.kind() == Operand::Kind::Scalar; }

// The numbers of the arguments by the aggregate rules, gathered into storage this thread
// keeps: the arguments are evaluated before the family is called, so nothing else uses it
// while a function reads the list.
Read<std::span<const double>> numbers(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  thread_local std::vector<double> list;
  list.clear();
  struct AppendTo {
    void operator()(std::vector<double>*& acc, double x) const { acc->push_back(x); }
  };
  const auto r = functions::fold_aggregate_numbers(operands, ctx, &list, AppendTo{});
  if (!r) return tl::make_unexpected(r.error());
  return std::span<const double>(list);
}

// COUNT: a direct argument counts when it is a number, a logical, empty, or text that reads
// as a number (at the default date settings); a collection counts its numbers only.
Value count(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  std::uint64_t n = 0;
  for (const Operand& op : operands) {
    if (is_direct(op)) {
      const Value& v = op.as<Operand::Scalar>()->value;
      if (const auto* t = v.as<value::Text>()) {
        if (coerce::text_to_number_at(t->view(), {})) ++n;
      } else if (!v.is_error()) {
        ++n;
      }
      continue;
    }
    functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t cells) {
      if (v.kind() == Value::Kind::Number) n += cells;
      return Flow::Continue;
    });
  }
  return Value::number(static_cast<double>(n));
}

// COUNTA: every direct argument, and every value of a collection that is not empty.
Value counta(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  std::uint64_t n = 0;
  for (const Operand& op : operands) {
    if (is_direct(op)) {
      ++n;
      continue;
    }
    functions::visit_counted(op, ctx, [&](const Value& v, std::uint64_t cells) {
      if (!v.is_empty_kind()) n += cells;
      return Flow::Continue;
    });
  }
  return Value::number(static_cast<double>(n));
}

Value countblank(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  if (operands.empty() || operands[0].kind() != Operand::Kind::Reference) return Value::error(ErrorValue::Value);
  std::uint64_t n = 0;
  // The cells past the sheet's written part are blank: counted, never walked.
  functions::visit_counted(operands[0], ctx, [&](const Value& v, std::uint64_t cells) {
    const auto* t = v.as<value::Text>();
    if (v.is_empty_kind() || (t && t->view().empty())) n += cells;
    return Flow::Continue;
  });
  return stats::number_result(static_cast<double>(n));
}

Value min_max(std::span<const Operand> operands, const sheet::Ctx& ctx, bool largest) {
  const auto r =
      largest ? functions::fold_aggregate_numbers(operands, ctx, std::optional<double>(), functions::steps::Largest{})
              : functions::fold_aggregate_numbers(operands, ctx, std::optional<double>(), functions::steps::Smallest{});
  if (!r) return error_of(r.error());
  return stats::number_result(r->value_or(0));
}

Value average(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  if (operands.empty()) return Value::error(ErrorValue::Div0);
  const auto r =
      functions::fold_aggregate_numbers(operands, ctx, functions::steps::SumCount{}, functions::steps::Average{});
  if (!r) return error_of(r.error());
  if (r->count == 0) return Value::error(ErrorValue::Div0);
  return stats::number_result(r->sum.finish() / static_cast<double>(r->count));
}

// MEDIAN passes over a long direct text where the other aggregates answer #N/A.
Value median(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  functions::OperandBuf kept(operands.size());
  for (const Operand& op : operands) {
    const auto long_text = op.scalar_text_utf16_len();
    if (long_text && *long_text > kLongText) continue;
    kept.items().push_back(op);
  }
  const auto xs = numbers(kept.view(), ctx);
  if (!xs) return error_of(xs.error());
  return stats::median(*xs);
}

// PERCENTILE, QUARTILE, SMALL and LARGE: the second argument first, then the numbers of
// the first.
Value order_statistic(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                      const sheet::Ctx& ctx) {
  const auto k = functions::number_of(values[1], ctx);
  if (!k) return error_of(k.error());
  const auto xs = numbers(operands.first(1), ctx);
  if (!xs) return error_of(xs.error());
  if (name == "SMALL" || name == "LARGE") return stats::nth(*xs, name == "LARGE", *k);
  if (name.starts_with("QUARTILE")) {
    const double q = std::trunc(*k);
    if (!(q >= 0 && q <= 4)) return Value::error(ErrorValue::Num);
    return stats::percentile(*xs, q * 0.25);
  }
  return stats::percentile(*xs, *k);
}

Value rank(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto x = functions::number_of(values[0], ctx);
  if (!x) return error_of(x.error());
  const auto xs = numbers(operands.subspan(1, 1), ctx);
  if (!xs) return error_of(xs.error());
  const auto order = functions::optional_value_number(values, 2, ctx, 0);
  if (!order) return error_of(order.error());
  return stats::rank(*xs, *order != 0, *x);
}

Value spread(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto xs = numbers(operands, ctx);
  if (!xs) return error_of(xs.error());
  const bool root = name.starts_with("STDEV");
  const bool population = name == "VARP" || name == "VAR.P" || name == "STDEVP" || name == "STDEV.P";
  return stats::variance(*xs, !population, root);
}

Value correl(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto pairs = functions::numeric_pairs(operands[0], operands[1], ctx);
  if (!pairs) return error_of(pairs.error());
  return stats::correl(pairs->x, pairs->y, pairs->last_repeats);
}

}  // namespace

Value apply(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
            const sheet::Ctx& ctx) {
  if (name == "AVERAGE") return average(operands, ctx);
  if (name == "MIN" || name == "MAX") return min_max(operands, ctx, name == "MAX");
  if (name == "COUNT") return count(operands, ctx);
  if (name == "COUNTA") return counta(operands, ctx);
  if (name == "COUNTBLANK") return countblank(operands, ctx);
  if (name == "MEDIAN") return median(operands, ctx);
  if (name.starts_with("VAR") || name.starts_with("STDEV")) return spread(name, operands, ctx);
  if (name == "RANK" || name == "RANK.EQ") return rank(operands, values, ctx);
  if (name == "CORREL") return correl(operands, ctx);
  // PERCENTILE, PERCENTILE.INC, QUARTILE, QUARTILE.INC, SMALL, LARGE
  return order_statistic(name, operands, values, ctx);
}

}  // namespace calc::statistical_aggregate
