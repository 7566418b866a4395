#include "calc/functions/statistical_desc/statistical_desc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/functions.h"
#include "calc/functions/stats.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"

namespace calc::statistical_desc {

namespace {

using functions::Read;
using value::ErrorValue;
using value::ExcelError;
using value::Operand;
using value::Value;

constexpr double kSqrtTwoPi = 2.5066282746310002;

Value num_error() { return Value::error(ErrorValue::Num); }
Value div0() { return Value::error(ErrorValue::Div0); }
Value finished(double x) { return stats::number_result(x); }

Read<double> number_at(std::span<const Value> values, std::size_t i, const sheet::Ctx& ctx) {
  return functions::number_of(i < values.size() ? values[i] : Value(), ctx);
}

double sum(std::span<const double> xs) {
  double s = -0.0;
  for (double x : xs) s += x;
  return s;
}

double squares_about(std::span<const double> xs, double mean) {
  double ss = -0.0;
  for (double x : xs) ss += (x - mean) * (x - mean);
  return ss;
}

// Φ(z), the standard normal distribution function.
Value phi(double z) { return stats::normal(true, z, 0, 1); }

Value exclusive_percentile(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx,
                           bool quartile) {
  auto k = number_at(values, 1, ctx);
  if (!k) return Value::error(k.error());
  const auto xs = functions::gather(operands.first(1), ctx);
  if (!xs) return Value::error(xs.error());
  return stats::percentile_exclusive(*xs, quartile ? std::trunc(*k) * 0.25 : *k);
}

Value rank_avg(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto x = number_at(values, 0, ctx);
  if (!x) return Value::error(x.error());
  const auto xs = functions::gather(operands.subspan(1, 1), ctx);
  if (!xs) return Value::error(xs.error());
  if (std::find(xs->begin(), xs->end(), *x) == xs->end()) return Value::error(ErrorValue::Na);
  const auto order = functions::optional_value_number(values, 2, ctx, 0);
  if (!order) return Value::error(order.error());
  double before = 0, ties = 0;
  for (double v : *xs) {
    if (v == *x)
      ++ties;
    else if (*order == 0 ? v > *x : v < *x)
      ++before;
  }
  return Value::number(before + 1 + (ties - 1) * 0.5);
}

Value z_test(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto xs = functions::gather(operands.first(1), ctx);
  if (!xs) return Value::error(xs.error());
  if (xs->empty()) return operands[0].kind() == Operand::Kind::Scalar ? div0() : Value::error(ErrorValue::Na);
  if (xs->size() == 1) return div0();
  const auto mu = number_at(values, 1, ctx);
  if (!mu) return Value::error(mu.error());
  const double n = static_cast<double>(xs->size());
  const double mean = sum(*xs) / n;
  double spread = 0;
  if (operands.size() < 3) {
    const double s2 = squares_about(*xs, mean) / (n - 1);
    if (s2 == 0) return div0();
    spread = std::sqrt(s2);
  } else {
    const auto sigma = number_at(values, 2, ctx);
    if (!sigma) return Value::error(sigma.error());
    if (*sigma <= 0) return num_error();
    spread = *sigma;
  }
  return phi(std::sqrt(n) * (*mu - mean) / spread);
}

// Reads the first `count` arguments as numbers, the first error winning.
template <std::size_t N>
std::optional<Value> read_numbers(std::span<const Value> values, const sheet::Ctx& ctx, double (&out)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto x = number_at(values, i, ctx);
    if (!x) return Value::error(x.error());
    out[i] = *x;
  }
  return std::nullopt;
}

Read<bool> flag_at(std::span<const Value> values, std::size_t i) {
  return coerce::value_to_bool(i < values.size() ? values[i] : Value());
}

Value single_value(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (name == "STANDARDIZE") {
    double a[3];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    if (a[2] <= 0) return num_error();
    return finished((a[0] - a[1]) / a[2]);
  }
  if (name == "FISHER") {
    double a[1];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    if (!(std::fabs(a[0]) < 1)) return num_error();
    return finished(0.5 * std::log((1 + a[0]) / (1 - a[0])));
  }
  if (name == "FISHERINV") {
    double a[1];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    const double e = std::exp(2 * a[0]);
    if (e == INFINITY) return Value::number(1);
    return finished((e - 1) / (e + 1));
  }
  if (name == "GAUSS") {
    double a[1];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    if (std::fabs(a[0]) <= 1e-15) return finished(a[0] / kSqrtTwoPi);
    const Value p = phi(a[0]);
    if (!p.as<double>()) return p;
    return finished(*p.as<double>() - 0.5);
  }
  if (name == "PHI") {
    double a[1];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    const double z2 = a[0] * a[0];
    if (!std::isfinite(z2)) return num_error();
    return finished(std::exp(-0.5 * z2) / kSqrtTwoPi);
  }
  if (name == "EXPON.DIST" || name == "EXPONDIST") {
    double a[2];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    const auto cumulative = flag_at(values, 2);
    if (!cumulative) return Value::error(cumulative.error());
    if (a[0] < 0 || a[1] <= 0) return num_error();
    return finished(*cumulative ? -std::expm1(-a[1] * a[0]) : a[1] * std::exp(-a[1] * a[0]));
  }
  if (name == "LOGNORMDIST" || name == "LOGNORM.DIST") {
    double a[3];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    bool cumulative = true;
    if (name == "LOGNORM.DIST") {
      const auto flag = flag_at(values, 3);
      if (!flag) return Value::error(flag.error());
      cumulative = *flag;
    }
    if (a[0] <= 0 || a[2] <= 0) return num_error();
    const double z = (std::log(a[0]) - a[1]) / a[2];
    if (cumulative) {
      const Value p = phi(z);
      return p.as<double>() ? finished(*p.as<double>()) : p;
    }
    return finished(std::exp(-z * z / 2) / (a[0] * a[2] * kSqrtTwoPi));
  }
  if (name == "LOGINV" || name == "LOGNORM.INV") {
    double a[3];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    if (a[2] <= 0) return num_error();
    const Value z = stats::normal_inverse(a[0], 0, 1);
    if (!z.as<double>()) return z;
    return finished(std::exp(a[1] + a[2] * *z.as<double>()));
  }
  if (name == "CONFIDENCE" || name == "CONFIDENCE.NORM") {
    double a[3];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    const double size = std::trunc(a[2]);
    if (!(a[0] >= 0 && a[0] < 1 && a[1] > 0 && size >= 1)) return num_error();
    const Value z = stats::normal_inverse(1 - a[0] * 0.5, 0, 1);
    if (!z.as<double>()) return z;
    return finished(a[1] / std::sqrt(size) * *z.as<double>());
  }
  throw std::logic_error(fmt::format("the descriptive statistics family has no function {}", name));
}

}  // namespace

