#include "calc/functions/statistical_continuous/statistical_continuous.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "calc/eval/functions.h"
#include "calc/functions/continuous_kernels.h"
#include "calc/functions/distribution_args.h"
#include "calc/functions/gamma_tail.h"
#include "calc/functions/gamma_beta.h"
#include "calc/functions/stats.h"

namespace calc::statistical_continuous {

namespace {

using value::ErrorValue;
using value::Value;

Value num_error() { return Value::error(ErrorValue::Num); }
Value div0() { return Value::error(ErrorValue::Div0); }
Value finished(double x) { return stats::number_result(x); }

using distribution_args::read_numbers;

// Degrees of freedom between 1 and 10^10 once truncated.
bool df_ok(double& v) {
  v = std::trunc(v);
  return v >= 1 && v <= 1e10;
}

double chi_square_quantile(bool upper, double p, double k) {
  if (const auto x = gamma_tail::inverse(upper, k / 2, p)) return 2 * *x;
  const double target = upper ? 1 - p : p;
  return gamma_beta::inverse_positive([k](double x) { return gamma_beta::gamma_p(k / 2, x / 2); }, target);
}

double gamma_quantile(double p, double alpha) {
  if (const auto x = gamma_tail::inverse(false, alpha, p)) return *x;
  return gamma_beta::inverse_positive([alpha](double x) { return gamma_beta::gamma_p(alpha, x); }, p);
}

Value gamma_function(double x) {
  if (x == 0 || (x < 0 && x == std::trunc(x))) return num_error();
  if (x > 0) return finished(gamma_beta::worksheet::gamma(x));
  return finished(std::numbers::pi / (std::sin(std::numbers::pi * x) * std::exp(gamma_beta::ln_gamma(1 - x))));
}

}  // namespace

tl::expected<bool, value::ExcelError> flag(std::span<const Value> args, std::size_t index) {
  return distribution_args::flag(args, index);
}

// ---- The dispatcher ----

namespace {

Value beta_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const bool with_flag = name == "BETA.DIST";
  bool cumulative = true;
  if (with_flag) {
    const auto f = flag(values, 3);
    if (!f) return Value::error(f.error());
    cumulative = *f;
  }
  const std::size_t first_bound = with_flag ? 4 : 3;
  const auto lo = functions::optional_value_number(values, first_bound, ctx, 0);
  if (!lo) return Value::error(lo.error());
  const auto hi = functions::optional_value_number(values, first_bound + 1, ctx, 1);
  if (!hi) return Value::error(hi.error());
  const double alpha = a[1], beta = a[2], width = *hi - *lo;
  if (name == "BETAINV" || name == "BETA.INV") {
    const double p = a[0];
    if (!(p > 0 && p < 1 && alpha > 0 && beta > 0 && *lo < *hi)) return num_error();
    return finished(*lo + width * gamma_beta::inverse_beta_pair_708(p, alpha, beta).first);
  }
  const double x = a[0];
  if (!(*lo <= x && x <= *hi && alpha > 0 && beta > 0 && *lo < *hi)) return num_error();
  const double z = (x - *lo) / width;
  if (cumulative) return finished(gamma_beta::beta_i_impl(false, alpha, beta, z, 1 - z));
  return finished(beta_pdf(z, alpha, beta) / width);
}

Value chi_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[2];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  bool cumulative = true;
  if (name == "CHISQ.DIST") {
    const auto f = flag(values, 2);
    if (!f) return Value::error(f.error());
    cumulative = *f;
  }
  double k = a[1];
  const bool df = df_ok(k);
  if (name == "CHISQ.INV") {
    if (!(a[0] >= 0 && a[0] < 1 && df)) return num_error();
    return finished(chi_square_quantile(false, a[0], k));
  }
  if (name == "CHIINV" || name == "CHISQ.INV.RT") {
    if (!(a[0] > 0 && a[0] <= 1 && df)) return num_error();
    return finished(chi_square_quantile(true, a[0], k));
  }
  const double x = a[0];
  if (!(x >= 0 && df)) return num_error();
  if (name == "CHISQ.DIST")
    return finished(cumulative ? gamma_beta::gamma_p(k / 2, x / 2) : chi_square_density(x, k));
  return finished(chi_rt(x, k));
}

Value f_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  bool cumulative = true;
  if (name == "F.DIST") {
    const auto f = flag(values, 3);
    if (!f) return Value::error(f.error());
    cumulative = *f;
  }
  double d1 = a[1], d2 = a[2];
  const bool df = df_ok(d1) && df_ok(d2);
  if (name == "F.INV") {
    if (!(a[0] >= 0 && a[0] < 1 && df)) return num_error();
    return finished(gamma_beta::f_inverse_708(true, a[0], d1, d2));
  }
  if (name == "FINV" || name == "F.INV.RT") {
    if (!(a[0] > 0 && a[0] <= 1 && df)) return num_error();
    return finished(gamma_beta::f_inverse_708(false, a[0], d1, d2));
  }
  const double x = a[0];
  if (!(x >= 0 && df)) return num_error();
  if (name == "F.DIST" && !cumulative) {
    if (x == 0) return finished(d1 < 2 ? INFINITY : (d1 == 2 ? 1 : 0));
    return finished(f_pdf(x, d1, d2));
  }
  if (!std::isfinite(x * d1)) return div0();
  return finished(name == "F.DIST" ? f_cdf(x, d1, d2) : f_rt(x, d1, d2));
}

