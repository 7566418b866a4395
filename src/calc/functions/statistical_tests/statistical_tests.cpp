#include "calc/functions/statistical_tests/statistical_tests.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "calc/eval/functions.h"
#include "calc/functions/continuous_kernels.h"
#include "calc/functions/stats.h"

namespace calc::statistical_tests {

namespace {

using functions::Read;
using value::ErrorValue;
using value::Operand;
using value::Value;

Value num_error() { return Value::error(ErrorValue::Num); }
Value div0() { return Value::error(ErrorValue::Div0); }
Value no_answer() { return Value::error(ErrorValue::Na); }
Value finished(double x) { return stats::number_result(x); }

Read<double> number_at(std::span<const Value> vs, std::size_t i, const sheet::Ctx& ctx) {
  return functions::number_of(i < vs.size() ? vs[i] : Value(), ctx);
}

// The positions where both lists hold a number, as two lists of the same length: a pair with
// a text, a logical or a blank on either side counts on neither.
std::pair<std::vector<double>, std::vector<double>> paired_numbers(std::span<const Value> a, std::span<const Value> b) {
  std::pair<std::vector<double>, std::vector<double>> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto* x = a[i].as<double>();
    const auto* y = b[i].as<double>();
    if (!x || !y) continue;
    out.first.push_back(*x);
    out.second.push_back(*y);
  }
  return out;
}

double sum_in_order(std::span<const double> xs) {
  double s = -0.0;
  for (double x : xs) s += x;
  return s;
}

}  // namespace

tl::expected<std::vector<Value>, value::ExcelError> values(const Operand& operand, const sheet::Ctx& ctx) {
  // The first error ends the read: the values after it are never used, and an array computed
  // from whole columns can hold millions of them.
  std::vector<Value> out;
  std::optional<value::ExcelError> error;
  functions::visit(operand, ctx, [&](const Value& v) {
    if (const auto* e = v.as<value::ExcelError>()) {
      error = *e;
      return value::Flow::Stop;
    }
    out.push_back(v);
    return value::Flow::Continue;
  });
  if (error) return tl::make_unexpected(*error);
  return out;
}

std::vector<double> numbers(std::span<const Value> vs) {
  std::vector<double> out;
  for (const Value& v : vs)
    if (const auto* x = v.as<double>()) out.push_back(*x);
  return out;
}

std::optional<std::pair<double, double>> mean_var(std::span<const double> xs) {
  if (xs.size() < 2) return std::nullopt;
  const double mean = sum_in_order(xs) / static_cast<double>(xs.size());
  const Value v = stats::variance(xs, true, false);
  const auto* var = v.as<double>();
  return std::pair{mean, var ? *var : std::numeric_limits<double>::infinity()};
}

namespace {

// Whether two ranges hold as many points as each other, counted over their whole shapes: a
// whole column is read only down to the sheet's last used row, but it still holds 1048576.
// A reference's shape is its area's: it is not read to be counted.
std::pair<std::uint64_t, std::uint64_t> counted_shape(const Operand& a, const sheet::Ctx& ctx) {
  if (const auto* r = a.as<Operand::Reference>()) return {r->area.rows(), r->area.columns()};
  const functions::Grid g = functions::grid(a, ctx);
  return {g.rows, g.columns};
}

bool same_count(const Operand& a, const Operand& b, const sheet::Ctx& ctx) {
  const auto [ar, ac] = counted_shape(a, ctx);
  const auto [br, bc] = counted_shape(b, ctx);
  return ar * ac == br * bc;
}

Value percent_rank(std::string_view name, std::span<const Operand> operands, std::span<const Value> vs,
                   const sheet::Ctx& ctx) {
  const auto all = values(operands[0], ctx);
  if (!all) return Value::error(all.error());
  std::vector<double> xs = numbers(*all);
  const auto x = number_at(vs, 1, ctx);
  if (!x) return Value::error(x.error());
  double significance = 3;
  if (vs.size() > 2) {
    const auto s = number_at(vs, 2, ctx);
    if (!s) return Value::error(s.error());
    if (xs.empty()) return no_answer();
    // Compared as a double first: a significance past the integers does not convert.
    if (!(std::trunc(*s) >= 1)) return num_error();
    significance = std::trunc(*s);
  } else if (xs.empty()) {
    return no_answer();
  }
  std::sort(xs.begin(), xs.end(), [](double a, double b) { return a < b; });
  if (*x < xs.front() || *x > xs.back()) return no_answer();
  const std::size_t c = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), *x) - xs.begin());
  const double r = xs[c] == *x ? static_cast<double>(c)
                               : static_cast<double>(c - 1) + (*x - xs[c - 1]) / (xs[c] - xs[c - 1]);
  const double n = static_cast<double>(xs.size());
  const double v = name == "PERCENTRANK.EXC" ? (r + 1) / (n + 1) : r / (n - 1);
  const double scale = std::pow(10.0, significance);
  const double y = v * scale;
  return finished(std::trunc(y + std::fmax(std::fabs(y), 1) * 8.881784197001252e-16) / scale);
}

