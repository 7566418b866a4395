/*
 * Routes a math function name through the specialised families in turn and computes the remaining
 * scalar functions here. A family answers with an empty optional for a name it does not handle,
 * which passes the name on. Arguments are converted to numbers before their domain is checked, so
 * a conversion error wins over #NUM! or #DIV/0!, and the order of reading decides which of two bad
 * arguments is reported. The aggregates at the end work on whole operands instead of single
 * values.
 */
#include "calc/functions/math/math.h"
#include "calc/functions/math/math_arrays.h"
#include "calc/functions/math/math_integer.h"
#include "calc/functions/math/math_rounding.h"

#include <algorithm>
#include <cmath>

#include "calc/value/coerce.h"
#include "calc/functions/criteria.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/functions.h"
#include "calc/functions/stats.h"

namespace calc::math {

using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

Value domain() { return Value::error(ErrorValue::Num, value::kDomain); }
Value div0() { return Value::error(ErrorValue::Div0, value::kDivByZero); }
Value wrong_kind() { return Value::error(ErrorValue::Value, value::kWrongKind); }

bool any_logical(std::span<const Value> values) {
  return std::any_of(values.begin(), values.end(), [](const Value& v) { return v.kind() == Value::Kind::Logical; });
}

// The numbers read in order; the first that does not read is the result.
template <std::size_t N>
std::optional<Value> read(std::span<const Value> values, double (&out)[N], const sheet::Ctx& ctx) {
  // The caller must supply at least N values; reading stops at the first failure and leaves the
  // later slots of out unset.
  for (std::size_t i = 0; i < N; ++i) {
    const auto x = functions::number_of(values[i], ctx);
    if (!x) return Value::error(x.error());
    out[i] = *x;
  }
  return std::nullopt;
}

Value one_argument(std::string_view name, double x) {
  if (name == "ABS") return stats::number_result(std::fabs(x));
  if (name == "SIGN") return stats::number_result(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0);
  if (name == "EXP") return stats::number_result(std::exp(x));
  if (name == "SQRT") return x < 0 ? domain() : stats::number_result(std::sqrt(x));
  // This guard serves only the logarithms, which is why the functions accepting zero or negative
  // numbers are answered above it.
  if (x <= 0) return domain();
  if (name == "LN") return stats::number_result(std::log(x));
  return stats::number_result(std::log10(x));  // LOG10, LOG with one argument
}

Value log_base(std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto x = functions::number_of(values[0], ctx);
  if (!x) return Value::error(x.error());
  const auto base = coerce::value_to_number(values[1]);
  if (!base) return Value::error(base.error());
  // The number is judged before the base, so x = -1 with base 1 gives #NUM!, not #DIV/0!.
  if (*x <= 0) return domain();
  // A base of 1 has logarithm 0 and would divide by zero below.
  if (*base == 1) return div0();
  if (*base <= 0) return domain();
  return stats::number_result(std::log(*x) / std::log(*base));
}

Value mod(double n, double d) {
  if (d == 0) return div0();
  // Too large a quotient is refused with #NUM! before the remainder is taken.
  if (std::fabs(n / d) > 1099511627776.0) return domain();
  double r = std::fmod(n, d);
  // fmod takes the sign of n, but the result must take the sign of d: for n = -7 and d = 3 the
  // remainder -1 becomes 2.
  if (r != 0 && (r < 0) != (d < 0)) {
    r += d;
    // Adding d to a tiny remainder can round to d itself, as -1e-20 + 3 gives 3; the result must
    // stay smaller than d in size, so it becomes 0.
    if (r == d) r = 0;
  }
  return stats::number_result(r);
}

Value two_arguments(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (name == "LOG") return log_base(values, ctx);
  // Both arguments are read before the power is taken, the first one's error winning. Logicals are
  // not refused here, as they are for QUOTIENT and NOMINAL.
  if (name == "POWER") {
    const auto x = functions::number_of(values[0], ctx);
    if (!x) return Value::error(x.error());
    const auto y = coerce::value_to_number(values[1]);
    if (!y) return Value::error(y.error());
    return eval_operator::power_value(*x, *y);
  }
  // MOD, QUOTIENT and NOMINAL; the last two refuse logicals before reading anything.
  if (name != "MOD" && any_logical(values)) return wrong_kind();
  double a[2];
  if (auto e = read(values, a, ctx)) return *e;
  if (name == "MOD") return mod(a[0], a[1]);
  // Truncation is towards zero, so -7 divided by 2 gives -3.
  if (name == "QUOTIENT") return a[1] == 0 ? div0() : stats::number_result(std::trunc(a[0] / a[1]));
  // NOMINAL
  if (a[0] <= 0) return domain();
  // The period count is cut to a whole number before the test, so 0.9 is refused. With a rate of
  // 0.21 and 2.9 periods, n is 2 and the result is 2 * (1.1 - 1) = 0.2.
  const double n = std::trunc(a[1]);
  if (!(n >= 1)) return domain();
  return stats::number_result(n * (std::pow(1 + a[0], 1 / n) - 1));
}

// DELTA and GESTEP: the optional second argument defaults to 0; DELTA reads it first.
Value compare_step(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  // A logical in either place gives #VALUE! even when the other argument is itself an error.
  if (any_logical(values)) return wrong_kind();
  const bool delta = name == "DELTA";
  std::optional<double> second;
  // The reading order shows when neither argument is a number: DELTA reports the second one's
  // error, GESTEP the first one's.
  if (delta) {
    const auto b = functions::optional_value_number(values, 1, ctx, 0);
    if (!b) return Value::error(b.error());
    second = *b;
  }
  const auto a = functions::number_of(values[0], ctx);
  if (!a) return Value::error(a.error());
  if (!delta) {
    const auto step = functions::optional_value_number(values, 1, ctx, 0);
    if (!step) return Value::error(step.error());
    second = *step;
  }
  // Both comparisons are exact, with no tolerance: GESTEP gives 1 when the number equals the step,
  // and DELTA gives 1 only for identical numbers.
  return Value::number(delta ? (*a == *second ? 1 : 0) : (*a >= *second ? 1 : 0));
}

}  // namespace

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (auto v = math_rounding::apply(name, values, ctx)) return std::move(*v);
  if (auto v = math_arrays::apply(name, operands, ctx)) return std::move(*v);
  if (auto v = math_integer::apply(name, operands, ctx)) return std::move(*v);
  if (auto v = math_combinatorial::apply(name, operands, values, ctx)) return std::move(*v);
  if (auto v = math_aggregate::apply(name, operands, ctx)) return std::move(*v);
  if (name == "DELTA" || name == "GESTEP") return compare_step(name, values, ctx);
  // LOG is the one name in both this list and the next: with two values it uses the given base,
  // with one it falls through to base 10.
  if (values.size() >= 2 &&
      (name == "LOG" || name == "POWER" || name == "MOD" || name == "QUOTIENT" || name == "NOMINAL"))
    return two_arguments(name, values, ctx);
  if (name == "ABS" || name == "SIGN" || name == "SQRT" || name == "EXP" || name == "LN" || name == "LOG" ||
      name == "LOG10") {
    const auto x = functions::number_of(values[0], ctx);
    if (!x) return Value::error(x.error());
    return one_argument(name, *x);
  }
  // The registry routes only the family's names, and the signature table keeps every count in range.
  return Value::error(ErrorValue::Name, value::kNoFunction);
}

}  // namespace calc::math