Value gamma_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (name == "GAMMA" || name == "GAMMALN" || name == "GAMMALN.PRECISE") {
    double a[1];
    if (auto e = read_numbers(values, ctx, a)) return *e;
    if (name == "GAMMA") return gamma_function(a[0]);
    if (!(a[0] > 0)) return num_error();
    return finished(gamma_beta::worksheet::ln_gamma(a[0]));
  }
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const double alpha = a[1], beta = a[2];
  if (name == "GAMMA.INV" || name == "GAMMAINV") {
    if (!(a[0] >= 0 && a[0] < 1 && alpha > 0 && beta > 0)) return num_error();
    return finished(beta * gamma_quantile(a[0], alpha));
  }
  const auto f = flag(values, 3);
  if (!f) return Value::error(f.error());
  const double x = a[0];
  if (!(x >= 0 && alpha > 0 && beta > 0)) return num_error();
  return finished(*f ? gamma_beta::gamma_p(alpha, x / beta) : gamma_density(x, alpha, beta));
}

Value t_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[2];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  double nu = a[1];
  const bool df = df_ok(nu);
  if (name == "T.DIST") {
    const auto f = flag(values, 2);
    if (!f) return Value::error(f.error());
    if (!df) return num_error();
    return finished(*f ? t_cdf(a[0], nu) : t_pdf(a[0], nu));
  }
  if (name == "TDIST") {
    const auto tails = functions::number_of(values.size() > 2 ? values[2] : Value(), ctx);
    if (!tails) return Value::error(tails.error());
    const double n = std::trunc(*tails);
    if (!(a[0] >= 0 && df && (n == 1 || n == 2))) return num_error();
    return finished(n * t_rt(a[0], nu));
  }
  if (name == "T.INV") {
    if (!(a[0] > 0 && a[0] < 1 && df)) return num_error();
    return finished(t_inv(a[0], nu));
  }
  if (name == "TINV" || name == "T.INV.2T") {
    if (!(a[0] > 0 && a[0] <= 1 && df)) return num_error();
    return finished(-t_inv(a[0] / 2, nu));
  }
  // T.DIST.RT takes the whole axis (a negative x has a right tail above one half); the
  // two-tailed form takes |x| only as x >= 0.
  if (name == "T.DIST.RT") return df ? finished(t_rt(a[0], nu)) : num_error();
  if (!(a[0] >= 0 && df)) return num_error();
  return finished(2 * t_rt(a[0], nu));
}

Value error_functions(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  // No logical is a bound, for the .PRECISE twins as for ERF and ERFC: Excel answers
  // ERF.PRECISE(TRUE) with #VALUE! as it does ERF(TRUE).
  const auto lower = functions::number_not_logical(values[0], ctx);
  if (!lower) return Value::error(lower.error());
  const double x = *lower;
  if (name == "ERFC" || name == "ERFC.PRECISE") {
    const double q = gamma_beta::gamma_q(0.5, x * x);
    return finished(x < 0 ? 2 - q : q);
  }
  if (name == "ERF" && values.size() > 1) {
    const auto upper = functions::number_not_logical(values[1], ctx);
    if (!upper) return Value::error(upper.error());
    return finished(erf(*upper) - erf(x));
  }
  return finished(erf(x));
}

Value confidence_t(std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const double alpha = a[0], sigma = a[1], n = std::trunc(a[2]);
  if (!(alpha > 0 && alpha < 1 && sigma > 0 && n >= 1 && n - 1 <= 1e10)) return num_error();
  if (n == 1) return div0();
  return finished(-t_inv(alpha / 2, n - 1) * sigma / std::sqrt(n));
}

}  // namespace

Value dispatch(std::string_view name, std::span<const value::Operand>, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name.starts_with("BETA")) return beta_functions(name, values, ctx);
  if (name.starts_with("CHI")) return chi_functions(name, values, ctx);
  if (name.starts_with("F")) return f_functions(name, values, ctx);
  if (name.starts_with("GAMMA")) return gamma_functions(name, values, ctx);
  if (name.starts_with("T")) return t_functions(name, values, ctx);
  if (name.starts_with("ERF")) return error_functions(name, values, ctx);
  if (name == "CONFIDENCE.T") return confidence_t(values, ctx);
  throw std::logic_error("statistical_continuous: no function " + std::string(name));
}

}  // namespace calc::statistical_continuous