Value prob(std::span<const Operand> operands, std::span<const Value> vs, const sheet::Ctx& ctx) {
  const auto xv = values(operands[0], ctx);
  if (!xv) return Value::error(xv.error());
  const auto pv = values(operands[1], ctx);
  if (!pv) return Value::error(pv.error());
  // Ranges of different sizes have no pairs; pairs without two numbers are left out, and
  // no pair at all leaves nothing to divide the probabilities among.
  if (xv->size() != pv->size() || !same_count(operands[0], operands[1], ctx)) return no_answer();
  const auto [xs, ps] = paired_numbers(*xv, *pv);
  if (xs.empty()) return div0();
  for (double p : ps)
    if (p < 0 || p > 1) return num_error();
  if (std::fabs(sum_in_order(ps) - 1) > 1e-7) return num_error();
  if (const auto* e = vs[2].as<value::ExcelError>()) return Value::error(*e);
  const auto lower = number_at(vs, 2, ctx);
  if (!lower) return Value::error(lower.error());
  const auto upper = functions::optional_value_number(vs, 3, ctx, *lower);
  if (!upper) return Value::error(upper.error());
  // A lower limit above the upper one holds no value: the sum of nothing, 0, as Excel answers.
  double sum = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (xs[i] >= *lower && xs[i] <= *upper) sum += ps[i];
  return finished(sum);
}

Value chi_test(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto actual = values(operands[0], ctx);
  if (!actual) return Value::error(actual.error());
  const auto expected = values(operands[1], ctx);
  if (!expected) return Value::error(expected.error());
  if (actual->size() != expected->size() || actual->empty() || !same_count(operands[0], operands[1], ctx))
    return no_answer();
  double statistic = 0;
  for (std::size_t i = 0; i < actual->size(); ++i) {
    const auto* a = (*actual)[i].as<double>();
    if (!a) return Value::error(ErrorValue::Value);
    const auto* e = (*expected)[i].as<double>();
    if (!e) return Value::error(ErrorValue::Value);
    if (*e <= 0) return div0();
    statistic += (*a - *e) * (*a - *e) / *e;
  }
  const double n = static_cast<double>(actual->size());
  double df = n - 1;
  const Operand& op = operands[0];
  if (op.kind() == Operand::Kind::Array || op.kind() == Operand::Kind::Reference) {
    const auto [rows, columns] = counted_shape(op, ctx);
    if (rows >= 2 && columns >= 2) df = static_cast<double>((rows - 1) * (columns - 1));
  }
  if (df == 0) return no_answer();
  return finished(statistical_continuous::chi_rt(statistic, df));
}

Value f_test(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto first = values(operands[0], ctx);
  if (!first) return Value::error(first.error());
  const auto second = values(operands[1], ctx);
  if (!second) return Value::error(second.error());
  const std::vector<double> x1 = numbers(*first), x2 = numbers(*second);
  const auto m1 = mean_var(x1), m2 = mean_var(x2);
  if (!m1 || !m2 || m1->second == 0 || m2->second == 0) return div0();
  const double v1 = m1->second, v2 = m2->second;
  const double n1 = static_cast<double>(x1.size()) - 1, n2 = static_cast<double>(x2.size()) - 1;
  const double p = v1 >= v2 ? statistical_continuous::f_rt(v1 / v2, n1, n2)
                            : statistical_continuous::f_rt(v2 / v1, n2, n1);
  return finished(std::fmin(2 * p, 1));
}

Value t_test(std::span<const Operand> operands, std::span<const Value> vs, const sheet::Ctx& ctx) {
  const auto first = values(operands[0], ctx);
  if (!first) return Value::error(first.error());
  const auto second = values(operands[1], ctx);
  if (!second) return Value::error(second.error());
  const std::vector<double> x1 = numbers(*first), x2 = numbers(*second);
  const auto tails = number_at(vs, 2, ctx);
  if (!tails) return Value::error(tails.error());
  const auto type = number_at(vs, 3, ctx);
  if (!type) return Value::error(type.error());
  const double t_count = std::trunc(*tails), kind = std::trunc(*type);
  if (t_count != 1 && t_count != 2) return num_error();
  if (!(kind >= 1 && kind <= 3)) return num_error();
  const double n1 = static_cast<double>(x1.size()), n2 = static_cast<double>(x2.size());
  double t = 0, df = 0;
  if (kind == 1) {
    // Paired by position: arrays of different sizes are #N/A, and only the positions where
    // both arrays hold a number make pairs.
    if (first->size() != second->size()) return no_answer();
    const auto [p1, p2] = paired_numbers(*first, *second);
    if (p1.size() < 2) return no_answer();
    std::vector<double> diff(p1.size());
    for (std::size_t i = 0; i < p1.size(); ++i) diff[i] = p1[i] - p2[i];
    const auto mv = mean_var(diff);
    if (!mv || mv->second == 0) return div0();
    const double n = static_cast<double>(p1.size());
    t = std::fabs(mv->first) / std::sqrt(mv->second / n);
    df = n - 1;
  } else {
    const auto m1 = mean_var(x1), m2 = mean_var(x2);
    if (!m1 || !m2) return div0();
    if (kind == 2) {
      df = n1 + n2 - 2;
      t = std::fabs(m1->first - m2->first) /
          std::sqrt(((m1->second * (n1 - 1) + m2->second * (n2 - 1)) / df) * (1 / n1 + 1 / n2));
    } else {
      const double a = m1->second / n1, b = m2->second / n2;
      df = (a + b) * (a + b) / (a * a / (n1 - 1) + b * b / (n2 - 1));
      t = std::fabs(m1->first - m2->first) / std::sqrt(a + b);
    }
  }
  return finished(t_count * statistical_continuous::t_rt(t, df));
}

}  // namespace

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> vs,
               const sheet::Ctx& ctx) {
  if (name.starts_with("PERCENTRANK")) return percent_rank(name, operands, vs, ctx);
  if (name == "PROB") return prob(operands, vs, ctx);
  if (name == "CHITEST" || name == "CHISQ.TEST") return chi_test(operands, ctx);
  if (name == "F.TEST" || name == "FTEST") return f_test(operands, ctx);
  if (name == "T.TEST" || name == "TTEST") return t_test(operands, vs, ctx);
  throw std::logic_error("the statistical tests have no function " + std::string(name));
}

}  // namespace calc::statistical_tests