namespace calc::math_aggregate {

// The folds read the operands themselves, and a fold that fails gives its error as the result. The
// empty optional at the end lets the dispatcher try its remaining names.
std::optional<value::Value> apply(std::string_view name, std::span<const value::Operand> operands,
                                  const sheet::Ctx& ctx) {
  using functions::fold_aggregate_numbers;
  if (name == "SUM" || name == "SUMSQ") {
    const auto r =
        name == "SUM"
            ? fold_aggregate_numbers(operands, ctx, quirks::AdditiveAccumulator{}, functions::steps::Sum{})
            : fold_aggregate_numbers(operands, ctx, quirks::AdditiveAccumulator{}, functions::steps::SumSquares{});
    if (!r) return value::Value::error(r.error());
    // The total is taken from the accumulator by finish, once all operands have been folded in.
    return stats::number_result(r->finish());
  }
  if (name == "PRODUCT") {
    const auto r = fold_aggregate_numbers(operands, ctx, functions::steps::ProductCount{}, functions::steps::Product{});
    if (!r) return value::Value::error(r.error());
    // The count separates no numbers at all, which gives 0, from a genuine product.
    return stats::number_result(r->count == 0 ? 0 : r->product);
  }
  if (name == "SUMIF") return criteria::sumif(name, operands, ctx);
  if (name == "SUMIFS") return criteria::ifs_aggregate(name, operands, ctx);
  return std::nullopt;
}

}  // namespace calc::math_aggregate