Value descriptive_moment(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                         const sheet::Ctx& ctx) {
  const bool trimmean = name == "TRIMMEAN", devsq = name == "DEVSQ";
  const bool kurt = name == "KURT", skew = name == "SKEW", skew_p = name == "SKEW.P";
  if (!(trimmean || devsq || kurt || skew || skew_p)) throw std::logic_error(fmt::format("{} is not a moment", name));
  Read<std::vector<double>> gathered;
  if (trimmean) {
    gathered = functions::gather(operands.first(1), ctx);
  } else if (devsq) {
    gathered = functions::gather(operands, ctx);
  } else {
    // Direct texts too long to read are left out here, where the other aggregates answer #N/A.
    std::vector<Operand> kept;
    for (const Operand& op : operands)
      if (op.scalar_text_utf16_len().value_or(0) < 256) kept.push_back(op);
    gathered = functions::gather(kept, ctx);
  }
  if (!gathered) return Value::error(gathered.error());
  std::vector<double>& xs = *gathered;
  if (xs.empty()) return trimmean || devsq ? num_error() : div0();
  const double n = static_cast<double>(xs.size());
  if (trimmean) {
    const auto p = number_at(values, 1, ctx);
    if (!p) return Value::error(p.error());
    if (!(*p >= 0) || *p >= 1) return num_error();
    std::sort(xs.begin(), xs.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const auto k = static_cast<std::uint64_t>(std::floor(*p * n));
    const std::uint64_t e = k - k % 2;
    if (e >= xs.size()) return num_error();
    const auto middle = std::span<const double>(xs).subspan(k / 2, xs.size() - e);
    return finished(sum(middle) / static_cast<double>(middle.size()));
  }
  const double mean = sum(xs) / n;
  const double ss = squares_about(xs, mean);
  if (devsq) return finished(ss);
  const bool degenerate = ss == 0 || !std::isfinite(ss);
  if (kurt || skew) {
    if (degenerate || n <= (kurt ? 3 : 2)) return div0();
    const double s = std::sqrt(ss / (n - 1));
    double acc = -0.0;
    for (double x : xs) {
      const double z = (x - mean) / s;
      acc += kurt ? z * z * z * z : z * z * z;
    }
    if (skew) return finished(n / ((n - 1) * (n - 2)) * acc);
    return finished((n + 1) * n / ((n - 3) * ((n - 1) * (n - 2))) * acc +
                    ((n - 1) * (n - 1) * -3) / ((n - 2) * (n - 3)));
  }
  if (n < 3 || degenerate) return div0();
  const double s = std::sqrt(ss / n);
  double acc = -0.0;
  for (double x : xs) {
    const double z = (x - mean) / s;
    acc += z * z * z;
  }
  return finished(acc / n);
}

Value paired_statistic(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                       const sheet::Ctx& ctx) {
  const bool forecast = name == "FORECAST" || name == "FORECAST.LINEAR";
  const std::size_t first = forecast ? 1 : 0;
  const auto pairs = functions::numeric_pairs(operands[first], operands[first + 1], ctx);
  if (!pairs) return Value::error(pairs.error());
  const std::vector<double>& a = pairs->x;
  const std::vector<double>& b = pairs->y;
  if (b.empty()) return div0();
  // The last pair may stand for many positions (arrays computed from whole columns).
  const double n = pairs->count();
  const double repeats = static_cast<double>(pairs->last_repeats);
  const double mean_b = (sum(b) + b.back() * repeats) / n, mean_a = (sum(a) + a.back() * repeats) / n;
  double syy = 0, sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double w = pairs->weight(i);
    syy += w * ((a[i] - mean_a) * (a[i] - mean_a));
    sxy += w * ((a[i] - mean_a) * (b[i] - mean_b));
    sxx += w * ((b[i] - mean_b) * (b[i] - mean_b));
  }
  const bool flat = sxx == 0;
  const double slope = sxy / sxx;
  if (name == "COVAR" || name == "COVARIANCE.P") return finished(sxy / n);
  if (name == "COVARIANCE.S") return n == 1 ? div0() : finished(sxy / (n - 1));
  if (name == "SLOPE") return flat ? div0() : finished(slope);
  if (name == "INTERCEPT") return flat ? div0() : finished(mean_a - mean_b * slope);
  if (name == "STEYX") {
    if (n < 3 || flat) return div0();
    // For points on a line the residual is zero but may round below it; its root is then 0,
    // not the #NUM! of a negative number's root.
    const double residual = std::max(0.0, syy - sxy * sxy / sxx);
    return finished(std::sqrt(residual / (n - 2)));
  }
  if (name == "PEARSON") {
    if (flat || syy == 0) return div0();
    return finished((sxy / n) / (std::sqrt(sxx / n) * std::sqrt(syy / n)));
  }
  if (name == "RSQ") {
    if (a == b) return flat ? div0() : Value::number(1);
    if (flat || syy == 0) return div0();
    return finished(sxy * sxy / (sxx * syy));
  }
  if (forecast) {
    if (flat) return div0();
    const auto x = number_at(values, 0, ctx);
    if (!x) return Value::error(x.error());
    if (a == b) return Value::number(*x);
    return finished(mean_a - mean_b * slope + slope * *x);
  }
  throw std::logic_error(fmt::format("{} is not a paired statistic", name));
}

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "KURT" || name == "SKEW" || name == "SKEW.P" || name == "DEVSQ" || name == "TRIMMEAN")
    return descriptive_moment(name, operands, values, ctx);
  if (name == "COVAR" || name == "COVARIANCE.P" || name == "COVARIANCE.S" || name == "SLOPE" || name == "STEYX" ||
      name == "PEARSON" || name == "RSQ" || name == "INTERCEPT" || name == "FORECAST" || name == "FORECAST.LINEAR")
    return paired_statistic(name, operands, values, ctx);
  if (name == "PERCENTILE.EXC" || name == "QUARTILE.EXC")
    return exclusive_percentile(operands, values, ctx, name == "QUARTILE.EXC");
  if (name == "RANK.AVG") return rank_avg(operands, values, ctx);
  if (name == "Z.TEST" || name == "ZTEST") return z_test(operands, values, ctx);
  return single_value(name, values, ctx);
}

}  // namespace calc::statistical_desc
